#include "sim/VirtualFileSystem.h"

#include <fstream>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace sim {

namespace {

std::string LastComponent(const std::string& normal) {
    const auto slash = normal.rfind('/');
    return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

std::string ParentOf(const std::string& normal) {
    const auto slash = normal.rfind('/');
    return slash == std::string::npos ? std::string() : normal.substr(0, slash);
}

// Host folders hold at most this much nesting; deeper trees are not taken over.
constexpr int kMaxImportDepth = 16;

} // namespace

const std::vector<std::string>& VirtualFileSystem::DeviceFolders() {
    static const std::vector<std::string> folders = {
        "maps", "dump", "datalog", "presets", "images", "dyno", "screenshots", "logs"};
    return folders;
}

std::optional<std::string> VirtualFileSystem::Normalise(const std::string& devicePath) {
    std::string out;
    std::string name;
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

bool VirtualFileSystem::attachHostFolder(const fs::path& hostFolder, std::string* error) {
    std::error_code ec;
    fs::create_directories(hostFolder, ec);
    const auto status = fs::symlink_status(hostFolder, ec);
    if (ec || !fs::is_directory(status)) {
        if (error)
            *error = "not a folder: " + hostFolder.string();
        return false;
    }
    importHostFolder(hostFolder, "", 0);
    host_ = hostFolder;
    for (const auto& [path, node] : nodes_) {
        if (node.directory)
            fs::create_directories(hostPath(path), ec);
    }
    return true;
}

void VirtualFileSystem::importHostFolder(const fs::path& dir, const std::string& prefix, int depth) {
    if (depth > kMaxImportDepth)
        return;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec)
            continue;
        const std::string name = it->path().filename().string();
        const auto normal = Normalise(prefix.empty() ? name : prefix + "/" + name);
        if (!normal || name.find('\\') != std::string::npos)
            continue;
        if (fs::is_directory(status)) {
            nodes_[*normal].directory = true;
            importHostFolder(it->path(), *normal, depth + 1);
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(it->path(), std::ios::binary);
            Node node;
            node.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            struct stat st {};
            if (::stat(it->path().c_str(), &st) == 0)
                node.date = static_cast<uint32_t>(st.st_mtime);
            nodes_[*normal] = std::move(node);
        }
    }
}

fs::path VirtualFileSystem::hostPath(const std::string& normal) const {
    return normal.empty() ? *host_ : *host_ / fs::path(normal);
}

bool VirtualFileSystem::parentExists(const std::string& normal) const {
    const std::string parent = ParentOf(normal);
    return parent.empty() || isDirectory(parent);
}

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

bool VirtualFileSystem::writeFile(const std::string& devicePath, std::vector<uint8_t> bytes,
                                  uint32_t date) {
    const auto normal = Normalise(devicePath);
    if (!normal || normal->empty() || !parentExists(*normal))
        return false;
    auto it = nodes_.find(*normal);
    if (it != nodes_.end() && it->second.directory)
        return false;
    if (host_) {
        std::ofstream out(hostPath(*normal), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    Node& node = nodes_[*normal];
    node.directory = false;
    node.bytes = std::move(bytes);
    node.date = date;
    return true;
}

std::optional<std::vector<uint8_t>> VirtualFileSystem::readFile(const std::string& devicePath) const {
    const auto normal = Normalise(devicePath);
    if (!normal)
        return std::nullopt;
    const auto it = nodes_.find(*normal);
    if (it == nodes_.end() || it->second.directory)
        return std::nullopt;
    return it->second.bytes;
}

std::optional<uint64_t> VirtualFileSystem::fileSize(const std::string& devicePath) const {
    const auto normal = Normalise(devicePath);
    if (!normal)
        return std::nullopt;
    const auto it = nodes_.find(*normal);
    if (it == nodes_.end() || it->second.directory)
        return std::nullopt;
    return it->second.bytes.size();
}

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
        if (it->first.size() == prefix.size() ||
            it->first.find('/', prefix.size()) != std::string::npos)
            continue;  // the folder itself, or deeper
        Entry e;
        e.name = LastComponent(it->first);
        e.path = it->first;
        e.directory = it->second.directory;
        e.size = it->second.bytes.size();
        e.date = it->second.date;
        entries.push_back(std::move(e));
    }
    return entries;
}

size_t VirtualFileSystem::fileCount() const {
    size_t n = 0;
    for (const auto& [path, node] : nodes_)
        n += node.directory ? 0 : 1;
    return n;
}

} // namespace sim
