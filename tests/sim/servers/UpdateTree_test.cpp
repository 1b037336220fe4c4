// The generated update tree: every digest in it is the digest of the bytes served.
#include "sim/servers/UpdateTree.h"
#include "Util/Md5.h"
#include "platform/http/HttpDownload.h"
#include "sim/FirmwareImages.h"
#include "sim/servers/StaticUpdateServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace UpdateTree_test {

using namespace sim::servers;
namespace fs = std::filesystem;

// Returns the hex MD5 of the given bytes, in the form the listings use.
std::string Md5(const std::string& bytes) {
    std::string hex;
    Md5Hex(bytes.data(), bytes.size(), hex);
    return hex;
}

// "md5  name" lines after the version line, up to the first empty line.
std::vector<std::pair<std::string, std::string>> Listed(const std::string& versionFile, std::string& version) {
    std::istringstream in(versionFile);
    std::getline(in, version);
    std::vector<std::pair<std::string, std::string>> files;
    std::string line;
    // Each line is a 32-character digest, two spaces, then the name from column 34. Reading stops
    // at the first empty line or at the end.
    while (std::getline(in, line) && !line.empty())
        files.emplace_back(line.substr(0, 32), line.substr(34));
    return files;
}

TEST(FirmwareImages, BytesNameTheirImageAndVersionAndDifferBetweenVersions) {
    // Images are built from name, version and size alone: the same three give the same bytes, and
    // changing the name or the version changes them.
    const auto a = sim::FirmwareImage("kx-app.img", "1.5.0.0-12000", 4096);
    EXPECT_EQ(a, sim::FirmwareImage("kx-app.img", "1.5.0.0-12000", 4096));
    EXPECT_NE(a, sim::FirmwareImage("kx-app.img", "1.6.0.0-13000", 4096));
    EXPECT_NE(a, sim::FirmwareImage("kx-data.img", "1.5.0.0-12000", 4096));
    EXPECT_EQ(a.size(), 4096u);
    // The version is read back from the image bytes, and bytes that are not an image give an empty
    // version.
    EXPECT_EQ(sim::FirmwareImageVersion(a), "1.5.0.0-12000");
    EXPECT_EQ(sim::FirmwareImageVersion(std::vector<uint8_t>(100, 'x')), "");
    // A known model name yields its image set, six images for "V2B", and an unknown name yields
    // none.
    EXPECT_EQ(sim::FirmwareImageSet("V2B").size(), 6u);
    EXPECT_TRUE(sim::FirmwareImageSet("V9").empty());
}

