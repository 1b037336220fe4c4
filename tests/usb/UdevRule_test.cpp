// The shipped udev rule names the ids the backends look for.
#include "Util/ProductData.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

// Each line that is not blank and does not start with '#' must match the vendor id in hex4 form,
// grant uaccess and carry an idProduct. The collected ids form a set, so the closing loop checks
// only that every id from ProductIds appears at least once. A rule line with no idProduct stops
// the test at the ASSERT.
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
        // 18 is the length of the text ATTR{idProduct}==" so the four characters taken are the id
        // itself. This matches hex4 only when the rule writes ids as four lowercase digits.
        products.insert(line.substr(at + 18, 4));
    }
    for (uint16_t id : product::ProductIds())
        EXPECT_EQ(products.count(hex4(id)), 1u) << hex4(id);
}

// Installing the program installs the rule where udev reads rules.
TEST(UdevRule, IsInstalledWithTheProgram) {
    // The install step needs a build tree that holds the built program, so a tree without it skips
    // the test instead of failing.
    if (!std::filesystem::exists(std::string(KX_BINARY_DIR) + "/bin/KXManager"))
        GTEST_SKIP() << "a build without the program";
    kxtest::TempDir root;
    // DESTDIR places the install under the temporary root, and only the udev component is
    // installed. Stripping the root prefix afterwards leaves the path the rule would get on a real
    // system.
    const std::string command = "DESTDIR='" + root.str() + "' cmake --install '" + KX_BINARY_DIR +
                                "' --component udev > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path()))
        if (entry.path().filename() == "70-kestrix.rules")
            found.push_back(entry.path().string().substr(root.str().size()));
    ASSERT_EQ(found.size(), 1u);
    const std::string& at = found[0];
    const std::string system = "/lib/udev/rules.d/70-kestrix.rules";
    // A suffix match on the system path accepts any install prefix, so
    // /usr/lib/udev/rules.d/70-kestrix.rules passes as well as /lib/udev/rules.d/70-kestrix.rules.
    const bool inSystem = at.size() >= system.size() && at.compare(at.size() - system.size(), system.size(), system) == 0;
    EXPECT_TRUE(at == "/etc/udev/rules.d/70-kestrix.rules" || inSystem) << at;
}

} // namespace
