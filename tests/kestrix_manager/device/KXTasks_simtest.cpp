// Device tasks end to end: the runner and the three tasks over the device link to the
// simulated Kestrix, with its questions, files and faults.
#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/device/KXMTaskExposeData.h"
#include "kestrix_manager/device/KXMTaskImportData.h"
#include "kestrix_manager/device/KXMTaskShowCurMap.h"
#include "kestrix_manager/device/UiMessageTexts.h"
#include "usb/records/FileInfo2.h"
#include "sim/SimEcuBackup.h"
#include "tests/kestrix_manager/device/KXConnectionSim.h"
#include "tests/kestrix_manager/device/RecordingTaskWindow.h"

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

namespace KXTasks_simtest {

using kxtest::Profile;
using namespace std::chrono_literals;

// Answers KX_ID_OK to every question once its answers list is empty, which it is from the start
// unless a test fills it.
class Window : public kxtest::RecordingTaskWindow {
public:
    Window() : RecordingTaskWindow(KX_ID_OK) {}
};

class KXTasksSim : public kxtest::ConnectionSimTest {
protected:
    // Each test starts from a v3 simulated device whose getInfo has succeeded; the device's
    // requests are cleared afterwards so SetUp's traffic does not count.
    void SetUp() override {
        ConnectionSimTest::SetUp();
        makeDevice(Profile("v3"));
        ASSERT_TRUE(connection->getInfo());
        kx().clearRequests();
    }
    // Looks up dump/<name> in the simulated file system inside withFiles and reports whether
    // fileSize found a size.
    bool dumpHas(const std::string& name) {
        bool has = false;
        kx().withFiles([&](sim::VirtualFileSystem& fs) { has = fs.fileSize("dump/" + name).has_value(); });
        return has;
    }
};

TEST_F(KXTasksSim, PlainTaskMakesAndRemovesTheDiagnosticFile) {
    // The device names the archive after its identification string, as the program does.
    const std::string archive = "kx_info-" + FormatDeviceIdString(connection->settings()) + ".tar.gz";
    KXRunTask create(connection.get());
    EXPECT_TRUE(create.run("diagnostic_file create"));
    EXPECT_TRUE(dumpHas(archive));
    KXRunTask remove(connection.get());
    EXPECT_TRUE(remove.run("diagnostic_file delete"));
    EXPECT_FALSE(dumpHas(archive));
    // Only the last two started tasks are compared, so tasks started earlier in the fixture do not
    // matter.
    const auto started = device->tasks().started();
    EXPECT_EQ((std::vector<std::string>{"diagnostic_file create", "diagnostic_file delete"}),
              std::vector<std::string>(started.end() - 2, started.end()));
}

TEST_F(KXTasksSim, ExportNamesItsFileAndSucceeds) {
    // The expected progress entry below is this text, paired with the value -1.
    UiMessageTexts().Set("UI_WAIT_SAVING_ROM", "Saving factory ECU data (this will take a few seconds)...");
    Window window;
    KXMTaskExposeData task(connection.get(), &window);
    EXPECT_TRUE(task.run(KXMTaskExposeData::kCommand));
    EXPECT_TRUE(task.done);
    EXPECT_EQ("ecu_backup.rom", task.fileName);
    EXPECT_TRUE(dumpHas("ecu_backup.rom"));
    EXPECT_EQ((std::vector<std::string>{"Saving factory ECU data (this will take a few seconds)...|-1"}),
              window.progress);
    // With no old backup the window is asked nothing, yet the device still receives one "\n"
    // reply.
    EXPECT_TRUE(window.questions.empty());
    EXPECT_EQ((std::vector<std::string>{"\n"}), device->tasks().answers());
}

TEST_F(KXTasksSim, ExportOverAnOldBackupAsksAndHonoursCancel) {
    // An existing one-byte backup makes the device ask. The window's cancel goes to the device as
    // one escape byte, and the run returns true with done false and no file name.
    kx().withFiles([](sim::VirtualFileSystem& fs) { fs.writeFile("dump/ecu_backup.rom", {9}, 0); });
    Window window;
    window.answers = {KX_ID_CANCEL};
    KXMTaskExposeData task(connection.get(), &window);
    EXPECT_TRUE(task.run("expose_user"));
    EXPECT_FALSE(task.done);
    EXPECT_EQ("", task.fileName);
    EXPECT_EQ((std::vector<std::string>{"UI_INFO_USER_ROM_EXISTS"}), window.questions);
    EXPECT_EQ((std::vector<std::string>{"\x1b"}), device->tasks().answers());
}

// Work from another thread while a task runs (a send, a listing) waits for the task's
// end: the device would take the file's bytes as the task's answers.
TEST_F(KXTasksSim, OtherWorkWaitsWhileATaskHoldsTheDevice) {
    kx().withFiles([](sim::VirtualFileSystem& fs) { fs.writeFile("dump/ecu_backup.rom", {9}, 0); });
    // A 3,000-byte local file for the other thread to send while the task is waiting on its
    // question.
    const auto local = temp.write("Stage1.ptm", std::string(3000, 'm'));

    // Starts the other work from inside the question, so it begins while the task still holds the
    // device, then records the question and answers cancel.
    struct AskingWindow : kxtest::RecordingTaskWindow {
        AskingWindow() : RecordingTaskWindow(KX_ID_CANCEL) {}
        std::function<void()> onQuestion;
        int showEcuDataMessage(const std::string& key) override {
            if (onQuestion)
                onQuestion();
            return RecordingTaskWindow::showEcuDataMessage(key);
        }
    } window;
    std::thread other;
    std::atomic<bool> otherDone{false};
    bool sent = false, listed = false;
    std::vector<update::FileInfo2> maps;
    window.onQuestion = [&] {
        other = std::thread([&] {
            sent = connection->device()->sendFile(local.string(), "maps/Stage1.ptm");
            listed = connection->device()->listDirectory("maps", maps);
            otherDone = true;
        });
        // The question stays open a while: nothing of the other thread gets through.
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(otherDone.load());
    };
    KXMTaskExposeData task(connection.get(), &window);
    // The task ends once the question is answered; the other thread's send and listing finish
    // after that, so it is joined here.
    EXPECT_TRUE(task.run(KXMTaskExposeData::kCommand));
    ASSERT_TRUE(other.joinable());
    other.join();
    // The device saw only the cancel reply and none of the file's bytes. The send and listing that
    // followed both succeeded with the full 3,000-byte file.
    EXPECT_EQ((std::vector<std::string>{"\x1b"}), device->tasks().answers());
    EXPECT_TRUE(sent);
    EXPECT_TRUE(listed);
    ASSERT_EQ(1u, maps.size());
    EXPECT_EQ("Stage1.ptm", maps[0].getName());
    std::optional<uint64_t> size;
    kx().withFiles([&](sim::VirtualFileSystem& fs) { size = fs.fileSize("maps/Stage1.ptm"); });
    EXPECT_EQ(std::optional<uint64_t>(3000), size);
}

TEST_F(KXTasksSim, ImportReportsMissingDataOrSuccess) {
    Window window;
    KXMTaskImportData missing(connection.get(), &window);
    // With no backup on the device, the run still returns true, but done stays false and the
    // missing-data question is shown.
    EXPECT_TRUE(missing.run(KXMTaskImportData::kCommand));
    EXPECT_FALSE(missing.done);
    EXPECT_EQ((std::vector<std::string>{"UI_INFO_IMPORT_USER_MISSING_DATA"}), window.questions);

    // The device takes the file it was sent, not a stale one that sorts before it.
    kx().withFiles([](sim::VirtualFileSystem& fs) { fs.writeFile("dump/ECU_stale.rom", {7}, 0); });
    // A one-byte file holding 9 is sent as the backup; the import must pick it over the stale file
    // holding 7.
    ASSERT_TRUE(connection->device()->sendFile(temp.write("sent", std::string(1, '\x09')).string(),
                                               "dump/ecu_backup.rom"));
    Window second;
    KXMTaskImportData import(connection.get(), &second);
    EXPECT_TRUE(import.run("import_user"));
    EXPECT_TRUE(import.done);
    EXPECT_EQ((std::vector<std::string>{"UI_INFO_IMPORT_USER_SUCCESS"}), second.questions);
    EXPECT_EQ((std::vector<std::string>{"Importing ECU data|-1"}), second.progress);
    std::optional<std::vector<uint8_t>> imported;
    kx().withFiles([&](sim::VirtualFileSystem& fs) { imported = sim::DeviceEcuBackup(fs); });
    EXPECT_EQ(std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{9}), imported);
}

