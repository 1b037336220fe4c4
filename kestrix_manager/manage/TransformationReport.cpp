#include "kestrix_manager/manage/TransformationReport.h"

namespace manage {

std::string TransformationProblemsText(const std::vector<std::string>& problems) {
    if (problems.empty())
        return std::string();
    std::string text;
    for (const auto& p : problems)
        text += p;
    text += "\nAffected files have been transferred without transformation. Any partially "
            "recovered data is also available.\n\nNOTE: It may be possible to successfully "
            "transform the files using an appropriate 3rd party tool such as 7-Zip (";
    text += "https://www.7-zip.org/";
    text += ")";
    return text;
}

void ReportTransformationProblems(UserQuestions& questions, const std::vector<std::string>& problems) {
    const std::string text = TransformationProblemsText(problems);
    if (!text.empty())
        questions.showWarning(kTransformationProblemCaption, text);
}

} // namespace manage
