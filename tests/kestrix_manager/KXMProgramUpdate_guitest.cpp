// The program update at start-up against the local program update channel: offline
// warning then connect; a newer version offered, Yes, the downloaded installer started
// with its arguments and the window gone; an installer changed before it starts, or
// one the server changes, never started; a download that fails says what failed;
// Cancel during the download; No closes; a trickling version file and an installer
// without end bounded.
#include "kestrix_manager/KXMConfig.h"
#include "kxm_core/kxm_update.h"
#include "platform/http/HttpDownload.h"
#include "tests/kestrix_manager/HeldWorkerEnd.h"
#include "tests/kestrix_manager/KXMFrameFixture.h"
#include "tests/kestrix_manager/MessageScreenshot.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace KXMProgramUpdate_guitest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ProgramUpdateFlow : public kxtest::FrameTest {
protected:
    kxtest::TempDir temp;
    fs::path record = temp / "installer-started";

    void SetUp() override {
        FrameTest::SetUp();
        setenv("KX_SIM_INSTALLER_RECORD", record.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KX_SIM_INSTALLER_RECORD");
        FrameTest::TearDown();
    }

    // The channel offers 4.0.2.
    void OfferNewerVersion() {
        sim::servers::UpdateTreeLayout layout = kxtest::ProgramChannel::DeviceLayout();
        layout.programVersion = "4.0.2";
        channel = std::make_unique<kxtest::ProgramChannel>(layout);
    }
    std::string InstallerPath() const { return "Update/KestrixManager/4.0.2/KXManagerSetup.exe"; }
    fs::path LocalInstaller() const { return Storage() / "KXMUpdates" / "4.0.2" / "KXManagerSetup.exe"; }

    void Launch() {
        frame = new KXMFrame;
        frame->Bind(EVT_MAIN_PROGRAM_UPDATE_RESULT, [this](wxCommandEvent& e) {
            updateChecked = true;
            e.Skip();
        });
        frame->Show();
    }
    bool FrameGone(std::chrono::milliseconds limit = 20s) {
        const bool gone = PumpUntil([] { return wxTopLevelWindows.empty(); }, limit);
        if (gone)
            frame = nullptr;
        return gone;
    }
    bool Connected() { return frame->GetConnection()->isConnected(); }

    // Yes to the offered version, then a download that fails with the installer's `faults`: the
    // window says the update could not be downloaded and why, nothing is started, and
    // the device is connected.
    void ExpectTheFailedDownloadTold(const sim::servers::PathFaults& faults, const std::string& why,
                                     const std::string& shot) {
        channel->server->setFaults(InstallerPath(), faults);
        AnswerModal(wxID_YES);
        kxtest::MessageScreenshot message(wxID_OK, shot);
        Launch();
        ASSERT_TRUE(WaitForConnectEnd([&] { return message.taken() && Connected(); }, 30s));
        EXPECT_FALSE(message.path().empty());
        ASSERT_GE(SeenDialogs().size(), 2u);
        EXPECT_EQ(SeenDialogs().back().title, "Kestrix Manager Update");
        EXPECT_EQ(SeenDialogs().back().message.utf8_string(),
                  "The Kestrix Manager update could not be downloaded: KXManagerSetup.exe: " + why +
                      ".\n\nKestrix Manager will go on with the installed version.");
        EXPECT_FALSE(fs::exists(LocalInstaller()));
        EXPECT_FALSE(fs::exists(record));
    }
};

TEST_F(ProgramUpdateFlow, UnreachableHostWarnsOnceThenConnectsOffline) {
    channel.reset();
    ASSERT_TRUE(product::SetOverride("StaticDownloadHost", "127.0.0.1:1"));
    AnswerModal(wxID_OK);
    Start(true);
    ASSERT_EQ(SeenDialogs().size(), 1u);
    EXPECT_EQ(SeenDialogs()[0].title, "Warning");
    EXPECT_EQ(SeenDialogs()[0].message,
              "Kestrix Manager was unable to contact the update server and is now working in offline mode.");
    EXPECT_TRUE(ReadConfigBool("/Globals/Offline", false));
    EXPECT_TRUE(Connected());
    EXPECT_NE(Title().find("(OFFLINE)"), std::string::npos) << Title();
    EXPECT_EQ(busyTexts.front(), "Contacting update server... (this may take a few seconds)");
}

TEST_F(ProgramUpdateFlow, NoNewerVersionConnectsWithoutAWord) {
    Start(true);
    EXPECT_TRUE(SeenDialogs().empty());
    EXPECT_FALSE(ReadConfigBool("/Globals/Offline", true));
    EXPECT_TRUE(Connected());
    EXPECT_EQ(channel->server->headCount("Update/KestrixManager/version_mac.txt"), 1);
}

