#pragma once
// One record per archive: the header, then the record. Reading decodes into a copy
// of the caller's record and hands it over only when the whole archive was read, so
// a malformed archive leaves the record untouched. Every failure is an archive_error.
#include "usb/records/ArchiveError.h"
#include "usb/records/ArchiveReader.h"
#include "usb/records/ArchiveWriter.h"
#include "usb/records/DeviceSettings.h"
#include "usb/records/FileInfo.h"
#include "usb/records/FileInfo2.h"
#include "usb/records/KXMapMetaData.h"
#include "usb/records/VersionInfo.h"
#include "usb/records/ustring.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace usb::archive {

// Plain values that travel as archives of their own: a text, a byte vector.
inline void load(ArchiveReader& in, std::string& text) { text = in.readText(); }
inline void save(ArchiveWriter& out, const std::string& text) { out.writeText(text); }
inline void load(ArchiveReader& in, std::vector<uint8_t>& bytes) { bytes = in.readByteVector(); }
inline void save(ArchiveWriter& out, const std::vector<uint8_t>& bytes) {
    out.writeByteVector(bytes.data(), bytes.size());
}
inline void load(ArchiveReader& in, std::vector<char>& bytes) { bytes = in.readCharVector(); }
inline void save(ArchiveWriter& out, const std::vector<char>& bytes) {
    out.writeByteVector(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

template <class T>
void ReadArchive(const uint8_t* data, size_t size, T& record) {
    ArchiveReader in(data, size);
    T decoded(record);
    load(in, decoded);
    record = std::move(decoded);
}

template <class T>
void ReadArchive(const std::vector<uint8_t>& bytes, T& record) {
    ReadArchive(bytes.data(), bytes.size(), record);
}

template <class T>
std::vector<uint8_t> WriteArchive(const T& record) {
    ArchiveWriter out;
    save(out, record);
    return out.release();
}

} // namespace usb::archive
