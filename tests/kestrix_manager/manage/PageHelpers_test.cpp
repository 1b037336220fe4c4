// The page's text helpers.
#include "kestrix_manager/manage/PageHelpers.h"

#include <gtest/gtest.h>

namespace {

TEST(PageHelpers, IntToStringAndExtensions) {
    EXPECT_EQ(IntToString(0), "0");
    EXPECT_EQ(IntToString(-5), "-5");
    EXPECT_EQ(IntToString(2147483647), "2147483647");
    EXPECT_EQ(IntToString(-2147483647 - 1), "-2147483648");

    // The extension runs from the last dot to the end, dot included, or is empty when there is no
    // dot.
    const std::pair<const char*, const char*> extensions[] = {
        {"map.PTM", ".PTM"},      {"archive.tar.gz", ".gz"}, {"name.", "."},
        {"/a.b/readme", ".b/readme"},  // the search does not stop at folders
        {"readme", ""},           {"", ""},
    };
    for (const auto& [text, ext] : extensions)
        EXPECT_EQ(GetFileExtension(text), ext) << text;
    EXPECT_EQ(LowerCaseExtension("Stage1.PTM"), ".ptm");
    // Only ASCII letters are lowered: the bytes of Ä stay as they are.
    EXPECT_EQ(LowerCaseExtension("Ärger.ÄB"), ".Äb");  // ASCII letters only
}

} // namespace
