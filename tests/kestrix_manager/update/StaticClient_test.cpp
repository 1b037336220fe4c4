// The static update server client against the local static server serving a tree
// generated from the simulator's firmware images.
#include "kestrix_manager/update/KXUpdate_Web.h"
#include "kestrix_manager/update/UpdaterSelection.h"
#include "platform/http/TlsTrust.h"
#include "sim/servers/StaticUpdateServer.h"
#include "sim/servers/UpdateTree.h"
#include "tests/support/TempDir.h"
#include "usb/LinkLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using sim::servers::PathFaults;
using sim::servers::StaticUpdateServer;
using update::ProgressEvent;
using webupdate::VersionFileEntry;

// kNewest is the version the generated tree offers as newest, and it is 13 characters long.
// BetaFileFallsBackOrWins relies on that length when it overwrites the start of the version file.
constexpr const char* kModel = "KX3-XAA-007";
constexpr const char* kNewest = "1.5.0.0-12000";
// Folder of the model relative to the server root. Release folders sit beneath it as kFirmware +
// kNewest + "/", and the same relative paths name the files on disk, so file() can read what the
// server sends.
const std::string kFirmware = std::string("support/kestrix/") + kModel + "/";

// Keeps only the value posted with DownloadStarted, which SizesAndTheirTotal reads as the size
// total. Every other event is dropped. post takes m before it touches totals.
struct Sink : update::ProgressSink {
    std::mutex m;
    std::vector<int64_t> totals;
    void post(ProgressEvent event, const std::string&, int64_t value) override {
        std::lock_guard<std::mutex> l(m);
        if (event == ProgressEvent::DownloadStarted)
            totals.push_back(value);
    }
};

class StaticClient : public ::testing::Test {
protected:
    // The tree is written into the temp folder before the server starts serving that folder.
    // releases[0].revisionFolders = 2 is what makes check() report 2 revisions. The link log is
    // copied into lines so logged() and countLogged() can search it. The quick limits, 2 s to
    // connect and 1 s of low speed, let a stalled transfer end well inside the test's time bounds.
    void SetUp() override {
        sim::servers::UpdateTreeLayout spec;
        spec.model = kModel;
        spec.releases[0].revisionFolders = 2;
        sim::servers::WriteUpdateTree(temp.path().string(), spec);
        server = std::make_unique<StaticUpdateServer>(temp.path().string());
        usb::SetLinkLog([this](const std::string& line) {
            std::lock_guard<std::mutex> l(logMutex);
            lines.push_back(line);
        });
        webupdate::ClientLimits quick;
        quick.transfer.connectTimeoutMs = 2000;
        quick.transfer.lowSpeedSeconds = 1;
        webupdate::SetClientLimits(quick);
    }
    // Resets the three process-wide hooks that SetUp or a test installed: the link log, the client
    // limits and the downgrade reader. Without this, a later test would run with them.
    void TearDown() override {
        usb::SetLinkLog(nullptr);
        webupdate::SetClientLimits({});
        webupdate::SetAllowDowngradeReader(nullptr);
    }

