// "MD5SUMS" as the planning reads it, and the check of the firmware download against it
// that runs before the device is touched.
#include "Util/Md5.h"
#include "kestrix_manager/update/PartitionPlan.h"

#include <gtest/gtest.h>

namespace {

const std::string A(32, 'a');
const std::string B(32, 'b');

TEST(Md5Sums, EntriesStepsAndRejectedForms) {
    struct Case {
        std::string text;
        bool valid;
        size_t entries;
        unsigned steps;
        int32_t lastSize;
    };
    const Case cases[] = {
        {A + "  kx-app.img\n" + B + "  kx-data.img\n", true, 2, 2, 0},
        {A + "  kx-app.img\n" + B + "  kx-data.img", true, 2, 1, 0},        // no final line feed
        {A + "  kx-app.img", true, 1, 0, 0},                                 // no line feed at all
        {A + "  kx-app.img  1048576\n", true, 1, 1, 1048576},
        {A + "  kx-app.img  many\n", true, 1, 1, 0},                         // no digits: size 0
        {A + "  kx-app.img\n\n" + B + "  kx-data.img\n", true, 1, 3, 0},    // stops at the empty line
        {A + " kx-app.img\n", false, 0, 1, 0},                               // one blank
        {A + " *kx-app.img\n", false, 0, 1, 0},                              // md5sum binary form
        {A + "  kx-app.img\r\n", false, 0, 1, 0},                            // carriage return
        {A + " kx-app.img  4096\n", false, 0, 1, 0},                         // one blank, then a size
        {A + "  kx-app.img 4096\n", false, 0, 1, 0},                         // a name and "4096" in one
        {A + " kx-app.img 4096\n", false, 0, 1, 0},                          // no entry named "4096"
        {A + "  kx-app.img x 4096\n", false, 0, 1, 0},                       // a third field
        {A + "  ../kx-app.img\n", false, 0, 1, 0},                           // not a plain name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<webupdate::VersionFileEntry> entries;
        unsigned steps = 99;
        EXPECT_EQ(c.valid, update::parse_md5sums(c.text, entries, steps));
        EXPECT_EQ(c.steps, steps);
        if (c.valid) {
            ASSERT_EQ(c.entries, entries.size());
            EXPECT_EQ(A, entries[0].md5);
            EXPECT_EQ("kx-app.img", entries[0].name);
            EXPECT_EQ(c.lastSize, entries.back().size);
        }
    }
}

webupdate::DownloadMap Downloads(const std::map<std::string, std::string>& files) {
    webupdate::DownloadMap map;
    for (const auto& [name, bytes] : files) {
        map[name].Append(bytes.data(), bytes.size());
        map[name].Protect();
    }
    return map;
}

std::string Md5(const std::string& bytes) {
    std::string out;
    Md5Hex(bytes.data(), bytes.size(), out);
    return out;
}

TEST(Md5Sums, DownloadMustMatchEveryListedDigest) {
    const std::string app = "application image", data = "data image";
    const std::string good = Md5(app) + "  kx-app.img\n" + Md5(data) + "  kx-data.img\n";
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        bool ok;
    };
    const Case cases[] = {
        {"all listed and matching", {{"MD5SUMS", good}, {"kx-app.img", app}, {"kx-data.img", data}}, true},
        {"an image differs", {{"MD5SUMS", good}, {"kx-app.img", app}, {"kx-data.img", data + "!"}}, false},
        {"an image is missing", {{"MD5SUMS", good}, {"kx-app.img", app}}, false},
        {"a digest in capitals", {{"MD5SUMS", Md5(app) + "  kx-app.img\n" + [&] {
                                       std::string d = Md5(data);
                                       for (auto& ch : d)
                                           ch = static_cast<char>(toupper(ch));
                                       return d;
                                   }() + "  kx-data.img\n"},
                                  {"kx-app.img", app},
                                  {"kx-data.img", data}},
         false},
        {"no MD5SUMS", {{"kx-app.img", app}}, false},
        {"an empty MD5SUMS", {{"MD5SUMS", ""}, {"kx-app.img", app}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto map = Downloads(c.files);
        EXPECT_EQ(c.ok, update::check_md5sums_against_download(map));
    }
}

// Digests found while downloading spare hashing the images again, but only where they are
// the very digest "MD5SUMS" lists; anything else is hashed as before.
TEST(Md5Sums, DigestsFoundWhileDownloadingStandInOnlyWhenTheyAreTheListedOnes) {
    const std::string app = "application image", data = "data image";
    const std::string listed = Md5(app) + "  kx-app.img\n" + Md5(data) + "  kx-data.img\n";
    auto map = Downloads({{"MD5SUMS", listed}, {"kx-app.img", app}, {"kx-data.img", data + "!"}});
    // The download vouched for other bytes than "MD5SUMS" lists: hashed, and refused.
    webupdate::DigestMap verified = {{"kx-app.img", Md5(app)}, {"kx-data.img", Md5(data + "!")}};
    EXPECT_FALSE(update::check_md5sums_against_download(map, &verified));
    // Not vouched for at all: hashed, and refused.
    verified.erase("kx-data.img");
    EXPECT_FALSE(update::check_md5sums_against_download(map, &verified));
    // Vouched for with the listed digest: taken as found (the bytes were hashed then).
    verified["kx-data.img"] = Md5(data);
    EXPECT_TRUE(update::check_md5sums_against_download(map, &verified));
}

} // namespace
