#pragma once
// The simulated Kestrix's file system: the device folders and their files, held in
// memory or, when given a host folder, kept there (files written through, removed files
// removed) so a person can see and seed what the device holds. A file kept in a host
// folder is read from it when asked for, never held whole, so files of any size cost
// the simulator no memory.
//
// Device paths use "/" or "\\" between names; a leading separator is ignored. A name that
// is empty after trimming, ".", ".." or one holding NUL makes the path invalid, so nothing
// can leave the device's root, in memory or on the host.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class VirtualFileSystem {
public:
    struct Entry {
        std::string name;  // last component
        std::string path;  // "/"-separated from the root
        bool directory = false;
        uint64_t size = 0;
        uint32_t date = 0;  // as the device was told, else the simulated clock
    };

    // "maps", "dump", "datalog", "presets", "images", "dyno", "screenshots", "logs".
    static const std::vector<std::string>& DeviceFolders();

    // Normal form of a device path ("maps/a.ptm"; "" is the root), or nothing when the
    // path is invalid.
    static std::optional<std::string> Normalise(const std::string& devicePath);

    // An empty device with the device folders.
    VirtualFileSystem();

    // Mirrors into `hostFolder` from now on, after taking over what it already holds
    // (regular files and folders; links and anything else are skipped). The device
    // folders are created there. False when the folder cannot be used.
    bool attachHostFolder(const std::filesystem::path& hostFolder, std::string* error = nullptr);

    bool exists(const std::string& devicePath) const;
    bool isDirectory(const std::string& devicePath) const;

    // Creates or replaces a file; its folder must exist. False for an invalid path, a
    // missing folder, a path naming a folder, or a failed host write. A file whose name
    // is longer than kMaxHostNameBytes stays in memory, host folder or not.
    static constexpr size_t kMaxHostNameBytes = 255;
    bool writeFile(const std::string& devicePath, std::vector<uint8_t> bytes, uint32_t date);
    std::optional<std::vector<uint8_t>> readFile(const std::string& devicePath) const;

    // A file's bytes, read piece by piece as asked for (no copy of the whole file). It
    // reads the file as it was when opened, even if the file is replaced meanwhile.
    class Reader {
    public:
        virtual ~Reader() = default;
        uint64_t size() const { return size_; }
        // Fills `n` bytes from `offset`; bytes that cannot be read come out as zeros.
        virtual void read(uint64_t offset, uint8_t* out, size_t n) const = 0;

    protected:
        uint64_t size_ = 0;
    };
    std::shared_ptr<const Reader> openFile(const std::string& devicePath) const;

    // A new file written piece by piece straight into the host folder, taking the
    // place of any file of that name only when committed; dropped uncommitted, it
    // leaves nothing behind. Only a file system with a host folder makes one.
    class Writer {
    public:
        Writer(int fd, std::filesystem::path part) : fd_(fd), part_(std::move(part)) {}
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        // False once any piece could not be written. Pieces are gathered and go to disk
        // in large writes (small USB pieces would otherwise cost one each).
        bool write(const uint8_t* data, size_t size);
        uint64_t size() const { return size_; }

    private:
        friend class VirtualFileSystem;
        bool flush();
        std::vector<uint8_t> pending_;
        int fd_;
        std::filesystem::path part_;
        uint64_t size_ = 0;
        bool ok_ = true;
        bool committed_ = false;
    };
    // Null for an invalid path, a missing folder, a folder in the way, or no host folder.
    std::shared_ptr<Writer> createFile(const std::string& devicePath) const;
    // Puts the written file in place with `date`; false when any write failed.
    bool commitFile(const std::string& devicePath, Writer& writer, uint32_t date);
    // Size of a file without copying it.
    std::optional<uint64_t> fileSize(const std::string& devicePath) const;
    // Creates a folder (parents too).
    bool makeFolder(const std::string& devicePath);
    // Removes a file or an empty folder.
    bool remove(const std::string& devicePath);
    // Entries of a folder ("" the root), sorted by name; nothing for a missing folder.
    std::optional<std::vector<Entry>> list(const std::string& folder) const;

    size_t fileCount() const;

private:
    struct Node {
        bool directory = false;
        std::shared_ptr<const std::vector<uint8_t>> bytes;  // null: the file is on the host
        uint64_t size = 0;
        uint32_t date = 0;
    };

    bool parentExists(const std::string& normal) const;
    std::filesystem::path hostPath(const std::string& normal) const;
    void importHostFolder(const std::filesystem::path& dir, const std::string& prefix, int depth);

    std::map<std::string, Node> nodes_;  // keyed by normal path; the root is implicit
    std::optional<std::filesystem::path> host_;
};

} // namespace sim