// The download's result is taken without a wait for its worker to end.
TEST_F(ProgramUpdateFlow, YesDownloadsAndStartsTheInstallerWithItsArgumentsAndEnds) {
    OfferNewerVersion();
    kxtest::HeldWorkerEnd held("program update download");
    // An older download is dropped once the new one is complete.
    fs::create_directories(Storage() / "KXMUpdates" / "4.0.0");
    // The answer makes the window busy in the handler that takes it: a call queued while
    // the question is up runs once that handler has returned, before anything the
    // download's worker posts, and finds the window busy.
    bool busyOnceAnswered = false;
    AnswerModalWith([&](wxDialog*) {
        frame->CallAfter([&] { busyOnceAnswered = frame->IsBusy(); });
        return static_cast<int>(wxID_YES);
    });
    Launch();
    kxtest::MainLoopProbe probe;
    ASSERT_TRUE(FrameGone());
    EXPECT_LT(probe.LongestMs(), kxtest::kFaultHold.count()) << "the window waited for the download's worker to end";
    EXPECT_TRUE(busyOnceAnswered) << "the download began busy only from its worker";
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(record) && fs::file_size(record) > 0; }, 5s));
    EXPECT_EQ(kxtest::TempDir::read(record), LocalInstaller().string() + "\n/S\n/UPDATE=1\n");
    ASSERT_EQ(SeenDialogs().size(), 1u);
    EXPECT_EQ(SeenDialogs()[0].title, "Kestrix Manager Update");
    EXPECT_FALSE(fs::exists(Storage() / "KXMUpdates" / "4.0.0"));
    EXPECT_EQ(simulation().transport().openCount(), 0);
}

