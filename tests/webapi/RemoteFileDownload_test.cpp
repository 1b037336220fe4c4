// Listed files are handed over only when their bytes match the listed digest and size.
#include "webapi/RemoteFileDownload.h"

#include "Util/Md5.h"
#include "tests/webapi/WebApiFixture.h"

#include <vector>

namespace RemoteFileDownload_test {

using sim::servers::ScriptedReply;

// The fixture adds nothing to the shared fake web API setup.
class RemoteFileDownloadTest : public kxtest::WebApiTest {};

// A download succeeds only when the MD5 digest matches, compared without regard to case, and, when
// the listed size is nonzero, the byte count matches too. A size of 0 skips the size check, while
// an empty or non-hexadecimal digest fails the download.
TEST_F(RemoteFileDownloadTest, ListedFilesAreUsedOnlyWhenTheirDigestAndSizeMatch) {
    const std::string bytes = "partition image bytes";
    std::string md5;
    ASSERT_TRUE(Md5Hex(bytes.data(), bytes.size(), md5));
    // The upper-case copy of the digest shows that the comparison ignores case.
    std::string upper = md5;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string url = api.baseUrl() + "/files/kx-app.img";
    const int size = static_cast<int>(bytes.size());
    struct Case {
        const char* what;
        webapi::RemoteFile file;
        std::string served;
        bool ok;
        const char* logLine;  // how the error line starts
    };
    const std::vector<Case> cases = {
        {"matching", {"kx-app.img", size, md5, url}, bytes, true, ""},
        {"digest in capitals", {"kx-app.img", size, upper, url}, bytes, true, ""},
        {"size not listed", {"kx-app.img", 0, md5, url}, bytes, true, ""},
        {"one byte changed", {"kx-app.img", size, md5, url}, "partition image byteS", false,
         "VREX API download md5 mismatch: expected "},
        {"longer than listed", {"kx-app.img", size, md5, url}, bytes + "!", false,
         "VREX API download size mismatch: expected "},
        {"shorter than listed", {"kx-app.img", size + 1, md5, url}, bytes, false,
         "VREX API download size mismatch: expected "},
        {"no digest listed", {"kx-app.img", size, "", url}, bytes, false, "VREX API download md5 missing"},
        {"digest not hexadecimal", {"kx-app.img", size, std::string(32, 'z'), url}, bytes, false,
         "VREX API download md5 missing"},
        {"not found", {"kx-app.img", size, md5, api.baseUrl() + "/files/none"}, bytes, false,
         "VREX API download failed: status=404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        api.clearScripts();
        // Every case serves its bytes at the same path; the "not found" case asks for another path
        // and so gets a 404.
        api.script("GET", "files/kx-app.img", ScriptedReply{200, c.served, 0, false, ""});
        Util::Security::SecureBuffer out;
        // Prefilling "old" shows that a failure leaves the buffer empty and a success replaces its
        // contents.
        out.Assign("old", 3);
        std::string error;
        EXPECT_EQ(webapi::download_remote_file(c.file, out, nullptr, error), c.ok) << error;
        if (c.ok) {
            // A good download comes back protected and must be opened through `SecureBufferAccess`
            // before its bytes can be read.
            EXPECT_TRUE(out.IsProtected());
            Util::Security::SecureBufferAccess open(out);
            ASSERT_TRUE(open.Ok());
            EXPECT_EQ(std::string(out.Data(), out.Size()), bytes);
        } else {
            EXPECT_EQ(out.Size(), 0u);
            EXPECT_EQ(error.rfind(c.logLine, 0), 0u) << error;
            // The error text must not contain the file's URL.
            EXPECT_EQ(error.find(c.file.url), std::string::npos);
        }
    }
}

}  // namespace RemoteFileDownload_test
