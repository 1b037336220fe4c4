/*
 * Checks where the agreement document is looked for, how its digest is taken and when a stored
 * digest means the user must agree again. The fixture points the program data folder at a fresh
 * temporary folder for each test, so the expected path is built from that folder.
 */
#include "kestrix_manager/shell/Agreements.h"

#include "platform/ProgramDataFolder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

class AgreementsTest : public ::testing::Test {
protected:
    // The override is set before every test and cleared with an empty string after it, so no later
    // test sees this folder.
    void SetUp() override { platform::OverrideProgramDataFolder(dir.str()); }
    void TearDown() override { platform::OverrideProgramDataFolder(""); }
    kxtest::TempDir dir;
};

TEST_F(AgreementsTest, DocumentLivesInTheDataFolder) {
    EXPECT_EQ(kxm::AgreementsDocumentPath(), dir.str() + "/EULA_KXM.htm");
}

// The expected value is the well-known MD5 digest of the three bytes "abc", written in lowercase
// hex.
TEST_F(AgreementsTest, DigestIsLowercaseMd5OfTheWholeFile) {
    const auto path = dir.write("EULA_KXM.htm", "abc");
    EXPECT_EQ(kxm::AgreementsDigest(path.string()), "900150983cd24fb0d6963f7d28e17f72");
}

// A missing file, an empty file and a folder all give the empty digest rather than failing.
TEST_F(AgreementsTest, MissingOrEmptyDocumentHasNoDigest) {
    EXPECT_EQ(kxm::AgreementsDigest((dir / "EULA_KXM.htm").string()), "");
    const auto empty = dir.write("EULA_KXM.htm", "");
    EXPECT_EQ(kxm::AgreementsDigest(empty.string()), "");
    EXPECT_EQ(kxm::AgreementsDigest(dir.str()), "");  // a folder is no document
}

// NeedsAgreement is false only for an exact match, so two empty digests also pass.
TEST(NeedsAgreement, OnlyAnExactMatchPasses) {
    const std::string d = "900150983cd24fb0d6963f7d28e17f72";
    EXPECT_FALSE(kxm::NeedsAgreement(d, d));
    EXPECT_TRUE(kxm::NeedsAgreement(d, ""));                                   // first start
    EXPECT_TRUE(kxm::NeedsAgreement(d, "900150983CD24FB0D6963F7D28E17F72"));   // case matters
    EXPECT_TRUE(kxm::NeedsAgreement(d, d + " "));
    EXPECT_TRUE(kxm::NeedsAgreement("", d));                                   // document gone
    EXPECT_FALSE(kxm::NeedsAgreement("", ""));                                 // none, none stored
}

// Only the scheme at the start and the path at the end are fixed; the host is left open.
TEST(PrivacyPolicy, PointsAtThePageOnTheMakersHost) {
    const std::string url = kxm::PrivacyPolicyUrl();
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    EXPECT_EQ(url.substr(url.size() - 16), "/privacy-policy/");
}

} // namespace
