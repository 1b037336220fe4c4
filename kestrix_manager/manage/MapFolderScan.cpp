#include "kestrix_manager/manage/MapFolderScan.h"

#include "Util/Md5.h"
#include "kestrix_manager/manage/PageHelpers.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace manage {

namespace {

// Counts folder visits across every scan of the run: status on the 1st, 11th, 21st...
std::atomic<int> statusCounter{0};

int64_t WriteTimeSeconds(const fs::path& path, std::error_code& ec) {
    const auto time = fs::last_write_time(path, ec);
    if (ec)
        return 0;
    const auto system = std::chrono::time_point_cast<std::chrono::seconds>(
        time - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
    return system.time_since_epoch().count();
}

// False leaves the entry as it was: the entry is not counted.
bool ScanFile(MapCatalog& catalog, const fs::path& path, const std::string& folder, const std::string& name) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec)
        return false;
    const int64_t modified = WriteTimeSeconds(path, ec);
    if (ec)
        return false;
    const std::string key = path.string();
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
    std::string digest;
    if (!FileMd5Hex(key.c_str(), digest))
        digest.clear();
    entry.digest = std::move(digest);
    entry.size = static_cast<int64_t>(size);
    entry.modified = modified;
    entry.dateText = MapDateText(modified);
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
        if (ScanFile(catalog, path, folder, name))
            ++count;
    }
    return count;
}

} // namespace manage
