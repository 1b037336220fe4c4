// The one report of a copy's problems: partly recovered data is named only when some
// file was partly restored; size mismatches come first, in a box of their own.
#include "kestrix_manager/manage/TransformationReport.h"
#include "tests/kestrix_manager/manage/ManageRecorders.h"

#include <gtest/gtest.h>

namespace {

// Problem texts as a copy produces them, each ending in a blank line: one left the compressed file
// intact, the other partly restored it.
const char* const kLeftIntact =
    "Unable to decompress file: 'a.log.gz'\nAn error was encountered trying to restore blocks during "
    "decompression. The compressed file has been left intact.\n\n";
const char* const kPartly =
    "Unable to decompress file: 'b.log.gz'\nAn error was encountered trying to restore blocks during "
    "decompression. The compressed file has been partially restored as 'b.log'\n\n";
// This sentence must appear when at least one problem is a partial restore, and be absent
// otherwise.
const char* const kRecovered = " Any partially recovered data is also available.";

TEST(TransformationReport, PartlyRecoveredDataIsNamedOnlyWhenSomeWasWritten) {
    const struct {
        std::vector<std::string> problems;
        bool names;
    } cases[] = {
        {{kLeftIntact}, false},
        {{kPartly}, true},
        {{kLeftIntact, kPartly}, true},
    };
    // Whatever the mix of problems, every non-empty report carries the general sentences checked
    // below.
    for (const auto& c : cases) {
        const std::string text = manage::TransformationProblemsText(c.problems);
        EXPECT_EQ(text.find(kRecovered) != std::string::npos, c.names) << text;
        EXPECT_NE(text.find("Affected files have been transferred without transformation."), std::string::npos);
        EXPECT_NE(text.find("7-Zip (https://www.7-zip.org/)"), std::string::npos);
    }
    // With no problems the text is empty, so no box follows.
    EXPECT_EQ(manage::TransformationProblemsText({}), "");
}

TEST(TransformationReport, SizeMismatchesComeFirstInABoxOfTheirOwn) {
    kxtest::ScriptedQuestions q;
    // Mismatch texts are joined into one box, and the final blank line is dropped.
    manage::ReportCopyProblems(q, {"first\n\n", "second\n\n"}, {kLeftIntact});
    ASSERT_EQ(q.shown.size(), 2u);
    EXPECT_EQ(q.shown[0], "warning File Size Mismatch: first\n\nsecond");
    // An rfind at position 0 that returns 0 is a prefix check: the box starts with its kind, its
    // title and then the problem text.
    EXPECT_EQ(q.shown[1].rfind(std::string("warning File Transformation Problem: ") + kLeftIntact, 0), 0u);
    kxtest::ScriptedQuestions none;
    // With nothing to report, no box is shown.
    manage::ReportCopyProblems(none, {}, {});
    EXPECT_TRUE(none.shown.empty());
}

} // namespace
