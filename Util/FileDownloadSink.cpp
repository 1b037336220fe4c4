/*
 * Gathers a download's bytes in a 1 MiB buffer, writes them into a PartFile in the target's
 * folder, and renames that file to the target's name only in Place. Begin must come first. After
 * Place or Discard has ended the part file, Write fails until the next Begin.
 */
#include "Util/FileDownloadSink.h"

#include <cerrno>
#include <tuple>

namespace util {
namespace {

constexpr std::size_t kWriteSize = 1 << 20;
// Downloads (installers, firmware images) are the user's own.
constexpr mode_t kDownloadMode = 0600;

} // namespace

FileDownloadSink::FileDownloadSink(const std::string& path) { std::tie(folder_, name_) = FolderAndName(path); }

bool FileDownloadSink::Begin(long long) {
    pending_.clear();
    pending_.reserve(kWriteSize);
    part_ = std::make_unique<PartFile>(folder_, PartFile::Sync::Durable, kDownloadMode);
    return part_->IsOpen();
}

bool FileDownloadSink::Write(const char* data, std::size_t length) {
    if (!part_)
        return false;
    pending_.insert(pending_.end(), data, data + length);
    // With 16 KiB pieces, the 64th Write reaches the limit and drains the whole 1 MiB in one call.
    return pending_.size() < kWriteSize || Drain();
}

bool FileDownloadSink::Drain() {
    const bool ok = part_->Write(pending_.data(), pending_.size());
    pending_.clear();
    return ok;
}

void FileDownloadSink::Discard() {
    part_.reset();
    pending_.clear();
}

bool FileDownloadSink::Place() {
    if (!part_) {
        errno = EBADF;
        return false;
    }
    // The last partial buffer has to reach the file before Commit renames it.
    const bool ok = Drain() && part_->Commit(name_);
    part_.reset();
    return ok;
}

} // namespace util
