/*
 * Tests the update helpers. ParseVersionFile turns the lines of a version file into a package
 * holding a version, a release date and listed files. GetFilesToDownload compares each listed MD5
 * digest with the file in a folder. The tests also cover the version and date line matchers, the
 * package file name check and the version string helpers. Each failure tested makes
 * ParseVersionFile report VERSION_FILE_PARSE_ERROR together with the default package that
 * ExpectDefaultPackage describes.
 */
#include "Util/Update/UpdatePackage.h"
#include "Util/Update/VersionFileGrammar.h"

#include "Util/Md5.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace UpdatePackage_test {

using namespace Util::Update;
using UpdateHelpers::GetFilesToDownload;
using UpdateHelpers::ParseVersionFile;
using Lines = std::vector<std::string>;

// A file line is a digest, a blank and a star before the name; the parser also accepts two blanks
// and no star.
const std::string kFileLine = "0123456789abcdef0123456789abcdef *KXManagerSetup.exe";

void ExpectDefaultPackage(const VersionFileParseResult& r) {
    EXPECT_EQ(r.result, VERSION_FILE_PARSE_ERROR);
    EXPECT_FALSE(r.package.IsValid());
    EXPECT_TRUE(r.package.files.empty());
    EXPECT_EQ(r.package.version.str(), "0.0.1");
    EXPECT_EQ(r.package.releaseDate.GetDay(), 1);
    EXPECT_EQ(r.package.releaseDate.GetMonth(), 1);
    EXPECT_EQ(r.package.releaseDate.GetYear(), 1);
}

TEST(ParseVersionFile, LineOrderDoesNotMatter) {
    // Sorting first lets next_permutation visit all 3! = 6 orders, which the count at the end
    // confirms.
    Lines lines = {"3.3.0+17745.20078", kFileLine, "10-27-2021"};
    std::sort(lines.begin(), lines.end());
    int orders = 0;
    do {
        ++orders;
        for (bool dateRequired : {false, true}) {
            // With all three lines present, the result is the same whether or not a date is
            // required.
            auto r = ParseVersionFile(lines, dateRequired);
            ASSERT_EQ(r.result, VERSION_FILE_PARSED);
            EXPECT_TRUE(r.package.IsValid());
            EXPECT_EQ(r.package.version.str(), "3.3.0+17745.20078");
            EXPECT_EQ(r.package.releaseDate.GetDay(), 27);
            EXPECT_EQ(r.package.releaseDate.GetMonth(), 10);
            EXPECT_EQ(r.package.releaseDate.GetYear(), 2021);
            ASSERT_EQ(r.package.files.size(), 1u);
            EXPECT_EQ(r.package.files[0].md5sum, "0123456789abcdef0123456789abcdef");
            EXPECT_EQ(r.package.files[0].filename, "KXManagerSetup.exe");
        }
    } while (std::next_permutation(lines.begin(), lines.end()));
    EXPECT_EQ(orders, 6);
}

TEST(ParseVersionFile, DateIsOptionalUnlessRequired) {
    // Without a date line the parse succeeds with the default date 1-1-1, unless a date is
    // required.
    auto r = ParseVersionFile({"1.2.3", kFileLine}, false);
    ASSERT_EQ(r.result, VERSION_FILE_PARSED);
    EXPECT_EQ(r.package.releaseDate.GetDay(), 1);
    EXPECT_EQ(r.package.releaseDate.GetMonth(), 1);
    EXPECT_EQ(r.package.releaseDate.GetYear(), 1);
    ExpectDefaultPackage(ParseVersionFile({"1.2.3", kFileLine}, true));
}

TEST(ParseVersionFile, FileLinesInBothFormsKeepTheirOrder) {
    // The empty line is skipped, file lines keep their listed order, and a name may contain a
    // slash.
    auto r = ParseVersionFile(
        {"1.0.0", "", "aaaa  first.bin", "thisIsTheMd5sum *someFileWeNeed", "bbbb *updater/u.img"},
        false);
    ASSERT_EQ(r.result, VERSION_FILE_PARSED);
    ASSERT_EQ(r.package.files.size(), 3u);
    EXPECT_EQ(r.package.files[0].md5sum, "aaaa");
    EXPECT_EQ(r.package.files[0].filename, "first.bin");
    EXPECT_EQ(r.package.files[1].md5sum, "thisIsTheMd5sum");
    EXPECT_EQ(r.package.files[1].filename, "someFileWeNeed");
    EXPECT_EQ(r.package.files[2].filename, "updater/u.img");
}

TEST(ParseVersionFile, LaterDateAndVersionLinesWin) {
    // When a version or date line repeats, the last one wins; the date is read as month, day and
    // year with no calendar check, so 99-99-9999 is kept.
    auto r = ParseVersionFile({"1.0.0", "01-02-2020", kFileLine, "2.0.0-rc.1", "99-99-9999"}, true);
    ASSERT_EQ(r.result, VERSION_FILE_PARSED);
    EXPECT_EQ(r.package.version.str(), "2.0.0-rc.1");
    EXPECT_EQ(r.package.releaseDate.GetMonth(), 99);
    EXPECT_EQ(r.package.releaseDate.GetDay(), 99);
    EXPECT_EQ(r.package.releaseDate.GetYear(), 9999);
}

