// The program update engine against a local static server: version outcomes, the
// version file's forms, retries and passes, digests checked after every download and
// again before the installer starts, and file names from the server refused.
#include "kxm_core/kxm_update.h"

#include "Util/Md5.h"
#include "sim/servers/StaticUpdateServer.h"
#include "kxm_core/test_internet.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kxm_update_test {

using namespace Util::Update;
using KxmCore::KxmUpdate;
using sim::servers::PathFaults;
using sim::servers::StaticUpdateServer;
namespace fs = std::filesystem;

const char* const kRunning = "4.0.1+e7f435ba62";
const char* const kChannel = "Update/KestrixManager/";

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Md5(const std::string& bytes) {
    std::string d;
    Md5Hex(bytes.data(), bytes.size(), d);
    return d;
}

class ProgramUpdate : public ::testing::Test {
protected:
    kxtest::TempDir tree;
    kxtest::TempDir local;
    StaticUpdateServer server{tree.str()};
    std::vector<std::string> log;
    std::mutex logMutex;
    std::atomic<bool> cancel{false};

    void SetUp() override {
        KxmCore::SetUpdateLog([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(line);
        });
    }
    void TearDown() override { KxmCore::SetUpdateLog(nullptr); }

    std::string Base() const { return server.baseUrl(kChannel); }
    std::string Url(const std::string& version) const { return Base() + version + "/"; }
    std::string Path(const std::string& name) const { return std::string(kChannel) + name; }

    // Publishes a version with its files; the version file lists them in this order.
    void Publish(const std::string& version, const std::vector<std::pair<std::string, std::string>>& files,
                 const std::string& fileName = "version_win.txt", const std::string& eol = "\n") {
        std::string text = version + eol + "12-01-2026" + eol;
        for (const auto& [name, bytes] : files) {
            tree.write(Path(version + "/" + name), bytes);
            text += Md5(bytes) + " *" + name + eol;
        }
        tree.write(Path(fileName), text);
    }
    UpdatePackage Package(const std::string& version = "4.0.2") {
        VersionFileParseResult r = KxmUpdate::CheckForUpdate(nullptr, Base(), semver::v2::Version("0.0.1"), false,
                                                             &cancel);
        EXPECT_EQ(r.result, UPDATE_AVAILABLE);
        return r.package;
    }
    int Logged(const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }
};

TEST_F(ProgramUpdate, VersionOutcomesFollowSemanticPrecedence) {
    struct Case {
        const char* server;
        UpdateStates_e expected;
    } cases[] = {
        {"4.0.1", UP_TO_DATE},            // the build text is ignored
        {"4.0.2-beta.1", UPDATE_AVAILABLE},
        {"4.0.1-rc.1", UP_TO_DATE},       // a pre-release sorts before its release
        {"4.1.0", UPDATE_AVAILABLE},
        {"3.9.9", UP_TO_DATE},
    };
    for (const Case& c : cases) {
        Publish(c.server, {{"KXManagerSetup.exe", "installer"}});
        VersionFileParseResult r = KxmUpdate::CheckForUpdate(nullptr, Base(), semver::v2::Version(kRunning), false,
                                                             &cancel);
        EXPECT_EQ(r.result, c.expected) << c.server;
        EXPECT_EQ(r.package.version.str(), c.server);
        ASSERT_EQ(r.package.files.size(), 1u);
        EXPECT_EQ(r.package.files[0].filename, "KXManagerSetup.exe");
    }
}

TEST_F(ProgramUpdate, VersionFileFormsAndFailures) {
    // CR LF lines read like LF lines.
    Publish("4.0.2", {{"a.exe", "a"}, {"b.dat", "b"}}, "version_win.txt", "\r\n");
    VersionFileParseResult r = KxmUpdate::CheckForUpdate(nullptr, Base(), semver::v2::Version(kRunning), false,
                                                         &cancel);
    ASSERT_EQ(r.result, UPDATE_AVAILABLE);
    ASSERT_EQ(r.package.files.size(), 2u);
    EXPECT_EQ(r.package.files[1].filename, "b.dat");

    // An error page delivered with status 200 is no version file.
    tree.write(Path("version_win.txt"), "<html><body>Not here</body></html>\n");
    r = KxmUpdate::CheckForUpdate(nullptr, Base(), semver::v2::Version(kRunning), false, &cancel);
    EXPECT_EQ(r.result, VERSION_FILE_PARSE_ERROR);
    EXPECT_FALSE(r.package.IsValid());

    // Missing: three attempts, each logged, then a failed download.
    fs::remove(tree / Path("version_win.txt"));
    server.resetCounts();
    r = KxmUpdate::CheckForUpdate(nullptr, Base(), semver::v2::Version(kRunning), false, &cancel);
    EXPECT_EQ(r.result, DOWNLOAD_FAILED);
    EXPECT_EQ(server.getCount(Path("version_win.txt")), 3);
    EXPECT_EQ(Logged("failed to download version_win.txt, HTTP status code 404"), 3);
}