TEST_F(ProgramUpdateFlow, AnInstallerChangedBeforeItStartsOrSentChangedIsNeverStarted) {
    OfferNewerVersion();
    // Changed on disk between the download and the start.
    AnswerModal(wxID_YES);
    AnswerModal(wxID_OK);
    Launch();
    frame->Bind(EVT_MAIN_PROGRAM_UPDATE_DOWNLOADED, [this](wxCommandEvent& e) {
        if (e.GetInt() == 1)
            std::ofstream(LocalInstaller(), std::ios::trunc) << "#!/bin/sh\necho tampered > /dev/null\n";
        e.Skip();
    });
    ASSERT_TRUE(WaitForConnectEnd([&] { return SeenDialogs().size() == 2; }, 20s));
    EXPECT_EQ(SeenDialogs()[1].title, "Kestrix Manager Update");
    EXPECT_NE(SeenDialogs()[1].message.Find("does not match its digest"), wxNOT_FOUND) << SeenDialogs()[1].message;
    EXPECT_TRUE(Connected());
    // The box came from the handler that would have started the installer instead.
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(ProgramUpdateFlow, AnInstallerTheServerAlwaysSendsChangedFailsTheDownloadAndConnects) {
    OfferNewerVersion();
    sim::servers::PathFaults corrupt;
    corrupt.corruptFirstGets = 100;
    channel->server->setFaults(InstallerPath(), corrupt);
    AnswerModal(wxID_YES);
    Launch();
    AnswerModal(wxID_OK);
    ASSERT_TRUE(WaitForConnectEnd([&] { return Connected(); }, 20s));
    EXPECT_EQ(channel->server->getCount(InstallerPath()), 3);
    ASSERT_EQ(SeenDialogs().size(), 2u);
    EXPECT_EQ(SeenDialogs()[1].message, "The Kestrix Manager update could not be downloaded: KXManagerSetup.exe: does "
                                        "not match its digest.\n\nKestrix Manager will go on with the installed version.");
    // The box came from the handler that would have started the installer instead.
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_FALSE(fs::exists(record));
    // The bytes that never matched are not left behind.
    EXPECT_FALSE(fs::exists(LocalInstaller()));
}

TEST_F(ProgramUpdateFlow, CancelDuringTheDownloadStartsNothingAndConnects) {
    OfferNewerVersion();
    sim::servers::PathFaults slow;
    slow.bytesPerSecond = 8;
    channel->server->setFaults(InstallerPath(), slow);
    AnswerModal(wxID_YES);
    Launch();
    ASSERT_TRUE(PumpUntil([&] { return channel->server->getCount(InstallerPath()) > 0; }, 10s));
    ASSERT_TRUE(frame->IsBusy());
    PostUiEvent(frame, EVT_MAIN_CANCEL, wxEmptyString, -1);
    ASSERT_TRUE(WaitForConnectEnd([&] { return Connected(); }, 20s));
    EXPECT_EQ(SeenDialogs().size(), 1u);
    EXPECT_FALSE(fs::exists(LocalInstaller()));
    EXPECT_FALSE(fs::exists(record));
}

// A version file trickled a byte a second: the check gives up at the small-transfer
// limit, as when no update is offered, and the device is connected without a word.
TEST_F(ProgramUpdateFlow, ATricklingVersionFileEndsTheCheckAtItsLimitAndConnects) {
    platform::http::test::SetSmallTransferTimeLimit(1500);
    sim::servers::PathFaults trickle;
    trickle.bytesPerSecond = 1;
    channel->server->setFaults("Update/KestrixManager/version_win.txt", trickle);
    const auto start = std::chrono::steady_clock::now();
    Start(true);
    const auto took = std::chrono::steady_clock::now() - start;
    platform::http::test::SetSmallTransferTimeLimit(0);
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(SeenDialogs().empty());
    EXPECT_FALSE(ReadConfigBool("/Globals/Offline", true));
    EXPECT_TRUE(Connected());
    EXPECT_EQ(channel->server->getCount("Update/KestrixManager/version_win.txt"), 1);
}

// The installer's body never ends though its size query told its length: each
// transfer stops at that length, nothing is started, and the device is connected.
TEST_F(ProgramUpdateFlow, AnInstallerWithoutEndStopsAtItsAnnouncedLengthAndConnects) {
    OfferNewerVersion();
    sim::servers::PathFaults endless;
    endless.endlessBody = true;
    channel->server->setFaults(InstallerPath(), endless);
    AnswerModal(wxID_YES);
    AnswerModal(wxID_OK);  // the download failed
    Launch();
    std::mutex mutex;
    std::vector<std::string> lines;
    KxmCore::SetUpdateLog([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    {
        // Past the announced length the disk is "full": a body that went on would fail
        // as unwritable, not as too long.
        const kxtest::FileSizeLimit disk(32 << 20);
        ASSERT_TRUE(WaitForConnectEnd([&] { return Connected(); }, 30s));
    }
    KxmCore::SetUpdateLog(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    const std::string tooLong = "KXManagerSetup.exe: sent more than the " +
                                std::to_string(fs::file_size(channel->tree / InstallerPath())) + " bytes allowed";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), tooLong), 9);
    EXPECT_FALSE(fs::exists(LocalInstaller()));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(ProgramUpdateFlow, AnInstallerWhoseSizeQueryGivesNoLengthIsToldAndConnects) {
    OfferNewerVersion();
    sim::servers::PathFaults noLength;
    noLength.headWithoutLength = true;
    ExpectTheFailedDownloadTold(noLength, "the server gave no size", "program_update_no_length");
    EXPECT_EQ(channel->server->getCount(InstallerPath()), 0);
}

TEST_F(ProgramUpdateFlow, AnInstallerClaimedToBeATerabyteIsNeverFetchedAndIsTold) {
    OfferNewerVersion();
    sim::servers::PathFaults huge;
    huge.claimedLength = 1LL << 40;
    ExpectTheFailedDownloadTold(huge, "the server gave a size of 1099511627776 bytes, more than the 1073741824 allowed",
                                "program_update_terabyte");
    EXPECT_EQ(channel->server->getCount(InstallerPath()), 0);
}

TEST_F(ProgramUpdateFlow, AnInstallerLongerThanItsAnnouncedLengthIsTold) {
    OfferNewerVersion();
    sim::servers::PathFaults endless;
    endless.endlessBody = true;
    const auto size = fs::file_size(channel->tree / InstallerPath());
    ExpectTheFailedDownloadTold(endless, "sent more than the " + std::to_string(size) + " bytes allowed",
                                "program_update_longer_than_announced");
}

TEST_F(ProgramUpdateFlow, NoWarnsAndClosesWithoutConnecting) {
    OfferNewerVersion();
    AnswerModal(wxID_NO);
    AnswerModal(wxID_OK);
    Launch();
    ASSERT_TRUE(FrameGone());
    ASSERT_EQ(SeenDialogs().size(), 2u);
    EXPECT_EQ(SeenDialogs()[1].title, "Kestrix Manager Close Warning");
    EXPECT_EQ(SeenDialogs()[1].message,
              "WARNING: Updating Kestrix Manager is required to continue using the software.\n\nThe program will now "
              "close. If you want to update, reopen Kestrix Manager.");
    EXPECT_EQ(simulation().transport().openCount(), 0);
    EXPECT_EQ(channel->server->getCount(InstallerPath()), 0);
}

}  // namespace KXMProgramUpdate_guitest
