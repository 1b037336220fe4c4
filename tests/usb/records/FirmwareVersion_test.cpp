/*
 * Tests FirmwareVersion, which parses its text into a type letter, five 32-bit numbers and an
 * optional suffix that points into that same text, and which supports > and == comparisons. A
 * table fixes the accepted spellings, saturation and validity. Further cases fix what a failed
 * reparse keeps, which fields a successful reparse resets, and that copies and moves point their
 * suffix into their own text. The final tables fix how the type letter, build and suffix affect
 * ordering and equality.
 */
#include "usb/records/FirmwareVersion.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace {

// One expected parse result. A type of 0 means the text has no leading letter.
struct ParseCase {
    const char* text;
    char type;
    int32_t major, minor, revision, patch, build;
    const char* suffix;  // nullptr: none
    bool valid;
};

} // namespace

TEST(FirmwareVersionParse, ExamplesTable) {
    // 'i' is stored as 'u', and '-' or '.' separate numbers interchangeably. Signs and spaces may
    // come before a number. The character right after the last number is skipped before the
    // suffix, so "v1.2beta" gives "eta" and "5++x" gives "+x". "v1.x" keeps "x" and is marked
    // invalid.
    const ParseCase cases[] = {
        {"v1.2.0.0", 'v', 1, 2, 0, 0, 0, nullptr, true},
        {"1.1.2.0-4297", 0, 1, 1, 2, 0, 4297, nullptr, true},
        {"1.4.0.0-10851", 0, 1, 4, 0, 0, 10851, nullptr, true},
        {"u1.7.0.0-6242+zorb", 'u', 1, 7, 0, 0, 6242, "zorb", true},
        {"i1.4.0.0-10851", 'u', 1, 4, 0, 0, 10851, nullptr, true},
        {"v1.2", 'v', 1, 2, 0, 0, 0, nullptr, true},
        {"v1.2beta", 'v', 1, 2, 0, 0, 0, "eta", true},
        {"1-2-3-4.5", 0, 1, 2, 3, 4, 5, nullptr, true},
        {"v1.-2", 'v', 1, -2, 0, 0, 0, nullptr, true},
        {"v 7. +8", 'v', 7, 8, 0, 0, 0, nullptr, true},
        {"v1.2.3.4-5+", 'v', 1, 2, 3, 4, 5, nullptr, true},
        {"v1.2.3.4-5++x", 'v', 1, 2, 3, 4, 5, "+x", true},
        {"v1.x", 'v', 1, 0, 0, 0, 0, "x", false},
        // Beyond 32 bits the numbers saturate.
        {"v99999999999.-99999999999", 'v', INT32_MAX, INT32_MIN, 0, 0, 0, nullptr, true},
        {"v2147483648.4294967296.1", 'v', INT32_MAX, INT32_MAX, 1, 0, 0, nullptr, true},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        FirmwareVersion v{std::string(c.text)};
        EXPECT_EQ(v.valid, c.valid);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.revision, c.revision);
        EXPECT_EQ(v.patch, c.patch);
        EXPECT_EQ(v.build, c.build);
        if (c.suffix)
            EXPECT_EQ(v.suffix(), std::string_view(c.suffix));
        else
            EXPECT_FALSE(v.suffix());
        // Parsing never alters the text.
        EXPECT_EQ(v.text, c.text);
    }
}

TEST(FirmwareVersionParse, UnusableTextsKeepTypeAndNumbers) {
    FirmwareVersion v{std::string("u3.4.5.6-7+s")};
    ASSERT_TRUE(v.valid);

    // A leading letter other than v, u or i makes parse fail. Type and numbers keep their earlier
    // values, while the suffix is cleared.
    v.text = "x1.2";
    EXPECT_FALSE(v.parse());
    EXPECT_EQ(v.type, 'u');
    EXPECT_EQ(v.major, 3);
    EXPECT_EQ(v.build, 7);
    EXPECT_FALSE(v.suffix());

    v.text = "";
    EXPECT_FALSE(v.parse());
    EXPECT_EQ(v.minor, 4);
    EXPECT_EQ(v.patch, 6);

    // Only the letter: major and minor are kept, the rest reset.
    v.text = "v";
    EXPECT_FALSE(v.parse());
    EXPECT_EQ(v.type, 'v');
    EXPECT_EQ(v.major, 3);
    EXPECT_EQ(v.minor, 4);
    EXPECT_EQ(v.revision, 0);
    EXPECT_EQ(v.patch, 0);
    EXPECT_EQ(v.build, 0);

    // A default record reports type 'v', is invalid and has no suffix.
    FirmwareVersion fresh;
    EXPECT_EQ(fresh.type, 'v');
    EXPECT_FALSE(fresh.valid);
    EXPECT_FALSE(fresh.suffix());
}

