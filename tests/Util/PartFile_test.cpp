// Part files: put in place whole with the right mode, and only the ones whose process
// has gone are removed later, never a live process's or a file that merely looks like one.
#include "Util/PartFile.h"
#include "tests/support/KillAtSyscall.h"
#include "tests/support/OtherFileSystemDir.h"
#include "tests/support/SyscallTracer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sched.h>
#include <sys/mount.h>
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
// file's name is read back from the folder. With `sandboxed`, the writer runs in a pid
// namespace of its own with its own /proc, as `unshare --pid --fork --mount-proc` runs
// it (sandboxed() is false when this machine does not allow that).
class Maker {
public:
    Maker(const fs::path& folder, bool hold, bool sandboxed = false) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            throw std::runtime_error("pipe");
        const std::set<std::string> before = FolderNames(folder);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            if (sandboxed) {
                char c = 'u';
                if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
                    (void)!::write(ready[1], &c, 1);
                    ::_exit(0);
                }
                const pid_t first = ::fork();  // the namespace's first process
                if (first != 0) {
                    ::close(ready[1]);
                    ::close(go[0]);
                    ::waitpid(first, nullptr, 0);
                    ::_exit(0);
                }
                if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
                    (void)!::write(ready[1], &c, 1);
                    ::_exit(0);
                }
            }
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
        sandboxed_ = made_ && sandboxed;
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
    bool sandboxed() const { return sandboxed_; }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool made_ = false;
    bool sandboxed_ = false;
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
// file system; the file it was is gone either way once it is in place, and the placed
// file is whole.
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
        ASSERT_TRUE(part.Commit("taken"));
        EXPECT_FALSE(fs::exists(source));
        EXPECT_EQ(TempDir::read(dir / "out" / "taken"), std::string(3 << 20, 's'));
        EXPECT_EQ(Mode(dir / "out" / "taken"), 0640u);
        EXPECT_EQ(FolderNames(dir / "out"), std::set<std::string>{"taken"});
    }
    util::PartFile part((dir / "out").string(), Sync::None);
    EXPECT_FALSE(part.TakeFile((dir / "in/missing").string()));
}

// A take that fails, at whatever step, or a commit that fails after it, never loses the
// source: it is where it was, whole, or the part file holds its name; nothing of the part
// file is left. A source this user may not write (the open for it fails, as for a file of
// mode 0400), a link and a pipe are refused where they stand.
TEST(PartFile, AFailedTakeOrCommitKeepsTheSourceAndLeavesNoPartFile) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    TempDir dir;
    fs::create_directories(dir / "out");
    dir.write("out/taken", "already there");
    const std::string bytes(3 << 20, 't');
    const struct {
        const char* what;
        std::string syscalls, fault;  // a failure injected while the file is taken
        std::function<fs::path(const fs::path&)> make;  // the source, from a regular file
        const char* commitAs;
        bool taken;
    } cases[] = {
        {"the open fails", "open,openat", "error=EACCES", {}, "one", false},
        {"the file's status cannot be read", "fstat,newfstatat", "error=EIO", {}, "two", false},
        {"the rename fails", "rename,renameat,renameat2", "error=EACCES", {}, "three", false},
        {"a link", "", "",
         [&](const fs::path& file) {
             fs::create_symlink(file, dir / "in/link");
             return dir / "in/link";
         },
         "four", false},
        {"a pipe", "", "",
         [&](const fs::path&) {
             ::mkfifo((dir / "in/pipe").c_str(), 0600);
             return dir / "in/pipe";
         },
         "five", false},
        {"the commit is refused", "", "", {}, "taken", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir.write("in/file", bytes);
        const fs::path source = c.make ? c.make(file) : file;
        const auto sourceType = fs::symlink_status(source).type();
        {
            util::PartFile part((dir / "out").string(), Sync::None);
            bool took = false;
            {
                std::unique_ptr<kxtest::SyscallTracer> tracer;
                if (!c.syscalls.empty()) {
                    tracer = std::make_unique<kxtest::SyscallTracer>(kxtest::SyscallTracer::ThisThread(),
                                                                     kxtest::TraceRequest{c.syscalls, c.fault});
                    ASSERT_TRUE(tracer->attached());
                }
                took = part.TakeFile(source.string());
            }
            EXPECT_EQ(took, c.taken);
            if (took) {
                // A name that is taken: the commit fails, and the file goes back.
                EXPECT_FALSE(part.Commit(c.commitAs, false));
                EXPECT_EQ(errno, EEXIST);
            }
        }
        EXPECT_EQ(fs::symlink_status(source).type(), sourceType);
        EXPECT_EQ(TempDir::read(file), bytes);
        EXPECT_EQ(FolderNames(dir / "out"), std::set<std::string>{"taken"});
        EXPECT_EQ(TempDir::read(dir / "out/taken"), "already there");
        fs::remove_all(dir / "in");
    }
}

