// The names older copies are kept under: what is one, and the first free one.
#include "Util/KeptName.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// A kept name is the original name, a dot and a 15-character date-time stamp, with "-n" appended
// for a counter n. Only that stamp, alone or followed by a dash and digits, is accepted, and only
// for the same original name. A truncated stamp or one with a non-digit, a different separator, a
// bare dash, a trailing suffix and another base name are all rejected.
TEST(KeptName, OnlyTheStampedFormsOfTheSameNameAreKeptNames) {
    const std::time_t when = 1700000000;
    const std::string stamped = util::KeptName("rom.bin", when);
    // Only the length is fixed here: name, dot and 15 stamp characters.
    ASSERT_EQ(stamped.size(), std::string("rom.bin.yyyymmdd-hhmmss").size());
    EXPECT_EQ(util::KeptName("rom.bin", when, 3), stamped + "-3");
    struct Case {
        std::string candidate;
        bool kept;
    };
    for (const Case& c : {Case{stamped, true}, Case{stamped + "-2", true}, Case{stamped + "-12", true},
                          Case{"rom.bin", false}, Case{"rom.bin.", false}, Case{stamped + "-", false},
                          Case{stamped + "-2x", false}, Case{stamped + "x", false}, Case{stamped.substr(0, 20), false},
                          Case{"rom.bin.20231114-22132", false}, Case{"rom.bin.2023111a-221320", false},
                          Case{"rom.bin_20231114-221320", false}, Case{"rom.bi.20231114-221320", false},
                          Case{"other.rom.20231114-221320", false}})
        EXPECT_EQ(util::IsKeptNameOf("rom.bin", c.candidate), c.kept) << c.candidate;
}

// With the unnumbered name and "-2" taken, the first free name is the "-3" form; when every
// candidate is taken, the result is an empty string.
TEST(KeptName, TheFirstFreeNameSkipsTheTakenOnesAndGivesUpAfterNineHundredNinetyNine) {
    const std::time_t when = 1700000000;
    std::set<std::string> taken{util::KeptName("a", when), util::KeptName("a", when, 2)};
    auto isTaken = [&](const std::string& name) { return taken.count(name) > 0; };
    EXPECT_EQ(util::FreeKeptName("a", when, isTaken), util::KeptName("a", when, 3));
    EXPECT_EQ(util::FreeKeptName("a", when, [](const std::string&) { return true; }), "");
}

} // namespace
