// The shipped udev rule names the ids the backends look for.
#include "Util/ProductData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace {

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

TEST(UdevRule, CoversTheVendorAndEveryProductId) {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/platform/udev/70-kestrix.rules");
    ASSERT_TRUE(in.good());
    std::set<std::string> products;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        EXPECT_NE(line.find("ATTR{idVendor}==\"" + hex4(product::VendorId()) + "\""), std::string::npos) << line;
        EXPECT_NE(line.find("TAG+=\"uaccess\""), std::string::npos) << line;
        const auto at = line.find("ATTR{idProduct}==\"");
        ASSERT_NE(at, std::string::npos) << line;
        products.insert(line.substr(at + 18, 4));
    }
    for (uint16_t id : product::ProductIds())
        EXPECT_EQ(products.count(hex4(id)), 1u) << hex4(id);
}

} // namespace
