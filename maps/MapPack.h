#pragma once
// Map packs (.ptp): tar archives of map files, with GNU long names. A pack is listed,
// or unpacked below a destination folder; every path written is appended to the very
// list that holds the packs, so a loop over the list also reaches packs inside packs.
//
// Unpacking never writes outside its destination: names that would leave it, links,
// devices and pipes are refused (and reported), folders are entered without following
// symbolic links, and a file appears under its name only once all its data is written,
// so an archive that ends inside an entry leaves no half file. Entries named like the
// part files an unpack writes are refused too, and the part files a killed unpack left
// are removed by the next unpack into that folder.
//
// A later entry never replaces an earlier one: of two entries of one name the first is
// the file, and the later one is left out and named, whether the two stand in one pack
// or in two packs of one run. Entries below the name of a file, link or device left out
// are left out too, as no folder of that name was the pack's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace Maps {

class MapPackUnpackObserver;

// The paths of the files one run has written so far.
using WrittenFiles = std::unordered_set<std::string>;

// Extracts every entry of the pack at `packs[index]` below `destination` and appends
// the path of each file written to `packs`. True when the pack yields a file: one it
// wrote, or one that an earlier pack of the run wrote under an entry's name.
// Meant for the program's own scratch folders: the files are not synced to disk.
// Entries that are refused or cannot be placed (a file or a link where their folder
// would be, a folder where their file would be, a file of a name written before) are
// described in `problems` (one text each) and skipped; the entries after them follow.
// A damaged header is described too, and the entries from the next good header on
// follow, as GNU tar reads them; the end of the file inside an entry ends the pack. An
// observer hears how far the pack has been read and may cancel (see
// MapPackUnpackObserver). `written`, when given, holds the files of the run so far
// (this pack's are added): an entry of one of those names is left out.
bool UntarMapPack(std::vector<std::string>& packs, std::size_t index, const std::string& destination,
                  std::vector<std::string>* problems = nullptr, MapPackUnpackObserver* observer = nullptr,
                  WrittenFiles* written = nullptr);

// Appends the name of every entry of the pack, in archive order (folders end in
// "/"; a long name replaces the short name of the entry it belongs to), each name
// once, where it first stands, as an unpack writes it. A pack that cannot be read adds
// nothing more.
void ListMapPackContents(const std::string& packPath, std::vector<std::string>& names);

// True when the path's file name ends in ".ptp" exactly (lower case).
bool IsMapPackPath(const std::string& path);
// The path's file name (its last element).
std::string PackFileName(const std::string& path);

// Packs inside packs are unpacked to this depth; deeper ones fail.
constexpr int kMaxPackNesting = 8;

// What the page's unpack command shows around each pack, and its Cancel.
class MapPackUnpackObserver {
public:
    virtual ~MapPackUnpackObserver() = default;
    virtual void PackStarting(const std::string& packFile) {}
    // How much of the current pack has been read (bytes of its file).
    virtual void PackProgress(std::uint64_t done, std::uint64_t total) {}
    // The pack's storage folder cannot be made; the pack is skipped, not counted as failed.
    virtual void StorageFolderFailed(const std::string& folder) {}
    virtual void PackFinished() {}
    // Asked between entries and between chunks of an entry's data: true ends the
    // unpack there. The file being written is dropped, so only whole files remain.
    virtual bool Cancelled() { return false; }
};

// The name of the folder in the map folder that a pack is unpacked into: the pack's
// file name up to its last '.' ("maps.ptp" -> "maps", "my.maps.ptp" -> "my.maps").
std::string MapPackStorageName(const std::string& packPath);

// The unpack command: every pack of the list (and every pack found inside one) is
// unpacked into its own storage folder in the map folder, its files synced to disk.
// A storage folder this made and that received no file is removed again. A cancelled
// unpack stops at once; the pack it stopped in does not count as failed.
// Every file lands inside the map folder, in a folder of the map folder's own: a pack
// whose name gives no plain folder name ("...ptp", ".ptp", "..ptp") fails, and a
// storage folder that is a link (or a file) is reported as one that cannot be made.
// Returns the file name of each pack that failed, each followed by "\n"; empty when
// none failed.
std::string UnpackMapPacks(std::vector<std::string>& packs, const std::string& mapFolder,
                           MapPackUnpackObserver& observer, std::vector<std::string>* problems = nullptr);

} // namespace Maps
