#pragma once
// Failures of the device-record archive reader and writer. Every malformed or truncated
// archive ends in one of these; callers treat any of them as a malformed reply.
#include <stdexcept>
#include <string>

namespace usb::archive {

enum ArchiveError_e {
    ARCHIVE_INVALID_SIGNATURE,           // header text is not "serialization::archive"
    ARCHIVE_UNSUPPORTED_VERSION,         // library version above 3
    ARCHIVE_INCOMPATIBLE_NATIVE_FORMAT,  // size bytes too large, or the int check is not 1
    ARCHIVE_STREAM_ERROR,                // read past the end of the data
    ARCHIVE_LENGTH_ERROR,                // a count or length that the data cannot hold
    ARCHIVE_UNSUPPORTED_CLASS_VERSION,   // a class version this host does not know
    ARCHIVE_INVALID_FIELD,               // a field value that cannot be stored
};

class archive_error : public std::runtime_error {
public:
    archive_error(ArchiveError_e kind, const std::string& what)
        : std::runtime_error(what), kind_(kind) {}
    ArchiveError_e kind() const { return kind_; }

private:
    ArchiveError_e kind_;
};

} // namespace usb::archive