TEST(ParseVersionFile, FailuresGiveTheDefaultPackage) {
    // Rows fail for a missing file or version line, a version with a prefix, a leading zero or a
    // fourth number, or a line containing <html>. They also fail for a blank that splits a line
    // into two or four pieces, a malformed line after a good file line, and an empty list.
    const Lines cases[] = {
        {"1.0.0", "10-27-2021"},                          // no file line
        {kFileLine, "10-27-2021"},                        // no version line
        {"v1.0.0", kFileLine},                            // not a version: ignored word
        {"01.0.0", kFileLine},
        {"1.0.0.0", kFileLine},
        {"1.0.0", kFileLine, "<html>"},                   // rejection anywhere
        {"1.0.0", kFileLine + "<html><body>"},
        {"1.0.0 ", kFileLine},                            // trailing blank: two pieces
        {"1.0.0", "abc *my file.bin"},                    // blank in a name: four pieces
        {"1.0.0", "10-27-2021 ", kFileLine},
        {"1.0.0", kFileLine, kFileLine + " "},            // malformed after a file line
        {"1.0.0", kFileLine, "a b c d"},
        {"1.0.0", "x y"},
        {},
    };
    for (const auto& lines : cases) {
        std::string shown;
        for (const auto& l : lines)
            shown += "[" + l + "]";
        SCOPED_TRACE(shown);
        ExpectDefaultPackage(ParseVersionFile(lines, false));
    }
}

TEST(ParseVersionFile, VeryLongLinesParse) {
    // A matcher that recursed per character would overflow the stack here.
    const std::string version = "1.2.3-" + std::string(1 << 20, 'a') + "+" + std::string(1 << 20, 'b');
    auto r = ParseVersionFile({version, kFileLine}, false);
    ASSERT_EQ(r.result, VERSION_FILE_PARSED);
    EXPECT_EQ(r.package.version.prerelease.size(), 1u << 20);
}

TEST(ParseVersionFile, RejectionIsCaseSensitive) {
    // The rejection looks for <html> in lower case only, so this file parses.
    auto r = ParseVersionFile({"1.0.0", kFileLine, "<HTML>"}, false);
    EXPECT_EQ(r.result, VERSION_FILE_PARSED);
}

TEST(ParseVersionFile, NamesThatLeaveTheFolderFailTheParse) {
    // Absolute paths, .. segments, backslashes, an embedded NUL and an empty name fail both the
    // parse and IsSafePackageFileName; dots that do not form a whole .. segment pass.
    const std::string names[] = {"../evil.exe",   "/etc/passwd", "updater/../../x",
                                 "a\\b.exe",      "..",          std::string("a\0b", 3),
                                 ""};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        ExpectDefaultPackage(ParseVersionFile({"1.0.0", "abcd *" + name}, false));
        EXPECT_FALSE(UpdateHelpers::IsSafePackageFileName(name));
    }
    for (const char* name : {"setup.exe", "updater/u.img", "a..b", "..x", "./x"})
        EXPECT_TRUE(UpdateHelpers::IsSafePackageFileName(name)) << name;
}

TEST(VersionFileGrammar, MatchesTheStandardPatterns) {
    // The std::regex patterns serve as the reference, and the matchers must agree with them on
    // every line, valid or not. regex_match needs the whole line to match, so the trailing "\n" or
    // blank must be rejected.
    const std::regex version(
        "^(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)(?:-((?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*)"
        "(?:\\.(?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\\+([0-9a-zA-Z-]+(?:\\.[0-9a-zA-Z-]+)*))?$");
    const std::regex date("\\d{2}-\\d{2}-\\d{4}");
    const char* lines[] = {
        "1.2.3", "0.0.0", "10.20.30", "1.1.2-prerelease+meta", "1.1.2+meta-valid",
        "1.0.0-alpha", "1.0.0-alpha.beta.1", "1.0.0-alpha0.valid", "1.0.0-0A.is.legal",
        "1.0.0-rc.1+build.1", "1.2.3----RC-SNAPSHOT.12.9.1--.12+788", "1.0.0+0.build.1-rc.10000aaa-kk-0.1",
        "1.2", "1.2.3-0123", "1.2.3-0123.0123", "1.1.2+.123", "+invalid", "-invalid",
        "1.0.0-alpha_beta", "1.0.0-alpha..", "1.0.0-alpha..1", "01.1.1", "1.01.1", "1.1.01",
        "1.2.3.DEV", "1.2-SNAPSHOT", "1.2.31.2.3----RC-SNAPSHOT.12.09.1--..12+788", "1.0.0-",
        "1.0.0+", "1.0.0-a+", "1.0.0-+a", "1.0.0+a+b", "1.0.0-00", "1.0.0-0", "1.0.0+00",
        "1.0.0\n", "1.0.0 ", "", "10-27-2021", "1-27-2021", "10-27-20211", "aa-bb-cccc",
        "10/27/2021", "00-00-0000",
    };
    for (const char* line : lines) {
        EXPECT_EQ(detail::MatchesVersionPattern(line), std::regex_match(line, version)) << line;
        EXPECT_EQ(detail::MatchesReleaseDatePattern(line), std::regex_match(line, date)) << line;
    }
}

