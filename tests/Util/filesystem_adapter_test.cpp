/*
 * Tests the path helpers, which accept both slash kinds. They cover the file name and extension
 * taken from a path, a text form with backslashes and a device form with forward slashes, and a
 * native path built from either form. The tests also show that each text-returning helper throws
 * once a path reaches 260 bytes, while native paths have no length limit.
 */
#include "Util/filesystem_adapter/filesystem_adapter.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace fsa = filesystem_adapter;
using std::filesystem::path;

namespace {

// One input path text with the file name and extension expected from it.
struct NameCase {
    std::string path, filename, extension;
};

TEST(FileName, GivesFileNameAndExtension) {
    // A path ending in a separator gives "." as its name, a leading dot makes the whole name the
    // extension, and a trailing dot gives "." as the extension. A dot in a folder name never
    // reaches the extension.
    const NameCase cases[] = {
        NameCase{"doc.txt", "doc.txt", ".txt"},
        NameCase{"/folder/folder/doc.txt", "doc.txt", ".txt"},
        NameCase{"/folder/folder/", ".", ""},
        NameCase{"", "", ""},
        NameCase{"C:\\Readme.txt", "Readme.txt", ".txt"},
        NameCase{"C:\\Maps\\stage1.ptm", "stage1.ptm", ".ptm"},
        NameCase{"/Readme.txt.org", "Readme.txt.org", ".org"},
        NameCase{"README", "README", ""},
        NameCase{"C:\\.", ".", ""},
        NameCase{"/..", "..", ""},
        NameCase{"C:\\ho.me\\Readme", "Readme", ""},
        NameCase{"/ho.me/Readme", "Readme", ""},
        NameCase{"/folder/.profile", ".profile", ".profile"},
        NameCase{"/folder/name.", "name.", "."},
        NameCase{"maps\\a.ptp", "a.ptp", ".ptp"},
    };
    for (const auto& c : cases) {
        // Each failure then names the input path that caused it.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fsa::get_filename_as_string(path(c.path)), c.filename);
        EXPECT_EQ(fsa::get_extension(path(c.path)), c.extension);
    }
}

// Every forward slash becomes a backslash, existing backslashes stay as they are, and an empty
// path gives an empty text.
TEST(PathForms, WindowsFormTurnsEverySlash) {
    EXPECT_EQ(fsa::get_path_as_string(path("/folder/folder/doc.txt")), "\\folder\\folder\\doc.txt");
    EXPECT_EQ(fsa::get_path_as_string(path("\\folder\\folder\\doc.txt")), "\\folder\\folder\\doc.txt");
    EXPECT_EQ(fsa::get_path_as_string(path("doc.txt")), "doc.txt");
    EXPECT_EQ(fsa::get_path_as_string(path()), "");
    // Separators are exchanged one by one: doubled stays doubled.
    EXPECT_EQ(fsa::get_path_as_string(path("a//b/")), "a\\\\b\\");
}

TEST(PathForms, DeviceFormTurnsEveryBackslash) {
    EXPECT_EQ(fsa::get_posix_path(path("\\folder\\folder\\doc.txt")), "/folder/folder/doc.txt");
    EXPECT_EQ(fsa::get_posix_path(path("/folder/folder/doc.txt")), "/folder/folder/doc.txt");
    EXPECT_EQ(fsa::get_posix_path(path("doc.txt")), "doc.txt");
}

// Both forms give an equal path with forward slashes, so filename() and parent_path() split where
// a backslash stood: "maps\\a.ptm" has parent "maps".
TEST(PathForms, NativePathFromEitherFormIsTheSame) {
    path a = fsa::create_native_path("/folder/folder/doc.txt");
    path b = fsa::create_native_path("\\folder\\folder\\doc.txt");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.native(), "/folder/folder/doc.txt");
    EXPECT_EQ(a.filename().native(), "doc.txt");
    EXPECT_EQ(fsa::create_native_path("maps\\a.ptm").parent_path().native(), "maps");
}

// The backslash form of a real file's path, turned back by create_native_path, still opens that
// file.
TEST(PathForms, NativePathOpensTheSameLocalFile) {
    kxtest::TempDir dir;
    dir.write("sub/file.bin", "xyz");
    std::string windowsForm = fsa::get_path_as_string(dir.path() / "sub" / "file.bin");
    std::ifstream in(fsa::create_native_path(windowsForm));
    std::string content;
    in >> content;
    EXPECT_EQ(content, "xyz");
}

// okWithSlash is 1 + 258 = 259 bytes, and its backslash form is 259 bytes too, so it passes. Any
// text of 260 bytes throws.
TEST(PathForms, OutgoingTextsStayBelow260Bytes) {
    const std::string ok(259, 'a');
    const std::string tooLong(260, 'a');
    std::string okWithSlash = "/" + std::string(258, 'b');

    EXPECT_EQ(fsa::get_path_as_string(fsa::create_native_path(okWithSlash)),
              "\\" + std::string(258, 'b'));
    EXPECT_EQ(fsa::get_posix_path(path(ok)), ok);
    EXPECT_EQ(fsa::get_filename_as_string(path(ok)), ok);

    // An initializer list of plain function pointers only compiles when all four helpers share one
    // signature, taking a path and returning text.
    for (auto fn : {fsa::get_path_as_string, fsa::get_posix_path, fsa::get_filename_as_string,
                    fsa::get_extension}) {
        try {
            fn(path(tooLong));
            // Reached only when the call returned instead of throwing.
            ADD_FAILURE() << "no exception for 260 bytes";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid wchar_t filename argument");
        }
    }
}

// A 310-byte path passes through create_native_path unchanged, and get_extension still reads
// ".ptm" from it.
TEST(PathForms, LocalPathsHaveNoLengthLimit) {
    // Local paths on this platform may be far longer than the device's limit.
    std::string longLocal = "/" + std::string(300, 'c') + "/name.ptm";
    path p = fsa::create_native_path(longLocal);
    EXPECT_EQ(p.native(), longLocal);
    EXPECT_EQ(fsa::get_extension(p), ".ptm");
}

} // namespace
