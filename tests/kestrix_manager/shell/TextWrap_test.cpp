/*
 * Checks WrapText with a width counted in bytes: it breaks at spaces, cuts a word longer than the
 * width, keeps the text's own line feeds, and leaves an empty text or width 0 unchanged.
 */
#include "kestrix_manager/shell/TextWrap.h"

#include <gtest/gtest.h>

using namespace kxm;

namespace {
// One unit a byte.
int Bytes(const std::string& s) { return static_cast<int>(s.size()); }
} // namespace

TEST(TextWrap, BreaksAtSpacesThenInsideWordsAndKeepsLineFeeds) {
    struct Case {
        const char* text;
        int width;
        const char* wrapped;
    } cases[] = {
        {"short", 10, "short"},
        {"one two three four", 9, "one two\nthree\nfour"},
        {"one two three four", 7, "one two\nthree\nfour"},
        {"first line\n\nsecond one here", 10, "first line\n\nsecond one\nhere"},
        {"a/very/long/path/without/spaces", 10, "a/very/lon\ng/path/wit\nhout/space\ns"},
        {"word averyveryverylongword end", 8, "word\naveryver\nyverylon\ngword\nend"},
        {"", 5, ""},
        {"x", 0, "x"},
        // UTF-8 characters are never cut.
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 4, "\xC3\xA9\xC3\xA9\n\xC3\xA9"},
    };
    // In the width 8 case, averyveryverylongword is cut into 8, 8 and 5 bytes, and end moves down
    // because "gword end" would take 9.
    for (const Case& c : cases)
        EXPECT_EQ(WrapText(c.text, c.width, Bytes), c.wrapped) << '"' << c.text << "\" at " << c.width;
}