TEST(FirmwareVersionParse, ReparsingSetsEveryFieldFromTheNewText) {
    FirmwareVersion v{std::string("u9.8.7.6-5+old")};
    v.text = "v1.2";
    EXPECT_TRUE(v.parse());
    FirmwareVersion expected{std::string("v1.2")};
    EXPECT_TRUE(v == expected);
    EXPECT_EQ(v.type, 'v');
    EXPECT_EQ(v.revision, 0);
    EXPECT_EQ(v.build, 0);
    EXPECT_FALSE(v.suffix());
}

TEST(FirmwareVersion, CopiesKeepTheSuffixInTheirOwnText) {
    // The original is destroyed before the checks, so each suffix must lie inside its own copy's
    // text and not in the freed one.
    auto original = std::make_unique<FirmwareVersion>(std::string("v1.2.0.0-3+tag"));
    FirmwareVersion copy = *original;
    FirmwareVersion assigned;
    assigned = *original;
    FirmwareVersion moved = std::move(*original);
    original.reset();
    for (const FirmwareVersion* v : {&copy, &assigned, &moved}) {
        ASSERT_TRUE(v->suffix());
        EXPECT_EQ(*v->suffix(), "tag");
        EXPECT_GE(v->suffix()->data(), v->text.data());
        EXPECT_LT(v->suffix()->data(), v->text.data() + v->text.size());
    }
    // An owner that assigns a shorter text without parsing again never reads past it.
    copy.text = "v1";
    EXPECT_FALSE(copy.suffix());
}

TEST(FirmwareVersionCompare, GreaterAndEqualTable) {
    struct Case {
        const char* a;
        const char* b;
        bool greater;  // a > b
        bool equal;    // a == b
    } cases[] = {
        {"v1.2.0.0", "1.2.0.0", false, true},
        {"v1.4.0.0-10851", "u1.4.0.0-10851", false, true},
        {"u1.4.0.0-10851", "1.4.0.0-10851", false, true},
        {"v1.2.0.0", "v1.1.0.0", true, false},
        {"v1.1.0.0", "v1.2.0.0", false, false},
        {"v1.1.2.0-4297", "v1.1.0.0", true, false},
        {"1.1.2.0-4297", "1.1.2.0-4297", false, true},
        {"v1.2.0.0-10", "v1.2.0.0", true, false},
        {"v1.2.0.0", "v1.2.0.0-10", false, false},
        {"v1.2.0.0", "v1.2.0.0+x", true, false},
        {"v1.2.0.0+x", "v1.2.0.0", false, false},
        {"v1.2.0.0+x", "v1.2.0.0+x", false, true},
        {"v1.2.0.0+x", "v1.2.0.0+y", false, false},
        {"v9.9.9.9-500", "v1.2.0.0", true, false},
        {"v9.9.9.9", "v1.2.0.0", false, false},
        {"v1.2.0.0", "v9.9.9.9", false, false},
        {"v1.2.0.0-20", "v9.9.9.9-10", true, false},
        {"v1.-2", "v1.0", false, false},
        {"v1.0", "v1.-2", true, false},
        {"v2.0", "v1.99", true, false},
        {"v1.2.3.4-5", "v1.2.3.5", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        FirmwareVersion a{std::string(c.a)}, b{std::string(c.b)};
        EXPECT_EQ(a > b, c.greater);
        EXPECT_EQ(a == b, c.equal);
    }
}

TEST(FirmwareVersionCompare, InvalidRecordsCompareByTheirFields) {
    // Invalid records are still compared by their fields rather than being refused.
    FirmwareVersion invalid{std::string("v1.x")};
    ASSERT_FALSE(invalid.valid);
    EXPECT_TRUE(FirmwareVersion(std::string("v1.0")) > invalid);  // "x" suffix ranks below none
    EXPECT_FALSE(invalid == FirmwareVersion(std::string("v1.0")));
}
