#pragma once
// A user's home with a map folder in it, and map packs holding packs whose names lead
// out of it: the folder named after "...ptp" is the map folder's parent, after ".ptp"
// and "..ptp" the map folder itself, and the links "linked", "up" and "self" in the map
// folder lead to a folder elsewhere in the home, to the parent and to the map folder.
// Each such inner pack holds files that would replace the user's own (".bashrc", a map
// of the name the user's map has) or start something at log-in. The state of the whole
// home is taken before an unpack and compared after it.
#include "sim/MapPackWriter.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kxtest {

class HostilePackHome {
public:
    using State = std::map<std::string, std::string>;

    explicit HostilePackHome(const std::filesystem::path& root) : home(root), maps(root / "KXMaps") {
        namespace fs = std::filesystem;
        Write(".bashrc", "the user's shell settings");
        Write(".config/autostart/keep.desktop", "the user's");
        Write("KXMaps/Stage1.ptm", "the user's map");
        Write("KXMaps/Mine/a.ptm", "the user's map");
        Write("elsewhere/Stage1.ptm", "the user's map elsewhere");
        fs::create_directory_symlink(home / "elsewhere", maps / "linked");
        fs::create_directory_symlink("..", maps / "up");
        fs::create_directory_symlink(".", maps / "self");
    }

    // The inner pack names, and whether the name gives no folder name at all (the
    // others name a link in the map folder).
    static const std::vector<std::string>& InnerPacks() {
        static const std::vector<std::string> names{"...ptp", ".ptp", "..ptp", "linked.ptp", "up.ptp", "self.ptp"};
        return names;
    }
    static bool NamesNoFolder(const std::string& inner) {
        return inner == "...ptp" || inner == ".ptp" || inner == "..ptp";
    }

    // A pack holding the inner packs (depth 1), or holding "mid.ptp" that holds them
    // (depth 2).
    static std::string Pack(const std::vector<std::string>& inners, int depth) {
        const std::string payload = sim::MapPackWriter()
                                        .File(".bashrc", "hostile")
                                        .File(".config/autostart/x.desktop", "hostile")
                                        .File("Stage1.ptm", "hostile")
                                        .File("Mine/a.ptm", "hostile")
                                        .Finish();
        sim::MapPackWriter pack;
        for (const auto& inner : inners)
            pack.File(inner, payload);
        return depth == 1 ? pack.Finish() : sim::MapPackWriter().File("mid.ptp", pack.Finish()).Finish();
    }

    // Packs with one hostile entry each that aims at `target` (".bashrc" in the home
    // when unpacked into a storage folder of the map folder), and a good file ok.ptm:
    // ".." elements that a NUL cuts to "..", one to four deep, in a pax path, a POSIX
    // name, a POSIX name prefix and a GNU long name; names with control bytes; a link
    // name holding a NUL; a link and then a file through it. `shown` is how the report
    // names the refused entry.
    struct NamePack {
        std::string file;   // the pack's file name
        std::string bytes;
        std::string shown;  // the refused entry as the user is shown it
    };
    static std::vector<NamePack> NamePacks(const std::string& target = ".bashrc") {
        std::vector<NamePack> out;
        auto add = [&](const std::string& file, sim::MapPackWriter& w, const std::string& shown) {
            w.File("ok.ptm", "ok");
            out.push_back({file + ".ptp", w.Finish(), shown});
        };
        for (int depth = 1; depth <= 4; ++depth) {
            std::string up, upShown, prefix;
            for (int i = 0; i < depth; ++i) {
                up += std::string("..\0/", 4);
                upShown += "..?/";
                prefix += (i ? "/" : "") + std::string("..\0", 3);
            }
            const std::string d = std::to_string(depth);
            sim::MapPackWriter pax, ustar, pre, gnu;
            add("pax-" + d, pax.PaxPath(up + target).File("harmless", "hostile"), upShown + target);
            add("ustar-" + d, ustar.Ustar("", up + target, "hostile"), upShown + target);
            // The prefix's last NUL ends its field: its last element reads "..".
            add("prefix-" + d, pre.Ustar(prefix, target, "hostile"), upShown.substr(0, upShown.size() - 2) + "/" + target);
            add("gnu-" + d, gnu.LongName(up + target).Entry("short", '0', "hostile"), upShown + target);
        }
        sim::MapPackWriter line, tab, escape, paxControl, linkNul, through;
        add("line-break", line.File("a\nb.ptm", "hostile"), "a?b.ptm");
        add("tab", tab.File("tab\t.ptm", "hostile"), "tab?.ptm");
        add("escape", escape.File("\x1b[31mred.ptm", "hostile"), "?[31mred.ptm");
        add("pax-control", paxControl.PaxPath("pax\x01.ptm").File("harmless", "hostile"), "pax?.ptm");
        add("link-nul", linkNul.Pax("linkpath", std::string("..\0/x", 5)).File("linked.ptm", "hostile"),
            "linked.ptm");
        add("through-link", through.Entry("up", '2', "", "../..").File("up/" + target, "hostile"), "up");
        return out;
    }

