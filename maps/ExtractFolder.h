#pragma once
// A destination folder that pack entries are written into. Folders below it are made
// and entered one element at a time without following symbolic links, and each folder
// entered is checked to be a child of the one before (what the system made of the
// name, not the name), so nothing already in the destination and no name can send a
// write elsewhere. Files are written as part
// files (Util/PartFile.h) that take their names only once complete; the part files a
// killed unpack left in a folder are removed when this one first enters it.
#include "Util/PartFile.h"

#include <cstddef>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace Maps {

class ExtractFolder {
public:
    using Sync = util::PartFile::Sync;

    // The folder at `path`, made with its parents when missing.
    ExtractFolder(const std::string& path, Sync sync);
    // The folder `name` directly inside `parent` (made when missing, `parent` with its
    // parents too). It is the parent's own folder, entered without following a link:
    // not open when `name` is no single plain element ("", ".", "..", a separator) or
    // when a link or a file stands there, so whatever the name, nothing is written
    // outside `parent` or into `parent` itself.
    ExtractFolder(const std::string& parent, const std::string& name, Sync sync);
    ~ExtractFolder();
    ExtractFolder(const ExtractFolder&) = delete;
    ExtractFolder& operator=(const ExtractFolder&) = delete;

    bool IsOpen() const { return root_ >= 0; }
    // This object made the folder (it was not there before).
    bool Created() const { return created_; }
    const std::string& Path() const { return path_; }
    Sync sync() const { return sync_; }

    // The folder of the first `count` elements, created as needed; -1 when an element
    // cannot be made or is not a plain folder. The descriptor belongs to this object.
    int Folder(const std::vector<std::string>& elements, std::size_t count);
    // Puts a part file written in one of this folder's folders in place as `name`,
    // which must be one plain element (see IsPlainElement); false otherwise.
    bool Place(util::PartFile& part, const std::string& name);

private:
    int Entered(int dir);

    std::string path_;
    Sync sync_;
    int root_ = -1;
    bool created_ = false;
    std::vector<std::string> cachedElements_;  // the folder last asked for
    int cached_ = -1;
    std::set<std::pair<dev_t, ino_t>> swept_;
};

// Whether the folder open as `dir` lies directly inside the folder open as `parent`
// (and is not that folder itself).
bool IsChildFolder(int parent, int dir);

// Whether a name is one plain element of a path: not empty, ".", ".." nor holding a
// separator or NUL.
bool IsPlainElement(const std::string& name);

} // namespace Maps
