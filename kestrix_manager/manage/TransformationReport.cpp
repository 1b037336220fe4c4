/*
 * Builds the texts a user sees after a copy and hands them to UserQuestions: refused names as one
 * error, size mismatches as one warning, and transformation problems as one warning, in that
 * order. Names longer than 120 bytes are shortened to their start and end, cut on UTF-8 character
 * boundaries.
 */
#include "kestrix_manager/manage/TransformationReport.h"

#include <algorithm>

namespace manage {

std::string TransformationProblemsText(const std::vector<std::string>& problems) {
    if (problems.empty())
        return std::string();
    std::string text;
    bool restored = false;  // some file was partly restored beside its compressed one
    for (const auto& p : problems) {
        text += p;
        // Partial restores are found only by this substring in the problem text, so the check
        // depends on that exact wording.
        restored = restored || p.find("partially restored as '") != std::string::npos;
    }
    // Problems are joined with no separator, so any line breaks between them must come from the
    // problem texts themselves.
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
    // An empty text means there were no problems, so no box is shown.
    if (!text.empty())
        questions.showWarning(kTransformationProblemCaption, text);
}

namespace {

// Names of thousands of bytes would stretch a box beyond the screen.
constexpr size_t kShownNameBytes = 120;

// At most `bytes` bytes of the valid UTF-8 `text` from its start (or, `fromEnd`, its
// end), never cutting a character.
std::string Piece(const std::string& text, size_t bytes, bool fromEnd) {
    if (!fromEnd) {
        size_t n = std::min(bytes, text.size());
        // A byte whose top two bits are 10 is a UTF-8 continuation byte. Stepping back to a lead
        // byte cuts before the character instead of through it.
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
        return text.substr(0, n);
    }
    size_t at = text.size() > bytes ? text.size() - bytes : 0;
    // Skipping continuation bytes forward starts the tail on a lead byte, so the piece can come
    // out shorter than `bytes`.
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    return text.substr(at);
}

} // namespace

std::string RefusedNamesText(const std::vector<std::string>& refused) {
    std::string text = refused.size() == 1
                           ? "1 file of the Kestrix was not copied: its name cannot be used as a file name on this "
                             "computer."
                           : std::to_string(refused.size()) + " files of the Kestrix were not copied: their names "
                                                              "cannot be used as file names on this computer.";
    text += "\n";
    for (const auto& name : refused)
        text += "\n" + (name.size() <= kShownNameBytes
                            ? name
                            : Piece(name, kShownNameBytes * 2 / 3, false) + "..." +
                                  Piece(name, kShownNameBytes / 3, true) + " (" + std::to_string(name.size()) +
                                  " bytes)");
    return text;
}

void ReportCopyProblems(UserQuestions& questions, const std::vector<std::string>& mismatches,
                        const std::vector<std::string>& problems, const std::vector<std::string>& refused) {
    if (!refused.empty())
        questions.showError(kFileTransferErrorCaption, RefusedNamesText(refused));
    if (!mismatches.empty()) {
        std::string text;
        for (const auto& m : mismatches)
            text += m;
        // Trailing newlines are trimmed. If the text is empty or holds only newlines,
        // find_last_not_of gives npos, npos + 1 wraps to 0, and an empty text is shown.
        questions.showWarning(kSizeMismatchCaption, text.substr(0, text.find_last_not_of('\n') + 1));
    }
    ReportTransformationProblems(questions, problems);
}

} // namespace manage
