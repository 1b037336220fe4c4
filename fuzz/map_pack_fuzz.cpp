// The map pack reader on arbitrary archives: listing and unpacking never crash, and
// unpacking writes nothing outside its destination and leaves no part file behind.
#include "maps/MapPack.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path& Work() {
    static const fs::path work = [] {
        std::string pattern = (fs::temp_directory_path() / "kx-pack-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return fs::path(pattern);
    }();
    return work;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path pack = Work() / "in.ptp";
    const fs::path out = Work() / "out";
    {
        std::ofstream f(pack, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<std::string> names;
    Maps::ListMapPackContents(pack.string(), names);

    std::vector<std::string> list{pack.string()};
    Maps::UntarMapPack(list, 0, out.string());
    for (size_t i = 1; i < list.size(); ++i) {
        if (list[i].compare(0, out.string().size() + 1, out.string() + "/") != 0 || !fs::is_regular_file(list[i]))
            std::abort();
    }
    // Only the pack and the destination exist in the work folder.
    for (const auto& e : fs::directory_iterator(Work()))
        if (e.path() != pack && e.path() != out)
            std::abort();
    std::error_code ec;
    if (fs::exists(out, ec)) {
        for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_symlink())
                std::abort();
            // A pack may hold a file or folder under a part file's prefix; only a file
            // that the unpacking did not report is one left behind.
            const bool partPrefix = it->path().filename().string().rfind(".kxpart-", 0) == 0;
            if (partPrefix && it->is_regular_file() &&
                std::find(list.begin() + 1, list.end(), it->path().string()) == list.end())
                std::abort();
        }
    }
    fs::remove_all(out, ec);
    return 0;
}
