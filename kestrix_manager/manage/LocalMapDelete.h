#pragma once
// Deleting map files on the PC, after the user's Yes.
#include "kestrix_manager/manage/UserQuestions.h"

#include <string>
#include <vector>

namespace manage {

// "Are you sure you want to remove this file from your computer?" or "... these N files ...".
std::string DeleteMapsQuestion(size_t count);

// Asks, then removes each file in order; a file that cannot be removed is named in an
// error box and the others are still removed; a file already gone is passed over. False
// when the user said No (nothing removed).
bool DeleteLocalMaps(const std::vector<std::string>& paths, UserQuestions& questions);

} // namespace manage
