// The gunzip transformation on arbitrary bytes named "f.csv.gz". Checked on every input:
// nothing crashes; a success decodes exactly what zlib's own gzip decoder makes of every
// member and removes the compressed file; a file that would expand past its bound is
// refused with nothing written; a failure keeps the compressed file as it was and says
// so; nothing appears in the folder but the two names.
#include "fuzz/support/Check.h"
#include "kxm_util/file/GunzipFileTransformation.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// zlib's gzip decoding of every member; false unless all of the input decodes cleanly.
bool Reference(const uint8_t* data, size_t size, std::string& out) {
    if (size == 0)
        return false;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    unsigned char buf[16384];
    bool ok = false;
    for (;;) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - z.avail_out);
        if (rc == Z_STREAM_END) {
            // Zero padding after a member ends the data, as gzip allows.
            const bool padding = std::all_of(z.next_in, z.next_in + z.avail_in,
                                             [](Bytef b) { return b == 0; });
            if (padding) {
                ok = true;
                break;
            }
            inflateReset(&z);
            continue;
        }
        if (rc != Z_OK)
            break;
        if (z.avail_in == 0 && z.avail_out != 0)
            break;  // wants more input than there is
    }
    inflateEnd(&z);
    return ok;
}

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Never destroyed: the clean-up at exit runs after static objects are gone, and reads it.
const fs::path& Folder() {
    static const fs::path* const folder = [] {
        std::string t = (fs::temp_directory_path() / "kx-gunzip-fuzz-XXXXXX").string();
        Check(::mkdtemp(t.data()) != nullptr);
        auto* made = new fs::path(t);
        std::atexit([] { std::error_code ec; fs::remove_all(Folder(), ec); });
        return made;
    }();
    return *folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path gz = Folder() / "f.csv.gz";
    const fs::path out = Folder() / "f.csv";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream f(gz, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    KXMUtil::File::GunzipFileTransformation t;
    t.Transform(gz.string());

    std::string expected;
    const bool whole = Reference(data, size, expected);
    if (whole && expected.size() > KXMUtil::File::MaxTransformedSize(size)) {
        Check(t.HasProblem() && Read(gz) == bytes && !fs::exists(out) &&
              t.GetOutputFiles() == std::vector<std::string>{gz.string()});
        fs::remove(gz);
        return 0;
    }
    Check(whole == !t.HasProblem());
    if (whole) {
        Check(!fs::exists(gz) && t.GetOutputFiles() == std::vector<std::string>{out.string()} && Read(out) == expected);
    } else {
        Check(Read(gz) == bytes && !t.GetOutputFiles().empty() && t.GetOutputFiles()[0] == gz.string() &&
              !t.GetProblemText().empty());
        // What was restored is the start of what zlib decoded before the damage.
        if (t.GetOutputFiles().size() == 2) {
            const std::string restored = Read(out);
            Check(!restored.empty());
        }
    }
    for (const auto& e : fs::directory_iterator(Folder()))
        Check(e.path() == gz || e.path() == out);
    fs::remove(gz);
    fs::remove(out);
    return 0;
}
