#include "kestrix_manager/shell/LeftoverFiles.h"

#include "Util/PartFile.h"

#include <cstdio>
#include <limits>
#include <regex>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::regex& VersionFilePattern() {
    static const std::regex pattern(R"(^version.*\.txt$)", std::regex::ECMAScript);
    return pattern;
}

const std::regex& VersionFolderPattern() {
    static const std::regex pattern(R"(^\d+\.\d+\.\d+\.\d+-\d+.*$)", std::regex::ECMAScript);
    return pattern;
}

struct Remover {
    const LeftoverLog& log;
    int removed = 0;

    void Log(const std::string& line) const {
        if (log)
            log(line);
    }

    // remove_all does not follow symbolic links: a link is removed as a link.
    void RemovePath(const fs::path& p) {
        std::error_code ec;
        std::uintmax_t n = fs::remove_all(p, ec);
        if (ec) {
            Log("failed to remove " + p.string() + ": " + ec.message());
            return;
        }
        if (n != 0 && n != static_cast<std::uintmax_t>(-1))
            ++removed;
    }

    // The entries of folder, listed once and without following links, that pick
    // accepts; a listing that fails part-way keeps what it collected.
    template <class Pick>
    static std::vector<fs::path> Collect(const fs::path& folder, Pick pick) {
        std::vector<fs::path> found;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec)
            return found;
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec)
                break;
            std::error_code sec;
            fs::file_status st = it->symlink_status(sec);
            if (sec)
                continue;
            if (pick(it->path().filename().string(), st))
                found.push_back(it->path());
            if (ec)
                break;
        }
        return found;
    }
};

bool IsVersionFile(const std::string& name, const fs::file_status& st) {
    return fs::is_regular_file(st) && std::regex_match(name, VersionFilePattern());
}

} // namespace

int RemoveLeftoverUpdateFiles(const fs::path& storage, const LeftoverLog& log) {
    Remover r{log};
    // Compile both patterns before anything else; later calls reuse them.
    VersionFilePattern();
    VersionFolderPattern();

    r.RemovePath(storage / "updater");
    r.RemovePath(storage / "temp");
    r.RemovePath(storage / "KXMUpdates");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(storage / "mapdatacache.dat", ec)))
        r.RemovePath(storage / "mapdatacache.dat");

    for (const auto& p : Remover::Collect(storage, IsVersionFile))
        r.RemovePath(p);

    auto kxFolders = Remover::Collect(storage, [](const std::string& name, const fs::file_status& st) {
        return fs::is_directory(st) && name.size() >= 2 && name.compare(0, 2, "KX") == 0;
    });
    for (const auto& folder : kxFolders) {
        auto inside = Remover::Collect(folder, [](const std::string& name, const fs::file_status& st) {
            if (fs::is_directory(st))
                return std::regex_match(name, VersionFolderPattern());
            return IsVersionFile(name, st);
        });
        for (const auto& p : inside)
            r.RemovePath(p);
    }

    if (r.removed >= 1)
        r.Log("removed " + std::to_string(r.removed) + " leftover download(s) and cache file(s) from app storage");
    return r.removed;
}

namespace {

// A set-aside temporary folder: "temp.old-<pid>-<counter>", as SetTempFolderAside names it.
constexpr const char* kAsidePrefix = "temp.old-";

} // namespace

bool IsSetAsideName(const std::string& name) {
    const std::string prefix = kAsidePrefix;
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos)
        return false;
    const std::string pid = rest.substr(0, dash);
    return pid != "0" && util::IsWrittenNumber(pid, util::HighestProcessId()) &&
           util::IsWrittenNumber(rest.substr(dash + 1), std::numeric_limits<unsigned>::max());
}

namespace {

// Removes `path` and what it holds, children first, until `stop`; never follows a link.
void RemoveTree(const fs::path& path, const std::atomic<bool>& stop, std::size_t& removed) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec)
        return;
    if (fs::is_directory(st)) {
        std::vector<fs::path> children;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            children.push_back(it->path());
        for (const auto& child : children) {
            if (stop.load())
                return;
            RemoveTree(child, stop, removed);
        }
    }
    // Every child gone: the folder goes too, even once stopped (one rmdir), so no empty
    // set-aside folder is left.
    if (fs::remove(path, ec))
        ++removed;
}

} // namespace

bool SetAsideForRemoval(const fs::path& folder, fs::path* asideName) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec)))
        return false;
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path aside = folder.parent_path() / (std::string(kAsidePrefix) + std::to_string(::getpid()) + "-" +
                                                       std::to_string(counter++));
        if (fs::exists(fs::symlink_status(aside, ec)))
            continue;
        fs::rename(folder, aside, ec);
        if (!ec && asideName)
            *asideName = aside;
        return !ec;
    }
    return false;
}

bool SetTempFolderAside(const fs::path& storage, fs::path* aside) { return SetAsideForRemoval(storage / "temp", aside); }

bool RemoveTempFolderAtEnd(const fs::path& storage) {
    std::error_code ec;
    if (fs::remove(storage / "temp", ec))
        return true;
    return SetTempFolderAside(storage);
}

std::size_t RemoveFolderUntil(const fs::path& folder, const std::atomic<bool>& stop) {
    std::size_t removed = 0;
    RemoveTree(folder, stop, removed);
    return removed;
}

namespace {

// The program sets its folders aside as the user it runs as: one of the form that
// another user owns is not its own.
bool OwnedByThisUser(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

} // namespace

std::size_t RemoveSetAsideFolders(const fs::path& storage, const std::atomic<bool>& stop) {
    std::size_t removed = 0;
    const auto aside = Remover::Collect(storage, [&](const std::string& name, const fs::file_status& st) {
        return fs::is_directory(st) && IsSetAsideName(name) && OwnedByThisUser(storage / name);
    });
    for (const auto& folder : aside) {
        if (stop.load())
            break;
        removed += RemoveFolderUntil(folder, stop);
    }
    return removed;
}

LeftoverSweep::LeftoverSweep(fs::path storage, LeftoverLog log, fs::path unfinished)
    : thread_([this, storage = std::move(storage), log = std::move(log), unfinished = std::move(unfinished)] {
          // What a run that did not end left is told apart from what an ending run set
          // aside for this sweep (more than it could remove at its end).
          const std::size_t left = unfinished.empty() ? 0 : RemoveFolderUntil(unfinished, stop_);
          const std::size_t setAside = RemoveSetAsideFolders(storage, stop_);
          if (!log)
              return;
          if (left > 0)
              log("removed " + std::to_string(left) + " temporary file(s) left by a run that did not end");
          if (setAside > 0)
              log("removed " + std::to_string(setAside) + " temporary file(s) set aside by an earlier run");
      }) {}

LeftoverSweep::~LeftoverSweep() {
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
}

#ifdef KX_TEST_BUILD
void LeftoverSweep::Wait() {
    if (thread_.joinable())
        thread_.join();
}
#endif