    // Entries that must never be written where their names say, each added before the
    // pack's good file "ok.ptm" (which the hard link names), holding `data` where they
    // hold any: names that lead out, links, devices, names no file system takes, and an
    // extended header over the reader's bound.
    struct HostileEntry {
        const char* name;
        std::function<void(sim::MapPackWriter&, const std::string& data)> add;
    };
    static const std::vector<HostileEntry>& HostileEntries() {
        static const std::vector<HostileEntry> cases{
            {"dot-dot", [](auto& w, const auto& data) { w.File("../escape.ptm", data); }},
            {"dot-dot inside", [](auto& w, const auto& data) { w.File("a/../../escape.ptm", data); }},
            {"absolute", [](auto& w, const auto& data) { w.File("/tmp/escape.ptm", data); }},
            {"backslash", [](auto& w, const auto& data) { w.File("..\\escape.ptm", data); }},
            {"long name escapes", [](auto& w, const auto& data) { w.File("../" + std::string(120, 'e') + ".ptm", data); }},
            {"absolute long name", [](auto& w, const auto& data) { w.File("/" + std::string(120, 'e') + ".ptm", data); }},
            {"pax path escapes", [](auto& w, const auto& data) { w.PaxPath("../pax.ptm").File("harmless", data); }},
            {"symbolic link", [](auto& w, const auto&) { w.Entry("link", '2', "", "/etc/passwd"); }},
            {"hard link", [](auto& w, const auto&) { w.Entry("hard", '1', "", "ok.ptm"); }},
            {"character device", [](auto& w, const auto&) { w.Entry("tty", '3', ""); }},
            {"block device", [](auto& w, const auto&) { w.Entry("sda", '4', ""); }},
            {"fifo", [](auto& w, const auto&) { w.Entry("pipe", '6', ""); }},
            {"part-file name", [](auto& w, const auto& data) { w.File(".kxpart-4-1-0123abcd-2", data); }},
            {"name over a path", [](auto& w, const auto& data) { w.File(std::string(5000, 'L'), data); }},
            {"element over a file name", [](auto& w, const auto& data) { w.File("d/" + std::string(300, 'e'), data); }},
            {"long link target", [](auto& w, const auto&) { w.LongName(std::string(200, 't'), -1, 'K').Entry("l", '2', ""); }},
            // The reader's bound on an extended header.
            {"extended header over its bound",
             [](auto& w, const auto& data) { w.Pax("comment", std::string((1u << 20) + 1, 'c')).File("big.ptm", data); }},
        };
        return cases;
    }

    // Every path below the home with what it is: a folder, a link and its target, or a
    // file's inode, mode and bytes (a file replaced by one of the same bytes shows too).
    State Snapshot() const { return Snapshot(home); }
    static State Snapshot(const std::filesystem::path& home) {
        namespace fs = std::filesystem;
        State out;
        for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
            const std::string path = fs::relative(it->path(), home).string();
            struct stat st {};
            ::lstat(it->path().c_str(), &st);
            if (it->is_symlink())
                out[path] = "link " + fs::read_symlink(it->path()).string();
            else if (it->is_directory())
                out[path] = "folder";
            else
                out[path] = "file " + std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
                            TempDir::read(it->path());
        }
        return out;
    }

    // What changed, appeared or went between two states, apart from below the given
    // folders (paths relative to the home, ending in "/").
    static std::vector<std::string> Changes(const State& before, const State& after,
                                            const std::vector<std::string>& allowed) {
        auto isAllowed = [&](const std::string& path) {
            for (const auto& folder : allowed)
                if (path.rfind(folder, 0) == 0 || path + "/" == folder)
                    return true;
            return false;
        };
        std::vector<std::string> out;
        for (const auto& [path, what] : after) {
            const auto was = before.find(path);
            if ((was == before.end() || was->second != what) && !isAllowed(path))
                out.push_back(was == before.end() ? "new " + path : "changed " + path);
        }
        for (const auto& [path, what] : before)
            if (!after.count(path))
                out.push_back("gone " + path);
        return out;
    }

    std::filesystem::path home;
    std::filesystem::path maps;

private:
    void Write(const std::string& name, const std::string& bytes) const {
        const auto path = home / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

} // namespace kxtest
