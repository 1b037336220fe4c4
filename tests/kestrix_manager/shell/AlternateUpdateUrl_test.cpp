/*
 * Covers the alternate update location: when its warning is due, the wording that names the
 * location, and which texts count as web addresses.
 */
#include "kestrix_manager/shell/AlternateUpdateUrl.h"

#include <gtest/gtest.h>

namespace {

// Only the pair (true, false) warns; any other combination stays quiet.
TEST(AlternateUpdateUrl, WarnsOnlyWhileInUseAndNotSilenced) {
    EXPECT_TRUE(kxm::ShouldWarnAboutAlternateUrl(true, false));
    EXPECT_FALSE(kxm::ShouldWarnAboutAlternateUrl(true, true));
    EXPECT_FALSE(kxm::ShouldWarnAboutAlternateUrl(false, false));
    EXPECT_FALSE(kxm::ShouldWarnAboutAlternateUrl(false, true));
}

TEST(AlternateUpdateUrl, WarningNamesTheLocation) {
    EXPECT_EQ(kxm::AlternateUrlWarningText("http://10.0.0.5/upd/"),
              "WARNING: Kestrix Manager is currently configured to use an alternate update location:\n"
              "http://10.0.0.5/upd/\n\nDo you want to remove this setting and use the default update location?");
}

TEST(AlternateUpdateUrl, OnlyHttpAndHttpsAddressesAreWebAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"http://example.com/path/to/updates/", true},
        {"https://example.com", true},
        {"HTTPS://Example.com/x", true},
        {"http://127.0.0.1:8080/", true},
        {"ftp://example.com/", false},
        {"file:///etc/passwd", false},
        {"https:///nohost", false},
        {"https://", false},
        {"example.com/updates", false},
        {"", false},
        {"javascript://x", false},
    };
    for (const auto& [url, web] : cases)
        EXPECT_EQ(kxm::IsWebUrl(url), web) << url;
}

} // namespace
