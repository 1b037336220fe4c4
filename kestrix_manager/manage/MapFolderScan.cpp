#include "kestrix_manager/manage/MapFolderScan.h"

#include "Util/Md5.h"
#include "kestrix_manager/manage/PageHelpers.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace manage {

namespace {

// Counts folder visits across every scan of the run: status on the 1st, 11th, 21st...
std::atomic<int> statusCounter{0};

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The clock the file system stamps its files with, which runs in coarse steps.
std::int64_t FileSystemNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return Nanoseconds(now);
}

// False leaves the entry as it was: the entry is not counted.
bool ScanFile(MapCatalog& catalog, const std::string& key, const std::string& folder, const std::string& name,
              std::int64_t settleNs) {
    // Taken before the look: any change after it gets a change time of this or later.
    const std::int64_t lookedAt = FileSystemNow();
    struct stat st {};
    if (::stat(key.c_str(), &st) != 0)
        return false;
    MapFileStamp stamp;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modifiedNs = Nanoseconds(st.st_mtim);
    stamp.changedNs = Nanoseconds(st.st_ctim);
    stamp.known = true;
    unsigned index;
    const auto found = catalog.pathIndex.find(key);
    if (found != catalog.pathIndex.end() && found->second < catalog.entries.size()) {
        index = found->second;
    } else {
        catalog.entries.emplace_back(name, folder);
        index = static_cast<unsigned>(catalog.entries.size() - 1);
        catalog.pathIndex[key] = index;
    }
    MapEntry& entry = catalog.entries[index];
    // The same file, untouched since its digest was read: the same bytes.
    if (!entry.stamp.Matches(stamp)) {
        std::string digest;
        if (!FileMd5Hex(key.c_str(), digest))
            digest.clear();
        entry.digest = std::move(digest);
        // A file changed within the file system's time grain of the look could change
        // again without a new stamp; it, and a file that could not be read, is read
        // again next time.
        stamp.known = !entry.digest.empty() && stamp.changedNs + settleNs < lookedAt;
        entry.stamp = stamp;
    }
    entry.size = stamp.size;
    entry.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    entry.dateText = MapDateText(entry.modified);
    return true;
}

} // namespace

std::string MapDateText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return {};
    char buffer[100];
    const size_t n = std::strftime(buffer, sizeof buffer, "%x %I:%M %p", &local);
    return std::string(buffer, n);
}

namespace {

// A folder met by the scan whose sub-folders are still to be visited. The tree is
// walked with one open folder at a time and one path that grows and shrinks, so the
// memory a scan needs grows with the depth of the tree by a few bytes a level.
struct FolderVisit {
    std::size_t pathLength = 0;           // of the folder's path in the shared path
    std::vector<std::string> subfolders;  // names, in the order the listing gave them
    std::size_t next = 0;
};

void AppendName(std::string& path, const char* name) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
}

// Lists the folder at `path` one level deep: its maps and packs are scanned and counted,
// its sub-folders noted in `visit`. False when cancelled.
bool VisitFolder(MapCatalog& catalog, std::string& path, FolderVisit& visit, int& count,
                 const MapScanHooks& hooks) {
    const int counter = statusCounter.load();
    if (counter == 0 && hooks.status)
        hooks.status("Scanning for changes: " + path);
    statusCounter.store(counter + 1 > 9 ? 0 : counter + 1);

    visit.pathLength = path.size();
    // Entered without following a link: a link put in a folder's place leads elsewhere.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return true;  // a folder that is missing or cannot be listed gives nothing
    }
    const std::string folder = path;
    bool cancelled = false;
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (hooks.cancelled && hooks.cancelled()) {
            cancelled = true;
            break;
        }
        AppendName(path, name);
        unsigned char type = item->d_type;
        struct stat st {};
        if (type == DT_UNKNOWN && ::lstat(path.c_str(), &st) == 0)
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : 0;
        // A link counts for what it leads to, but a link to a folder is passed over:
        // following it could lead back up the tree. Only a regular file can be a map:
        // opening a pipe named like one would wait for a writer forever, and a device
        // file would never end.
        if (type == DT_LNK && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            type = DT_REG;
        if (type == DT_DIR) {
            visit.subfolders.emplace_back(name);
        } else if (type == DT_REG) {
            const std::string fileName = name;
            const std::string extension = LowerCaseExtension(fileName);
            if ((extension == ".ptm" || extension == ".ptp") &&
                ScanFile(catalog, path, folder, fileName, hooks.settleNs))
                ++count;
        }
        path.resize(visit.pathLength);
    }
    ::closedir(dir);
    return !cancelled;
}

} // namespace

int ScanMapFolder(MapCatalog& catalog, const std::string& folder, const MapScanHooks& hooks) {
    std::string path = folder;
    std::vector<FolderVisit> visits(1);
    int count = 0;
    if (!VisitFolder(catalog, path, visits.back(), count, hooks))
        return 0;
    while (!visits.empty()) {
        FolderVisit& visit = visits.back();
        if (visit.next == visit.subfolders.size()) {
            visits.pop_back();
            continue;
        }
        if (hooks.cancelled && hooks.cancelled())
            return 0;
        path.resize(visit.pathLength);
        AppendName(path, visit.subfolders[visit.next].c_str());
        ++visit.next;
        FolderVisit inner;
        if (!VisitFolder(catalog, path, inner, count, hooks))
            return 0;
        visits.push_back(std::move(inner));
    }
    return count;
}

} // namespace manage
