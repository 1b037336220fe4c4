/*
 * Tests the configuration text helpers: strict integer parsing, expansion of environment
 * references through a supplied lookup, escaping a text into one key component, and checking a
 * whole key path. Every escaped component is also placed inside a key and checked, so escaping and
 * key checking must agree.
 */
#include "kestrix_manager/shell/ConfigText.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using kxm::ConfigKeyComponent;
using kxm::ExpandEnvRefs;
using kxm::IsSafeConfigKey;
using kxm::ParseConfigInt;

// Surrounding whitespace and a sign are accepted; hex, fractions, units and inner spaces are not.
// The limits are exactly those of int, and the lowest is written as -2147483647 - 1 because the
// literal 2147483648 does not fit an int.
TEST(ParseConfigInt, AcceptsWholeDecimalNumbersInRangeOnly) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"640", 640}, {"640 ", 640}, {"640\t\r\n", 640}, {" 12", 12}, {"-1", -1}, {"+7", 7},
        {"0", 0}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"640px", std::nullopt}, {"true", std::nullopt}, {"", std::nullopt}, {" ", std::nullopt},
        {"-", std::nullopt}, {"1 2", std::nullopt}, {"0x10", std::nullopt}, {"1.5", std::nullopt},
        // Out of range: a long read would take these and cut them down to an int.
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ParseConfigInt(text), expected) << '"' << text << '"';
}

TEST(ExpandEnvRefs, ReplacesEveryFormAndKeepsWhatIsNotAReference) {
    std::map<std::string, std::string> env = {{"TEMP", "/tmp"}, {"HOME", "/home/u"}, {"A_1", "x"}, {"EMPTY", ""}};
    // An unset name gives nullopt, while EMPTY is set but empty, so a reference to it expands to
    // nothing.
    auto lookup = [&](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end())
            return std::nullopt;
        return it->second;
    };
    // All four reference forms expand, and an unset or unclosed reference is kept as written. A
    // backslash before % or $ escapes it and is dropped, but other backslashes stay; a % that
    // opens no valid name stays, as in "50% of %TEMP%".
    const std::pair<const char*, const char*> cases[] = {
        {"%TEMP%\\x", "/tmp\\x"},
        {"$HOME/maps", "/home/u/maps"},
        {"${HOME}/maps", "/home/u/maps"},
        {"$(HOME)/maps", "/home/u/maps"},
        {"$A_1$A_1", "xx"},
        {"<%EMPTY%>", "<>"},
        {"%NOPE%\\x", "%NOPE%\\x"},
        {"$NOPE/x", "$NOPE/x"},
        {"${NOPE}", "${NOPE}"},
        {"%NOPE%TEMP%", "%NOPE%TEMP%"},  // an unset reference does not lend its % to the next
        {"\\%TEMP%", "%TEMP%"},
        {"\\$HOME", "$HOME"},
        {"C:\\dir\\file", "C:\\dir\\file"},
        {"100%", "100%"},
        {"50% of %TEMP%", "50% of /tmp"},
        {"${HOME", "${HOME"},
        {"$(HOME}", "$(HOME}"},
        {"$", "$"},
        {"%%", "%%"},
        {"", ""},
        {"héllo $HOME", "héllo /home/u"}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ExpandEnvRefs(text, lookup), expected) << text;
}

// Letters, digits and "._-+" stay as they are, but a leading dot is escaped so a component can
// never be "." or "..". Separators, "=", spaces and control bytes become %XX; "%" itself becomes
// %25, so "../Globals" becomes "%2E.%2FGlobals". An empty text becomes a lone "%", which no other
// text yields, so a component is never empty.
TEST(ConfigKeyComponent, KeepsPlainTextsAndEscapesEverythingThatCouldLeaveTheGroup) {
    const std::pair<std::string, std::string> cases[] = {
        {"KX12345", "KX12345"},
        {"1.3.1.0-8458", "1.3.1.0-8458"},
        {"A_b+c", "A_b+c"},
        {"..", "%2E."},
        {".", "%2E"},
        {".hidden", "%2Ehidden"},
        {"../Globals", "%2E.%2FGlobals"},
        {"a/b", "a%2Fb"},
        {"a\\b", "a%5Cb"},
        {"a=b", "a%3Db"},
        {"a b", "a%20b"},
        {"100%", "100%25"},
        {std::string("a\nb\0c", 5), "a%0Ab%00c"},
        {"", "%"}};
    for (const auto& [text, expected] : cases) {
        std::string got = ConfigKeyComponent(text);
        EXPECT_EQ(got, expected);
        // Each component, placed between two path parts, must give a key that passes the check.
        EXPECT_TRUE(IsSafeConfigKey("/Updates/" + got + "/revision")) << got;
    }
    // Different texts never share a component.
    EXPECT_NE(ConfigKeyComponent("a/b"), ConfigKeyComponent("a%2Fb"));
}

// An empty key, empty segments, "." or ".." segments and control bytes (DEL included) are refused;
// relative keys, dots inside names and a trailing slash pass.
TEST(IsSafeConfigKey, RefusesPathsThatNameAnotherEntry) {
    for (const char* key : {"/Manage/AutoConnect", "/Globals/", "/Globals", "Relative/Key", "/a/b.c/d"})
        EXPECT_TRUE(IsSafeConfigKey(key)) << key;
    for (const char* key : {"", "/", "//", "/a//b", "/Updates/../Globals", "/Updates/./x", "/..", "/a/..",
                            "/a\n/b", "/a/\x7f"})
        EXPECT_FALSE(IsSafeConfigKey(key)) << key;
}

} // namespace
