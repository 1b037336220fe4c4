#pragma once
// One file in either list of the Manage page: a file of the Kestrix (device entries) or
// a map or map pack found on the PC (map entries). Plain copyable values.
#include <cstdint>
#include <string>

// What the file system says of a local file at a scan: a file whose stamp is unchanged
// at the next scan still has the bytes it had, so its digest is not read again.
struct MapFileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool known = false;  // false: the digest must be read at the next scan

    // Both known and alike in every field.
    bool Matches(const MapFileStamp& o) const {
        return known && o.known && device == o.device && inode == o.inode && size == o.size &&
               modifiedNs == o.modifiedNs && changedNs == o.changedNs;
    }
};

struct MapEntry {
    MapEntry() = default;
    MapEntry(std::string fileName, std::string folder)
        : fileName(std::move(fileName)), folder(std::move(folder)) {}

    std::string fileName;  // last path component
    std::string folder;    // local folder, or the device folder it was listed in
    // Bytes. 64-bit so that files of 2 GiB and more keep their size.
    int64_t size = 0;
    std::string vendor;
    std::string title;
    std::string description;
    std::string vehicle;
    std::string loadedDigest;  // MD5 text of the file when its details were last read
    std::string digest;        // MD5 text of the file at the last folder scan
    float revision = -999.0f;  // -999: details not read yet
    int64_t modified = -999;   // seconds since 1970
    std::string dateText;
    MapFileStamp stamp;  // local maps: the file as `digest` was read from it

    // folder + "/" + fileName: the local path of a local entry, the device path of a
    // device entry.
    std::string path() const { return folder + "/" + fileName; }
};
