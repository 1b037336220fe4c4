/*
 * Tests how Version reads text into major, minor and patch numbers, a prerelease and a build. They
 * also cover the text form it writes back, its ordering by precedence and the helpers that split
 * and compare prerelease identifiers. Numbers are read as strtoul with base detection would read
 * them, clamped to 32 bits.
 */
#include "Util/semver.h"

#include <gtest/gtest.h>

#include <sstream>

using semver::v2::Version;

namespace {

// One input text with the five parts Version is expected to read from it.
struct ParseCase {
    std::string text;
    std::uint32_t major, minor, patch;
    std::string prerelease, build;
};

TEST(SemverParse, TakesWhatTheTextGives) {
    // Empty or unreadable text gives 0.0.1, a missing patch reads as 1, and an empty middle part
    // reads as 0. A fourth part is ignored. "0x10" reads as hex 16 and "010" as octal 8, and "09"
    // stops at the 9, giving 0. Leading space and '+' are accepted, and nothing after a newline
    // counts. The first '-' starts the prerelease and the first '+' starts the build.
    const ParseCase cases[] = {
        {"3.3.0+17745.20078", 3, 3, 0, "", "17745.20078"},
        {"3.1.8+beta.abcdefg", 3, 1, 8, "", "beta.abcdefg"},
        {"1.2.3-rc.1+exp.5", 1, 2, 3, "rc.1", "exp.5"},
        {"1.2.3+build-7", 1, 2, 3, "", "build-7"},
        {"1.0.0-alpha-2", 1, 0, 0, "alpha-2", ""},
        {"", 0, 0, 1, "", ""},
        {"abc", 0, 0, 1, "", ""},
        {"7", 7, 0, 1, "", ""},
        {"1.2", 1, 2, 1, "", ""},
        {"1.2.", 1, 2, 1, "", ""},
        {"1..3", 1, 0, 3, "", ""},
        {"1.2.3.4", 1, 2, 3, "", ""},
        {"0x10.010.9", 16, 8, 9, "", ""},
        {"1.2.3\n-beta", 1, 2, 3, "", ""},
        {" 4. +5.0x1F", 4, 5, 31, "", ""},
        {"09.0x.08", 0, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Version v(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
        EXPECT_EQ(v.prerelease, c.prerelease);
        EXPECT_EQ(v.build, c.build);
    }
}

// "-2" gives 2^32 - 2 = 4294967294, and "-4294967295" gives 1. Both "4294967296" and octal
// "040000000000" (2^32) clamp to 4294967295, while "037777777777" is exactly 2^32 - 1.
TEST(SemverParse, NumbersBehaveAsThirtyTwoBitStrtoul) {
    // Saturation at 2^32 - 1 and negation modulo 2^32, whatever the width of long.
    const ParseCase cases[] = {
        {"-2.4294967295.99999999999", 4294967294u, 4294967295u, 4294967295u, "", ""},
        {"4294967296.-0.-4294967295", 4294967295u, 0, 1, "", ""},
        {"0xFFFFFFFF.0x100000000.-99999999999", 4294967295u, 4294967295u, 4294967295u, "", ""},
        {"037777777777.040000000000.1", 4294967295u, 4294967295u, 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Version v(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
    }
}

// "-prerelease" and "+build" are written only when non-empty. The stream form is the same text
// with nothing added, so '|' follows it directly.
TEST(SemverText, FormIsNumbersThenPrereleaseThenBuild) {
    EXPECT_EQ(Version("3.3.0+17745.20078").str(), "3.3.0+17745.20078");
    EXPECT_EQ(Version("1.2.3-rc.1+exp.5").str(), "1.2.3-rc.1+exp.5");
    EXPECT_EQ(Version("").str(), "0.0.1");
    EXPECT_EQ(Version(1, 2, 3, "", "b").str(), "1.2.3+b");
    std::ostringstream out;
    out << Version(10, 0, 7, "pre") << '|';
    EXPECT_EQ(out.str(), "10.0.7-pre|");
}

TEST(SemverOrder, FollowsPrecedence) {
    // A prerelease ranks below its release, so "beta.2" comes before "beta.11" by number. A
    // numeric identifier ranks below a text one, and minor 9 ranks below 10.
    const char* ascending[] = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.2.3", "1.2.4", "1.3.0", "1.9.0", "1.10.0",
        "2.0.0",
    };
    const std::size_t n = sizeof(ascending) / sizeof(ascending[0]);
    // Every ordered pair is checked, including each version with itself, so the order must be
    // strict and agree with the list's positions.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            SCOPED_TRACE(std::string(ascending[i]) + " vs " + ascending[j]);
            EXPECT_EQ(Version(ascending[i]) < Version(ascending[j]), i < j);
        }
    }
}

// Versions that differ only in build text compare equal in both directions.
TEST(SemverOrder, BuildTextNeverCounts) {
    EXPECT_FALSE(Version("1.0.0+a") < Version("1.0.0+b"));
    EXPECT_FALSE(Version("1.0.0+b") < Version("1.0.0+a"));
    EXPECT_FALSE(Version("1.0.0-x+a") < Version("1.0.0-x+b"));
}

// 9999999999 clamps to 2147483647, so neither of the two is lower than the other.
TEST(SemverOrder, NumericIdentifiersAreThirtyTwoBitValues) {
    // Values beyond 2^31 - 1 count as 2^31 - 1, as a 32-bit atol reads them.
    EXPECT_FALSE(Version("1.0.0-9999999999") < Version("1.0.0-2147483647"));
    EXPECT_FALSE(Version("1.0.0-2147483647") < Version("1.0.0-9999999999"));
    EXPECT_TRUE(Version("1.0.0-2147483646") < Version("1.0.0-99999999999999999999"));
    EXPECT_TRUE(Version("1.0.0-0") < Version("1.0.0-2147483647"));
}

// Splitting happens at each '.', and empty text gives no pieces. A leading empty piece and inner
// empty pieces are kept, but the trailing one is not: ".a..b." gives "", "a", "", "b".
TEST(SemverIdentifiers, SplitKeepsInnerEmptyPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(semver::v2::SplitVersionIdentifiers(""), V{});
    EXPECT_EQ(semver::v2::SplitVersionIdentifiers("a.b"), (V{"a", "b"}));
    EXPECT_EQ(semver::v2::SplitVersionIdentifiers(".a..b."), (V{"", "a", "", "b"}));
}

// The result is negative, zero or positive. A shorter list that matches as far as it goes is
// lower, and non-numeric identifiers compare by bytes, so 'B' (0x42) is below 'a' (0x61).
TEST(SemverIdentifiers, CompareRules) {
    using semver::v2::ComparePrereleaseIdentifiers;
    EXPECT_EQ(ComparePrereleaseIdentifiers("alpha.1", "alpha.1"), 0);
    EXPECT_LT(ComparePrereleaseIdentifiers("alpha", "alpha.1"), 0);
    EXPECT_GT(ComparePrereleaseIdentifiers("alpha.1", "alpha"), 0);
    EXPECT_LT(ComparePrereleaseIdentifiers("2", "10"), 0);
    EXPECT_LT(ComparePrereleaseIdentifiers("99", "a"), 0);
    EXPECT_GT(ComparePrereleaseIdentifiers("a", "99"), 0);
    EXPECT_LT(ComparePrereleaseIdentifiers("B", "a"), 0);  // byte order
    EXPECT_EQ(ComparePrereleaseIdentifiers("a..1", "a.0.1"), 0);  // empty counts as 0
}

// Holds also with an empty identifier and a build text present.
TEST(SemverOrder, NeverLowerThanItself) {
    for (const char* text : {"1.0.0", "1.0.0-rc.1", "0.0.1", "1.0.0-a..b+x"}) {
        Version v(text);
        EXPECT_FALSE(v < v) << text;
    }
}

} // namespace
