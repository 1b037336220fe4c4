// The diagnostic file's run against the simulated Kestrix and the fake web API: the
// outcome by what the device and the server do, the archive arriving byte for byte at
// the server with its note, the device never left holding the archive, the archive
// wiped or kept as the result needs, and the copy on this computer for its owner only.
#include "kestrix_manager/diagnostic/DiagnosticFile.h"

#include "Util/Md5.h"
#include "kestrix_manager/device/KXConnectionOnline.h"
#include "sim/SimDiagnosticArchive.h"
#include "tests/kestrix_manager/device/KXConnectionSim.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/KillAtSyscall.h"
#include "tests/support/TempDir.h"
#include "Util/PartFile.h"
#include "tests/webapi/WebApiFixture.h"

#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sys/stat.h>

namespace {

using kxm::DiagnosticFile;

// Runs the simulated device connection and the fake web API side by side. SetUp brings up the
// device first and then the web part, and TearDown takes them down in reverse order.
class DiagnosticRun : public kxtest::ConnectionSimTest {
protected:
    void SetUp() override {
        kxtest::ConnectionSimTest::SetUp();
        web.SetUp();
    }
    void TearDown() override {
        web.TearDown();
        kxtest::ConnectionSimTest::TearDown();
    }
    kxtest::WebApiPart web;
    sim::servers::FakeWebApi& api() { return web.api; }

    // A connected device whose "diagnostic_file create" builds `archive`; with a web
    // API session as the firmware check earns it.
    void connect(bool session) {
        makeDevice();
        ASSERT_TRUE(connection->getInfo());
        // The device path of the archive comes from the profile, which is why getInfo must succeed
        // first.
        path = sim::DiagnosticArchivePath(kx().profile());
        const std::string bytes(archive.begin(), archive.end());
        sim::TaskStep build;
        build.text = "created\n";
        // The path and the archive are captured by value, so the script step still holds them
        // whenever the simulated device runs it.
        build.action = [p = path, a = archive](sim::SimKestrix& k) {
            k.withFiles([&](sim::VirtualFileSystem& fs) { fs.writeFile(p, a, 0); });
        };
        sim::TaskStep finish;
        finish.kind = sim::TaskStep::Kind::Finish;
        // The create task writes the archive into the device's file system and then finishes. The
        // run then finds it at path.
        device->tasks().setScript("diagnostic_file create", {build, finish});
        if (!session)
            return;
        // When the web API needs to re-authenticate, the authenticator does so only while the
        // device is still connected.
        webapi::set_authenticator([this] {
            return connection->isConnected() &&
                   kxm_data_collection::EstablishSusSession(*connection) == webapi::kAuthIssued;
        });
        ASSERT_EQ(kxm_data_collection::EstablishSusSession(*connection), webapi::kAuthIssued);
        connection->setWebSessionActive(true);
    }
    int run(DiagnosticFile& diag, std::string& name) {
        kxm::DiagnosticFileEvents e;
        // Each callback appends a tagged line, so a test can compare the whole sequence of busy,
        // progress, log and end in order.
        e.beginBusy = [this](const std::string& t) { events.push_back("busy: " + t); };
        e.progress = [this](const std::string& t) { events.push_back("progress: " + t); };
        e.endBusy = [this] { events.push_back("end"); };
        e.log = [this](const std::string& t) { events.push_back("log: " + t); };
        return diag.Run(*connection, e, name);
    }
    bool deviceHolds(const std::string& p) {
        bool there = false;
        kx().withFiles([&](sim::VirtualFileSystem& fs) { there = fs.exists(p); });
        return there;
    }
    std::string archiveMd5() {
        std::string md5;
        Md5Hex(reinterpret_cast<const char*>(archive.data()), archive.size(), md5);
        return md5;
    }

