// Part files: put in place whole with the right mode, and only the ones whose process
// has gone are removed later, never a live process's or a file that merely looks like one.
#include "Util/PartFile.h"
#include "tests/support/OtherFileSystemDir.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using kxtest::FolderNames;
using kxtest::TempDir;
using Sync = util::PartFile::Sync;

namespace {

mode_t Mode(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A child process that makes a part file in `folder` and ends without removing it, as a
// killed one would; with `hold`, it stays alive until `release` is called. Its part
// file's name is read back from the folder.
class Maker {
public:
    Maker(const fs::path& folder, bool hold) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            throw std::runtime_error("pipe");
        const std::set<std::string> before = FolderNames(folder);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            util::PartFile part(folder.string(), Sync::None);
            const bool ok = part.IsOpen() && part.Write("part", 4);
            char c = ok ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            if (hold)
                (void)!::read(go[0], &c, 1);
            ::_exit(0);  // no destructor: the part file stays
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char c = 0;
        made_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
        if (!hold)
            release();
        for (const auto& name : FolderNames(folder))
            if (!before.count(name))
                name_ = name;
    }
    ~Maker() { release(); }
    void release() {
        if (go_ >= 0) {
            ::close(go_);
            go_ = -1;
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool made() const { return made_; }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool made_ = false;
    std::string name_;
};

// The fields of a part file's name, with one replaced.
std::string WithField(const std::string& name, int field, const std::string& value) {
    std::vector<std::string> f;
    std::size_t from = std::string(".kxpart-").size();
    for (std::size_t dash; (dash = name.find('-', from)) != std::string::npos; from = dash + 1)
        f.push_back(name.substr(from, dash - from));
    f.push_back(name.substr(from));
    f.at(field) = value;
    std::string out = ".kxpart-";
    for (std::size_t i = 0; i < f.size(); ++i)
        out += (i ? "-" : "") + f[i];
    return out;
}

TEST(PartFile, PutInPlaceWholeWithTheModeOfTheFileItReplaces) {
    TempDir dir;
    const mode_t oldMask = ::umask(022);
    dir.write("private.csv", "old");
    ::chmod((dir / "private.csv").c_str(), 0600);
    dir.write("shared.csv", "old");
    ::chmod((dir / "shared.csv").c_str(), 0664);
    dir.write("target.csv", "target");
    fs::create_symlink(dir / "target.csv", dir / "link.csv");
    const struct {
        const char* name;
        mode_t mode;
    } cases[] = {
        {"new.csv", 0644},      // a new file: the umask's mode
        {"private.csv", 0600},  // replaced files keep theirs
        {"shared.csv", 0664},
        {"link.csv", 0644},  // a link is replaced, not followed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        util::PartFile part(dir.str(), Sync::Durable);
        ASSERT_TRUE(part.IsOpen());
        EXPECT_EQ(Mode(dir / part.name()), 0600u) << "private while it is written";
        ASSERT_TRUE(part.Write("new", 3));
        ASSERT_TRUE(part.Commit(c.name));
        EXPECT_EQ(TempDir::read(dir / c.name), "new");
        EXPECT_EQ(Mode(dir / c.name), c.mode);
    }
    EXPECT_EQ(TempDir::read(dir / "target.csv"), "target");
    ::umask(oldMask);

    // Without replace an existing name is refused; a failed commit leaves no part file.
    {
        util::PartFile part(dir.str(), Sync::None);
        ASSERT_TRUE(part.Write("other", 5));
        EXPECT_FALSE(part.Commit("new.csv", false));
        EXPECT_EQ(errno, EEXIST);
    }
    fs::create_directories(dir / "busy/inside");
    {
        util::PartFile part(dir.str(), Sync::None);
        EXPECT_FALSE(part.Commit("busy"));
    }
    { util::PartFile abandoned(dir.str(), Sync::None); }
    EXPECT_EQ(FolderNames(dir.path()), (std::set<std::string>{"busy", "link.csv", "new.csv", "private.csv",
                                                         "shared.csv", "target.csv"}));
    EXPECT_EQ(TempDir::read(dir / "new.csv"), "new");
}

// A file placed with a mode of its own gets that mode whatever it replaces; a folder,
// a device or a pipe of the name is never replaced.
TEST(PartFile, PlacedWithAnExplicitModeAndNeverOverWhatIsNotAFile) {
    TempDir dir;
    dir.write("shared.tar.gz", "old");
    ::chmod((dir / "shared.tar.gz").c_str(), 0644);
    ASSERT_TRUE(util::PlaceFile((dir / "shared.tar.gz").string(), "new", 3, 0600));
    EXPECT_EQ(TempDir::read(dir / "shared.tar.gz"), "new");
    EXPECT_EQ(Mode(dir / "shared.tar.gz"), 0600u);
    ASSERT_TRUE(util::PlaceFile((dir / "fresh").string(), "", 0, 0640));
    EXPECT_EQ(Mode(dir / "fresh"), 0640u);

    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directories(dir / "empty");
    for (const char* name : {"pipe", "empty"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(util::PlaceFile((dir / name).string(), "x", 1, 0600));
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_TRUE(fs::is_directory(dir / "empty"));
    EXPECT_FALSE(util::PlaceFile((dir / "missing/x").string(), "x", 1, 0600));
    EXPECT_EQ(FolderNames(dir.path()), (std::set<std::string>{"empty", "fresh", "pipe", "shared.tar.gz"}));

    EXPECT_TRUE(util::SyncFolderEntry((dir / "empty").string()));
    EXPECT_TRUE(util::SyncFolderEntry((dir / "empty/").string()));
    EXPECT_FALSE(util::SyncFolderEntry((dir / "missing/folder").string()));
    EXPECT_TRUE(util::SyncFolder((dir / "empty").string()));
    EXPECT_FALSE(util::SyncFolder((dir / "missing").string()));
    EXPECT_FALSE(util::SyncFolder((dir / "fresh").string()));  // a file, not a folder
}

// A file taken in is moved, renamed when it can be and copied when it is on another
// file system; the file it was is gone either way, and the placed file is whole.
TEST(PartFile, TakesAFileFromThisFileSystemOrAnother) {
    TempDir dir;
    std::vector<fs::path> sources{dir.write("in/same", std::string(3 << 20, 's'))};
    const kxtest::OtherFileSystemDir other(dir.path());
    if (!other.path().empty()) {
        sources.push_back(other.path() / "take");
        std::ofstream(sources.back()) << std::string(3 << 20, 's');
    }
    fs::create_directories(dir / "out");
    for (const fs::path& source : sources) {
        SCOPED_TRACE(source.string());
        util::PartFile part((dir / "out").string(), Sync::None, 0640);
        ASSERT_TRUE(part.TakeFile(source.string()));
        EXPECT_FALSE(fs::exists(source));
        ASSERT_TRUE(part.Commit("taken"));
        EXPECT_EQ(TempDir::read(dir / "out" / "taken"), std::string(3 << 20, 's'));
        EXPECT_EQ(Mode(dir / "out" / "taken"), 0640u);
        EXPECT_EQ(FolderNames(dir / "out"), std::set<std::string>{"taken"});
    }
    util::PartFile part((dir / "out").string(), Sync::None);
    EXPECT_FALSE(part.TakeFile((dir / "in/missing").string()));
}

// A copy's watch is told the bytes copied before each read and may stop it midway: the
// copy then fails with ECANCELED and the part file never takes a name.
TEST(PartFile, ACopyTellsItsWatchAndStopsWhenItSaysSo) {
    TempDir dir;
    const fs::path source = dir.write("in/big", std::string((3 << 20) + 5, 'b'));
    fs::create_directories(dir / "out");
    std::vector<uint64_t> told;
    {
        util::PartFile part((dir / "out").string(), Sync::None);
        ASSERT_TRUE(part.CopyFrom(source.string(), [&](uint64_t copied) {
            told.push_back(copied);
            return true;
        }));
        ASSERT_TRUE(part.Commit("whole"));
    }
    EXPECT_EQ(TempDir::read(dir / "out" / "whole"), std::string((3 << 20) + 5, 'b'));
    EXPECT_EQ(told, (std::vector<uint64_t>{0, 1 << 20, 2 << 20, 3 << 20, (3 << 20) + 5}));

    told.clear();
    {
        util::PartFile part((dir / "out").string(), Sync::None);
        EXPECT_FALSE(part.CopyFrom(source.string(), [&](uint64_t copied) {
            told.push_back(copied);
            return copied < (2 << 20);
        }));
        EXPECT_EQ(errno, ECANCELED);
    }
    EXPECT_EQ(told, (std::vector<uint64_t>{0, 1 << 20, 2 << 20}));
    EXPECT_EQ(FolderNames(dir / "out"), std::set<std::string>{"whole"});
}

// Only part files whose process has gone are removed: the program's own names in their
// current form, regular files of this user, made on this host.
TEST(PartFile, LeftoversOfGoneProcessesAreRemovedAndNothingElse) {
    TempDir dir;
    const Maker gone(dir.path(), false);
    ASSERT_TRUE(gone.made());
    Maker alive(dir.path(), true);
    ASSERT_TRUE(alive.made());
    ASSERT_TRUE(util::IsPartFileName(gone.name())) << gone.name();
    util::PartFile own(dir.str(), Sync::None);
    ASSERT_TRUE(own.IsOpen());

    const std::string self = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {WithField(own.name(), 1, "1"), true},               // this process id, another start: reused
        {WithField(gone.name(), 2, "0123abcd"), false},      // made on another host
        // Names only like the older forms: a device's file, the user's own; never swept.
        {".kxpart-999999999-1", false},
        {".kxpart-99999-1", false},
        {".kxpart-2024-01", false},
        {".kxpart-31000-9", false},
        {".kxm-save-3b9ac9ff-1a2b-0.tmp", false},
        {".kxm-save-7918-beef-1.tmp", false},
        {".kxpart-" + parent + "-1", false},
        {".kxpart-", false},                                 // look-alikes
        {".kxpart-12", false},
        {".kxpart-12-x", false},
        {".kxpart-999999999-1-abc-1", false},
        {".kxpart-0-1", false},
        {".kxpart--1-2", false},
        {"x.kxpart-999999999-1", false},
        {".kxm-save-3b9ac9ff-1-0.tmp.bak", false},
        {".kxm-save-3B9AC9FF-1-0.tmp", false},
    };
    for (const auto& f : files)
        dir.write(f.name, "data");
    // A folder and a link of a stale name stay.
    fs::create_directory(dir / WithField(gone.name(), 3, "77"));
    fs::create_symlink(dir / "target", dir / WithField(gone.name(), 3, "78"));

    const std::size_t expected = 1 + std::count_if(std::begin(files), std::end(files),
                                                    [](const auto& f) { return f.removed; });
    EXPECT_EQ(util::RemoveStalePartFiles(dir.str()), expected);
    const std::set<std::string> left = FolderNames(dir.path());
    EXPECT_FALSE(left.count(gone.name())) << "the gone process's part file";
    EXPECT_TRUE(left.count(alive.name())) << "a live process's part file";
    EXPECT_TRUE(left.count(own.name())) << "this process's part file";
    for (const auto& f : files)
        EXPECT_EQ(left.count(f.name), f.removed ? 0u : 1u) << f.name;
    EXPECT_TRUE(left.count(WithField(gone.name(), 3, "77")));
    EXPECT_TRUE(left.count(WithField(gone.name(), 3, "78")));

    // Once the process has gone, its part file goes with the next sweep.
    alive.release();
    EXPECT_EQ(util::RemoveStalePartFiles(dir.str()), 1u);
    EXPECT_FALSE(fs::exists(dir / alive.name()));
    EXPECT_TRUE(fs::exists(dir / own.name()));
}

} // namespace
