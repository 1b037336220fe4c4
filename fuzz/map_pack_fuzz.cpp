// The map pack reader on arbitrary archives: listing and unpacking never crash;
// unpacking writes nothing outside its destination and leaves no part file behind; the
// unpack command, packs inside the pack included, writes only into folders of the map
// folder's own. The destinations lie below a stack of fence folders that must each
// hold only the next one: a name that climbs out ("..", or "..\0" that a system call
// reads as "..") lands in a fence and is caught before it can climb any further.
#include "fuzz/support/Check.h"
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
        Check(::mkdtemp(pattern.data()) != nullptr);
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

// More than any seed climbs; an escape found by the fuzzer climbs one level first.
constexpr int kFences = 8;

// The innermost fence: the folder the pack and its destinations lie in.
const fs::path& Inner() {
    static const fs::path inner = [] {
        fs::path p = Work();
        for (int i = 0; i < kFences; ++i)
            p /= "fence";
        fs::create_directories(p);
        return p;
    }();
    return inner;
}

// Every fence holds its next fence and nothing else.
void CheckFences() {
    fs::path p = Work();
    for (int i = 0; i < kFences; ++i) {
        int entries = 0;
        for (const auto& e : fs::directory_iterator(p)) {
            Check(e.path().filename() == "fence" && e.is_directory() && !e.is_symlink());
            ++entries;
        }
        Check(entries == 1);
        p /= "fence";
    }
}

// No link below `root`, and no part file that the unpacking did not report. A pack
// may hold a file or folder under a part file's prefix; only a file that the
// unpacking did not report is one left behind.
void CheckTree(const fs::path& root, const std::vector<std::string>& written) {
    std::error_code ec;
    if (!fs::exists(root, ec))
        return;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        Check(!it->is_symlink());
        const bool partPrefix = it->path().filename().string().rfind(".kxpart-", 0) == 0;
        Check(!partPrefix || !it->is_regular_file() ||
              std::find(written.begin() + 1, written.end(), it->path().string()) != written.end());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path pack = Inner() / "in.ptp";
    const fs::path out = Inner() / "out";
    const fs::path maps = Inner() / "maps";
    {
        std::ofstream f(pack, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<std::string> names;
    Maps::ListMapPackContents(pack.string(), names);

    std::vector<std::string> list{pack.string()};
    Maps::UntarMapPack(list, 0, out.string());
    for (size_t i = 1; i < list.size(); ++i)
        Check(list[i].compare(0, out.string().size() + 1, out.string() + "/") == 0 && fs::is_regular_file(list[i]));

    // The unpack command: every file lies in a folder below the map folder, never in
    // the map folder itself or outside it, whatever the names of packs inside packs.
    fs::create_directories(maps);
    std::vector<std::string> packs{pack.string()};
    Maps::MapPackUnpackObserver quiet;
    Maps::UnpackMapPacks(packs, maps.string(), quiet);
    for (size_t i = 1; i < packs.size(); ++i) {
        const fs::path relative = fs::path(packs[i]).lexically_relative(maps);
        const std::string first = relative.empty() ? std::string() : relative.begin()->string();
        Check(!first.empty() && first != "." && first != ".." && relative != relative.filename() &&
              fs::is_regular_file(fs::symlink_status(packs[i])));
    }
    for (const auto& e : fs::directory_iterator(maps))
        Check(e.is_directory() && !e.is_symlink());

    // Only the pack and the two destinations exist in the innermost fence.
    for (const auto& e : fs::directory_iterator(Inner()))
        Check(e.path() == pack || e.path() == out || e.path() == maps);
    CheckFences();
    CheckTree(out, list);
    CheckTree(maps, packs);
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::remove_all(maps, ec);
    return 0;
}
