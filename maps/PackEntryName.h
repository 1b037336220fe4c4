#pragma once
// Names of map pack entries. An entry becomes a path below its destination folder
// only when it cannot leave that folder: absolute names, ".." elements and names with
// a backslash (a separator on the device and on Windows) are refused, as are names
// longer than a path or with an element longer than a file name, names deeper than any
// map pack lays out its maps, and names holding a NUL or another control byte (a
// system call reads "..\0" as "..", and no file name of a map holds a line break or a
// tab).
#include <cstddef>
#include <string>
#include <vector>

namespace Maps {

constexpr std::size_t kMaxEntryNameBytes = 4096;  // a whole path
constexpr std::size_t kMaxEntryElementBytes = 255;  // one file or folder name
// Elements of an entry's name below its destination, its own included. A pack sorts its
// maps by vendor, vehicle, engine, ECU and revision at the most: a handful of folders.
// Four times that leaves room for any such layout, while every folder a pack makes is
// walked again by each scan of the map folder and each listing of the user's folders.
constexpr std::size_t kMaxEntryDepth = 32;

// The name with every leading "/" and "./" dropped, as an archive lists it.
std::string ListedEntryName(const std::string& name);

struct EntryPath {
    std::vector<std::string> elements;  // empty, with no refusal, for the folder itself
    std::string refusal;                // why the entry may not be written; empty when it may
    // The name ends in "/" or "/." (or is "."): it names a folder, never a file.
    bool namesFolder = false;
};
// The elements of the name below the destination ("." and empty ones dropped).
EntryPath SafeEntryPath(const std::string& name);

// Whether a text holds a byte below 0x20, NUL included.
bool HasControlByte(const std::string& text);

// A name from a pack as the user is shown it: on one line, control bytes and bytes
// that are no UTF-8 as '?', cut to a length a message can hold.
std::string ShownEntryName(const std::string& name);

} // namespace Maps
