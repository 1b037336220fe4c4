// Version files of the static update server and the names the server gives, read
// strictly; and the image-set check of an offered file list.
#include "kestrix_manager/update/ImageSetCheck.h"
#include "kestrix_manager/update/VersionFile.h"

#include <gtest/gtest.h>

namespace {

using webupdate::VersionFileEntry;

// 32 lower-case hex characters, the form is_valid_md5 accepts in the digest test below.
const std::string kMd5 = "0123456789abcdef0123456789abcdef";

TEST(VersionFile, SplitLines) {
    using V = std::vector<std::string>;
    EXPECT_EQ(V{}, webupdate::split_lines(""));
    EXPECT_EQ(V{"word"}, webupdate::split_lines("word\r\n"));
    // A lone LF still gives one empty line, but a final LF after text adds no empty line.
    EXPECT_EQ(V{""}, webupdate::split_lines("\n"));
    EXPECT_EQ((V{"a", "", "b"}), webupdate::split_lines("a\n\nb"));
    // Only the CR right before each LF is dropped, so "a\r\r\nb\n" leaves "a\r".
    EXPECT_EQ((V{"a\r", "b"}), webupdate::split_lines("a\r\r\nb\n"));  // one CR removed
}

TEST(VersionFile, AcceptedFormsGiveDigestNameAndSize) {
    const struct {
        std::string line;
        int32_t size;
    } cases[] = {
        {kMd5 + "  kx-app.img", 0},
        {kMd5 + " *kx-app.img", 0},
        {kMd5 + " *kx-app.img *4096", 4096},
        {kMd5 + "  kx-app.img  4096", 4096},
        {kMd5 + "  kx-app.img  none", 0},  // a size without digits is none
        {kMd5 + "  kx-app.img  2147483647", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Starts as "old" so the check shows the parser overwrote it with the file's first line.
        std::string version = "old";
        std::vector<VersionFileEntry> entries;
        // The line after the blank line adds no entry and does not fail the parse, as the
        // one-entry assert shows.
        ASSERT_TRUE(webupdate::parse_version_text("1.5.0.0-12000\r\n" + c.line + "\r\n\r\nnot a line\n",
                                                  version, entries));
        EXPECT_EQ("1.5.0.0-12000", version);
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(kMd5, entries[0].md5);
        EXPECT_EQ("kx-app.img", entries[0].name);
        EXPECT_EQ(c.size, entries[0].size);
    }
    std::string version;
    // Filled beforehand to show the parser clears entries: a version line alone is valid and gives
    // zero entries.
    std::vector<VersionFileEntry> entries{{kMd5, "x", 1}};
    EXPECT_TRUE(webupdate::parse_version_text("v1.2.0.0\n\n", version, entries));
    EXPECT_TRUE(entries.empty());
}

// Any other shape makes the whole file invalid; so does a name that is not one plain
// file name, and a version line that could not be a folder name.
TEST(VersionFile, MalformedFilesAreRefused) {
    // Built with an explicit length of 1, since a "\0" literal read as a C string would give an
    // empty string.
    const std::string nul("\0", 1);
    const std::string cases[] = {
        "1.5.0.0\n",                                   // one line only
        "",                                            // nothing
        "<html><body>Not Found</body></html>\n<p>gone</p>\n",
        "1.5.0.0\n" + kMd5 + " kx-app.img 4096\n",     // single blanks: separator not empty
        "1.5.0.0\n" + kMd5 + "  kx-app.img 4096\n",    // 4 pieces
        "1.5.0.0\n" + kMd5 + "  kx-app.img \n",        // a blank at the end
        "1.5.0.0\n" + kMd5 + " kx-app.img\n",          // 2 pieces
        "1.5.0.0\n" + kMd5 + "  \n",                   // no name
        "1.5.0.0\n" + kMd5 + "  ../kx-app.img\n",
        "1.5.0.0\n" + kMd5 + "  images/kx-app.img\n",
        "1.5.0.0\n" + kMd5 + "  ..\n",
        "1.5.0.0\n" + kMd5 + "  kx\\app.img\n",
        "1.5.0.0\n" + kMd5 + "  kx-app" + nul + ".img\n",
        "1.5.0.0\n" + kMd5 + "  kx-app.img?x=1\n",
        "1.5.0.0\n" + kMd5 + "  kx-app.img  4294967296\n",   // does not fit
        "1.5.0.0\n" + kMd5 + "  kx-app.img  2147483648\n",
        "1.5.0.0\n" + kMd5 + "  kx-app.img  -1\n",
        "1.5.0.0/../../x\n" + kMd5 + "  kx-app.img\n",        // version names a folder
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        std::string version = "kept";
        std::vector<VersionFileEntry> entries;
        EXPECT_FALSE(webupdate::parse_version_text(text, version, entries));
    }
}

TEST(VersionFile, DigestsMustBeLowerCaseHex) {
    EXPECT_TRUE(webupdate::is_valid_md5(kMd5));
    for (const std::string& bad : {std::string("0123456789ABCDEF0123456789ABCDEF"), kMd5.substr(1),
                                  kMd5 + "0", std::string(32, 'g'), std::string()})
        EXPECT_FALSE(webupdate::is_valid_md5(bad)) << bad;
}

// A list is valid when at least four entries name files of the generation's set. Names match by
// substring ("nor1.img" and "data.img" pass for V2), and duplicates each count, so four
// "rootfs.img" pass. The generation must match exactly ("v3" fails), and an unknown one fails. The
// first V2B list fails because swapping kernel.img for rootfs.img is the only difference from a
// passing list, so rootfs.img does not count for V2B.
TEST(ImageSetCheck, AtLeastFourNamesOfTheGenerationsSet) {
    auto list = [](std::initializer_list<const char*> names) {
        std::vector<VersionFileEntry> out;
        for (const char* n : names)
            out.push_back({kMd5, n, 0});
        return out;
    };
    const struct {
        const char* generation;
        std::vector<VersionFileEntry> entries;
        bool valid;
    } cases[] = {
        {"V2B", list({"kx-app.img", "kx-data.img", "kx-data2.img", "rootfs.img"}), false},
        {"V2B", list({"kx-app.img", "kx-data.img", "kx-data2.img", "kernel.img", "MD5SUMS"}), true},
        {"V3", list({"kx-app.img", "kx-data.img", "bootstream.img", "rootfs.img"}), true},
        {"V2", list({"kx-app.img", "kx-data.img", "bootstream.img", "rootfs.img"}), false},
        {"V2", list({"kx-app.img", "kx-data.img", "nor1.img", "data.img"}), true},  // substring
        {"V2", list({"rootfs.img", "rootfs.img", "rootfs.img", "rootfs.img"}), true},
        {"v3", list({"kx-app.img", "kx-data.img", "bootstream.img", "rootfs.img"}), false},
        {"Unknown", list({"kx-app.img", "kx-data.img", "bootstream.img", "rootfs.img"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.generation);
        EXPECT_EQ(c.valid, is_valid_update_for_device(c.generation, c.entries));
    }
}

} // namespace
