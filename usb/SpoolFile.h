#pragma once
// The private file that holds the payload of one large reply. It is made with a
// unique name and mode 0600 in the spool folder (the storage folder's "temp",
// set by the shell at start-up), read or moved by whoever takes the payload, and
// removed when this object lets go of it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace usb {

// The folder for spool files; created (mode 0700) when missing. Until set, the
// system's temp folder is used.
void SetSpoolFolder(const std::string& folder);
std::string SpoolFolder();

class SpoolFile {
public:
    SpoolFile() = default;
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;
    SpoolFile(SpoolFile&& other) noexcept;
    SpoolFile& operator=(SpoolFile&& other) noexcept;

    // Removes any file held, then makes a new empty one. False, with errno, when it cannot.
    bool create();
    // Appends bytes; false, with errno, when not all were written.
    bool append(const uint8_t* data, size_t size);
    // Closes the file for writing (it stays on disk).
    void finish();
    // Removes the file (if any); the holder is empty afterwards.
    void reset();

    bool empty() const { return path_.empty(); }
    const std::string& path() const { return path_; }
    uint64_t size() const { return size_; }

    // Puts the file in place at `destination` through a part file beside it
    // (Util/PartFile.h; renamed there when possible, else copied), not synced; the
    // holder is empty afterwards, and the spool file is gone in every case. The file
    // gets the mode of a file it replaces, or the mode the umask gives a new one.
    bool moveTo(const std::string& destination);

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

} // namespace usb
