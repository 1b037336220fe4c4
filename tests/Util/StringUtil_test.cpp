/*
 * Tests the string helpers: Split on one delimiter, MultiSplit and MultiTokenize on any byte of a
 * delimiter set, and ReplaceAll. The out-parameter forms replace whatever the vector held, which
 * the stale entries each case starts with show. Split also returns a reference to that same
 * vector.
 */
#include "Util/StringUtil/StringUtil.h"

#include <gtest/gtest.h>

namespace {

using Pieces = std::vector<std::string>;

struct SplitCase {
    std::string text;
    char delimiter;
    bool keepEmpty;
    Pieces expected;
};

TEST(Split, GivesExpectedPieces) {
    // With keepEmpty false, empty pieces are dropped but a piece made of a blank stays. With it
    // true, n delimiters give n + 1 pieces, so "," gives two empty strings and an empty text gives
    // one. The delimiter may also be a NUL byte inside the text.
    const SplitCase cases[] = {
        SplitCase{",tacos,burritos,, ,,queso,tortillas,,salsa,,", ',', false,
                  {"tacos", "burritos", " ", "queso", "tortillas", "salsa"}},
        SplitCase{",tacos,burritos,, ,,queso,tortillas,,salsa,,", ',', true,
                  {"", "tacos", "burritos", "", " ", "", "queso", "tortillas", "", "salsa", "", ""}},
        SplitCase{"no-splits-here", ',', false, {"no-splits-here"}},
        SplitCase{"1985-2021", '-', false, {"1985", "2021"}},
        SplitCase{"", ',', true, {""}},
        SplitCase{"", ',', false, {}},
        SplitCase{"a,", ',', true, {"a", ""}},
        SplitCase{"a,", ',', false, {"a"}},
        SplitCase{",", ',', true, {"", ""}},
        SplitCase{std::string("a\0b", 3), '\0', true, {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\" keepEmpty " + std::to_string(c.keepEmpty));
        Pieces out{"stale", "content"};
        EXPECT_EQ(&StringUtil::Split(out, c.text, c.delimiter, c.keepEmpty), &out);
        EXPECT_EQ(out, c.expected);
        if (!c.keepEmpty) {
            // The two-argument Split returns a new vector and drops empty pieces, so it is checked
            // only against the keepEmpty false cases.
            EXPECT_EQ(StringUtil::Split(c.text, c.delimiter), c.expected);
        }
    }
}

TEST(MultiSplit, CutsAtEveryDelimiterByte) {
    Pieces out{"old"};
    // \r\n counts as two delimiters: MultiSplit with keepEmpty false drops the empty piece between
    // them, and MultiTokenize keeps it.
    StringUtil::MultiSplit(out, "new\r\nline test\r\nthirdline", "\r\n", false);
    EXPECT_EQ(out, (Pieces{"new", "line test", "thirdline"}));

    StringUtil::MultiTokenize(out, "new\r\nline test\r\nthirdline", "\r\n");
    EXPECT_EQ(out, (Pieces{"new", "", "line test", "", "thirdline"}));

    // Order and duplicates within the set change nothing.
    StringUtil::MultiTokenize(out, "a b*c  *d", "** ");
    // Each delimiter byte cuts once, so two blanks and a star between c and d give two empty
    // pieces.
    EXPECT_EQ(out, (Pieces{"a", "b", "c", "", "", "d"}));
}

TEST(MultiSplit, OneDelimiterActsAsSplit) {
    Pieces out;
    StringUtil::MultiSplit(out, ",a,,b,", ",", true);
    EXPECT_EQ(out, (Pieces{"", "a", "", "b", ""}));
}

TEST(MultiSplit, NoDelimitersGivesWholeText) {
    Pieces out{"old", "older"};
    // An empty delimiter set leaves the text whole, and an empty text still gives one empty piece.
    StringUtil::MultiSplit(out, "a,b c", "", false);
    EXPECT_EQ(out, (Pieces{"a,b c"}));
    StringUtil::MultiSplit(out, "", "", false);
    EXPECT_EQ(out, (Pieces{""}));
}

struct ReplaceCase {
    std::string text, from, to, expected;
};

TEST(ReplaceAll, ChangesTextAndReturnsCopy) {
    // ReplaceAll changes the string in place and returns a copy of the result. It does not rescan
    // replaced text: "aaaa" with "aa" to "a" gives "aa", and \n to \r\n inserts each \r\n once. An
    // empty from changes nothing.
    const ReplaceCase cases[] = {
        ReplaceCase{"replace the middle of the string", "middle", "center",
                    "replace the center of the string"},
        ReplaceCase{"change at the start", "change", "alter", "alter at the start"},
        ReplaceCase{"at the end a string", "string", "text", "at the end a text"},
        ReplaceCase{"accidentally deleted a word", "deleted ", "", "accidentally a word"},
        ReplaceCase{"nothing to find", "absent", "x", "nothing to find"},
        ReplaceCase{"empty from", "", "x", "empty from"},
        ReplaceCase{"whole", "whole", "replaced", "replaced"},
        ReplaceCase{"", "a", "b", ""},
        ReplaceCase{"newline \n to carriage return", "\n", "\r\n",
                    "newline \r\n to carriage return"},
        ReplaceCase{"a\nb\n\n", "\n", "\r\n", "a\r\nb\r\n\r\n"},
        ReplaceCase{"case where 'to' is subset of 'from'", "subset", "ubse",
                    "case where 'to' is ubse of 'from'"},
        ReplaceCase{"aaaa", "aa", "a", "aa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\" from \"" + c.from + "\"");
        std::string text = c.text;
        std::string copy = StringUtil::ReplaceAll(text, c.from, c.to);
        EXPECT_EQ(copy, c.expected);
        EXPECT_EQ(text, c.expected);
    }
}

} // namespace
