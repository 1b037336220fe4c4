/*
 * Keeps an ordered map from normalised device paths to nodes that are either folders or files,
 * optionally mirrored into a host folder. A file's bytes live either in memory as a shared vector
 * or on the host disk, in which case the node holds only size and date. Readers serve any byte
 * range and pad whatever lies past the end with zeros. Whole-file writes and streamed writes both
 * go to a ".kxsim-part" file that is then renamed over the target. Streaming needs createFile,
 * then Writer::write calls, then commitFile. attachHostFolder should come first, since host-backed
 * files need host_.
 */
#include "sim/VirtualFileSystem.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sim {

namespace {

// Gives "c" for "a/b/c", and the whole string when there is no slash.
std::string LastComponent(const std::string& normal) {
    const auto slash = normal.rfind('/');
    return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

// Gives "maps" for "maps/x.bin", and an empty string (the root) for a top-level name.
std::string ParentOf(const std::string& normal) {
    const auto slash = normal.rfind('/');
    return slash == std::string::npos ? std::string() : normal.substr(0, slash);
}

// Host folders hold at most this much nesting; deeper trees are not taken over.
constexpr int kMaxImportDepth = 16;

// Holds the node's shared byte vector, so a later writeFile that swaps in a new vector leaves this
// reader on the old contents.
class MemoryReader : public VirtualFileSystem::Reader {
public:
    explicit MemoryReader(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {
        size_ = bytes_->size();
    }
    void read(uint64_t offset, uint8_t* out, size_t n) const override {
        // Example: with size 10, offset 8 and n 5, two bytes are copied and three are zeroed; an
        // offset at or past the end zeroes all n.
        const size_t have = offset < size_ ? static_cast<size_t>(std::min<uint64_t>(n, size_ - offset)) : 0;
        if (have)
            std::memcpy(out, bytes_->data() + offset, have);
        std::memset(out + have, 0, n - have);
    }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

// Owns the descriptor and closes it on destruction. The size is fixed from fstat at open, so bytes
// the file gains later are not counted in it.
class HostReader : public VirtualFileSystem::Reader {
public:
    HostReader(int fd, uint64_t size) : fd_(fd) { size_ = size; }
    ~HostReader() override { ::close(fd_); }
    void read(uint64_t offset, uint8_t* out, size_t n) const override {
        size_t done = 0;
        while (done < n) {
            // EINTR is retried; end of file or any other error stops the loop, and the rest of the
            // output is zero-filled.
            const ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            done += static_cast<size_t>(r);
        }
        std::memset(out + done, 0, n - done);
    }

private:
    int fd_;
};

} // namespace

const std::vector<std::string>& VirtualFileSystem::DeviceFolders() {
    static const std::vector<std::string> folders = {
        "maps", "dump", "datalog", "presets", "images", "dyno", "screenshots", "logs"};
    return folders;
}

// Treats both '/' and '\' as separators, drops empty components, and rejects NUL, "." and "..".
// For example, "\maps//a.bin/" gives "maps/a.bin", "" or "/" gives "" (the root), and "maps/../x"
// gives nullopt.
std::optional<std::string> VirtualFileSystem::Normalise(const std::string& devicePath) {
    std::string out;
    std::string name;
    // Moves the collected name into out; it returns false only for a dot component.
    auto flush = [&]() -> bool {
        if (name.empty())
            return true;  // doubled or leading separators
        if (name == "." || name == "..")
            return false;
        if (!out.empty())
            out += '/';
        out += name;
        name.clear();
        return true;
    };
    for (char c : devicePath) {
        if (c == '\0')
            return std::nullopt;
        if (c == '/' || c == '\\') {
            if (!flush())
                return std::nullopt;
        } else {
            name += c;
        }
    }
    if (!flush())
        return std::nullopt;
    return out;
}

VirtualFileSystem::VirtualFileSystem() {
    for (const auto& folder : DeviceFolders())
        nodes_[folder].directory = true;
}

// Creates the folder if it is missing. It uses symlink_status, so a symlink to a folder is
// refused.
bool VirtualFileSystem::attachHostFolder(const fs::path& hostFolder, std::string* error) {
    std::error_code ec;
    fs::create_directories(hostFolder, ec);
    const auto status = fs::symlink_status(hostFolder, ec);
    if (ec || !fs::is_directory(status)) {
        if (error)
            *error = "not a folder: " + hostFolder.string();
        return false;
    }
    // Imported entries merge into the map that already holds the built-in device folders. The loop
    // below then creates a host directory for every folder node, built-in ones included.
    importHostFolder(hostFolder, "", 0);
    host_ = hostFolder;
    for (const auto& [path, node] : nodes_) {
        if (node.directory)
            fs::create_directories(hostPath(path), ec);
    }
    return true;
}

// The root is depth 0; subtrees nested past kMaxImportDepth levels are skipped without notice.
void VirtualFileSystem::importHostFolder(const fs::path& dir, const std::string& prefix, int depth) {
    if (depth > kMaxImportDepth)
        return;
    std::error_code ec;
    // Any iteration error ends the walk quietly, keeping what was already imported.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec)
            continue;
        const std::string name = it->path().filename().string();
        const auto normal = Normalise(prefix.empty() ? name : prefix + "/" + name);
        // A host name containing '\' would be split by Normalise into a different path, so such
        // entries are skipped.
        if (!normal || name.find('\\') != std::string::npos)
            continue;
        // ".kxsim-part" is 11 characters; leftovers from interrupted writes are never imported.
        if (name.size() > 11 && name.compare(name.size() - 11, 11, ".kxsim-part") == 0)
            continue;  // a write that never finished
        // Symlink status is used, so links are neither directories nor regular files and are
        // skipped.
        if (fs::is_directory(status)) {
            nodes_[*normal].directory = true;
            importHostFolder(it->path(), *normal, depth + 1);
        } else if (fs::is_regular_file(status)) {
            // If stat fails, the file is still listed, with size and date left at 0.
            Node node;  // its bytes stay on the host
            struct stat st {};
            if (::stat(it->path().c_str(), &st) == 0) {
                node.date = static_cast<uint32_t>(st.st_mtime);
                node.size = static_cast<uint64_t>(st.st_size);
            }
            nodes_[*normal] = std::move(node);
        }
    }
}

// Dereferences host_, so callers must first check that a host folder is attached.
fs::path VirtualFileSystem::hostPath(const std::string& normal) const {
    return normal.empty() ? *host_ : *host_ / fs::path(normal);
}

bool VirtualFileSystem::parentExists(const std::string& normal) const {
    const std::string parent = ParentOf(normal);
    return parent.empty() || isDirectory(parent);
}

// The root always exists; an unnormalisable path never does.
bool VirtualFileSystem::exists(const std::string& devicePath) const {
    const auto normal = Normalise(devicePath);
    return normal && (normal->empty() || nodes_.count(*normal) != 0);
}

bool VirtualFileSystem::isDirectory(const std::string& devicePath) const {
    const auto normal = Normalise(devicePath);
    if (!normal)
        return false;
    if (normal->empty())
        return true;
    const auto it = nodes_.find(*normal);
    return it != nodes_.end() && it->second.directory;
}

// Refuses the root, a path whose parent folder is absent, and a path that is a folder.
bool VirtualFileSystem::writeFile(const std::string& devicePath, std::vector<uint8_t> bytes,
                                  uint32_t date) {
    const auto normal = Normalise(devicePath);
    if (!normal || normal->empty() || !parentExists(*normal))
        return false;
    auto it = nodes_.find(*normal);
    if (it != nodes_.end() && it->second.directory)
        return false;
    // A name longer than the host's file system takes (a device may hold one) stays in memory.
    const bool onHost = host_ && normal->size() - (normal->rfind('/') + 1) <= kMaxHostNameBytes;
    // The node is updated only after the host write and rename succeed, so a failure leaves the
    // previous node as it was.
    if (onHost) {
        // Written beside and renamed over, so a reader of the old file keeps reading it.
        const fs::path target = hostPath(*normal);
        const fs::path part = target.string() + ".kxsim-part";
        {
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            if (!out)
                return false;
        }
        std::error_code ec;
        fs::rename(part, target, ec);
        if (ec) {
            fs::remove(part, ec);
            return false;
        }
    }
    Node& node = nodes_[*normal];
    node.directory = false;
    node.size = bytes.size();
    // Host-backed nodes keep no bytes; reads go back to disk through openFile.
    node.bytes = onHost ? nullptr : std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    node.date = date;
    return true;
}

// Memory files are copied out whole. Host files are read through a HostReader, whose size comes
// from the open file rather than the node.
std::optional<std::vector<uint8_t>> VirtualFileSystem::readFile(const std::string& devicePath) const {
    const auto normal = Normalise(devicePath);
    if (!normal)
        return std::nullopt;
    const auto it = nodes_.find(*normal);
    if (it == nodes_.end() || it->second.directory)
        return std::nullopt;
    if (it->second.bytes)
        return *it->second.bytes;
    const auto reader = openFile(*normal);
    if (!reader)
        return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(reader->size()));
    reader->read(0, bytes.data(), bytes.size());
    return bytes;
}

std::shared_ptr<const VirtualFileSystem::Reader> VirtualFileSystem::openFile(const std::string& devicePath) const {
    const auto normal = Normalise(devicePath);
    if (!normal)
        return nullptr;
    const auto it = nodes_.find(*normal);
    if (it == nodes_.end() || it->second.directory)
        return nullptr;
    if (it->second.bytes)
        return std::make_shared<MemoryReader>(it->second.bytes);
    if (!host_)
        return nullptr;
    // O_NOFOLLOW refuses a symlink at the last component, and the fstat check below refuses
    // anything but a regular file.
    const int fd = ::open(hostPath(*normal).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<HostReader>(fd, static_cast<uint64_t>(st.st_size));
}

// Reports the size recorded in the node, not the current size on disk.
std::optional<uint64_t> VirtualFileSystem::fileSize(const std::string& devicePath) const {
    const auto normal = Normalise(devicePath);
    if (!normal)
        return std::nullopt;
    const auto it = nodes_.find(*normal);
    if (it == nodes_.end() || it->second.directory)
        return std::nullopt;
    return it->second.size;
}

// A writer that was never committed deletes its part file, so an abandoned stream leaves nothing
// behind.
VirtualFileSystem::Writer::~Writer() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_) {
        std::error_code ec;
        fs::remove(part_, ec);
    }
}