    std::string base(const std::string& folder = kFirmware) { return server->baseUrl(folder); }
    std::string file(const std::string& path) { return kxtest::TempDir::read(temp.path() / path); }
    // Truncates and rewrites the file under the served folder, so the next request for that path
    // gets the new text.
    void replace(const std::string& path, const std::string& text) {
        std::ofstream(temp.path() / path, std::ios::binary | std::ios::trunc) << text;
    }
    bool logged(const std::string& line) {
        std::lock_guard<std::mutex> l(logMutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Counts log lines that begin with prefix, because rfind(prefix, 0) can only match at position
    // 0.
    long countLogged(const std::string& prefix) {
        std::lock_guard<std::mutex> l(logMutex);
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }
    // Clears found and entries first, so each result shows only what this call filled in. The
    // tests treat the return value as 1 (an update is offered), 0 (no update) or -1 (failure).
    // revisions is written through its pointer.
    int check(const std::string& client, bool force = false, bool anyChange = false, bool beta = false) {
        found = FirmwareVersion();
        entries.clear();
        return webupdate::check_for_update(base(), FirmwareVersion(client), beta, cancel, found,
                                           entries, force, true, &revisions, anyChange);
    }
    // The newest release's files as its version file lists them.
    std::vector<VersionFileEntry> newestFiles() {
        EXPECT_EQ(1, check("v1.2.0.0"));
        return entries;
    }
    // Builds a PathFaults from a lambda, so each test can set one fault field inline.
    static PathFaults Faults(std::function<void(PathFaults&)> set) {
        PathFaults f;
        set(f);
        return f;
    }

    kxtest::TempDir temp;
    std::unique_ptr<StaticUpdateServer> server;
    std::atomic<bool> cancel{false};
    FirmwareVersion found;
    std::vector<VersionFileEntry> entries;
    int revisions = -1;
    Sink sink;
    webupdate::DownloadMap downloads;
    std::mutex logMutex;
    std::vector<std::string> lines;
};

TEST_F(StaticClient, TheVersionFileDecides) {
    const struct {
        const char* client;
        bool force, anyChange, allowDowngrade;
        int result;
    } cases[] = {
        {"v1.2.0.0", false, false, false, 1},
        {"v1.5.0.0-12000", false, false, false, 0},
        {"v1.5.0.0-12000", true, false, false, 1},   // force re-installs the same
        {"v1.6.0.0", false, false, false, 0},        // never back to an older minor
        {"v1.6.0.0", false, true, false, 1},
        {"v1.6.0.0", false, false, true, 1},
        {"v2.0.0.0", false, false, false, 0},
        {"v1.5.3.0", false, false, false, 1},        // older in the revision only
    };
    // The downgrade reader returns each case's allowDowngrade. Whatever the result, the check
    // still reports kNewest, its 5 files and the 2 revision folders.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        const bool allow = c.allowDowngrade;
        webupdate::SetAllowDowngradeReader([allow] { return allow; });
        EXPECT_EQ(c.result, check(c.client, c.force, c.anyChange));
        EXPECT_EQ(kNewest, found.text);
        EXPECT_EQ(5u, entries.size());
        EXPECT_EQ(2, revisions);
    }
    // Logged by at least one of the refused cases.
    EXPECT_TRUE(logged("cannot back-date major revisions"));
}

TEST_F(StaticClient, BetaFileFallsBackOrWins) {
    // Beta is asked for, but the tree has no version_v3_beta.txt. The parse failure is logged and
    // the check falls back to version_v3.txt, giving 1 with kNewest.
    EXPECT_EQ(1, check("v1.2.0.0", false, false, true));  // no beta file here
    EXPECT_TRUE(logged("failed to parse version_v3_beta.txt"));
    EXPECT_EQ(kNewest, found.text);

    replace(kFirmware + "version_v3_beta.txt", file(kFirmware + "version_v3.txt").replace(0, 13, "1.6.0.0-13000"));
    server->resetCounts();
    EXPECT_EQ(1, check("v1.2.0.0", false, false, true));
    EXPECT_EQ("1.6.0.0-13000", found.text);
    EXPECT_EQ(0, server->getCount(kFirmware + "version_v3.txt"));

    // A version already known is kept: no version file is read again.
    server->resetCounts();
    // found is passed in already holding a version, and the call returns 0 without fetching
    // version_v3.txt.
    FirmwareVersion known("1.5.0.0-12000");
    std::vector<VersionFileEntry> none;
    EXPECT_EQ(0, webupdate::check_for_update(base(), FirmwareVersion("v1.5.0.0-12000"), false, cancel,
                                             known, none, false, false, nullptr, false));
    EXPECT_EQ(0, server->getCount(kFirmware + "version_v3.txt"));
}

TEST_F(StaticClient, UnreadableVersionFilesFailTheCheck) {
    const std::string versionFile = kFirmware + "version_v3.txt";
    const std::string bodies[] = {
        "<html><body><h1>404 Not Found</h1></body></html>\n",
        std::string(kNewest) + "\nABCDEF  kx-app.img extra\n",
        std::string(kNewest) + "\n0123456789abcdef0123456789abcdef  ../../etc/passwd\n",
    };
    // Each body is answered normally but cannot be parsed: an HTML page, a six-character digest
    // with a third field, and a name with a path. Every one gives -1 and the parse-failure line.
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        replace(versionFile, body);
        EXPECT_EQ(-1, check("v1.2.0.0"));
        EXPECT_TRUE(logged("failed to parse version_v3.txt"));
    }
    // An HTML error page with its status: three attempts, then -1.
    server->setFaults(versionFile, Faults([](PathFaults& f) { f.failStatus = 404; }));
    server->resetCounts();
    EXPECT_EQ(-1, check("v1.2.0.0"));
    EXPECT_EQ(3, server->getCount(versionFile));
}