TEST_F(ProgramUpdate, InternalTestModeTriesTheBetaFileFirst) {
    Publish("4.0.2", {{"KXManagerSetup.exe", "release"}});
    VersionFileParseResult r = KxmUpdate::CheckForUpdate(nullptr, Base(), semver::v2::Version(kRunning), true,
                                                         &cancel);
    EXPECT_EQ(r.package.version.str(), "4.0.2");
    EXPECT_EQ(server.getCount(Path("version_win_beta.txt")), 3);
    EXPECT_EQ(Logged("checking beta"), 1);

    Publish("4.0.3-beta.2", {{"KXManagerSetup.exe", "beta"}}, "version_win_beta.txt");
    r = KxmUpdate::CheckForUpdate(nullptr, Base(), semver::v2::Version(kRunning), true, &cancel);
    EXPECT_EQ(r.package.version.str(), "4.0.3-beta.2");
    // Outside internal test mode the beta file is never asked.
    server.resetCounts();
    r = KxmUpdate::CheckForUpdate(nullptr, Base(), semver::v2::Version(kRunning), false, &cancel);
    EXPECT_EQ(r.package.version.str(), "4.0.2");
    EXPECT_EQ(server.getCount(Path("version_win_beta.txt")), 0);
}

TEST_F(ProgramUpdate, FileNamesFromTheServerThatCouldEscapeOrBendTheUrlAreRefused) {
    for (const std::string name : {"../x", "/etc/x", "a\\b", "sub/x", "a?b", "a#b", "a%2Fb", "..", "."}) {
        tree.write(Path("version_win.txt"), "4.0.2\n" + Md5("x") + " *" + name + "\n");
        VersionFileParseResult r = KxmUpdate::CheckForUpdate(nullptr, Base(), semver::v2::Version(kRunning), false,
                                                             &cancel);
        EXPECT_EQ(r.result, VERSION_FILE_PARSE_ERROR) << name;
        EXPECT_TRUE(r.package.files.empty()) << name;
    }
    // A package built elsewhere with such a name is not downloaded nor measured, and
    // nothing lands beside the folder.
    UpdatePackage hostile({{Md5("x"), "../x"}}, Util::Date::SecureDate(), semver::v2::Version("4.0.2"));
    tree.write(Path("x"), "x");
    const fs::path folder = local / "4.0.2";
    fs::create_directories(folder);
    EXPECT_EQ(KxmUpdate::GetTotalDownloadSize(nullptr, Url("4.0.2"), &cancel, hostile).result, DOWNLOAD_FAILED);
    EXPECT_EQ(KxmUpdate::DownloadUpdate(nullptr, folder, Url("4.0.2"), hostile, &cancel), DOWNLOAD_FAILED);
    EXPECT_FALSE(fs::exists(local / "x"));
    EXPECT_EQ(server.getCount(Path("x")), 0);
    EXPECT_EQ(server.headCount(Path("x")), 0);
}

TEST_F(ProgramUpdate, SizesAddUpAndAMissingOrAbsurdLengthFailsWithItsReason) {
    Publish("4.0.2", {{"a.exe", std::string(1000, 'a')}, {"b.dat", std::string(234, 'b')}});
    const UpdatePackage package = Package();
    KxmCore::DownloadSizeResult size = KxmUpdate::GetTotalDownloadSize(nullptr, Url("4.0.2"), &cancel, package);
    EXPECT_EQ(size.result, DOWNLOAD_SUCCEEDED);
    EXPECT_EQ(size.totalSize, 1234);
    EXPECT_EQ(Logged("filesize= 234 *b.dat"), 1);

    // A size that cannot be had, or one above what a body may have, fails the step and
    // names the file and why.
    PathFaults noLength;
    noLength.headWithoutLength = true;
    PathFaults huge;
    huge.claimedLength = 1LL << 40;
    PathFaults refused;
    refused.headFails = true;
    const struct {
        PathFaults faults;
        std::string failure;
    } failures[] = {
        {noLength, "b.dat: the server gave no size"},
        {huge, "b.dat: the server gave a size of 1099511627776 bytes, more than the 1073741824 allowed"},
        {refused, "b.dat: HTTP status 500"},
    };
    for (const auto& f : failures) {
        server.setFaults(Path("4.0.2/b.dat"), f.faults);
        size = KxmUpdate::GetTotalDownloadSize(nullptr, Url("4.0.2"), &cancel, package);
        EXPECT_EQ(size.result, DOWNLOAD_FAILED) << f.failure;
        EXPECT_EQ(size.totalSize, -1);
        EXPECT_EQ(size.failure, f.failure);
        server.clearFaults();
    }

    // A flag set before the queries aborts the first one: a failure, not a cancel.
    cancel = true;
    EXPECT_EQ(KxmUpdate::GetTotalDownloadSize(nullptr, Url("4.0.2"), &cancel, package).result, DOWNLOAD_FAILED);
    cancel = false;

    const UpdatePackage empty({}, Util::Date::SecureDate(), semver::v2::Version("4.0.2"));
    size = KxmUpdate::GetTotalDownloadSize(nullptr, Url("4.0.2"), &cancel, empty);
    EXPECT_EQ(size.result, DOWNLOAD_SUCCEEDED);
    EXPECT_EQ(size.totalSize, 0);
    EXPECT_EQ(KxmUpdate::DownloadUpdate(nullptr, local / "none", Url("4.0.2"), empty, &cancel), DOWNLOAD_SUCCEEDED);
}

