#pragma once
// The one message about the files of a copy that could not be transformed.
#include "kestrix_manager/manage/UserQuestions.h"

#include <string>
#include <vector>

namespace manage {

inline constexpr const char* kTransformationProblemCaption = "File Transformation Problem";

// Empty when there is nothing to report; otherwise the problems joined as they are,
// followed by what the user can do about them.
std::string TransformationProblemsText(const std::vector<std::string>& problems);

// Tells the user about the problems of a copy, once, whichever way the copy ends (saved
// into a folder or dragged out); nothing when there are none.
void ReportTransformationProblems(UserQuestions& questions, const std::vector<std::string>& problems);

} // namespace manage
