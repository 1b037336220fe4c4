/*
 * Tests the product data values: the built-in development defaults, and SetOverride, which parses
 * a named text value and replaces only that value when it is accepted. It also covers
 * ClearOverrides, which brings back every default, and PlaceholderHosts, which lists the host
 * values still left under the invalid top-level label. Overrides are shared state, so the fixture
 * clears them before and after each test.
 */
#include "Util/ProductData.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

class ProductDataTest : public ::testing::Test {
protected:
    void SetUp() override { product::ClearOverrides(); }
    void TearDown() override { product::ClearOverrides(); }
};

TEST_F(ProductDataTest, DevelopmentDefaults) {
    EXPECT_EQ(0x1209, product::VendorId());
    EXPECT_EQ((std::vector<uint16_t>{0x0001, 0x0002}), product::ProductIds());
    EXPECT_EQ(33u, product::TransportKey().size());
    EXPECT_EQ(21u, product::PlatformCodes().size());
    for (const std::string& host : {product::StaticDownloadHost(), product::StaticUpdateHost(),
                                   product::WebApiHost(), product::ReleaseNotesHost()})
        EXPECT_FALSE(host.empty());
    EXPECT_FALSE(product::WinUsbInterfaceGuid().empty());
    EXPECT_FALSE(product::MakerTag().empty());
    EXPECT_FALSE(product::PartnerTag().empty());
}

TEST_F(ProductDataTest, AcceptedOverridesReplaceTheirValueOnly) {
    ASSERT_TRUE(product::SetOverride("VendorId", "0x1234"));
    // ProductIds takes a comma-separated list whose entries are either hex with 0x or decimal, so
    // "0x10,17" gives 16 and 17.
    ASSERT_TRUE(product::SetOverride("ProductIds", "0x10,17"));
    // MapKey takes 32 hex digits and MapKeyWords reads them as four 32-bit words in order, first
    // digit most significant, so 00112233 becomes 0x00112233.
    ASSERT_TRUE(product::SetOverride("MapKey", "00112233445566778899aabbccddeeff"));
    // ChainingMask is read as hex without a prefix, and nine digits are refused below because they
    // exceed 32 bits.
    ASSERT_TRUE(product::SetOverride("ChainingMask", "DEADBEEF"));
    // TransportKey must be exactly 33 characters; 32 characters are refused below, and so are 32
    // characters plus a blank.
    ASSERT_TRUE(product::SetOverride("TransportKey", std::string(33, 'K')));
    ASSERT_TRUE(product::SetOverride("WebApiHost", "127.0.0.1:8443"));
    EXPECT_EQ(0x1234, product::VendorId());
    EXPECT_EQ((std::vector<uint16_t>{0x10, 17}), product::ProductIds());
    EXPECT_EQ((std::array<uint32_t, 4>{0x00112233u, 0x44556677u, 0x8899aabbu, 0xccddeeffu}),
              product::MapKeyWords());
    EXPECT_EQ(0xDEADBEEFu, product::ChainingMask());
    EXPECT_EQ(std::string(33, 'K'), product::TransportKey());
    EXPECT_EQ("127.0.0.1:8443", product::WebApiHost());
    EXPECT_EQ("updates.kestrix.invalid", product::StaticUpdateHost());  // untouched

    // ClearOverrides restores every default at once, including the vendor id and the host that
    // were replaced above.
    product::ClearOverrides();
    EXPECT_EQ(0x1209, product::VendorId());
    EXPECT_EQ("api.kestrix.invalid", product::WebApiHost());
}

TEST_F(ProductDataTest, RefusedOverridesChangeNothing) {
    // Each row is refused for its own reason: an unknown name, a value over 16 bits such as
    // 0x10000, an empty value, hex digits without 0x, an empty list entry, a key that is too short
    // or not hex, a transport key of the wrong length, a host containing a blank, and a tag
    // containing a newline.
    const struct {
        const char* name;
        std::string value;
    } refused[] = {
        {"NoSuchName", "1"},
        {"VendorId", "0x10000"},
        {"VendorId", ""},
        {"VendorId", "12ab"},
        {"ProductIds", ""},
        {"ProductIds", "1,,2"},
        {"ProductIds", "1,0x10000"},
        {"MapKey", "00112233"},
        {"MapKey", "zz112233445566778899aabbccddeeff"},
        {"ChainingMask", "100000000"},
        {"TransportKey", std::string(32, 'K')},
        {"TransportKey", std::string(32, 'K') + " "},
        {"WebApiHost", ""},
        {"WebApiHost", "evil host"},
        {"MakerTag", "a\nb"},
    };
    for (const auto& r : refused)
        EXPECT_FALSE(product::SetOverride(r.name, r.value)) << r.name << "=" << r.value;
    // The defaults are still in place after all the refusals, so none of the rejected calls stored
    // anything.
    EXPECT_EQ(0x1209, product::VendorId());
    EXPECT_EQ((std::vector<uint16_t>{0x0001, 0x0002}), product::ProductIds());
    EXPECT_EQ("api.kestrix.invalid", product::WebApiHost());
    EXPECT_EQ("MAKER", product::MakerTag());
}

TEST_F(ProductDataTest, PlaceholderHostsAreThoseUnderInvalid) {
    using Hosts = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(product::PlaceholderHosts(), (Hosts{{"StaticDownloadHost", "downloads.kestrix.invalid"},
                                                  {"StaticUpdateHost", "updates.kestrix.invalid"},
                                                  {"WebApiHost", "api.kestrix.invalid"},
                                                  {"ReleaseNotesHost", "www.kestrix.invalid"}}));
    ASSERT_TRUE(product::SetOverride("StaticDownloadHost", "127.0.0.1:8443"));
    ASSERT_TRUE(product::SetOverride("StaticUpdateHost", "updates.example.com"));
    ASSERT_TRUE(product::SetOverride("WebApiHost", "API.Test.INVALID:8444"));
    ASSERT_TRUE(product::SetOverride("ReleaseNotesHost", "notes.invalid.example.com"));
    // Only WebApiHost is still listed. The match ignores case and the port, and .invalid has to
    // end the host name; appearing in the middle, as in notes.invalid.example.com, does not count.
    EXPECT_EQ(product::PlaceholderHosts(), (Hosts{{"WebApiHost", "API.Test.INVALID:8444"}}));
}

TEST_F(ProductDataTest, RefusedOverrideKeepsEarlierAcceptedOne) {
    // The decimal 4660 is accepted here, and the refused -1 that follows leaves it in place rather
    // than going back to the default.
    ASSERT_TRUE(product::SetOverride("VendorId", "4660"));
    EXPECT_FALSE(product::SetOverride("VendorId", "-1"));
    EXPECT_EQ(4660, product::VendorId());
}

} // namespace