TEST_F(ProgramUpdate, PassesDownloadEveryFileAgainUntilAllDigestsMatch) {
    Publish("4.0.2", {{"KXManagerSetup.exe", std::string(5000, 'i')}, {"extra.dat", "extra"}});
    const UpdatePackage package = Package();
    const fs::path folder = local / "4.0.2";
    fs::create_directories(folder);

    // The first transfer of the installer arrives changed: the next pass fetches
    // every file again and the download then holds the listed bytes.
    PathFaults corrupt;
    corrupt.corruptFirstGets = 1;
    server.setFaults(Path("4.0.2/KXManagerSetup.exe"), corrupt);
    EXPECT_EQ(KxmUpdate::DownloadUpdate(nullptr, folder, Url("4.0.2"), package, &cancel), DOWNLOAD_SUCCEEDED);
    EXPECT_EQ(server.getCount(Path("4.0.2/KXManagerSetup.exe")), 2);
    EXPECT_EQ(server.getCount(Path("4.0.2/extra.dat")), 2);
    EXPECT_EQ(kxtest::TempDir::read(folder / "KXManagerSetup.exe"), std::string(5000, 'i'));

    // Everything in place: nothing is fetched.
    server.resetCounts();
    EXPECT_EQ(KxmUpdate::DownloadUpdate(nullptr, folder, Url("4.0.2"), package, &cancel), DOWNLOAD_SUCCEEDED);
    EXPECT_EQ(Logged("no downloads neccessary"), 1);
    EXPECT_EQ(server.getCount(Path("4.0.2/KXManagerSetup.exe")), 0);
    std::string shown = (folder / "KXManagerSetup.exe").string();
    std::replace(shown.begin(), shown.end(), '/', '\\');
    EXPECT_EQ(Logged("OK! " + package.files[0].md5sum + " *" + shown), 1);
}

TEST_F(ProgramUpdate, AServerThatAlwaysSendsOtherBytesFailsAfterThreePasses) {
    Publish("4.0.2", {{"KXManagerSetup.exe", std::string(5000, 'i')}});
    const UpdatePackage package = Package();
    const fs::path folder = local / "4.0.2";
    fs::create_directories(folder);
    PathFaults corrupt;
    corrupt.corruptFirstGets = 100;
    server.setFaults(Path("4.0.2/KXManagerSetup.exe"), corrupt);
    EXPECT_EQ(KxmUpdate::DownloadUpdate(nullptr, folder, Url("4.0.2"), package, &cancel), DOWNLOAD_FAILED);
    EXPECT_EQ(server.getCount(Path("4.0.2/KXManagerSetup.exe")), 3);
    EXPECT_EQ(Logged("exceeded download retries"), 1);
    // What lies there is never taken for the installer.
    fs::path installer;
    std::string why;
    EXPECT_FALSE(KxmUpdate::VerifyInstaller(folder, package, installer, why));
}

TEST_F(ProgramUpdate, CancelDuringTheFilesEndsOnlyAfterTheThirdPass) {
    Publish("4.0.2", {{"KXManagerSetup.exe", "i"}});
    const UpdatePackage package = Package();
    cancel = true;
    EXPECT_EQ(KxmUpdate::DownloadUpdate(nullptr, local / "4.0.2", Url("4.0.2"), package, &cancel), DOWNLOAD_FAILED);
    EXPECT_EQ(Logged("exceeded download retries"), 1);
    EXPECT_FALSE(fs::exists(local / "4.0.2" / "KXManagerSetup.exe"));
}