TEST(GetFilesToDownload, ListsMissingAndStaleFiles) {
    kxtest::TempDir dir;
    // The folder holds a current file, a stale file, a file in a subfolder and an empty file.
    dir.write("current.bin", "current");
    dir.write("stale.bin", "old content");
    dir.write("updater/u.img", "image");
    dir.write("empty.bin", "");
    std::string currentDigest, imageDigest, staleDigest;
    Md5Hex("current", 7, currentDigest);
    Md5Hex("image", 5, imageDigest);
    FileMd5Hex((dir / "stale.bin").c_str(), staleDigest);
    std::string upper = currentDigest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

    // Each entry tests one case: a matching digest, a wrong digest, a match in a subfolder, a
    // missing file, an empty file, and a matching digest written in capitals.
    const std::vector<UpdatePackageFile> listed = {
        {currentDigest, "current.bin"},
        {std::string(32, 'a'), "stale.bin"},
        {imageDigest, "updater/u.img"},
        {std::string(32, 'b'), "missing.bin"},
        {currentDigest, "empty.bin"},
        {upper, "current.bin"},
    };
    // The result keeps the listing order. Each needed file carries the digest found on disk, or
    // ZERO_DIGEST when the file is missing or empty. The capitals entry is needed too, so the
    // digest comparison is case-sensitive.
    auto needed = GetFilesToDownload(listed, dir.path());
    ASSERT_EQ(needed.size(), 4u);
    EXPECT_EQ(needed[0].filename, "stale.bin");
    EXPECT_EQ(needed[0].md5sum, staleDigest);
    EXPECT_EQ(needed[1].filename, "missing.bin");
    EXPECT_EQ(needed[1].md5sum, ZERO_DIGEST);
    EXPECT_EQ(needed[2].filename, "empty.bin");
    EXPECT_EQ(needed[2].md5sum, ZERO_DIGEST);
    EXPECT_EQ(needed[3].filename, "current.bin");  // digest listed in capitals
    EXPECT_EQ(needed[3].md5sum, currentDigest);

    // An empty list needs nothing.
    EXPECT_TRUE(GetFilesToDownload({}, dir.path()).empty());
}

TEST(GetFilesToDownload, NeverLooksOutsideTheFolder) {
    kxtest::TempDir dir;
    dir.write("inside/x.bin", "outside");
    std::string digest;
    Md5Hex("outside", 7, digest);
    // "../x.bin" from the subfolder would reach a real file with the listed digest.
    auto needed =
        GetFilesToDownload({{digest, "../x.bin"}, {digest, (dir / "inside/x.bin").string()}},
                           dir / "inside/sub");
    ASSERT_EQ(needed.size(), 2u);
    EXPECT_EQ(needed[0].md5sum, ZERO_DIGEST);
    EXPECT_EQ(needed[1].md5sum, ZERO_DIGEST);
}

TEST(VersionStrings, BaseFullAndRelease) {
    for (const char* text : {"3.1.8", "3.1.8+beta.abcdefg", "3.1.8+abcdefg"}) {
        // The base string drops the build part, and the full string returns the text unchanged
        // from either a string or a parsed version.
        EXPECT_EQ(UpdateHelpers::GetBaseVersionString(semver::v2::Version(text)), "3.1.8");
        EXPECT_EQ(UpdateHelpers::GetFullVersionString(text), text);
        EXPECT_EQ(UpdateHelpers::GetFullVersionString(semver::v2::Version(text)), text);
    }
    const std::string text = "3.1.8+beta.abcdefg";
    // Only RELEASE strips the build part; INVALID and an out-of-range value such as 9 both give
    // the same fixed internal version string.
    for (ProductReleaseType_e type : {DEVELOPMENT, ALPHA, BETA, RELEASE_CANDIDATE})
        EXPECT_EQ(UpdateHelpers::GetReleaseVersionString(text, type), text);
    EXPECT_EQ(UpdateHelpers::GetReleaseVersionString(text, RELEASE), "3.1.8");
    EXPECT_EQ(UpdateHelpers::GetReleaseVersionString(text, INVALID), "0.0.0-internal+return.to.VREX");
    EXPECT_EQ(UpdateHelpers::GetReleaseVersionString(text, static_cast<ProductReleaseType_e>(9)),
              "0.0.0-internal+return.to.VREX");
    EXPECT_EQ(UpdateHelpers::GetReleaseVersionString("4.0.1+e7f435ba62", RELEASE), "4.0.1");
}

}  // namespace UpdatePackage_test