TEST_F(KXTasksSim, DeviceWithoutTasksIsNotAsked) {
    auto p = Profile("v3");
    // Clears one feature bit of the profile. The test then expects getInfo's command log to be
    // exactly these five bytes, and the task to be refused without a start.
    p.features &= ~0x10u;
    makeDevice(p);
    ASSERT_TRUE(connection->getInfo());
    EXPECT_EQ(std::vector<uint8_t>({0x04, 0x03, 0x28, 0x1F, 0x32}), kx().commandLog());
    KXRunTask task(connection.get());
    EXPECT_FALSE(task.run("diagnostic_file create"));
    EXPECT_TRUE(device->tasks().started().empty());
}

TEST_F(KXTasksSim, RefusedStartEndsWithFalse) {
    // An error reply to command 0x1A makes the start fail: the run returns false, no task is
    // recorded as started and no archive appears.
    sim::CommandFault refuse;
    refuse.kind = sim::CommandFault::Kind::ErrorReply;
    kx().injectFault(0x1A, refuse);
    const size_t before = device->tasks().started().size();
    KXRunTask task(connection.get());
    EXPECT_FALSE(task.run("diagnostic_file create"));
    EXPECT_EQ(before, device->tasks().started().size());
    EXPECT_FALSE(dumpHas("kx_info-kxsim-0001.tar.gz"));
}

