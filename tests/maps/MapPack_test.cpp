#include "maps/MapPack.h"
#include "maps/MapPackExtract.h"
#include "maps/ExtractFolder.h"

#include "sim/MapPackWriter.h"
#include "tests/maps/HostilePackHome.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

TEST(MapPack, LongNameRecordOfAnotherSizeIsAFileOfItsOwn) {
    sim::MapPackWriter w;
    w.LongName("record.ptm", 20).File("next.ptm", "next");
    kxtest::TempDir dir;
    const Unpacked u = Unpack(dir, w.Finish());
    ASSERT_TRUE(u.ok);
    EXPECT_EQ(kxtest::TempDir::read(dir / "out/record.ptm"), std::string("record.ptm\0", 11) + std::string(9, '\0'));
    EXPECT_EQ(kxtest::TempDir::read(dir / "out/next.ptm"), "next");
    Names listed;
    Maps::ListMapPackContents(u.list[0], listed);
    EXPECT_EQ(listed, Names{"next.ptm"});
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
    const std::string tooLong(5000, 'L');
    const struct {
        const char* name;
        std::function<void(sim::MapPackWriter&)> add;
    } cases[] = {
        {"dot-dot", [](auto& w) { w.File("../escape.ptm", "x"); }},
        {"dot-dot inside", [](auto& w) { w.File("a/../../escape.ptm", "x"); }},
        {"absolute", [](auto& w) { w.File("/tmp/escape.ptm", "x"); }},
        {"backslash", [](auto& w) { w.File("..\\escape.ptm", "x"); }},
        {"long name escapes", [](auto& w) { w.File("../" + std::string(120, 'e') + ".ptm", "x"); }},
        {"absolute long name", [](auto& w) { w.File("/" + std::string(120, 'e') + ".ptm", "x"); }},
        {"pax path escapes", [](auto& w) { w.PaxPath("../pax.ptm").File("harmless", "x"); }},
        {"symbolic link", [](auto& w) { w.Entry("link", '2', "", "/etc/passwd"); }},
        {"hard link", [](auto& w) { w.Entry("hard", '1', "", "ok.ptm"); }},
        {"character device", [](auto& w) { w.Entry("tty", '3', ""); }},
        {"block device", [](auto& w) { w.Entry("sda", '4', ""); }},
        {"fifo", [](auto& w) { w.Entry("pipe", '6', ""); }},
        {"part-file name", [](auto& w) { w.File(".kxpart-4-1-0123abcd-2", "taken for a killed unpack's"); }},
        {"name over a path", [&](auto& w) { w.File(tooLong, "x"); }},
        {"element over a file name", [](auto& w) { w.File("d/" + std::string(300, 'e'), "x"); }},
        {"long link target", [](auto& w) { w.LongName(std::string(200, 't'), -1, 'K').Entry("l", '2', ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        fs::create_directories(dir / "a/b/c");
        sim::MapPackWriter w;
        c.add(w);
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

bool Mentions(const Names& problems, const std::string& text) {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const std::string& p) { return p.find(text) != std::string::npos; });
}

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
// on the name before.
TEST(MapPack, ExtractFolderEntersOnlyItsOwnChildren) {
    kxtest::TempDir dir;
    Maps::ExtractFolder folder((dir / "out").string(), Maps::ExtractFolder::Sync::None);
    ASSERT_TRUE(folder.IsOpen());
    for (const std::string& element : {std::string("..\0", 3), std::string(".."), std::string("."),
                                       std::string("a/b"), std::string()})
        EXPECT_EQ(folder.Folder({"fine", element}, 2), -1) << ::testing::PrintToString(element);
    const int fine = folder.Folder({"fine"}, 1);
    ASSERT_GE(fine, 0);
    {
        util::PartFile part(fine, util::PartFile::Sync::None);
        ASSERT_TRUE(part.Write("x", 1));
        EXPECT_FALSE(folder.Place(part, std::string("..\0", 3)));
    }
    EXPECT_EQ(Tree(dir.path()), (std::set<std::string>{"out/", "out/fine/"}));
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
         sim::MapPackWriter().File("first.ptm", "first").Entry("second.ptm", '2', "ss", "x", 1u << 30).Bytes()},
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