// A durable commit syncs the data before the rename and the folder after it: without the
// folder's sync the new name may not outlast a power loss.
TEST(PartFile, ADurableCommitSyncsTheDataBeforeTheRenameAndTheFolderAfter) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    TempDir dir;
    const std::string folder = fs::canonical(dir.path()).string();
    util::PartFile part(folder, Sync::Durable);
    ASSERT_TRUE(part.Write("durable", 7));
    const std::string partPath = folder + "/" + part.name();
    kxtest::SyscallTracer tracer(kxtest::SyscallTracer::ThisThread(),
                                 {"fsync,fdatasync,syncfs,rename,renameat,renameat2", ""});
    ASSERT_TRUE(tracer.attached());
    ASSERT_TRUE(part.Commit("placed"));
    tracer.stop();
    // The calls in order, each as what it did to which path.
    std::vector<std::string> calls;
    for (const std::string& line : tracer.lines()) {
        const std::string call = line.substr(0, line.find('('));
        if (call.find("rename") != std::string::npos)
            calls.push_back("rename");
        else if (line.find("<" + partPath + ">") != std::string::npos)
            calls.push_back(call + " data");
        else if (line.find("<" + folder + ">") != std::string::npos)
            calls.push_back(call + " folder");
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync data", "rename", "fsync folder"})) << ::testing::PrintToString(tracer.lines());
    EXPECT_EQ(TempDir::read(dir / "placed"), "durable");
}

// One placement for a file moved on its file system or copied from another, and one rule
// for what it may take the place of: a regular file, and only when told to replace it;
// never a folder, a pipe or a link. A refusal leaves the source and what was there.
TEST(PartFile, AMoveAndACopyReplaceOnlyARegularFileTheyAreToldTo) {
    TempDir dir;
    fs::create_directories(dir / "saved");
    const kxtest::OtherFileSystemDir other(dir.path());
    std::vector<std::pair<std::string, fs::path>> ways{{"move", dir / "in"}};
    if (!other.path().empty())
        ways.push_back({"copy", other.path()});
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;  // what stands at the destination
        bool replace;
        int error;  // 0: placed
    } cases[] = {
        {"new", {}, false, 0},
        {"file", [](const fs::path& p) { std::ofstream(p) << "the user's"; }, false, EEXIST},
        {"file", [](const fs::path& p) { std::ofstream(p) << "the user's"; }, true, 0},
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, true, EISDIR},
        {"pipe", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, true, EEXIST},
        {"link", [&](const fs::path& p) { fs::create_symlink(dir / "target", p); }, true, EEXIST},
    };
    dir.write("target", "the link's target");
    for (const auto& [way, from] : ways) {
        for (const auto& c : cases) {
            SCOPED_TRACE(way + " over " + c.name + (c.replace ? ", replace" : ""));
            fs::create_directories(from);
            const fs::path source = from / "log.csv";
            std::ofstream(source) << "from the device";
            const fs::path destination = dir / "saved" / c.name;
            if (c.make)
                c.make(destination);
            const auto before = fs::symlink_status(destination).type();
            errno = 0;
            EXPECT_EQ(util::PutFileInPlace(source.string(), destination.string(), c.replace), c.error == 0);
            if (c.error == 0) {
                EXPECT_EQ(TempDir::read(destination), "from the device");
                EXPECT_FALSE(fs::exists(source));
            } else {
                EXPECT_EQ(errno, c.error);
                EXPECT_EQ(TempDir::read(source), "from the device");
                EXPECT_EQ(fs::symlink_status(destination).type(), before);
            }
            for (const auto& name : FolderNames(dir / "saved"))
                EXPECT_FALSE(util::IsPartFileName(name)) << name;
            EXPECT_EQ(TempDir::read(dir / "target"), "the link's target");
            fs::remove_all(destination);
            fs::remove(source);
        }
    }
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

