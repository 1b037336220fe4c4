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

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool copyFile(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<uint8_t> buf(1 << 20);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, buf.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0)
        ok = false;
    return ok;
}

} // namespace

void SetSpoolFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(folderMutex);
    spoolFolder = folder;
}

std::string SpoolFolder() {
    {
        std::lock_guard<std::mutex> lock(folderMutex);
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
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec)
            return false;
        ::chmod(folder.c_str(), 0700);
    }
    std::string name = (fs::path(folder) / "kxreply-XXXXXX").string();
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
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
    // The received file gets the mode a small one written in place gets: that of the
    // file it replaces (a private file stays private), else the umask's. It is set
    // before the rename, so the file never shows under its name with another mode.
    bool ok = ::chmod(path_.c_str(), util::PlacedFileMode(destination)) == 0 &&
              ::rename(path_.c_str(), destination.c_str()) == 0;
    if (ok) {
        path_.clear();
        size_ = 0;
        return true;
    }
    ok = copyFile(path_, destination);
    reset();
    return ok;
}

} // namespace usb