// A server that trickles its version file holds the check no longer than the time
// limit of one small transfer (a time-out is not tried again), and a cancel flag set
// by a closing program ends the check at once, the probe of the host included.
TEST_F(ProgramUpdate, ATricklingServerHoldsTheCheckOnlyUntilItsLimitOrAClose) {
    platform::http::test::SetSmallTransferTimeLimit(1000);
    Publish("4.0.2", {{"KXManagerSetup.exe", "installer"}});
    PathFaults trickle;
    trickle.bytesPerSecond = 8;  // the version file would take some ten seconds
    server.setFaults(Path("version_win.txt"), trickle);
    auto start = std::chrono::steady_clock::now();
    VersionFileParseResult r =
        KxmUpdate::CheckForUpdate(nullptr, Base(), semver::v2::Version(kRunning), false, &cancel);
    EXPECT_EQ(r.result, DOWNLOAD_FAILED);
    EXPECT_LT(SecondsSince(start), 2.5);
    EXPECT_EQ(server.getCount(Path("version_win.txt")), 1);
    platform::http::test::SetSmallTransferTimeLimit(0);

    PathFaults held;
    held.delayMs = 20000;
    server.setFaults(Path("version_mac.txt"), held);
    struct Step {
        const char* what;
        std::function<bool()> run;  // true when it failed
    };
    const std::vector<Step> steps = {
        {"version file", [&] {
             return KxmUpdate::CheckForUpdate(nullptr, Base(), semver::v2::Version(kRunning), false, &cancel)
                        .result == DOWNLOAD_FAILED;
         }},
        {"host probe", [&] { return !oneclick::test_internet(nullptr, Base(), &cancel); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        cancel = false;
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel = true;
        });
        start = std::chrono::steady_clock::now();
        EXPECT_TRUE(step.run());
        EXPECT_LT(SecondsSince(start), 1.8);
        closer.join();
    }
    cancel = false;
}

// The server sends the installer's body without end, though its size query told
// 5000 bytes: each transfer stops there, and nothing of it is left in the folder.
TEST_F(ProgramUpdate, AnEndlessBodyStopsAtTheAnnouncedLength) {
    Publish("4.0.2", {{"KXManagerSetup.exe", std::string(5000, 'i')}});
    const UpdatePackage package = Package();
    const fs::path folder = local / "4.0.2";
    fs::create_directories(folder);
    PathFaults endless;
    endless.endlessBody = true;
    server.setFaults(Path("4.0.2/KXManagerSetup.exe"), endless);
    const KxmCore::DownloadSizeResult size = KxmUpdate::GetTotalDownloadSize(nullptr, Url("4.0.2"), &cancel, package);
    ASSERT_EQ(size.result, DOWNLOAD_SUCCEEDED);
    EXPECT_EQ(size.fileSizes, std::vector<long long>{5000});
    {
        // Beyond the announced length and short of the fixed maximum, the disk is "full":
        // a body that reached it would fail as unwritable rather than as too long.
        const kxtest::FileSizeLimit disk(16 << 20);
        std::string failure;
        EXPECT_EQ(KxmUpdate::DownloadUpdate(nullptr, folder, Url("4.0.2"), package, &cancel, size.fileSizes, &failure),
                  DOWNLOAD_FAILED);
        EXPECT_EQ(failure, "KXManagerSetup.exe: sent more than the 5000 bytes allowed");
    }
    EXPECT_EQ(Logged("KXManagerSetup.exe: sent more than the 5000 bytes allowed"), 9);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ProgramUpdate, TheInstallerIsCheckedAgainRightBeforeItStarts) {
    Publish("4.0.2", {{"KXManagerSetup.exe", "#!/bin/sh\nexit 0\n"}});
    const UpdatePackage package = Package();
    const fs::path folder = local / "4.0.2";
    fs::create_directories(folder);
    ASSERT_EQ(KxmUpdate::DownloadUpdate(nullptr, folder, Url("4.0.2"), package, &cancel), DOWNLOAD_SUCCEEDED);
    fs::path installer;
    std::string why;
    ASSERT_TRUE(KxmUpdate::VerifyInstaller(folder, package, installer, why)) << why;
    EXPECT_EQ(installer, folder / "KXManagerSetup.exe");

    // Changed between the download and the start: refused.
    local.write("4.0.2/KXManagerSetup.exe", "#!/bin/sh\nrm -rf ~\n");
    EXPECT_FALSE(KxmUpdate::VerifyInstaller(folder, package, installer, why));
    EXPECT_EQ(why, "the installer does not match its digest");

    // Replaced by a link to a file with the right bytes: refused all the same.
    fs::remove(folder / "KXManagerSetup.exe");
    const fs::path elsewhere = local.write("elsewhere", "#!/bin/sh\nexit 0\n");
    fs::create_symlink(elsewhere, folder / "KXManagerSetup.exe");
    EXPECT_FALSE(KxmUpdate::VerifyInstaller(folder, package, installer, why));
}

}  // namespace kxm_update_test
