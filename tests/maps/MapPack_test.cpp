#include "maps/MapPack.h"
#include "maps/MapPackExtract.h"
#include "maps/ExtractFolder.h"
#include "maps/PackEntryName.h"
#include "maps/TarReader.h"

#include "sim/MapPackWriter.h"
#include "tests/maps/GnuTarForms.h"
#include "tests/maps/HostilePackHome.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Every file and folder below `root`, as paths relative to it.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        out.insert(fs::relative(it->path(), root).string() + (it->is_directory() && !it->is_symlink() ? "/" : ""));
    return out;
}

// One pax extended-header record: "<length> <key>=<value>\n", the length counting itself.
std::string PaxRecord(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length)
        ++length;
    return std::to_string(length) + body;
}

// A pack whose only file's header no longer matches its checksum (its name changed).
std::string WithStaleChecksum() {
    std::string bytes = sim::MapPackWriter().File("a.ptm", "a").Finish();
    bytes[0] = 'b';
    return bytes;
}

bool Mentions(const Names& problems, const std::string& text) {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const std::string& p) { return p.find(text) != std::string::npos; });
}

struct Unpacked {
    bool ok;
    Names list;
    Names problems;
};

// Unpacks `archive` (written as pack.ptp) into dest/out; the list starts with the pack.
Unpacked Unpack(const kxtest::TempDir& dir, const std::string& archive) {
    Unpacked u;
    u.list = {dir.write("pack.ptp", archive).string()};
    u.ok = Maps::UntarMapPack(u.list, 0, (dir / "out").string(), &u.problems);
    return u;
}

TEST(MapPack, UnpacksAndListsFoldersFilesAndLongNames) {
    const std::string longName = "maps/" + std::string(195, 'n') + "/" + std::string(199, 'o') + "/" +
                                 std::string(199, 'p');  // 600 bytes
    sim::MapPackWriter w;
    w.Directory("maps").File("maps/a.ptm", "AAAA").File("./b.ptm", std::string(70000, 'b'));
    w.File(longName, "long").File("empty.ptm", "");
    w.PaxPath("pax/" + std::string(150, 'p')).File("short-in-header", "pax");
    kxtest::TempDir dir;
    const Unpacked u = Unpack(dir, w.Finish());
    ASSERT_TRUE(u.ok);
    EXPECT_TRUE(u.problems.empty());
    const std::string out = (dir / "out").string();
    EXPECT_EQ(u.list, (Names{u.list[0], out + "/maps/a.ptm", out + "/b.ptm", out + "/" + longName,
                             out + "/empty.ptm", out + "/pax/" + std::string(150, 'p')}));
    EXPECT_EQ(kxtest::TempDir::read(dir / "out/maps/a.ptm"), "AAAA");
    EXPECT_EQ(kxtest::TempDir::read(dir / "out/b.ptm"), std::string(70000, 'b'));
    EXPECT_EQ(kxtest::TempDir::read(dir / "out" / longName), "long");
    EXPECT_EQ(Tree(dir / "out").size(), 9u);  // no part files left behind

    Names listed;
    Maps::ListMapPackContents(u.list[0], listed);
    EXPECT_EQ(listed, (Names{"maps/", "maps/a.ptm", "b.ptm", longName, "empty.ptm",
                             "pax/" + std::string(150, 'p')}));
}

// Packs made by GNU tar itself, in its own format and in the POSIX one, read the same.
TEST(MapPack, ReadsWhatGnuTarWrites) {
    kxtest::TempDir dir;
    const std::string deep = "d/" + std::string(120, 'x') + "/" + std::string(130, 'y') + ".ptm";
    dir.write("src/" + deep, "deep");
    dir.write("src/top.ptm", "top");
    for (const char* format : {"gnu", "posix"}) {
        SCOPED_TRACE(format);
        const std::string pack = (dir / (std::string(format) + ".ptp")).string();
        const std::string cmd = "tar --format=" + std::string(format) + " -C " + (dir / "src").string() +
                                " -cf " + pack + " top.ptm d";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        Names list{pack};
        const std::string out = (dir / format).string();
        ASSERT_TRUE(Maps::UntarMapPack(list, 0, out));
        EXPECT_EQ(kxtest::TempDir::read(dir / format / deep), "deep");
        EXPECT_EQ(kxtest::TempDir::read(dir / format / "top.ptm"), "top");
        Names listed;
        Maps::ListMapPackContents(pack, listed);
        EXPECT_NE(std::find(listed.begin(), listed.end(), deep), listed.end());
    }
}

