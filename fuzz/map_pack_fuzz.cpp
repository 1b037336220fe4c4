// The map pack reader on arbitrary archives: listing and unpacking never crash;
// unpacking writes nothing outside its destination, leaves no part file behind and
// writes no file twice (a later entry never replaces an earlier one); the listing names
// each name once; the
// unpack command, packs inside the pack included, writes only into folders of the map
// folder's own. The destinations lie below a stack of fence folders that must each
// hold only the next one: a name that climbs out ("..", or "..\0" that a system call
// reads as "..") lands in a fence and is caught before it can climb any further.
#include "fuzz/support/Check.h"
#include "maps/MapPack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// What lies at `path`, not following a link. The paths a pack writes may be longer
// than the system takes whole (it writes them folder by folder), so they are looked at
// from an open folder close to them.
struct stat Look(const std::string& path) {
    struct stat st {};
    std::string at = path;
    const std::size_t slash = at.rfind('/');
    const std::string name = slash == std::string::npos ? at : at.substr(slash + 1);
    at.resize(slash == std::string::npos ? 0 : slash);
    int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t from = 1; dir >= 0 && from < at.size();) {
        const std::size_t end = std::min(at.find('/', from), at.size());
        const std::string element = at.substr(from, end - from);
        from = end + 1;
        if (element.empty())
            continue;
        const int next = ::openat(dir, element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    Check(dir >= 0);
    Check(::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
    ::close(dir);
    return st;
}

bool IsRegularFile(const std::string& path) { return S_ISREG(Look(path).st_mode); }

// No link below `root`, and no part file that the unpacking did not report. A pack
// may hold a file or folder under a part file's prefix; only a file that the
// unpacking did not report is one left behind. Walked from open folders, as the paths
// may be longer than the system takes whole.
void CheckFolder(int dir, const std::string& path, const std::vector<std::string>& written) {
    DIR* listing = ::fdopendir(dir);
    Check(listing != nullptr);
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        Check(::fstatat(::dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
        Check(!S_ISLNK(st.st_mode));
        const std::string child = path + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            const int inner = ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            Check(inner >= 0);
            CheckFolder(inner, child, written);
        } else if (name.rfind(".kxpart-", 0) == 0 && S_ISREG(st.st_mode)) {
            Check(std::find(written.begin() + 1, written.end(), child) != written.end());
        }
    }
    ::closedir(listing);
}

// Removes `name` in the open folder `at` with all it holds, folder by folder.
void RemoveTree(int at, const char* name) {
    if (::unlinkat(at, name, 0) == 0)
        return;
    const int dir = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
        ::close(dir);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(listing))
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
            names.emplace_back(item->d_name);
    for (const auto& inner : names)
        RemoveTree(::dirfd(listing), inner.c_str());
    ::closedir(listing);
    ::unlinkat(at, name, AT_REMOVEDIR);
}

void CheckTree(const fs::path& root, const std::vector<std::string>& written) {
    const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    CheckFolder(dir, root.string(), written);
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
    Check(std::set<std::string>(names.begin(), names.end()).size() == names.size());

    std::vector<std::string> list{pack.string()};
    Maps::UntarMapPack(list, 0, out.string());
    for (size_t i = 1; i < list.size(); ++i)
        Check(list[i].compare(0, out.string().size() + 1, out.string() + "/") == 0 && IsRegularFile(list[i]));
    Check(std::set<std::string>(list.begin(), list.end()).size() == list.size());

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
              IsRegularFile(packs[i]));
    }
    for (const auto& e : fs::directory_iterator(maps))
        Check(e.is_directory() && !e.is_symlink());

    // Only the pack and the two destinations exist in the innermost fence.
    for (const auto& e : fs::directory_iterator(Inner()))
        Check(e.path() == pack || e.path() == out || e.path() == maps);
    CheckFences();
    CheckTree(out, list);
    CheckTree(maps, packs);
    const int inner = ::open(Inner().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(inner >= 0);
    RemoveTree(inner, "out");
    RemoveTree(inner, "maps");
    ::close(inner);
    return 0;
}
