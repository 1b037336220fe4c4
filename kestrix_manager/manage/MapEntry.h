#pragma once
// One file in either list of the Manage page: a file of the Kestrix (device entries) or
// a map or map pack found on the PC (map entries). Plain copyable values.
#include <cstdint>
#include <string>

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

    // folder + "/" + fileName: the local path of a local entry, the device path of a
    // device entry.
    std::string path() const { return folder + "/" + fileName; }
};