// What lies below `root`, by relative path: "folder", "link <target>" or the file's
// bytes. Read from an open folder, one listing open at a time: a tree may be deeper
// than a path from elsewhere can name, and than the files a process may hold open.
void ReadTree(int root, const std::string& prefix, std::map<std::string, std::string>& out) {
    DIR* listing = ::fdopendir(::openat(root, prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_NE(listing, nullptr) << prefix;
    std::vector<std::pair<std::string, struct stat>> items;
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        struct stat st {};
        if (name != "." && name != ".." && ::fstatat(::dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            items.emplace_back(prefix + name, st);
    }
    ::closedir(listing);
    for (const auto& [path, st] : items) {
        if (S_ISDIR(st.st_mode)) {
            out[path] = "folder";
            ReadTree(root, path + "/", out);
        } else if (S_ISLNK(st.st_mode)) {
            std::string target(4096, '\0');  // not on the stack: the walk goes 2,000 deep
            const ssize_t n = ::readlinkat(root, path.c_str(), target.data(), target.size());
            out[path] = "link " + target.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else {
            const int fd = ::openat(root, path.c_str(), O_RDONLY);
            std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
            EXPECT_EQ(::read(fd, bytes.data(), bytes.size()), st.st_size);
            ::close(fd);
            out[path] = bytes;
        }
    }
}

std::map<std::string, std::string> ReadTree(const fs::path& root) {
    std::map<std::string, std::string> out;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ReadTree(fd, "", out);
    ::close(fd);
    return out;
}

std::string Repeat(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// Packs in GNU tar's and POSIX forms, and packs whose entries cannot all be placed: each
// unpacks to the tree GNU tar 1.34 makes of it, but for the entries the unpack leaves
// out, which it names one by one (with all below them), and the files GNU tar put in
// place before replacing them. Both unpack into a destination prepared alike.
TEST(MapPack, UnpacksAsGnuTarDoesOrNamesEveryEntryLeftOut) {
    const std::string deep = Repeat("a/", 2000) + "deep.ptm";
    const std::string deepest = Repeat("d/", Maps::kMaxEntryDepth - 1) + "at-the-limit.ptm";
    const std::string tooDeep = Repeat("d/", Maps::kMaxEntryDepth) + "too-deep.ptm";
    sim::MapPackWriter refused;
    Names refusedNames;
    for (int i = 0; i < 100000; ++i) {
        refusedNames.push_back("l" + std::to_string(i));
        refused.Entry(refusedNames.back(), '2', "", "ok.ptm");
    }
    const struct {
        const char* name;
        std::function<void(sim::MapPackWriter&)> add;
        Names leftOut;  // entry names
        Names replacedByGnuTar = {};
        std::function<void(const fs::path&)> prepare = {};
        // GNU tar makes every entry of these; their making takes seconds, which tell
        // nothing more than the names left out.
        bool allButOkLeftOut = false;
    } cases[] = {
        {"file then folder of one name",
         [](auto& w) {
             w.File("same", "file").Directory("same").File("same/inner.ptm", "inner").File("after.ptm", "after");
         },
         {"same/", "same/inner.ptm"},
         {"same"}},
        {"file then file through it", [](auto& w) { w.File("f", "file").File("f/inner.ptm", "inner"); },
         {"f/inner.ptm"}},
        {"link to a folder in the way", [](auto& w) { w.File("inner/sub/x.ptm", "x").File("after.ptm", "after"); },
         {"inner/sub/x.ptm"}, {},
         [](const fs::path& to) {
             fs::create_directories(to / "inner");
             fs::create_directories(to.parent_path() / "outside");
             fs::create_directory_symlink("../../outside", to / "inner/sub");
         }},
        {"long name without its NUL", [](auto& w) { w.LongName("long-no-nul.ptm", 15).File("short", "data"); }, {}},
        {"long name with several NULs", [](auto& w) { w.LongName("long-nuls.ptm", 40).File("short", "data"); }, {}},
        {"two long names in a row",
         [](auto& w) { w.LongName("first.ptm").LongName("second.ptm").File("short", "data"); }, {}},
        {"long name, then pax path", [](auto& w) { w.LongName("gnu.ptm").PaxPath("pax.ptm").File("short", "d"); },
         {}},
        {"pax path, then long name", [](auto& w) { w.PaxPath("pax.ptm").LongName("gnu.ptm").File("short", "d"); },
         {}},
        {"long name of a folder", [](auto& w) { w.LongName("folder/").Directory("short").File("folder/f", "f"); },
         {}},
        {"volume label", [](auto& w) { w.Entry("My Volume Label", 'V', "").File("v.ptm", "v"); }, {}},
        {"duplicates of one name",
         [](auto& w) { w.File("d.ptm", "one").File("m/d.ptm", "one").File("d.ptm", "two").File("m/d.ptm", "two"); },
         {"d.ptm", "m/d.ptm"}},
        {"folders to the depth limit", [&](auto& w) { w.PaxPath(deepest).File("x", "limit"); }, {}},
        {"folders past the depth limit", [&](auto& w) { w.PaxPath(tooDeep).File("x", "deep"); }, {tooDeep}},
        {"2000 folders deep", [&](auto& w) { w.PaxPath(deep).File("x", "deep"); }, {deep}, {}, {}, true},
        {"100,000 refused entries", [&](auto& w) { w = refused; }, refusedNames, {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        sim::MapPackWriter w;
        c.add(w);
        w.File("ok.ptm", "ok");
        const std::string pack = dir.write("pack.ptp", w.Finish()).string();
        for (const char* to : {"gnu", "out"}) {
            fs::create_directories(dir / to);
            if (c.prepare)
                c.prepare(dir / to);
        }
        Names list{pack};
        Names problems;
        EXPECT_TRUE(Maps::UntarMapPack(list, 0, (dir / "out").string(), &problems));
        EXPECT_FALSE(fs::exists(dir / "outside/x.ptm"));
        // GNU tar goes on past what it cannot place and says so; its tree is what counts.
        const std::string gnu = "tar -xf " + pack + " -C " + (dir / "gnu").string() + " 2>/dev/null";
        if (!c.allButOkLeftOut)
            (void)std::system(gnu.c_str());
        const auto gnuTree =
            c.allButOkLeftOut ? std::map<std::string, std::string>{{"ok.ptm", "ok"}} : ReadTree(dir / "gnu");
        const auto tree = ReadTree(dir / "out");

        // Each problem names its entry: "pack.ptp: <entry>: <why>".
        std::set<std::string> named;
        for (const auto& problem : problems)
            named.insert(problem.substr(0, problem.rfind(": ") + 2));
        // The entries left out, and the folders GNU tar made only to hold them.
        std::set<std::string> leftOut, madeForThem;
        for (const auto& name : c.leftOut) {
            leftOut.insert(name.back() == '/' ? name.substr(0, name.size() - 1) : name);
            for (std::size_t slash = name.find('/'); slash < name.size() - 1; slash = name.find('/', slash + 1))
                madeForThem.insert(name.substr(0, slash));
            const std::string entry = "pack.ptp: " + Maps::ShownEntryName(name) + ": ";
            EXPECT_TRUE(named.count(entry)) << entry << " in " << ::testing::PrintToString(problems);
        }
        EXPECT_EQ(problems.size(), c.leftOut.size());
        auto isLeftOut = [&](std::string path) {
            for (;;) {
                if (leftOut.count(path))
                    return true;
                const std::size_t slash = path.rfind('/');
                if (slash == std::string::npos)
                    return false;
                path.resize(slash);
            }
        };
        for (const auto& [path, what] : gnuTree) {
            const auto ours = tree.find(path);
            if (isLeftOut(path))
                EXPECT_TRUE(ours == tree.end() || ours->second != what) << path;
            else if (ours == tree.end() && what == "folder" && madeForThem.count(path))
                continue;
            else
                EXPECT_TRUE(ours != tree.end() && ours->second == what) << path;
        }
        for (const auto& [path, what] : tree) {
            if (!gnuTree.count(path)) {
                EXPECT_NE(std::find(c.replacedByGnuTar.begin(), c.replacedByGnuTar.end(), path),
                          c.replacedByGnuTar.end()) << path;
            }
        }

    }
}

// Forms GNU tar reads its own way: each unpacks to the tree GNU tar makes of it (made
// here when GNU tar is at hand, else the table's), less the files the unpack refuses;
// each refused entry and each damaged header is named, and the entries after a damaged
// header are read as GNU tar reads them.
TEST(MapPack, FormsGnuTarReadsItsOwnWayAreReadAsItDoesOrNamed) {
    const bool gnuTar = std::system("tar --version 2>/dev/null | grep -q 'GNU tar'") == 0;
    for (const auto& form : kxtest::GnuTarForms()) {
        SCOPED_TRACE(form.name);
        kxtest::TempDir dir;
        const std::string pack = dir.write("pack.ptp", form.bytes).string();
        auto expected = form.tree;
        if (gnuTar) {
            fs::create_directories(dir / "gnu");
            const std::string gnu = "tar -xf " + pack + " -C " + (dir / "gnu").string() + " 2>/dev/null";
            (void)std::system(gnu.c_str());
            expected = ReadTree(dir / "gnu");
            EXPECT_EQ(expected, form.tree) << "GNU tar's tree";
        }
        for (const auto& path : form.refused)
            EXPECT_EQ(expected.erase(path), 1u) << path;
        for (const auto& [path, bytes] : form.earlier)
            expected.at(path) = bytes;
        fs::create_directories(dir / "out");
        Names list{pack};
        Names problems;
        Maps::UntarMapPack(list, 0, (dir / "out").string(), &problems);
        EXPECT_EQ(ReadTree(dir / "out"), expected);
        Names said;
        for (const auto& problem : form.problems)
            said.push_back("pack.ptp: " + problem);
        EXPECT_EQ(problems, said);

        // The listing names entries only, never a damaged header nor an empty name, and
        // each name once.
        Names listed;
        Maps::ListMapPackContents(pack, listed);
        for (const auto& name : listed)
            EXPECT_TRUE(!name.empty() && name.find("damaged") == std::string::npos) << name;
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size())
            << ::testing::PrintToString(listed);
        // Every file written is listed under its name.
        for (std::size_t i = 1; i < list.size(); ++i) {
            const std::string name = fs::path(list[i]).lexically_relative(dir / "out").string();
            EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
        }
    }
}

// A damaged stretch is read past up to the next good header, which may be the end of
// a large file: the reader asks on the way whether to stop, and stops there.
TEST(TarReader, ReadingPastADamagedStretchStopsWhenAsked) {
    kxtest::TempDir dir;
    const std::string path =
        dir.write("pack.ptp", sim::MapPackWriter().File("a.ptm", "a").Bytes() + std::string(8 << 20, 'x')).string();
    Maps::TarReader tar(path);
    int asked = 0;
    tar.SetStop([&] { return ++asked > 0; });
    Maps::TarEntry entry;
    ASSERT_TRUE(tar.Next(entry));
    EXPECT_EQ(entry.name, "a.ptm");
    ASSERT_TRUE(tar.Next(entry));
    EXPECT_TRUE(entry.damaged);
    EXPECT_FALSE(tar.Next(entry));
    EXPECT_EQ(asked, 1);
    EXPECT_LT(tar.Position(), tar.FileSize() / 2);
    EXPECT_FALSE(tar.Truncated());
}

TEST(MapPack, PacksWithoutFilesFail) {
    kxtest::TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"folders only", sim::MapPackWriter().Directory("a").Directory("a/b").Finish()},
        {"empty archive", sim::MapPackWriter().Finish()},
        {"not a tar", std::string(2048, 'x')},
        {"empty file", ""},
        {"header checksum wrong", WithStaleChecksum()},
        // An extended header larger than any real one is damage, not something to read
        // into memory whatever size it claims.
        {"extended header over its cap",
         sim::MapPackWriter().Entry("PaxHeaders/a.ptm", 'x', PaxRecord("comment", std::string(1 << 20, 'c')))
             .File("a.ptm", "a").Finish()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Unpacked u = Unpack(dir, c.bytes);
        EXPECT_FALSE(u.ok);
        EXPECT_EQ(u.list.size(), 1u);
    }
    Names list{(dir / "missing.ptp").string()};
    EXPECT_FALSE(Maps::UntarMapPack(list, 0, (dir / "out").string()));
}

// Hostile packs: each refused entry is reported, nothing lands outside the destination,
// and the pack's good file is still written.
TEST(MapPack, HostileEntriesNeverLeaveTheirFolder) {
    for (const auto& c : kxtest::HostilePackHome::HostileEntries()) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        fs::create_directories(dir / "a/b/c");
        sim::MapPackWriter w;
        c.add(w, "x");
        w.File("ok.ptm", "ok");
        std::vector<std::string> list{dir.write("a/b/c/pack.ptp", w.Finish()).string()};
        Names problems;
        EXPECT_TRUE(Maps::UntarMapPack(list, 0, (dir / "a/b/c/out").string(), &problems));
        EXPECT_EQ(list.size(), 2u);
        EXPECT_FALSE(problems.empty());
        EXPECT_EQ(Tree(dir.path()), (std::set<std::string>{"a/", "a/b/", "a/b/c/", "a/b/c/pack.ptp",
                                                           "a/b/c/out/", "a/b/c/out/ok.ptm"}));
    }
}

class RecordingObserver : public Maps::MapPackUnpackObserver {
public:
    void PackStarting(const std::string& packFile) override { calls.push_back("start " + packFile); }
    void StorageFolderFailed(const std::string& folder) override { calls.push_back("folder failed"); }
    void PackFinished() override { calls.push_back("end"); }
    Names calls;
};


// Names that a NUL cuts to ".." (one to four deep, from every place a name comes from),
// names with control bytes and names through links: the unpack command and the unpack
// for a send refuse and report the entry, write the pack's good file, and leave every
// other file around them, up to four folders above their destination, as it was.
TEST(MapPack, NamesCutByANulOrHoldingControlBytesAreRefusedAndReported) {
    using kxtest::HostilePackHome;
    for (const auto& pack : HostilePackHome::NamePacks()) {
        SCOPED_TRACE(pack.file);
        kxtest::TempDir dir;
        const HostilePackHome home(dir / "x/y/home");
        const std::string path = dir.write("x/y/home/KXMaps/" + pack.file, pack.bytes).string();
        const std::string storage = Maps::MapPackStorageName(path);
        const HostilePackHome::State before = HostilePackHome::Snapshot(dir.path());

        std::vector<std::string> list{path};
        RecordingObserver observer;
        Names problems;
        EXPECT_EQ(Maps::UnpackMapPacks(list, home.maps.string(), observer, &problems), "");
        EXPECT_EQ(HostilePackHome::Changes(before, HostilePackHome::Snapshot(dir.path()),
                                           {"x/y/home/KXMaps/" + storage + "/"}),
                  Names{});
        EXPECT_EQ(kxtest::TempDir::read(home.maps / storage / "ok.ptm"), "ok");
        EXPECT_TRUE(Mentions(problems, pack.file + ": " + pack.shown + ": ")) << ::testing::PrintToString(problems);

        std::vector<std::string> send{path};
        const Maps::MapPackExtractResult r = Maps::ExtractMapPacks(send, (home.home / "temp").string());
        EXPECT_EQ(HostilePackHome::Changes(before, HostilePackHome::Snapshot(dir.path()),
                                           {"x/y/home/KXMaps/" + storage + "/", "x/y/home/temp/"}),
                  Names{});
        EXPECT_NE(std::find(r.filesToSend.begin(), r.filesToSend.end(), r.extractFolder + "/ok.ptm"),
                  r.filesToSend.end());
        for (const auto& file : r.filesToSend)
            EXPECT_EQ(file.rfind(r.extractFolder + "/", 0), 0u) << file;
        EXPECT_TRUE(Mentions(r.problems, pack.file + ": " + pack.shown + ": ")) << ::testing::PrintToString(r.problems);

        // The listing shows every name; the window makes it printable.
        Names listed;
        Maps::ListMapPackContents(path, listed);
        EXPECT_FALSE(listed.empty());
    }
}

// Where a name is turned into folders and a file, the system's reading of it is what
// counts: "..\0" and ".." never enter a folder, nor place a file, whatever the check
// on the name before. Names the system reads as a child ("./a", "a/", "a\0b") are no
// single element either: a folder or file is made of one element only, so each
// element of an entry is one level below the one before.
TEST(MapPack, ExtractFolderEntersOnlyItsOwnChildren) {
    kxtest::TempDir dir;
    Maps::ExtractFolder folder((dir / "out").string(), Maps::ExtractFolder::Sync::None);
    ASSERT_TRUE(folder.IsOpen());
    for (const std::string& element : {std::string("..\0", 3), std::string(".."), std::string("."),
                                       std::string("a/b"), std::string(), std::string("./a"), std::string("a/"),
                                       std::string("a\0b", 3)})
        EXPECT_EQ(folder.Folder({"fine", element}, 2), -1) << ::testing::PrintToString(element);
    ASSERT_GE(folder.Folder({"fine", "sub"}, 2), 0);
    const int fine = folder.Folder({"fine"}, 1);  // open until another folder is asked for
    ASSERT_GE(fine, 0);
    for (const std::string& name : {std::string("..\0", 3), std::string("../up.ptm"), std::string("sub/in.ptm"),
                                    std::string("./a.ptm"), std::string("a.ptm\0b", 7)}) {
        util::PartFile part(fine, util::PartFile::Sync::None);
        ASSERT_TRUE(part.Write("x", 1));
        EXPECT_FALSE(folder.Place(part, name)) << ::testing::PrintToString(name);
    }
    EXPECT_EQ(Tree(dir.path()), (std::set<std::string>{"out/", "out/fine/", "out/fine/sub/"}));
}

// The check behind every folder entered: what was opened is a child of the folder
// before it, not a folder further down nor that folder itself, however it was reached.
TEST(MapPack, ChildFolderCheckTakesOnlyDirectChildren) {
    kxtest::TempDir dir;
    fs::create_directories(dir / "out/child/grandchild");
    auto open = [&](const std::string& path) { return ::open((dir / path).c_str(), O_RDONLY | O_DIRECTORY); };
    const int out = open("out"), child = open("out/child"), grandchild = open("out/child/grandchild");
    EXPECT_TRUE(Maps::IsChildFolder(out, child));
    EXPECT_TRUE(Maps::IsChildFolder(child, grandchild));
    EXPECT_FALSE(Maps::IsChildFolder(out, grandchild));
    EXPECT_FALSE(Maps::IsChildFolder(out, out));
    EXPECT_FALSE(Maps::IsChildFolder(child, out));
    for (const int fd : {out, child, grandchild})
        ::close(fd);
}

TEST(MapPack, SymbolicLinkInTheDestinationIsNotFollowed) {
    kxtest::TempDir dir;
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "out");
    fs::create_directory_symlink(dir / "outside", dir / "out/maps");
    fs::create_symlink(dir / "outside/target.ptm", dir / "out/top.ptm");
    sim::MapPackWriter w;
    w.File("top.ptm", "top").File("maps/a.ptm", "a");
    const Unpacked u = Unpack(dir, w.Finish());
    EXPECT_TRUE(u.ok);
    EXPECT_EQ(u.list.size(), 2u);
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    // The file replaced the link itself.
    EXPECT_FALSE(fs::is_symlink(dir / "out/top.ptm"));
    EXPECT_EQ(kxtest::TempDir::read(dir / "out/top.ptm"), "top");
}

TEST(MapPack, CutPacksLeaveNoHalfFile) {
    sim::MapPackWriter w;
    w.File("first.ptm", "first").File("second.ptm", std::string(3000, 's'));
    const std::string whole = w.Bytes();
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut inside the data", whole.substr(0, whole.size() - 1000)},
        {"cut inside a header", whole.substr(0, 1024 + 100)},
        {"declared size beyond the file",
         sim::MapPackWriter().File("first.ptm", "first").Entry("second.ptm", '0', "ss", "", 1u << 30).Bytes()},
        {"skipped entry beyond the file",
         sim::MapPackWriter().File("first.ptm", "first").Entry("second.ptm", 'M', "ss", "", 1u << 30).Bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        dir.write("out/second.ptm", "the user's own");
        const Unpacked u = Unpack(dir, c.bytes);
        EXPECT_TRUE(u.ok);
        EXPECT_EQ(u.list.size(), 2u);
        ASSERT_FALSE(u.problems.empty());
        EXPECT_EQ(u.problems.back(), "pack.ptp: the pack is cut short");
        EXPECT_EQ(Tree(dir / "out"), (std::set<std::string>{"first.ptm", "second.ptm"}));
        EXPECT_EQ(kxtest::TempDir::read(dir / "out/second.ptm"), "the user's own");
    }
}

TEST(MapPack, TenThousandEntries) {
    sim::MapPackWriter w;
    for (int i = 0; i < 10000; ++i)
        w.File("m/" + std::to_string(i) + ".ptm", "x");
    kxtest::TempDir dir;
    const Unpacked u = Unpack(dir, w.Finish());
    ASSERT_TRUE(u.ok);
    EXPECT_EQ(u.list.size(), 10001u);
    EXPECT_EQ(Tree(dir / "out/m").size(), 10000u);
}

TEST(MapPack, ExtractForSendingPutsPacksInAPrivateFolder) {
    kxtest::TempDir dir;
    const std::string inner = sim::MapPackWriter().File("z.ptm", "z").Finish();
    const std::string a = dir.write("a.ptm", "a").string();
    const std::string b = dir.write("b.ptm", "b").string();
    const std::string p = dir.write("p.ptp", sim::MapPackWriter().File("x.ptm", "x").File("y.ptm", "y")
                                                 .File("inner.ptp", inner).Finish()).string();
    const std::string bad = dir.write("bad.ptp", "not a tar").string();
    const std::string upper = dir.write("u.PTP", "upper").string();
    std::vector<std::string> list{a, p, bad, b, upper};
    const Maps::MapPackExtractResult r = Maps::ExtractMapPacks(list, (dir / "temp").string());

    ASSERT_FALSE(r.extractFolder.empty());
    EXPECT_EQ(fs::path(r.extractFolder).parent_path(), dir / "temp");
    struct stat st {};
    ASSERT_EQ(::stat(r.extractFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string x = r.extractFolder;
    EXPECT_EQ(r.filesToSend, (Names{a, b, upper, x + "/x.ptm", x + "/y.ptm", x + "/z.ptm"}));
    EXPECT_EQ(r.fileCount, 4);
    EXPECT_EQ(r.packsExtracted, 2);
    EXPECT_TRUE(r.anyExtracted);
    EXPECT_TRUE(r.anyFailed);
    EXPECT_EQ(r.failedPacks, Names{"bad.ptp"});

    // Each send extracts into a folder of its own.
    std::vector<std::string> again{p};
    EXPECT_NE(Maps::ExtractMapPacks(again, (dir / "temp").string()).extractFolder, r.extractFolder);
}

// A pack that holds a pack that holds a pack ...: unpacking stops at a fixed depth.
TEST(MapPack, NestedPacksStopAtTheirDepthLimit) {
    std::string pack = sim::MapPackWriter().File("core.ptm", "core").Finish();
    for (int i = 0; i < Maps::kMaxPackNesting + 2; ++i)
        pack = sim::MapPackWriter().File("n" + std::to_string(i) + ".ptp", pack).Finish();
    kxtest::TempDir dir;
    std::vector<std::string> list{dir.write("top.ptp", pack).string()};
    const Maps::MapPackExtractResult r = Maps::ExtractMapPacks(list, (dir / "temp").string());
    EXPECT_EQ(r.packsExtracted, Maps::kMaxPackNesting);
    EXPECT_TRUE(r.anyFailed);
    EXPECT_TRUE(r.filesToSend.empty());
}

TEST(MapPack, UnpackCommandGivesEachPackItsStorageFolder) {
    kxtest::TempDir dir;
    const std::string maps = (dir / "maps").string();
    fs::create_directories(maps);
    const std::string inner = sim::MapPackWriter().File("i.ptm", "i").Finish();
    std::vector<std::string> list{
        dir.write("in/broken.ptp", "no tar").string(),
        dir.write("in/my.maps.ptp", sim::MapPackWriter().File("a.ptm", "a").File("inner.ptp", inner).Finish()).string(),
        dir.write("in/notes.txt", "n").string(),
    };
    dir.write("maps/blocked", "a file where the folder would go");
    list.push_back(dir.write("in/blocked.ptp", sim::MapPackWriter().File("b.ptm", "b").Finish()).string());
    RecordingObserver observer;
    const std::string failures = Maps::UnpackMapPacks(list, maps, observer);

    EXPECT_EQ(failures, "broken.ptp\n");
    EXPECT_EQ(observer.calls, (Names{"start broken.ptp", "end", "start my.maps.ptp", "end", "start blocked.ptp",
                                     "folder failed", "end", "start inner.ptp", "end"}));
    EXPECT_EQ(kxtest::TempDir::read(dir / "maps/my.maps/a.ptm"), "a");
    EXPECT_TRUE(fs::exists(dir / "maps/my.maps/inner.ptp"));
    EXPECT_EQ(kxtest::TempDir::read(dir / "maps/inner/i.ptm"), "i");
    EXPECT_EQ(Maps::MapPackStorageName("/x/maps.ptp"), "maps");
    EXPECT_EQ(Maps::MapPackStorageName("/x/plain"), "plain");
}

// Packs inside a pack, one and two levels down, named to lead out of the map folder:
// the unpack command fails those whose name gives no folder name and finds a link where
// the others' folder would be; unpacking for a send keeps them in its private folder.
// Either way nothing changes in the home but the storage folders of the packs that
// held them.
TEST(MapPack, NestedPacksNeverWriteOutsideTheirOwnFolder) {
    using kxtest::HostilePackHome;
    for (const std::string& inner : HostilePackHome::InnerPacks()) {
        for (const int depth : {1, 2}) {
            SCOPED_TRACE(inner + " at depth " + std::to_string(depth));
            kxtest::TempDir dir;
            const HostilePackHome home(dir / "home");
            const std::string pack = dir.write("in/outer.ptp", HostilePackHome::Pack({inner}, depth)).string();
            const HostilePackHome::State before = home.Snapshot();

            std::vector<std::string> list{pack};
            RecordingObserver observer;
            const std::string failures = Maps::UnpackMapPacks(list, home.maps.string(), observer);
            EXPECT_EQ(HostilePackHome::Changes(before, home.Snapshot(), {"KXMaps/outer/", "KXMaps/mid/"}), Names{});
            EXPECT_TRUE(fs::is_regular_file(home.maps / "outer" / (depth == 1 ? inner : "mid.ptp")));
            EXPECT_EQ(depth == 2, fs::is_regular_file(home.maps / "mid" / inner));
            const bool folderFailed =
                std::find(observer.calls.begin(), observer.calls.end(), "folder failed") != observer.calls.end();
            EXPECT_EQ(failures, HostilePackHome::NamesNoFolder(inner) ? inner + "\n" : "");
            EXPECT_EQ(folderFailed, !HostilePackHome::NamesNoFolder(inner));

            std::vector<std::string> send{pack};
            const Maps::MapPackExtractResult r = Maps::ExtractMapPacks(send, (dir / "temp").string());
            EXPECT_EQ(r.packsExtracted, depth + 1);
            EXPECT_EQ(r.filesToSend.size(), 4u);
            for (const auto& file : r.filesToSend)
                EXPECT_EQ(file.rfind(r.extractFolder + "/", 0), 0u) << file;
        }
    }
}

} // namespace
