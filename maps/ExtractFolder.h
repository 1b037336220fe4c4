#pragma once
// A destination folder that pack entries are written into. Folders below it are made
// and entered one element at a time without following symbolic links, so nothing
// already in the destination can send a write elsewhere. A file is written under a
// temporary name and takes its own name only once it is complete.
#include <string>
#include <vector>

namespace Maps {

class ExtractFolder {
public:
    // Creates the folder with its parents when missing, then opens it.
    explicit ExtractFolder(const std::string& path);
    ~ExtractFolder();
    ExtractFolder(const ExtractFolder&) = delete;
    ExtractFolder& operator=(const ExtractFolder&) = delete;

    bool IsOpen() const { return root_ >= 0; }
    const std::string& Path() const { return path_; }

    // The folder of the first `count` elements, created as needed; -1 when an element
    // cannot be made or is not a plain folder. The descriptor belongs to this object.
    int Folder(const std::vector<std::string>& elements, std::size_t count);

    // A new file inside folder `dir`, written under a temporary name.
    class PartFile {
    public:
        explicit PartFile(int dir);
        ~PartFile();  // an uncommitted part file is removed
        PartFile(const PartFile&) = delete;
        PartFile& operator=(const PartFile&) = delete;
        bool IsOpen() const { return fd_ >= 0; }
        bool Write(const void* data, std::size_t size);
        // Gives the file its name, replacing a file of that name. False leaves nothing.
        bool Commit(const std::string& name);

    private:
        int dir_;
        int fd_ = -1;
        std::string temp_;
    };

private:
    std::string path_;
    int root_ = -1;
    std::vector<std::string> cachedElements_;  // the folder last asked for
    int cached_ = -1;
};

} // namespace Maps