namespace {

// A writer keeps its part file through any sweep for as long as it lives, whatever its
// part file's name says of its process: one in a pid namespace of its own (its process
// id and start mean another process here, or none), or one whose name reads as a gone
// process's. Once the writer has gone, the next sweep removes its part file.
TEST(PartFile, ALiveWritersPartFileStaysThroughASweepWhereverItRuns) {
    TempDir dir;
    Maker sandboxed(dir.path(), true, true);
    Maker renamed(dir.path(), true);
    ASSERT_TRUE(renamed.made());
    // The same writer, its file under a name that says its process has gone.
    const std::string gone = WithField(renamed.name(), 1, "1");
    fs::rename(dir / renamed.name(), dir / gone);
    std::vector<std::pair<std::string, Maker*>> writers{{gone, &renamed}};
    if (sandboxed.sandboxed())
        writers.push_back({sandboxed.name(), &sandboxed});
    else
        std::cout << "[ SKIPPED  ] no pid namespace of its own here: the sandboxed writer is left out\n";
    for (const auto& [name, writer] : writers)
        ASSERT_TRUE(util::IsPartFileName(name)) << name;

    EXPECT_EQ(util::RemoveStalePartFiles(dir.str()), 0u);
    for (const auto& [name, writer] : writers)
        EXPECT_TRUE(fs::exists(dir / name)) << "a live writer's part file " << name;
    // The writers end: each part file goes with the next sweep.
    for (const auto& [name, writer] : writers)
        writer->release();
    EXPECT_EQ(util::RemoveStalePartFiles(dir.str()), writers.size());
    EXPECT_EQ(FolderNames(dir.path()), std::set<std::string>{});
}

// A file taken by rename goes back to its name when the part file is not committed, on a
// file system without the no-replace rename too (it says EINVAL: NFS, 9p, some FUSE
// ones). When its name has been taken meanwhile, neither file is removed: the taken one
// stays beside, under a name that says so. A copied source is removed only as it was
// copied: a file put at its path meanwhile stays.
TEST(PartFile, ATakenFileThatCannotGoBackIsKeptAndNothingElseIsRemoved) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    TempDir dir;
    fs::create_directories(dir / "out");
    dir.write("out/placed", "already there");

    {
        SCOPED_TRACE("no no-replace rename on this file system");
        const fs::path source = dir.write("in/log.csv", "the user's");
        {
            util::PartFile part((dir / "out").string(), Sync::None);
            ASSERT_TRUE(part.TakeFile(source.string()));
            kxtest::SyscallTracer tracer(kxtest::SyscallTracer::ThisThread(), {"renameat2", "error=EINVAL"});
            ASSERT_TRUE(tracer.attached());
            EXPECT_FALSE(part.Commit("placed", false));
            EXPECT_EQ(errno, EEXIST);
            EXPECT_EQ(part.keptAside(), "");
        }
        EXPECT_EQ(TempDir::read(source), "the user's");
        EXPECT_EQ(FolderNames(dir / "out"), std::set<std::string>{"placed"});
    }
    {
        SCOPED_TRACE("the source's name taken meanwhile, and the data's sync fails");
        const fs::path source = dir.write("in/log.csv", "the user's");
        {
            util::PartFile part((dir / "out").string(), Sync::Durable);
            ASSERT_TRUE(part.TakeFile(source.string()));
            dir.write("in/log.csv", "a new file");
            kxtest::SyscallTracer tracer(kxtest::SyscallTracer::ThisThread(), {"fsync", "error=EIO"});
            ASSERT_TRUE(tracer.attached());
            EXPECT_FALSE(part.Commit("fresh"));
            EXPECT_EQ(errno, EIO);
            EXPECT_EQ(part.keptAside(), "log.csv.not-moved-back");
        }
        EXPECT_EQ(TempDir::read(source), "a new file");
        EXPECT_EQ(TempDir::read(dir / "out/log.csv.not-moved-back"), "the user's");
        EXPECT_EQ(TempDir::read(dir / "out/placed"), "already there");
        fs::remove_all(dir / "in");
    }
    const kxtest::OtherFileSystemDir other(dir.path());
    if (other.path().empty())
        GTEST_SKIP() << "no second file system to copy from";
    {
        SCOPED_TRACE("a file put at a copied source's path meanwhile");
        const fs::path source = other.path() / "log.csv";
        std::ofstream(source) << std::string(3 << 20, 'c');
        {
            util::PartFile part((dir / "out").string(), Sync::None);
            ASSERT_TRUE(part.TakeFile(source.string(), [&](uint64_t copied) {
                if (copied > 0 && !fs::exists(other.path() / "moved")) {
                    fs::rename(source, other.path() / "moved");
                    std::ofstream(source) << "written meanwhile";
                }
                return true;
            }));
            ASSERT_TRUE(part.Commit("copied"));
        }
        EXPECT_EQ(TempDir::read(dir / "out/copied"), std::string(3 << 20, 'c'));
        EXPECT_EQ(TempDir::read(source), "written meanwhile");
    }
    {
        // A link is never followed, on one file system or from another: the link stays,
        // and no copy of what it leads to is placed.
        SCOPED_TRACE("a link on another file system");
        const fs::path target = dir.write("target", "the link's target");
        const fs::path link = other.path() / "link.csv";
        fs::create_symlink(target, link);
        EXPECT_FALSE(util::PutFileInPlace(link.string(), (dir / "out/linked").string(), false));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(TempDir::read(target), "the link's target");
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out/linked")));
    }
    for (const auto& name : FolderNames(dir / "out"))
        EXPECT_FALSE(util::IsPartFileName(name)) << name;
}

} // namespace
