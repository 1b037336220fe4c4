#include "kestrix_manager/manage/MapFolderScan.h"

#include "Util/Md5.h"
#include "kestrix_manager/manage/PageHelpers.h"

#include <atomic>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <time.h>

namespace fs = std::filesystem;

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
bool ScanFile(MapCatalog& catalog, const fs::path& path, const std::string& folder, const std::string& name,
              std::int64_t settleNs) {
    const std::string key = path.string();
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

int ScanMapFolder(MapCatalog& catalog, const std::string& folder, const MapScanHooks& hooks) {
    int counter = statusCounter.load();
    if (counter == 0 && hooks.status)
        hooks.status("Scanning for changes: " + folder);
    statusCounter.store(counter + 1 > 9 ? 0 : counter + 1);

    int count = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;  // the folder vanished or became unreadable: what was found stays
        if (hooks.cancelled && hooks.cancelled())
            return 0;
        const fs::directory_entry& item = *it;
        const fs::path path = item.path();
        const std::string name = path.filename().string();
        std::error_code typeError;
        // A link to a folder is passed over: following it could lead back up the tree.
        if (item.is_symlink(typeError) && fs::is_directory(path, typeError))
            continue;
        if (item.is_directory(typeError)) {
            count += ScanMapFolder(catalog, path.string(), hooks);
            continue;
        }
        // Only a regular file can be a map: opening a pipe named like one would wait
        // for a writer forever, and a device file would never end.
        if (!item.is_regular_file(typeError))
            continue;
        const std::string extension = LowerCaseExtension(name);
        if (extension != ".ptm" && extension != ".ptp")
            continue;
        if (ScanFile(catalog, path, folder, name, hooks.settleNs))
            ++count;
    }
    return count;
}

} // namespace manage
