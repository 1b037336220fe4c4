#pragma once
// File record of directory listings and file transfers: the FileInfo fields, a
// directory flag and the path. The archive carries the path with "/" separators; in
// memory it is a native path, and the name is the path's file name once read.
#include "usb/records/FileInfo.h"

#include <filesystem>
#include <vector>

namespace update {

struct FileInfo2 : FileInfo {
    bool Directory = false;
    std::filesystem::path Path;
};

// Class version 0 ends after Version: Directory and Path keep their values.
void load(usb::archive::ArchiveReader& in, FileInfo2& f);
void save(usb::archive::ArchiveWriter& out, const FileInfo2& f);

// A directory listing: the list's class header, a count, then the entries. The list
// is replaced only by a whole, successfully read listing.
void load(usb::archive::ArchiveReader& in, std::vector<FileInfo2>& list);
void save(usb::archive::ArchiveWriter& out, const std::vector<FileInfo2>& list);
// As save, as a device answers a listing: a path of any length goes out as it stands
// (a device may hold names the host could never send back; the simulated one does).
void saveAsDevice(usb::archive::ArchiveWriter& out, const std::vector<FileInfo2>& list);

} // namespace update
