#include "maps/MapPack.h"

#include "Util/PartFile.h"
#include "Util/SharedConstants.h"
#include "maps/ExtractFolder.h"
#include "maps/PackEntryName.h"
#include "maps/TarReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace Maps {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

void Note(std::vector<std::string>* problems, const std::string& text) {
    if (problems)
        problems->push_back(text);
}

// A long-name record's data: the name is its bytes up to the NULs that end it. A NUL
// with more text after it stays in the name ("..\0/..\0/x" is no name for ".."), so
// the name is refused; the bytes themselves are kept for a record that turns out to
// be a file of its own.
bool ReadLongName(TarReader& tar, std::uint64_t size, std::string& name, std::vector<std::uint8_t>& data) {
    data.resize(static_cast<std::size_t>(size));
    if (tar.Read(data.data(), data.size()) != data.size())
        return false;
    name = TarText(data.data(), data.size());
    return true;
}

bool IsRefusedType(char type) {
    // Hard and symbolic links, character and block devices, pipes.
    return type == '1' || type == '2' || type == '3' || type == '4' || type == '6';
}

// The path's last element; file names of packs the user chose may be of any length.
std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::vector<std::string>& elements) {
    std::string out = folder;
    for (const std::string& e : elements)
        out += "/" + e;
    return out;
}

} // namespace

std::string PackFileName(const std::string& path) {
    return FileNameOf(path);
}

bool IsMapPackPath(const std::string& path) {
    const std::string name = FileNameOf(path);
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot, std::string::npos, MAP_PACK_FILE_EXTENSION) == 0;
}

namespace {

// Removes a folder and the folders below it when none of them holds anything else.
void RemoveEmptyTree(const std::string& root) {
    std::error_code ec;
    std::vector<std::filesystem::path> folders;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            folders.push_back(it->path());
    // Deepest first; remove() leaves a folder that is not empty.
    std::sort(folders.begin(), folders.end(),
              [](const auto& a, const auto& b) { return a.native().size() > b.native().size(); });
    for (const auto& folder : folders)
        std::filesystem::remove(folder, ec);
    std::filesystem::remove(root, ec);
}

bool UntarInto(std::vector<std::string>& packs, std::size_t index, ExtractFolder& folder,
               std::vector<std::string>* problems, MapPackUnpackObserver* observer = nullptr) {
    const std::string packPath = packs.at(index);
    const std::string packFile = FileNameOf(packPath);
    const std::string& destination = folder.Path();
    TarReader tar(packPath);
    if (!tar.IsOpen()) {
        Note(problems, packFile + ": cannot be opened");
        return false;
    }
    if (!folder.IsOpen()) {
        Note(problems, packFile + ": cannot write into " + destination);
        return false;
    }

    const std::size_t problemsBefore = problems ? problems->size() : 0;
    std::vector<std::uint8_t> buffer(kChunk);
    bool wrote = false;
    bool refuseNext = false;
    const std::uint64_t packSize = tar.FileSize();
    auto cancelled = [&] { return observer && observer->Cancelled(); };
    TarEntry entry;
    while (!cancelled() && tar.Next(entry)) {
        if (observer)
            observer->PackProgress(tar.Position(), packSize);
        std::string name = entry.name;
        std::vector<std::uint8_t> recordData;
        bool recordIsFile = false;
        if (IsLongLinkRecord(entry.name)) {
            // A link's long target: links are refused, and so is the entry it belongs to.
            if (entry.type == 'K' || entry.size == 0)
                continue;
            if (entry.size > kMaxEntryNameBytes + 1) {
                Note(problems, packFile + ": an entry's name is too long");
                refuseNext = true;
                continue;
            }
            if (!ReadLongName(tar, entry.size, name, recordData))
                break;
            if (entry.size == name.size() + 1) {
                if (!tar.Next(entry))
                    break;
            } else {
                recordIsFile = true;  // the record itself, under the name read from it
            }
        }
        const std::string shown = packFile + ": " + ShownEntryName(ListedEntryName(name));
        if (refuseNext) {
            refuseNext = false;
            continue;
        }
        if (!recordIsFile && IsRefusedType(entry.type)) {
            Note(problems, shown + ": links and devices are not unpacked");
            continue;
        }
        if (!recordIsFile && HasControlByte(entry.linkName)) {
            Note(problems, shown + ": control character in link name");
            continue;
        }
        const EntryPath path = SafeEntryPath(name);
        if (!path.refusal.empty()) {
            Note(problems, shown + ": " + path.refusal);
            continue;
        }
        const bool isDirectory = (!recordIsFile && entry.type == '5') || (!name.empty() && name.back() == '/');
        if (isDirectory) {
            if (folder.Folder(path.elements, path.elements.size()) < 0) {
                Note(problems, shown + ": folder cannot be made");
                break;
            }
            continue;
        }
        if (path.elements.empty()) {
            Note(problems, shown + ": no file name");
            continue;
        }
        // A later unpack would take such a file for one a killed unpack left.
        if (util::IsPartFileName(path.elements.back())) {
            Note(problems, shown + ": the name is kept for unfinished files");
            continue;
        }
        const int dir = folder.Folder(path.elements, path.elements.size() - 1);
        if (dir < 0) {
            Note(problems, shown + ": folder cannot be made");
            break;
        }
        util::PartFile part(dir, folder.sync());
        if (!part.IsOpen()) {
            Note(problems, shown + ": cannot be written");
            continue;
        }
        bool written = true;
        if (recordIsFile) {
            written = part.Write(recordData.data(), recordData.size());
        } else {
            while (written && tar.Remaining() > 0 && !cancelled()) {
                const std::size_t got = tar.Read(buffer.data(), buffer.size());
                if (got == 0)
                    break;
                written = part.Write(buffer.data(), got);
            }
        }
        if (cancelled())
            break;  // the part file is removed with `part`
        if (tar.Truncated()) {
            Note(problems, shown + ": the pack ends inside this file");
            break;  // the part file is removed with `part`
        }
        if (!written || !folder.Place(part, path.elements.back())) {
            Note(problems, shown + ": cannot be written");
            continue;
        }
        packs.push_back(Join(destination, path.elements));
        wrote = true;
    }
    if (tar.Damaged())
        Note(problems, packFile + ": damaged archive header");
    else if (tar.Truncated())
        Note(problems, packFile + ": the pack is cut short");
    else if (!wrote && !cancelled() && (!problems || problems->size() == problemsBefore))
        Note(problems, packFile + ": holds no file");
    return wrote;
}

} // namespace