    // Spans many device transfers; raw bytes, as a compressed archive is.
    std::vector<uint8_t> archive = [] {
        // A generator with a fixed seed of 7 yields the same 150000 bytes on every run. Bytes like
        // these do not compress, as a real archive would not.
        std::vector<uint8_t> b(150000);
        std::mt19937 rng(7);
        for (auto& c : b)
            c = static_cast<uint8_t>(rng());
        return b;
    }();
    std::string path;
    std::vector<std::string> events;
};

const std::string kBusy = std::string("busy: ") + kxm::kDiagBusyText;
const std::string kUploading = std::string("progress: ") + kxm::kDiagUploadingText;

TEST_F(DiagnosticRun, OutcomeFollowsWhatTheDeviceAndTheServerDo) {
    // The run log says why a refused task ended the run.
    const auto kRefusedLog = [](const std::string& task) {
        return "log: VREX API Diagnostic Operation: \"" + task +
               "\" did not run to its end: the Kestrix refused the task or does not have it";
    };
    struct Case {
        const char* name;
        bool session;
        bool saveCopy;
        std::function<void()> fault;
        int result;
        std::vector<std::string> events;
        std::vector<std::string> tasks;
        bool archiveKept;  // in memory after the run
        size_t uploads;
    };
    // The tasks column lists only the tasks started by this case. A refused task is not among
    // them: "create refused" lists none, and "delete refused" lists only create. archiveKept is
    // true when there is no session or when a copy was wanted. The two failed-upload cases keep it
    // too. A 200 answer counts as a failed upload, while the 201 set before each case succeeds.
    const std::vector<Case> cases = {
        {"create refused", true, false,
         [this] { kx().refuseTask("diagnostic_file create"); },
         kxm::kDiagTaskFailed,
         {kBusy, kRefusedLog("diagnostic_file create"), "end"}, {}, false, 0},
        {"transfer refused", true, false,
         [this] { kx().refusePath(path); },
         kxm::kDiagNotRetrieved,
         {kBusy, "log: VREX API Diagnostic Operation: failed to retrieve diagnostic file from Kestrix", "end"},
         {"diagnostic_file create", "diagnostic_file delete"}, false, 0},
        {"delete refused after a good transfer", true, false,
         [this] { kx().refuseTask("diagnostic_file delete"); },
         kxm::kDiagTaskFailed,
         {kBusy, kRefusedLog("diagnostic_file delete"), "end"}, {"diagnostic_file create"}, false, 0},
        {"no web API session", false, false, nullptr, kxm::kDiagNoSession, {kBusy, "end"},
         {"diagnostic_file create", "diagnostic_file delete"}, true, 0},
        {"uploaded", true, false, nullptr, kxm::kDiagUploaded,
         {kBusy, kUploading, "log: VREX API Diagnostic Operation: diagnostic file uploaded successfully", "end"},
         {"diagnostic_file create", "diagnostic_file delete"}, false, 1},
        {"uploaded, a copy wanted", true, true, nullptr, kxm::kDiagUploaded,
         {kBusy, kUploading, "log: VREX API Diagnostic Operation: diagnostic file uploaded successfully", "end"},
         {"diagnostic_file create", "diagnostic_file delete"}, true, 1},
        {"server answers 200", true, false, [this] { api().setDiagnosticsStatus(200); },
         kxm::kDiagUploadFailed,
         {kBusy, kUploading, "log: VREX API Diagnostic Operation: diagnostic file upload failed", "end"},
         {"diagnostic_file create", "diagnostic_file delete"}, true, 0},
        {"server fails", true, false, [this] { api().setDiagnosticsStatus(500); },
         kxm::kDiagUploadFailed,
         {kBusy, kUploading, "log: VREX API Diagnostic Operation: diagnostic file upload failed", "end"},
         {"diagnostic_file create", "diagnostic_file delete"}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // A fault from an earlier case may have changed the status, so it is reset to 201 and the
        // request log is cleared.
        api().setDiagnosticsStatus(201);
        api().clearLog();
        connect(c.session);
        // Counts taken before the run limit the checks to this case's own uploads and tasks.
        const size_t uploadsBefore = api().diagnosticUploads().size();
        const size_t tasksBefore = device->tasks().started().size();
        if (c.fault)
            c.fault();
        DiagnosticFile diag;
        ASSERT_TRUE(diag.Begin("", c.saveCopy));
        std::string name;
        EXPECT_EQ(run(diag, name), c.result);
        EXPECT_EQ(events, c.events);
        const auto started = device->tasks().started();
        EXPECT_EQ(std::vector<std::string>(started.begin() + tasksBefore, started.end()), c.tasks);
        // Only a device that refuses the delete keeps its archive.
        const bool deleteRefused = std::string(c.name).rfind("delete refused", 0) == 0;
        EXPECT_EQ(deviceHolds(path), deleteRefused);
        // A non-negative result means the archive was read off the device. name is then the device
        // path without its first five characters; otherwise name is empty.
        const bool read = c.result >= 0;
        EXPECT_EQ(name, read ? path.substr(5) : std::string());
        EXPECT_EQ(diag.ArchiveSize(), c.archiveKept ? archive.size() : 0u);
        if (c.archiveKept) {
            EXPECT_TRUE(diag.ArchiveProtected());
        }
        const auto uploads = api().diagnosticUploads();
        // This is an ASSERT because back() below needs at least one upload.
        ASSERT_EQ(uploads.size() - uploadsBefore, c.uploads);
        if (c.uploads) {
            EXPECT_EQ(uploads.back().md5, archiveMd5());
        }
        if (!c.session) {
            EXPECT_EQ(api().count("POST", "api/v1/diagnostics"), 0);
        }
        // Finish drops the in-memory archive whatever the outcome, so the size reads 0.
        diag.Finish();
        EXPECT_EQ(diag.ArchiveSize(), 0u);
    }
}

TEST_F(DiagnosticRun, NotConnectedDoesNothing) {
    connect(true);
    connection->device()->disconnect();
    const size_t tasksBefore = device->tasks().started().size();
    DiagnosticFile diag;
    ASSERT_TRUE(diag.Begin("", false));
    std::string name = "old";
    // A disconnected device ends the run at once: no events, no tasks, and the "old" name is
    // cleared.
    EXPECT_EQ(run(diag, name), kxm::kDiagNotConnected);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(name.empty());
    EXPECT_EQ(device->tasks().started().size(), tasksBefore);
}

// The upload carries the device's serial and board revision and the note as given
// (UTF-8); an empty note sends no notes part.
TEST_F(DiagnosticRun, UploadCarriesTheArchiveAndTheNote) {
    connect(true);
    // The first note holds multi-byte UTF-8 sequences and must arrive unchanged. The empty note
    // must add no part to the request.
    for (const std::string& note : {std::string("Idle surges after \xE2\x80\x9Cmap 2\xE2\x80\x9D, \xC3\xA9t\xC3\xA9"),
                                   std::string()}) {
        DiagnosticFile diag;
        ASSERT_TRUE(diag.Begin(note, false));
        std::string name;
        ASSERT_EQ(run(diag, name), kxm::kDiagUploaded);
        const auto upload = api().diagnosticUploads().back();
        EXPECT_EQ(upload.filename, name);
        EXPECT_EQ(upload.size, archive.size());
        EXPECT_EQ(upload.md5, archiveMd5());
        EXPECT_EQ(upload.originalSerial, kxm_data_collection::FormatOriginalSerial(*connection));
        EXPECT_EQ(upload.boardRevision, kx().profile().infoString3);
        EXPECT_EQ(upload.notes, note);
        const auto request = api().requests().back();
        // A request has three parts without a note and four with one.
        EXPECT_EQ(request.parts.size(), note.empty() ? 3u : 4u);
        diag.Finish();
    }
}

// One run at a time: a second Begin while a run is unfinished changes nothing.
TEST_F(DiagnosticRun, SecondBeginIsRefusedUntilTheRunIsFinished) {
    DiagnosticFile diag;
    ASSERT_TRUE(diag.Begin("first", true));
    EXPECT_FALSE(diag.Begin("second", false));
    EXPECT_EQ(diag.Note(), "first");
    EXPECT_TRUE(diag.SaveCopy());
    diag.Finish();
    // Finish ends the run, so SaveCopy goes back to false and a new Begin is accepted.
    EXPECT_FALSE(diag.SaveCopy());
    EXPECT_TRUE(diag.Begin("second", false));
    EXPECT_EQ(diag.Note(), "second");
}

// The copy on this computer: for its owner only, also over an earlier file; a write
// that cannot finish leaves no partial file; a folder that is not there fails.
TEST_F(DiagnosticRun, CopyIsForItsOwnerOnlyAndNeverLeftShort) {
    // With no session the run ends in kDiagNoSession and keeps the archive in memory. That gives
    // WriteArchive something to write.
    connect(false);
    DiagnosticFile diag;
    ASSERT_TRUE(diag.Begin("", false));
    std::string name;
    ASSERT_EQ(run(diag, name), kxm::kDiagNoSession);

    const auto fresh = temp.path() / "fresh.tar.gz";
    ASSERT_TRUE(diag.WriteArchive(fresh.string()));
    EXPECT_EQ(kxtest::TempDir::read(fresh), std::string(archive.begin(), archive.end()));
    EXPECT_TRUE(diag.ArchiveProtected()) << "the archive is protected again after the write";
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // Only the owner's read and write bits may be set on the copy.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto earlier = temp.path() / "earlier.tar.gz";
    std::ofstream(earlier) << "an earlier, longer file than nothing";
    ASSERT_EQ(::chmod(earlier.c_str(), 0644), 0);
    // Writing over an existing 0644 file gives it mode 0600 and the archive's exact size of 150000
    // bytes.
    ASSERT_TRUE(diag.WriteArchive(earlier.string()));
    ASSERT_EQ(::stat(earlier.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<size_t>(st.st_size), archive.size());

    const auto shortFile = temp.path() / "short.tar.gz";
    {
        // With files capped at 4096 bytes the 150000-byte write cannot finish. It must fail and
        // leave no file behind.
        kxtest::FileSizeLimit limit(4096);
        EXPECT_FALSE(diag.WriteArchive(shortFile.string()));
    }
    EXPECT_FALSE(std::filesystem::exists(shortFile));
    EXPECT_FALSE(diag.WriteArchive((temp.path() / "missing/x.tar.gz").string()));

    // A full disk while it replaces an earlier file leaves that file as it was.
    const std::string kept = "the user's earlier archive";
    std::ofstream(earlier, std::ios::trunc) << kept;
    {
        kxtest::FileSizeLimit limit(4096);
        // The same cap while replacing must leave the earlier content untouched and no part file
        // in the folder.
        EXPECT_FALSE(diag.WriteArchive(earlier.string()));
    }
    EXPECT_EQ(kxtest::TempDir::read(earlier), kept);
    for (const std::string& left : kxtest::FolderNames(temp.path()))
        EXPECT_FALSE(util::IsPartFileName(left)) << left;
    diag.Finish();
}

// A save over an earlier file killed at any step leaves the earlier file or the new one
// whole; its part file goes with the next placement into the folder.
TEST_F(DiagnosticRun, ACopyKilledAtAnyStepLeavesTheEarlierFileOrTheNewOne) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    connect(false);
    DiagnosticFile diag;
    ASSERT_TRUE(diag.Begin("", false));
    std::string name;
    ASSERT_EQ(run(diag, name), kxm::kDiagNoSession);
    const std::string fresh(archive.begin(), archive.end());
    const std::string kept = "the user's earlier archive";
    const auto folder = temp.path() / "copies";
    std::filesystem::create_directories(folder);
    const auto earlier = folder / "earlier.tar.gz";
    std::ofstream(earlier) << kept;
    // Each group of system calls is killed in turn at every occurrence during a replacing write.
    // After each kill the earlier file must be either the kept text or the full archive.
    for (const char* calls : {"write", "rename,renameat,renameat2", "fsync", "fchmod", "open,openat"}) {
        const int kills = kxtest::KillAtEachSyscall([&] { diag.WriteArchive(earlier.string()); }, calls, [&](int when) {
            SCOPED_TRACE(std::string(calls) + " #" + std::to_string(when));
            const std::string now = kxtest::TempDir::read(earlier);
            EXPECT_TRUE(now == kept || now == fresh) << now.size() << " bytes";
            // The next placement into the folder removes the part file the kill left.
            ASSERT_TRUE(diag.WriteArchive((folder / "next.tar.gz").string()));
            EXPECT_EQ(kxtest::FolderNames(folder), (std::set<std::string>{"earlier.tar.gz", "next.tar.gz"}));
            // The next.tar.gz copy is deleted and earlier.tar.gz is reset to the kept text, so
            // every kill starts from the same folder.
            std::filesystem::remove(folder / "next.tar.gz");
            std::ofstream(earlier, std::ios::trunc) << kept;
        });
        // A negative count means strace never attached. Zero would mean the group was never hit,
        // so the test needs a positive count.
        ASSERT_GE(kills, 0) << "strace could not attach";
        EXPECT_GT(kills, 0) << calls;
    }
    diag.Finish();
}

TEST(DiagnosticNames, ProposedLocalNameKeepsTheDeviceTextsOutOfOtherFolders) {
    EXPECT_EQ(kxm::ProposedLocalFileName("kx_info-XAA0712345.tar.gz"), "kx_info-XAA0712345.tar.gz");
    // Each '/', the newline and the 0x7F byte become '_'. With no separator left, ".." stays in
    // the name and cannot step into another folder.
    EXPECT_EQ(kxm::ProposedLocalFileName("kx_info-../a/b\n\x7F.tar.gz"), "kx_info-.._a_b__.tar.gz");
}

} // namespace