namespace {
// Bytes gathered in memory before a write system call is made.
constexpr size_t kWriteGather = 256 * 1024;
}

// Once a flush has failed, every later call fails. Example: with 200 KiB pending, a 100 KiB write
// flushes the 200 KiB first and keeps the 100 KiB. A single write larger than the gather size is
// buffered and then flushed at once.
bool VirtualFileSystem::Writer::write(const uint8_t* data, size_t size) {
    if (!ok_)
        return false;
    if (pending_.size() + size > kWriteGather && !flush())
        return false;
    pending_.insert(pending_.end(), data, data + size);
    size_ += size;
    return pending_.size() < kWriteGather || flush();
}

// Loops over partial writes and retries EINTR. The buffer is cleared even on failure, and ok_
// stays false afterwards.
bool VirtualFileSystem::Writer::flush() {
    const uint8_t* data = pending_.data();
    size_t size = pending_.size();
    while (ok_ && size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok_ = false;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    pending_.clear();
    return ok_;
}

// Streamed files exist only on the host, so this needs an attached folder. The part file is
// truncated if one is already there.
std::shared_ptr<VirtualFileSystem::Writer> VirtualFileSystem::createFile(const std::string& devicePath) const {
    const auto normal = Normalise(devicePath);
    if (!host_ || !normal || normal->empty() || !parentExists(*normal) || isDirectory(*normal))
        return nullptr;
    const fs::path part = hostPath(*normal).string() + ".kxsim-part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return nullptr;
    return std::make_shared<Writer>(fd, part);
}

// Checks the target again because the tree may have changed since createFile. The descriptor is
// closed and set to -1 before the rename, so the Writer's destructor does not close it twice. If
// the rename fails, committed_ stays false and the destructor removes the part file.
bool VirtualFileSystem::commitFile(const std::string& devicePath, Writer& writer, uint32_t date) {
    const auto normal = Normalise(devicePath);
    if (!host_ || !normal || normal->empty() || !parentExists(*normal) || isDirectory(*normal) ||
        !writer.flush())
        return false;
    ::close(writer.fd_);
    writer.fd_ = -1;
    std::error_code ec;
    fs::rename(writer.part_, hostPath(*normal), ec);
    if (ec)
        return false;
    writer.committed_ = true;
    Node& node = nodes_[*normal];
    node.directory = false;
    node.bytes = nullptr;
    node.size = writer.size_;
    node.date = date;
    return true;
}

// Succeeds on an existing folder, fails on an existing file, and otherwise creates missing parents
// first. For "a/b/c" with nothing present, it makes "a", then "a/b", then "a/b/c".
bool VirtualFileSystem::makeFolder(const std::string& devicePath) {
    const auto normal = Normalise(devicePath);
    if (!normal)
        return false;
    if (normal->empty())
        return true;
    const auto it = nodes_.find(*normal);
    if (it != nodes_.end())
        return it->second.directory;
    const std::string parent = ParentOf(*normal);
    if (!parent.empty() && !makeFolder(parent))
        return false;
    if (host_) {
        std::error_code ec;
        fs::create_directories(hostPath(*normal), ec);
        if (ec)
            return false;
    }
    nodes_[*normal].directory = true;
    return true;
}

// Refuses the root and unknown paths. For a folder, it looks only at the next key in path order
// and refuses if that key begins with the folder name plus '/'.
bool VirtualFileSystem::remove(const std::string& devicePath) {
    const auto normal = Normalise(devicePath);
    if (!normal || normal->empty())
        return false;
    const auto it = nodes_.find(*normal);
    if (it == nodes_.end())
        return false;
    if (it->second.directory) {
        const auto next = std::next(it);
        if (next != nodes_.end() && next->first.compare(0, normal->size() + 1, *normal + "/") == 0)
            return false;  // not empty
    }
    if (host_) {
        std::error_code ec;
        fs::remove(hostPath(*normal), ec);
        if (ec)
            return false;
    }
    nodes_.erase(it);
    return true;
}

// Keys that begin with the prefix sit together in the ordered map, so the walk starts at
// lower_bound and stops at the first key that does not match. The root's empty prefix walks every
// key.
std::optional<std::vector<VirtualFileSystem::Entry>> VirtualFileSystem::list(
    const std::string& folder) const {
    const auto normal = Normalise(folder);
    if (!normal || !isDirectory(*normal))
        return std::nullopt;
    const std::string prefix = normal->empty() ? std::string() : *normal + "/";
    std::vector<Entry> entries;
    for (auto it = nodes_.lower_bound(prefix); it != nodes_.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        // With the prefix "maps/", "maps/a" is listed, while "maps/a/b" is skipped as deeper.
        if (it->first.size() == prefix.size() ||
            it->first.find('/', prefix.size()) != std::string::npos)
            continue;  // the folder itself, or deeper
        Entry e;
        e.name = LastComponent(it->first);
        e.path = it->first;
        e.directory = it->second.directory;
        e.size = it->second.size;
        e.date = it->second.date;
        entries.push_back(std::move(e));
    }
    return entries;
}

// Counts file nodes only, whether they are held in memory or on the host.
size_t VirtualFileSystem::fileCount() const {
    size_t n = 0;
    for (const auto& [path, node] : nodes_)
        n += node.directory ? 0 : 1;
    return n;
}

} // namespace sim
