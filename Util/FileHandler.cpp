/*
 * Wraps one C stdio stream, opened with close-on-exec and refusing folders, and reports failure
 * through return values rather than exceptions. Size seeks to the end and back. ReadAll builds on
 * Size and Read, so it reads from wherever the stream currently stands.
 */
#include "Util/FileHandler.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>

namespace util {

namespace {

// Opens with close-on-exec, so no handle leaks into a started process. A folder is
// refused as the Windows runtime refuses it; here it would open and "measure" as
// an absurd length.
std::FILE* OpenStream(const char* path, const char* mode, int& error) {
    if (path == nullptr || mode == nullptr) {
        error = EINVAL;
        return nullptr;
    }
    // The "e" mode flag is the glibc extension that sets close-on-exec atomically at open.
    std::string fullMode = std::string(mode) + "e";
    // Cleared so that a failed fopen which leaves errno unset reports EINVAL rather than a stale
    // value.
    errno = 0;
    std::FILE* file = std::fopen(path, fullMode.c_str());
    if (!file) {
        error = errno != 0 ? errno : EINVAL;
        return nullptr;
    }
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        error = EISDIR;
        return nullptr;
    }
    error = 0;
    return file;
}

template <typename Container>
std::size_t ReadAllInto(FileHandler& handle, Container& target) {
    if (handle.IsClosed())
        return 0;
    const std::int64_t length = handle.Size();
    // A negative length means Size could not measure the stream. A length above max_size could not
    // be held. In both cases target is left as it was.
    if (length < 0 || static_cast<std::uint64_t>(length) > target.max_size())
        return 0;
    target.resize(static_cast<std::size_t>(length));
    // The whole length is read as one element, so the result is 1 or 0. An empty file resizes
    // target to empty and still returns 0, because fread of a zero-size element reads nothing.
    return handle.Read(target.data(), target.size(), 1);
}

} // namespace

FileHandler::FileHandler(const std::string& path, const std::string& mode) {
    int error = 0;
    file_ = OpenStream(path.c_str(), mode.c_str(), error);
}

FileHandler::~FileHandler() {
    if (file_)
        std::fclose(file_);
}

int FileHandler::Open(const char* path, const char* mode) {
    Close();
    int error = 0;
    file_ = OpenStream(path, mode, error);
    return error;
}

void FileHandler::Close() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

std::size_t FileHandler::Read(void* buffer, std::size_t size, std::size_t count) {
    if (!file_ || buffer == nullptr)
        return 0;
    return std::fread(buffer, size, count, file_);
}

std::size_t FileHandler::ReadAll(std::string& target) {
    return ReadAllInto(*this, target);
}

std::size_t FileHandler::ReadAll(std::vector<char>& target) {
    return ReadAllInto(*this, target);
}

std::size_t FileHandler::Write(const char* data, std::size_t length) {
    if (!file_ || data == nullptr || length == 0)
        return 0;
    return std::fwrite(data, length, 1, file_);
}

std::size_t FileHandler::Write(const std::string& text) {
    return Write(text.data(), text.size());
}

std::size_t FileHandler::Write(const std::vector<char>& bytes) {
    return Write(bytes.data(), bytes.size());
}

std::int64_t FileHandler::Size() {
    if (!file_)
        return 0;
    // The position is saved first. If it cannot be told, the stream cannot seek, and -1 is
    // returned before anything moves.
    const off_t here = ftello(file_);
    if (here < 0)
        return -1;
    if (fseeko(file_, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file_);
    fseeko(file_, here, SEEK_SET);
    return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

bool FileHandler::IsOpen() {
    return file_ != nullptr;
}

bool FileHandler::IsClosed() {
    return !IsOpen();
}

std::FILE* FileHandler::GetFile() {
    return file_;
}

} // namespace util
