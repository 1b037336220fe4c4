#pragma once
// The one message about the files of a copy that could not be transformed.
#include "kestrix_manager/manage/UserQuestions.h"

#include <string>
#include <vector>

namespace manage {

inline constexpr const char* kTransformationProblemCaption = "File Transformation Problem";
inline constexpr const char* kSizeMismatchCaption = "File Size Mismatch";
inline constexpr const char* kFileTransferErrorCaption = "File Transfer Error";

// Empty when there is nothing to report; otherwise the problems joined as they are,
// followed by what the user can do about them (partly recovered data named only when
// some file was partly restored).
std::string TransformationProblemsText(const std::vector<std::string>& problems);

// Tells the user about the problems of a copy, once, whichever way the copy ends (saved
// into a folder or dragged out); nothing when there are none.
void ReportTransformationProblems(UserQuestions& questions, const std::vector<std::string>& problems);

} // namespace manage

namespace manage {

// The device files not copied for their names (one box, as their paths show), the files
// whose size was not the listed one (one box), then the transformation problems: what
// the user is told once the files of a copy were saved or dragged.
void ReportCopyProblems(UserQuestions& questions, const std::vector<std::string>& mismatches,
                        const std::vector<std::string>& problems, const std::vector<std::string>& refused = {});

// The text of the box about device files not copied for their names; a very long name
// keeps its start and its end.
std::string RefusedNamesText(const std::vector<std::string>& refused);

} // namespace manage
