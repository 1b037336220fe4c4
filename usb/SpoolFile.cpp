/*
 * Makes, fills and places the private files that hold one reply's payload. A process-wide folder
 * name, guarded by folderMutex, tells create() where to make each file; append() writes through
 * writeAll, finish() closes the descriptor, and moveTo() hands the file to a part file at its
 * destination. reset() and the destructor unlink whatever is still held. Moves carry the path and
 * descriptor over and leave the source empty, so only one holder unlinks a given file.
 */
#include "usb/SpoolFile.h"

#include "Util/PartFile.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace usb {

namespace fs = std::filesystem;

namespace {

std::mutex folderMutex;
std::string spoolFolder;

// Loops until every byte is written, retrying on EINTR; a write that returns zero is reported as
// ENOSPC so the caller never reads a stale errno.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

void SetSpoolFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(folderMutex);
    spoolFolder = folder;
}

std::string SpoolFolder() {
    {
        std::lock_guard<std::mutex> lock(folderMutex);
        // An empty name means unset: the system temp folder is used, or "/tmp" when that lookup
        // fails.
        if (!spoolFolder.empty())
            return spoolFolder;
    }
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return ec ? std::string("/tmp") : tmp.string();
}

SpoolFile::~SpoolFile() { reset(); }

SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), size_(other.size_) {
    other.path_.clear();
    other.fd_ = -1;
    other.size_ = 0;
}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept {
    if (this != &other) {
        // Unlinks this object's own file first, or it would be left on disk once the other's path
        // replaces it.
        reset();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        size_ = other.size_;
        other.path_.clear();
        other.fd_ = -1;
        other.size_ = 0;
    }
    return *this;
}

bool SpoolFile::create() {
    reset();
    const std::string folder = SpoolFolder();
    std::error_code ec;
    // Only a missing folder is created and set to 0700; an existing one keeps its mode.
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) {
            errno = ec.value();
            return false;
        }
        ::chmod(folder.c_str(), 0700);
    }
    std::string name = (fs::path(folder) / "kxreply-XXXXXX").string();
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
    // mkostemp fills in the six X's in place, which is why the name is copied into a writable
    // buffer first.
    int fd = ::mkostemp(templ.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0)
        return false;
    fd_ = fd;
    path_ = templ.data();
    size_ = 0;
    return true;
}

bool SpoolFile::append(const uint8_t* data, size_t size) {
    if (fd_ < 0)
        return false;
    if (!writeAll(fd_, data, size))
        return false;
    // A failed append leaves size_ unchanged, even if some bytes already reached the file.
    size_ += size;
    return true;
}

void SpoolFile::finish() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void SpoolFile::reset() {
    finish();
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
    size_ = 0;
}

bool SpoolFile::moveTo(const std::string& destination) {
    finish();
    if (path_.empty())
        return false;
    // Put in place as every received file is (Util/PartFile.h): whole or not at all,
    // with the mode of a file it replaces, or the umask's. Not synced: most land in the
    // program's scratch folder, and whoever keeps one syncs it.
    const auto [folder, name] = util::FolderAndName(destination);
    util::PartFile part(folder, util::PartFile::Sync::None);
    const bool ok = part.IsOpen() && part.TakeFile(path_) && part.Commit(name);
    // Saved because reset() closes and unlinks, which can overwrite errno; the caller sees the
    // error from placing the file.
    const int error = errno;
    reset();
    errno = error;
    return ok;
}

} // namespace usb
