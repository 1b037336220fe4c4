/*
 * Tests the shared text constants: file extensions, folder names, the default language, the
 * trimming whitespace set, and the platform code table taken from product data. kBuiltEarly is
 * built during static initialisation, so the constants must already hold their values before main
 * runs.
 */
#include "Util/SharedConstants.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

// A static object of another file, built during static initialisation, must already
// see the constants.
const std::string kBuiltEarly = MAP_FILE_EXTENSION + MAP_PACK_FILE_EXTENSION + PLATFORM_CODES[0];

TEST(SharedConstants, Texts) {
    EXPECT_EQ(".ptm", MAP_FILE_EXTENSION);
    EXPECT_EQ(".ptp", MAP_PACK_FILE_EXTENSION);
    EXPECT_EQ(".cfg", CONFIG_FILE_EXTENSION);
    EXPECT_EQ("en", DEFAULT_LANGUAGE);
    EXPECT_EQ("dumps", DUMPS_FOLDER_NAME);
    EXPECT_EQ("logs", LOGS_FOLDER_NAME);
    EXPECT_EQ("maps", MAPS_FOLDER_NAME);
    EXPECT_EQ(".ptm.ptp" + PLATFORM_CODES[0], kBuiltEarly);
}

TEST(SharedConstants, WhitespaceIsTheClassicIsspaceSetInOrder) {
    // The expected string fixes the order of the six characters, and the set comparison with every
    // byte that std::isspace accepts catches a missing or extra one.
    EXPECT_EQ(std::string(" \f\n\r\t\v"), TRIM_WHITESPACE);
    std::string classic;
    for (int c = 0; c < 256; ++c)
        if (std::isspace(c))
            classic += static_cast<char>(c);
    EXPECT_EQ(std::set<char>(classic.begin(), classic.end()),
              std::set<char>(TRIM_WHITESPACE.begin(), TRIM_WHITESPACE.end()));
}

TEST(SharedConstants, PlatformCodesComeFromProductDataAndAreDistinct) {
    const auto& product = product::PlatformCodes();
    std::set<std::string> seen;
    // PLATFORM_CODES mirrors product::PlatformCodes index by index; each code is three characters,
    // and the set shows that all 21 are distinct.
    for (std::size_t i = 0; i < PLATFORM_CODE_COUNT; ++i) {
        EXPECT_EQ(product[i], PLATFORM_CODES[i]) << i;
        EXPECT_EQ(3u, PLATFORM_CODES[i].size()) << i;
        seen.insert(PLATFORM_CODES[i]);
    }
    EXPECT_EQ(21u, seen.size());
}

} // namespace