bool UntarMapPack(std::vector<std::string>& packs, std::size_t index, const std::string& destination,
                  std::vector<std::string>* problems, MapPackUnpackObserver* observer) {
    ExtractFolder folder(destination, ExtractFolder::Sync::None);
    return UntarInto(packs, index, folder, problems, observer);
}

void ListMapPackContents(const std::string& packPath, std::vector<std::string>& names) {
    TarReader tar(packPath);
    if (!tar.IsOpen())
        return;
    TarEntry entry;
    while (tar.Next(entry)) {
        if (IsLongLinkRecord(entry.name)) {
            if (entry.type == 'K' || entry.size == 0 || entry.size > kMaxEntryNameBytes + 1)
                continue;
            std::string name;
            std::vector<std::uint8_t> data;
            if (!ReadLongName(tar, entry.size, name, data))
                return;
            if (entry.size == name.size() + 1) {
                if (!tar.Next(entry))
                    return;
                names.push_back(name);
            }
            continue;
        }
        std::string name = ListedEntryName(entry.name);
        if (entry.type == '5' && !name.empty() && name.back() != '/')
            name += '/';
        names.push_back(name);
    }
}

std::string MapPackStorageName(const std::string& packPath) {
    std::string file = FileNameOf(packPath);
    const std::size_t dot = file.rfind('.');
    if (dot != std::string::npos)
        file.erase(dot);
    return file;
}

std::string UnpackMapPacks(std::vector<std::string>& packs, const std::string& mapFolder,
                           MapPackUnpackObserver& observer, std::vector<std::string>* problems) {
    std::string failures;
    std::vector<int> depth(packs.size(), 0);
    for (std::size_t i = 0; i < packs.size(); ++i) {
        if (!IsMapPackPath(packs[i]))
            continue;
        const std::string packFile = FileNameOf(packs[i]);
        observer.PackStarting(packFile);
        // A pack found inside a pack has the name that pack gave it: "...ptp" would name
        // the map folder's parent, ".ptp" and "..ptp" the map folder itself.
        const std::string name = MapPackStorageName(packs[i]);
        if (!IsPlainElement(name)) {
            Note(problems, packFile + ": no folder can be named after this pack");
            failures += packFile + "\n";
        } else if (depth[i] >= kMaxPackNesting) {
            Note(problems, packFile + ": packs nested too deeply");
            failures += packFile + "\n";
        } else if (ExtractFolder storage(mapFolder, name, ExtractFolder::Sync::Durable); !storage.IsOpen()) {
            observer.StorageFolderFailed(storage.Path());
        } else {
            const bool wrote = UntarInto(packs, i, storage, problems, &observer);
            if (!wrote && storage.Created())
                RemoveEmptyTree(storage.Path());
            if (!wrote && !observer.Cancelled())
                failures += packFile + "\n";
            const int inner = depth[i] + 1;
            depth.resize(packs.size(), inner);
        }
        observer.PackFinished();
        if (observer.Cancelled())
            break;
    }
    return failures;
}

} // namespace Maps
