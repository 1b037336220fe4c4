#include "usb/records/FileInfo2.h"

#include "Util/filesystem_adapter/filesystem_adapter.h"
#include "usb/records/ArchiveError.h"
#include "usb/records/ArchiveReader.h"
#include "usb/records/ArchiveWriter.h"

#include <stdexcept>

namespace update {

using usb::archive::archive_error;
using usb::archive::ClassId;

namespace {

// Smallest body of an entry: name length, Date, Size, CRC (a Version of an unknown
// class version has no body).
constexpr size_t kMinEntrySize = 4 + 4 + 8 + 4;

} // namespace

void load(usb::archive::ArchiveReader& in, FileInfo2& f) {
    const uint8_t version = in.readClassHeader(ClassId::FileInfo2);
    // From version 1 the name is taken from the path.
    detail::loadFileFields(in, f, version < 1);
    if (version < 1)
        return;
    f.Directory = in.readU8() != 0;
    const std::string text = in.readText();
    f.Path = filesystem_adapter::create_native_path(text);
    try {
        f.Name = filesystem_adapter::get_filename_as_string(f.Path);
    } catch (const std::invalid_argument&) {
        // A name too long to be sent back is still the name the device gave: one such
        // entry must not lose a whole listing. The caller decides what to do with it.
        const std::string& native = f.Path.native();
        f.Name = native.substr(native.rfind('/') + 1);
    }
}

namespace {

void SaveEntry(usb::archive::ArchiveWriter& out, const FileInfo2& f, bool anyLength) {
    const uint8_t version = out.writeClassHeader(ClassId::FileInfo2);
    detail::saveFileFields(out, f);
    if (version < 1)
        return;
    out.writeU8(f.Directory ? 1 : 0);
    try {
        out.writeText(anyLength ? f.Path.generic_string() : filesystem_adapter::get_posix_path(f.Path));
    } catch (const std::invalid_argument&) {
        throw archive_error(usb::archive::ARCHIVE_INVALID_FIELD, "file path too long");
    }
}

void SaveList(usb::archive::ArchiveWriter& out, const std::vector<FileInfo2>& list, bool anyLength) {
    out.writeClassHeader(ClassId::FileInfo2List);
    out.writeCount(list.size());
    for (const FileInfo2& f : list)
        SaveEntry(out, f, anyLength);
}

} // namespace

void save(usb::archive::ArchiveWriter& out, const FileInfo2& f) { SaveEntry(out, f, false); }

void load(usb::archive::ArchiveReader& in, std::vector<FileInfo2>& list) {
    if (in.readClassHeader(ClassId::FileInfo2List) != 0)
        throw archive_error(usb::archive::ARCHIVE_UNSUPPORTED_CLASS_VERSION,
                            "unsupported class version of a file list");
    const uint32_t count = in.readCount(kMinEntrySize);
    std::vector<FileInfo2> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        entries.emplace_back();
        load(in, entries.back());
    }
    list.swap(entries);
}

void save(usb::archive::ArchiveWriter& out, const std::vector<FileInfo2>& list) { SaveList(out, list, false); }

void saveAsDevice(usb::archive::ArchiveWriter& out, const std::vector<FileInfo2>& list) { SaveList(out, list, true); }

} // namespace update
