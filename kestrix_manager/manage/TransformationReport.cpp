#include "kestrix_manager/manage/TransformationReport.h"

namespace manage {

std::string TransformationProblemsText(const std::vector<std::string>& problems) {
    if (problems.empty())
        return std::string();
    std::string text;
    bool restored = false;  // some file was partly restored beside its compressed one
    for (const auto& p : problems) {
        text += p;
        restored = restored || p.find("partially restored as '") != std::string::npos;
    }
    text += "\nAffected files have been transferred without transformation.";
    if (restored)
        text += " Any partially recovered data is also available.";
    text += "\n\nNOTE: It may be possible to successfully transform the files using an appropriate 3rd party "
            "tool such as 7-Zip (";
    text += "https://www.7-zip.org/";
    text += ")";
    return text;
}

void ReportTransformationProblems(UserQuestions& questions, const std::vector<std::string>& problems) {
    const std::string text = TransformationProblemsText(problems);
    if (!text.empty())
        questions.showWarning(kTransformationProblemCaption, text);
}

void ReportCopyProblems(UserQuestions& questions, const std::vector<std::string>& mismatches,
                        const std::vector<std::string>& problems) {
    if (!mismatches.empty()) {
        std::string text;
        for (const auto& m : mismatches)
            text += m;
        questions.showWarning(kSizeMismatchCaption, text.substr(0, text.find_last_not_of('\n') + 1));
    }
    ReportTransformationProblems(questions, problems);
}

} // namespace manage
