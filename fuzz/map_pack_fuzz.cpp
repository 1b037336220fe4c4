// The map pack reader on arbitrary archives: listing and unpacking never crash;
// unpacking writes nothing outside its destination and leaves no part file behind; the
// unpack command, packs inside the pack included, writes only into folders of the map
// folder's own.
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
        // Memory-backed where there is one: the unpack command syncs every file it writes.
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "kx-pack-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return fs::path(pattern);
    }();
    // Registered after the path exists, so it runs before the path is destroyed.
    static const bool removedAtExit = std::atexit([] {
        std::error_code ignored;
        fs::remove_all(Work(), ignored);
    }) == 0;
    (void)removedAtExit;
    return work;
}

// No link below `root`, and no part file that the unpacking did not report. A pack
// may hold a file or folder under a part file's prefix; only a file that the
// unpacking did not report is one left behind.
void CheckTree(const fs::path& root, const std::vector<std::string>& written) {
    std::error_code ec;
    if (!fs::exists(root, ec))
        return;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink())
            std::abort();
        const bool partPrefix = it->path().filename().string().rfind(".kxpart-", 0) == 0;
        if (partPrefix && it->is_regular_file() &&
            std::find(written.begin() + 1, written.end(), it->path().string()) == written.end())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path pack = Work() / "in.ptp";
    const fs::path out = Work() / "out";
    const fs::path maps = Work() / "maps";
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

    // The unpack command: every file lies in a folder below the map folder, never in
    // the map folder itself or outside it, whatever the names of packs inside packs.
    fs::create_directories(maps);
    std::vector<std::string> packs{pack.string()};
    Maps::MapPackUnpackObserver quiet;
    Maps::UnpackMapPacks(packs, maps.string(), quiet);
    for (size_t i = 1; i < packs.size(); ++i) {
        const fs::path relative = fs::path(packs[i]).lexically_relative(maps);
        const std::string first = relative.empty() ? std::string() : relative.begin()->string();
        if (first.empty() || first == "." || first == ".." || relative == relative.filename() ||
            !fs::is_regular_file(fs::symlink_status(packs[i])))
            std::abort();
    }
    for (const auto& e : fs::directory_iterator(maps))
        if (!e.is_directory() || e.is_symlink())
            std::abort();

    // Only the pack and the two destinations exist in the work folder.
    for (const auto& e : fs::directory_iterator(Work()))
        if (e.path() != pack && e.path() != out && e.path() != maps)
            std::abort();
    CheckTree(out, list);
    CheckTree(maps, packs);
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::remove_all(maps, ec);
    return 0;
}