TEST_F(KXTasksSim, FinishMarkGluedToOutputIsNotTheEnd) {
    // The simulated device glues the finish mark to show_cur's output, so only the short idle
    // limit ends that run.
    device->tasks().injectFault(sim::TaskFault::GluedFinish, "show_cur");
    KXRunTask probe(connection.get());
    probe.setIdleLimit(150ms);
    EXPECT_FALSE(probe.run(KXMTaskShowCurMap::kCommand));
    EXPECT_EQ(TaskReadEnd::IdleLimit, probe.lastEnd());
    // The device is still usable afterwards.
    KXRunTask next(connection.get());
    EXPECT_TRUE(next.run("diagnostic_file create"));
}

TEST_F(KXTasksSim, LongLineWithoutLineEnd) {
    device->tasks().injectFault(sim::TaskFault::LongLine, "show_cur");
    // Constructing the task runs it, as lastEnd is Finish with no run call; the map name is still
    // read despite the long line without a line end.
    KXMTaskShowCurMap task(connection.get());
    EXPECT_EQ(TaskReadEnd::Finish, task.lastEnd());
    EXPECT_EQ("SimReflash", task.ecuReflashMapName());
}

TEST_F(KXTasksSim, DeviceGoneMidTaskEndsTheTask) {
    // The device disappears during the task; the run fails quickly with ReadError and code -5,
    // without waiting for the idle limit.
    device->tasks().injectFault(sim::TaskFault::GoneMidTask);
    KXRunTask task(connection.get());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(task.run("diagnostic_file create"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(TaskReadEnd::ReadError, task.lastEnd());
    EXPECT_EQ(-5, task.lastCode());
}

TEST_F(KXTasksSim, SilentDeviceEndsByIdleLimitOrCancel) {
    device->tasks().injectFault(sim::TaskFault::NeverFinish);
    // The first run ends by its 100 ms idle limit. The fault is injected again before the second
    // run, which keeps the default limit and is ended by the flag set after 50 ms.
    KXRunTask idle(connection.get());
    idle.setIdleLimit(100ms);
    EXPECT_FALSE(idle.run("diagnostic_file create"));
    EXPECT_EQ(TaskReadEnd::IdleLimit, idle.lastEnd());

    device->tasks().injectFault(sim::TaskFault::NeverFinish);
    std::atomic<bool> cancel{false};
    KXRunTask cancelled(connection.get());
    cancelled.setCancelFlag(&cancel);
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel = true;
    });
    EXPECT_FALSE(cancelled.run("diagnostic_file create"));
    canceller.join();
    EXPECT_EQ(TaskReadEnd::Cancelled, cancelled.lastEnd());
}

// The connection's own cancel ends a task that has no flag of its own (getInfo's map
// query, say) within a moment: an Eject's cancel holds until the next connect, the
// program's stop for good.
TEST_F(KXTasksSim, ConnectionCancelEndsEveryTaskUntilTheNextConnectAndStopForGood) {
    // Each case names its ending call as a pointer to a KXConnection member, and says whether a
    // task may run to its finish after a reconnect.
    struct Case {
        const char* what;
        void (KXConnection::*end)();
        bool runsAfterReconnect;
    };
    // Long beside the cancel, short enough that a cancel not honoured fails, not hangs.
    const auto idle = KXRunTask::defaultIdleLimit();
    KXRunTask::setDefaultIdleLimit(3s);
    // cancelTasks refuses tasks only until the next connect; stopTasks keeps refusing them after
    // it.
    for (const Case& c : {Case{"cancel", &KXConnection::cancelTasks, true}, Case{"stop", &KXConnection::stopTasks, false}}) {
        makeDevice(Profile("v3"));
        ASSERT_TRUE(connection->getInfo());
        device->tasks().injectFault(sim::TaskFault::NeverFinish);
        // The ending call comes from another thread after 100 ms, while the constructor below is
        // still running the hung task.
        std::thread ender([&] {
            std::this_thread::sleep_for(100ms);
            (connection.get()->*c.end)();
        });
        const auto began = std::chrono::steady_clock::now();
        KXMTaskShowCurMap hung(connection.get());  // the default idle limit: ten minutes
        ender.join();
        // Ending within 2 s, under the 3 s limit, shows that the connection's call ended the task
        // and not the idle limit.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << c.what;
        EXPECT_EQ(TaskReadEnd::Cancelled, hung.lastEnd()) << c.what;

        // Refused until the next connect; a stop even after it.
        KXMTaskShowCurMap before(connection.get());
        EXPECT_EQ(TaskReadEnd::Cancelled, before.lastEnd()) << c.what;
        // The device disconnects and connects again; afterwards only the cancel case is expected
        // to reach the finish mark.
        connection->device()->disconnect();
        ASSERT_TRUE(connection->device()->connect());
        KXMTaskShowCurMap after(connection.get());
        EXPECT_EQ(c.runsAfterReconnect, after.lastEnd() == TaskReadEnd::Finish) << c.what;
    }
    // Restores the saved default so later tests get the usual limit.
    KXRunTask::setDefaultIdleLimit(idle);
}

}  // namespace KXTasks_simtest
