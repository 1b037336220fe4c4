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
#include <unordered_set>

namespace Maps {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

void Note(std::vector<std::string>* problems, const std::string& text) {
    if (problems)
        problems->push_back(text);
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

// The elements as a path below the destination ("a/b").
std::string Relative(const std::vector<std::string>& elements) {
    std::string out;
    for (const std::string& e : elements)
        out += (out.empty() ? "" : "/") + e;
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

// One pack read into one folder, entry by entry in archive order: each entry is
// refused (and named in the problems), made as a folder or written as a file. An entry
// that cannot be placed is passed over; only Cancel and an archive that ends or breaks
// end the pack early.
class PackUnpack {
public:
    PackUnpack(std::vector<std::string>& packs, std::size_t index, ExtractFolder& folder,
               std::vector<std::string>* problems, MapPackUnpackObserver* observer, WrittenFiles& written)
        : packs_(packs), packPath_(packs.at(index)), packFile_(FileNameOf(packPath_)), folder_(folder),
          problems_(problems), observer_(observer), written_(written), tar_(packPath_) {
        tar_.SetStop([this] { return Cancelled(); });
    }

    // True when the pack yields a file: one it wrote, or one an earlier pack wrote.
    bool Run() {
        if (!tar_.IsOpen()) {
            Note(problems_, packFile_ + ": cannot be opened");
            return false;
        }
        if (!folder_.IsOpen()) {
            Note(problems_, packFile_ + ": cannot write into " + folder_.Path());
            return false;
        }
        const std::size_t problemsBefore = problems_ ? problems_->size() : 0;
        const std::uint64_t packSize = tar_.FileSize();
        TarEntry entry;
        while (!Cancelled() && tar_.Next(entry)) {
            if (observer_)
                observer_->PackProgress(tar_.Position(), packSize);
            if (!Extract(entry))
                break;
        }
        if (tar_.Truncated())
            Note(problems_, packFile_ + ": the pack is cut short");
        else if (tar_.EndedBeforeItsEnd())
            Note(problems_, packFile_ + ": an empty record ends the pack early; what follows it is not read");
        else if (!wrote_ && !Cancelled() && (!problems_ || problems_->size() == problemsBefore))
            Note(problems_, packFile_ + ": holds no file");
        return wrote_ || heldBefore_;
    }

private:
    bool Cancelled() const { return observer_ && observer_->Cancelled(); }

    // "<pack>: <entry>: <why>"; an entry a record gave an empty name goes by its header's.
    void Refuse(const TarEntry& entry, const std::string& why) {
        const std::string name = ShownEntryName(ListedEntryName(entry.name.empty() ? entry.headerName : entry.name));
        Note(problems_, packFile_ + ": " + (name.empty() ? "" : name + ": ") + why);
    }

    // False ends the pack.
    bool Extract(const TarEntry& entry) {
        if (entry.damaged) {
            Refuse(entry, entry.refusal);
            return true;
        }
        const EntryPath path = SafeEntryPath(entry.name);
        std::string refusal = RefusalOf(entry, path);
        if (refusal.empty())
            refusal = BelowLeftOut(path);
        if (!refusal.empty()) {
            Refuse(entry, refusal);
            LeaveOut(entry, path);
            return true;
        }
        if (entry.IsDirectory()) {
            if (folder_.Folder(path.elements, path.elements.size()) < 0) {
                Refuse(entry, "folder cannot be made");
                return true;
            }
            leftOut_.erase(Relative(path.elements));
            return true;
        }
        return WriteFile(entry, path);
    }

    // A file, link or device left out keeps its name from everything below it: GNU tar
    // would have made it there, and a folder made in its place would take in what the
    // pack meant to go elsewhere.
    void LeaveOut(const TarEntry& entry, const EntryPath& path) {
        if (!entry.IsDirectory() && !entry.nameTooLong && path.refusal.empty() && !path.elements.empty())
            leftOut_.insert(Relative(path.elements));
    }

    // Why an entry below a name left out is left out too; empty when it is not.
    std::string BelowLeftOut(const EntryPath& path) const {
        if (leftOut_.empty())
            return {};
        std::string above;
        for (std::size_t i = 0; i + 1 < path.elements.size(); ++i) {
            above += (i ? "/" : "") + path.elements[i];
            if (leftOut_.count(above))
                return "lies below " + ShownEntryName(above) + ", which is left out";
        }
        return {};
    }

    // Why the entry may not be unpacked; empty when it may.
    static std::string RefusalOf(const TarEntry& entry, const EntryPath& path) {
        if (!entry.refusal.empty())
            return entry.refusal;
        if (entry.nameTooLong)
            return "name too long";
        if (IsRefusedType(entry.type))
            return "links and devices are not unpacked";
        if (entry.type == 'M')
            return "continues a file from another volume";
        if (HasControlByte(entry.linkName))
            return "control character in link name";
        if (!path.refusal.empty())
            return path.refusal;
        if (entry.IsDirectory())
            return {};
        if (path.elements.empty())
            return entry.name.empty() && !entry.headerName.empty() ? "a record before it gives it an empty name"
                                                                   : "no file name";
        if (path.namesFolder)
            return "names a folder, not a file";
        // A later unpack would take such a file for one a killed unpack left.
        if (util::IsPartFileName(path.elements.back()))
            return "the name is kept for unfinished files";
        return {};
    }

    // False ends the pack: Cancel, or the archive ended inside the file.
    bool WriteFile(const TarEntry& entry, const EntryPath& path) {
        std::string target = Join(folder_.Path(), path.elements);
        // The first entry of a name is the file: a later one never replaces it.
        if (written_.count(target)) {
            Refuse(entry, "an earlier entry of this name is kept");
            heldBefore_ = true;
            return true;
        }
        const int dir = folder_.Folder(path.elements, path.elements.size() - 1);
        if (dir < 0) {
            Refuse(entry, "folder cannot be made");
            LeaveOut(entry, path);
            return true;
        }
        util::PartFile part(dir, folder_.sync());
        if (!part.IsOpen()) {
            Refuse(entry, "cannot be written");
            LeaveOut(entry, path);
            return true;
        }
        const bool copied = CopyData(part);
        if (Cancelled())
            return false;  // the part file is removed with `part`
        if (tar_.Truncated()) {
            Refuse(entry, "the pack ends inside this file");
            return false;  // the part file is removed with `part`
        }
        if (!copied || !folder_.Place(part, path.elements.back())) {
            Refuse(entry, "cannot be written");
            LeaveOut(entry, path);
            return true;
        }
        leftOut_.erase(Relative(path.elements));
        written_.insert(target);
        packs_.push_back(std::move(target));
        wrote_ = true;
        return true;
    }

    // The entry's data into the part file, Cancel asked between chunks.
    bool CopyData(util::PartFile& part) {
        buffer_.resize(kChunk);
        while (tar_.Remaining() > 0 && !Cancelled()) {
            const std::size_t got = tar_.Read(buffer_.data(), buffer_.size());
            if (got == 0)
                break;
            if (!part.Write(buffer_.data(), got))
                return false;
        }
        return true;
    }

    std::vector<std::string>& packs_;
    const std::string packPath_;
    const std::string packFile_;
    ExtractFolder& folder_;
    std::vector<std::string>* problems_;
    MapPackUnpackObserver* observer_;
    WrittenFiles& written_;
    // Names of the files, links and devices of this pack left out (relative paths).
    std::unordered_set<std::string> leftOut_;
    TarReader tar_;
    std::vector<std::uint8_t> buffer_;
    bool wrote_ = false;
    // An entry's file was there from an earlier pack of the run: the pack is no failure.
    bool heldBefore_ = false;
};

} // namespace

bool UntarMapPack(std::vector<std::string>& packs, std::size_t index, const std::string& destination,
                  std::vector<std::string>* problems, MapPackUnpackObserver* observer, WrittenFiles* written) {
    ExtractFolder folder(destination, ExtractFolder::Sync::None);
    WrittenFiles own;
    return PackUnpack(packs, index, folder, problems, observer, written ? *written : own).Run();
}

void ListMapPackContents(const std::string& packPath, std::vector<std::string>& names) {
    TarReader tar(packPath);
    if (!tar.IsOpen())
        return;
    // A name is listed once, as an unpack writes it once: "a.ptm" and "./a.ptm" are one.
    std::unordered_set<std::string> listed;
    TarEntry entry;
    while (tar.Next(entry)) {
        std::string name = ListedEntryName(entry.name);
        if (entry.damaged || name.empty())
            continue;
        const bool folder = entry.IsDirectory();
        if (folder && name.back() != '/')
            name += '/';
        const EntryPath path = SafeEntryPath(entry.name);
        const std::string key = path.refusal.empty() ? Relative(path.elements) + (folder ? "/" : "") : name;
        if (listed.insert(key).second)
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
    WrittenFiles written;  // two packs of one storage name share its folder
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
            const bool wrote = PackUnpack(packs, i, storage, problems, &observer, written).Run();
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