TEST(UpdateTree, ServedFilesMatchEveryDigestListedForThem) {
    kxtest::TempDir root;
    UpdateTreeLayout layout;
    layout.releases = {FirmwareRelease{"1.4.0.0-11000", 8192, 1, false}, FirmwareRelease{"1.5.0.0-12000", 8192, 3, true}};
    // The tree is written to disk and served from there over HTTP, with the download rooted at the
    // model's firmware folder.
    WriteUpdateTree(root.str(), layout);
    StaticUpdateServer server(root.str(), Scheme::Http);
    platform::http::HttpDownload dl(server.baseUrl(layout.firmwarePrefix + layout.model + "/"), nullptr, 0,
                                    platform::http::kNoEvents, nullptr);

    std::string text, version;
    ASSERT_TRUE(dl.Get("version_v3.txt", text)) << dl.ErrorText();
    const auto files = Listed(text, version);
    EXPECT_EQ(version, "1.5.0.0-12000");
    ASSERT_EQ(files.size(), 5u);  // four V3 images and MD5SUMS
    std::string md5sums;
    for (const auto& f : files) {
        SCOPED_TRACE(f.second);
        std::string bytes;
        // Each listed file lies in the version's folder. Its MD5 must equal the listed digest, and
        // each image must carry that version.
        ASSERT_TRUE(dl.Get(version + "/" + f.second, bytes)) << dl.ErrorText();
        EXPECT_EQ(Md5(bytes), f.first);
        if (f.second == "MD5SUMS")
            md5sums = bytes;
        else
            EXPECT_EQ(sim::FirmwareImageVersion(std::vector<uint8_t>(bytes.begin(), bytes.end())), version);
    }
    std::string ignored;
    // Prepending a dummy version line lets Listed read MD5SUMS. Each of its entries must name a
    // file in the version listing with the same digest.
    for (const auto& entry : Listed("x\n" + md5sums, ignored)) {
        const auto listed = std::find_if(files.begin(), files.end(), [&](auto& f) { return f.second == entry.second; });
        ASSERT_NE(listed, files.end()) << entry.second;
        EXPECT_EQ(listed->first, entry.first);
    }
    // Revision folders 0 to 2 under the version answer HEAD, while 3 does not and gives 404. The
    // release notes page and the older release's MD5SUMS are served too.
    for (const char* rev : {"0", "1", "2"})
        EXPECT_TRUE(dl.Head(version + "/" + rev + "/version_v3.txt")) << rev;
    EXPECT_FALSE(dl.Head(version + "/3/version_v3.txt"));
    EXPECT_EQ(dl.GetResponseCode(), 404);
    EXPECT_TRUE(dl.Head(version + "/" + layout.releaseNotesPage + ".html"));
    EXPECT_TRUE(dl.Head("1.4.0.0-11000/MD5SUMS"));

    // The updater and the program's channel follow the same rule.
    platform::http::HttpDownload updater(server.baseUrl(layout.firmwarePrefix + "updater/"), nullptr, 0,
                                         platform::http::kNoEvents, nullptr);
    // In the updater's root folder, the files lie under the version named in the version file. In
    // a named folder, they lie beside that folder's version file.
    for (const std::string& folder : {std::string(), std::string("1.4.0.0-10851/")}) {
        ASSERT_TRUE(updater.Get(folder + "version_v3.txt", text));
        for (const auto& f : Listed(text, version)) {
            std::string bytes;
            ASSERT_TRUE(updater.Get((folder.empty() ? version + "/" : folder) + f.second, bytes)) << f.second;
            EXPECT_EQ(Md5(bytes), f.first) << f.second;
        }
    }
    platform::http::HttpDownload program(server.baseUrl(layout.programPrefix), nullptr, 0,
                                         platform::http::kNoEvents, nullptr);
    ASSERT_TRUE(program.Get("version_win.txt", text));
    EXPECT_TRUE(program.Head("version_mac.txt"));
    // The program's version file gives the installer's digest as the 32 characters just before "
    // *".
    const auto star = text.find(" *");
    ASSERT_NE(star, std::string::npos);
    std::string installer;
    ASSERT_TRUE(program.Get(layout.programVersion + "/" + layout.installerName, installer));
    EXPECT_EQ(text.substr(star - 32, 32), Md5(installer));
}

TEST(StaticUpdateServer, FaultsLastForTheirCountAndRequestsAreCounted) {
    // An empty root holds a single generated 5000-byte file, "a".
    StaticUpdateServer server(std::string(), Scheme::Http);
    server.addGenerated("a", 5000);
    PathFaults f;
    // The first two GETs return the same corrupted bytes, and the third returns the true content,
    // with byte 1 equal to GeneratedByte(1). All three have the same size.
    f.corruptFirstGets = 2;
    server.setFaults("a", f);
    platform::http::HttpDownload dl(server.baseUrl(), nullptr, 0, platform::http::kNoEvents, nullptr);
    std::string first, second, third;
    ASSERT_TRUE(dl.Get("a", first));
    ASSERT_TRUE(dl.Get("a", second));
    ASSERT_TRUE(dl.Get("a", third));
    EXPECT_EQ(first, second);
    EXPECT_NE(first, third);
    EXPECT_EQ(third[1], StaticUpdateServer::GeneratedByte(1));
    EXPECT_EQ(first.size(), third.size());

    PathFaults missing;
    // The first GET fails with status 500 and the next one succeeds.
    missing.failFirstGets = 1;
    missing.failStatus = 500;
    server.setFaults("a", missing);
    EXPECT_FALSE(dl.Get("a", first));
    EXPECT_EQ(dl.GetResponseCode(), 500);
    EXPECT_TRUE(dl.Get("a", first));
    EXPECT_TRUE(dl.Head("a"));
    // A path that climbs out of the root is refused.
    EXPECT_FALSE(dl.Get("../etc/passwd", first));
    // Five GETs of "a" are counted, the failed one included, and the HEAD is counted separately.
    EXPECT_EQ(server.getCount("a"), 5);
    EXPECT_EQ(server.headCount("a"), 1);
}

}  // namespace UpdateTree_test