// A server that accepts and then says nothing cannot hold the check: the transfer limits
// end it, and a cancel ends it sooner.
TEST_F(StaticClient, AStalledVersionFileEndsTheCheck) {
    // The version file stalls after its first bytes. Only the 1 s low-speed limit from SetUp can
    // end the check, which the 15 s bound checks.
    server->setFaults(kFirmware + "version_v3.txt", Faults([](PathFaults& f) { f.stallAfter = 3; }));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, check("v1.2.0.0"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    // At 60 s of low speed the limits cannot end the check inside 5 s, so only the cancel raised
    // at 200 ms can. The thread is joined only after the check returns.
    webupdate::ClientLimits slow;  // only the cancel can end it within the test's time
    slow.transfer.lowSpeedSeconds = 60;
    webupdate::SetClientLimits(slow);
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, check("v1.2.0.0"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    canceller.join();
}

TEST_F(StaticClient, SizesAndTheirTotal) {
    auto files = newestFiles();
    // Returns 0 when every size is known. Each entry's size becomes its file's byte length, and
    // one DownloadStarted carries their sum.
    EXPECT_EQ(0, webupdate::get_download_sizes(&sink, base() + kNewest + "/", cancel, files));
    int64_t total = 0;
    for (const auto& f : files) {
        EXPECT_EQ(static_cast<int32_t>(file(kFirmware + kNewest + "/" + f.name).size()), f.size) << f.name;
        total += f.size;
    }
    ASSERT_EQ(1u, sink.totals.size());
    EXPECT_EQ(total, sink.totals[0]);

    // A HEAD that fails: that size is unknown, no total, the caller goes on.
    const std::string app = kFirmware + kNewest + "/kx-app.img";
    // A failed HEAD for kx-app.img makes the call return 1 and leaves that entry at -1. No new
    // total is posted, so totals stays at one value. The entry is looked for at index 0 or 1.
    server->setFaults(app, Faults([](PathFaults& f) { f.headFails = true; }));
    files = newestFiles();
    EXPECT_EQ(1, webupdate::get_download_sizes(&sink, base() + kNewest + "/", cancel, files));
    EXPECT_EQ(-1, files[0].name == "kx-app.img" ? files[0].size : files[1].size);
    EXPECT_EQ(1u, sink.totals.size());

    // A HEAD without a length counts as -1 in the total.
    server->setFaults(app, Faults([](PathFaults& f) { f.headWithoutLength = true; }));
    files = newestFiles();
    EXPECT_EQ(0, webupdate::get_download_sizes(&sink, base() + kNewest + "/", cancel, files));
    ASSERT_EQ(2u, sink.totals.size());
    EXPECT_EQ(total - 1 - static_cast<int64_t>(file(app).size()), sink.totals[1]);

    // With cancel raised, the size query returns -1.
    cancel = true;
    EXPECT_EQ(-1, webupdate::get_download_sizes(&sink, base() + kNewest + "/", cancel, files));
}

TEST_F(StaticClient, DownloadsLandVerifiedAndProtected) {
    auto files = newestFiles();
    ASSERT_EQ(0, webupdate::get_download_sizes(&sink, base() + kNewest + "/", cancel, files));
    ASSERT_TRUE(webupdate::download_update(&sink, base() + kNewest + "/", files, cancel, downloads));
    ASSERT_EQ(files.size(), downloads.size());
    for (auto& [name, buffer] : downloads) {
        EXPECT_TRUE(buffer.IsProtected()) << name;
        // The buffer is protected, and the access object is held while its bytes are compared with
        // the file on disk.
        Util::Security::SecureBufferAccess access(buffer);
        ASSERT_TRUE(access.Ok());
        EXPECT_EQ(file(kFirmware + kNewest + "/" + name), std::string(buffer.Data(), buffer.Size()));
    }
    // One "OK! " line per file, five in all.
    EXPECT_EQ(5, countLogged("OK! "));
}

// Bad bytes for the first k GETs: each is logged and fetched again, k + 1 GETs in all.
TEST_F(StaticClient, ABadDownloadIsFetchedAgainUpToFourTimes) {
    const std::string app = kFirmware + kNewest + "/kx-app.img";
    // The first k GETs of kx-app.img return bad bytes. Each bad copy is fetched again, so the
    // server counts k + 1 GETs, and the download still lands all 5 files in the reused map.
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        auto files = newestFiles();
        server->setFaults(app, Faults([k](PathFaults& f) { f.corruptFirstGets = k; }));
        server->resetCounts();
        EXPECT_TRUE(webupdate::download_update(&sink, base() + kNewest + "/", files, cancel, downloads));
        EXPECT_EQ(k + 1, server->getCount(app));
        EXPECT_EQ(5u, downloads.size());
    }
}

// A file that never verifies (bad bytes every time, or a digest that cannot match) fails
// the whole download and leaves nothing behind.
TEST_F(StaticClient, AFileThatNeverVerifiesFailsTheDownload) {
    const std::string app = kFirmware + kNewest + "/kx-app.img";
    auto files = newestFiles();
    // Position of kx-app.img in files, used to alter only its entry below.
    const size_t appIndex = std::find_if(files.begin(), files.end(),
                                         [](const VersionFileEntry& e) { return e.name == "kx-app.img"; }) -
                            files.begin();
    // With 100 bad GETs the file never verifies. The client stops after 4 GETs, logs 4 "FAIL! "
    // lines and the file's failure, and leaves the map empty.
    server->setFaults(app, Faults([](PathFaults& f) { f.corruptFirstGets = 100; }));
    EXPECT_FALSE(webupdate::download_update(&sink, base() + kNewest + "/", files, cancel, downloads));
    EXPECT_EQ(4, server->getCount(app));
    EXPECT_EQ(4, countLogged("FAIL! "));
    EXPECT_TRUE(logged("failed to download kx-app.img"));
    EXPECT_TRUE(downloads.empty());

    server->clearFaults();
    const struct {
        const char* what;
        std::function<void(VersionFileEntry&)> change;
    } digests[] = {
        {"upper case", [](VersionFileEntry& e) { std::transform(e.md5.begin(), e.md5.end(), e.md5.begin(), ::toupper); }},
        {"short", [](VersionFileEntry& e) { e.md5.pop_back(); }},
    };
    // A listed digest in capitals, or one character short, fails the download before kx-app.img is
    // requested at all. The map is still left empty.
    for (const auto& d : digests) {
        SCOPED_TRACE(d.what);
        auto changed = files;
        d.change(changed[appIndex]);
        server->resetCounts();
        EXPECT_FALSE(webupdate::download_update(&sink, base() + kNewest + "/", changed, cancel, downloads));
        EXPECT_EQ(0, server->getCount(app));  // not fetched at all
        EXPECT_TRUE(downloads.empty());
    }
}

// A body larger than the size the server announced is refused; a reply that sends more
// than its own length says gives the file and nothing more.
TEST_F(StaticClient, AServerThatLiesAboutSizes) {
    const std::string app = kFirmware + kNewest + "/kx-app.img";
    auto files = newestFiles();
    ASSERT_EQ(0, webupdate::get_download_sizes(&sink, base() + kNewest + "/", cancel, files));
    // The announced size is one byte less than the body, so the body is refused. This counts as a
    // transfer failure: 3 GETs, against the 4 a failed verification gets.
    for (auto& f : files)
        if (f.name == "kx-app.img")
            f.size -= 1;  // the size query said one byte less than the body
    server->resetCounts();
    EXPECT_FALSE(webupdate::download_update(&sink, base() + kNewest + "/", files, cancel, downloads));
    EXPECT_EQ(3, server->getCount(app));  // a transfer failure is retried, not re-verified
    EXPECT_TRUE(downloads.empty());

    // Bytes beyond a reply's own length never reach the file.
    files = newestFiles();
    // The server sends 4096 bytes past the reply's length. Either outcome is accepted, provided a
    // success holds exactly the file's bytes and a failure leaves the map empty.
    server->setFaults(app, Faults([](PathFaults& f) { f.extraBytes = 4096; }));
    if (webupdate::download_update(&sink, base() + kNewest + "/", files, cancel, downloads)) {
        auto& buffer = downloads.at("kx-app.img");
        Util::Security::SecureBufferAccess access(buffer);
        EXPECT_EQ(file(app), std::string(buffer.Data(), buffer.Size()));
    } else {
        EXPECT_TRUE(downloads.empty());
    }
}

TEST_F(StaticClient, CancelEndsADownloadWithAnEmptyMap) {
    const std::string app = kFirmware + kNewest + "/kx-app.img";
    auto files = newestFiles();
    // kx-app.img is throttled to 8192 bytes per second so that the cancel at 300 ms lands during
    // the download. The call must end within 5 s with an empty map.
    server->setFaults(app, Faults([](PathFaults& f) { f.bytesPerSecond = 8192; }));
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(webupdate::download_update(&sink, base() + kNewest + "/", files, cancel, downloads));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(downloads.empty());
    canceller.join();
}

// Which updater folder each device version gets; a fixed folder gives its files itself.
TEST_F(StaticClient, UpdaterFolderByDeviceVersion) {
    const struct {
        const char* device;
        const char* folder;
    } cases[] = {
        {"v1.1.0.0", "1.1.2.0-4297"},
        {"v1.0.0.3", "1.1.2.0-4297"},
        {"v1.1.2.0-4297", "1.3.1.0-8458"},
        {"v1.2.0.0", "1.7.0.0-6242"},
        {"v1.4.0.0-10851", "1.7.0.0-6242"},
        {"v1.4.0.0-10852", "1.4.0.0-10851"},
        {"v1.4.3.7-11000", "1.4.0.0-10851"},
        {"v1.4.0.0-11120", "1.4.0.0-10851"},
        {"v1.4.0.0-11121", "1.7.0.0-6242"},
    };
    // Each device version leads to one GET of updater.bin from its folder. The call leaves 3 files
    // in the map, and the updater.bin bytes match the served file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        server->resetCounts();
        ASSERT_TRUE(download_updater(&sink, base("support/kestrix/"), true, cancel, FirmwareVersion(c.device),
                                     downloads, true));
        const std::string folder = std::string("support/kestrix/updater/") + c.folder + "/";
        EXPECT_EQ(1, server->getCount(folder + "updater.bin"));
        ASSERT_EQ(3u, downloads.size());
        Util::Security::SecureBufferAccess access(downloads.at("updater.bin"));
        EXPECT_EQ(file(folder + "updater.bin"), std::string(downloads.at("updater.bin").Data(),
                                                           downloads.at("updater.bin").Size()));
    }
}

TEST_F(StaticClient, ABadUpdaterFileFailsTheUpdaterDownload) {
    const std::string bin = "support/kestrix/updater/1.7.0.0-6242/updater.bin";
    server->setFaults(bin, Faults([](PathFaults& f) { f.corruptFirstGets = 100; }));
    EXPECT_FALSE(download_updater(&sink, base("support/kestrix/"), false, cancel, FirmwareVersion("v1.5.0.0"),
                                  downloads, true));
    EXPECT_TRUE(logged("failed to download updater"));
    EXPECT_TRUE(downloads.empty());

    // A 404 gives 3 GETs of updater.bin, against the 4 that bad bytes get in the download tests.
    server->setFaults(bin, Faults([](PathFaults& f) { f.failStatus = 404; }));
    server->resetCounts();
    EXPECT_FALSE(download_updater(&sink, base("support/kestrix/"), false, cancel, FirmwareVersion("v1.5.0.0"),
                                  downloads, true));
    EXPECT_EQ(3, server->getCount(bin));  // a missing file is not fetched again
    EXPECT_TRUE(downloads.empty());
}

} // namespace
