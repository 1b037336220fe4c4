/*
 * Runs ConnectWorker against a scripted fake device and a recorder that turns every report into
 * one text line, so each test compares the exact sequence of reports. As the main window does,
 * every run goes through the ConnectGate first: Run is called only after a Start decision, and the
 * gate is expected to be free once the run returns. A request's first field is userRequest and its
 * third is a wait in milliseconds (30000 logs 30 seconds); the test calls a run whose second field
 * is true the start-up search. The cases cover missing and unreadable devices, reconnects,
 * firmware updates, timed waits, stopping, and requests made during a run.
 */
#include "kestrix_manager/shell/ConnectWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ConnectWorker_test {

using namespace kxm;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A device that appears after a number of open attempts (never when negative).
class FakeDevice : public ConnectDevice {
public:
    // When negative, the device never appears; otherwise the connect call whose count reaches this
    // number connects it, so 1 connects on the first open.
    int presentAfterOpens = -1;
    // This is what every getInfo call returns, so setting it to false makes the device unreadable.
    bool infoReads = true;
    // The atomics can be read by the test thread while a run on another thread changes them.
    std::atomic<bool> updating{false};
    std::atomic<bool> connected{false};
    std::atomic<int> opens{0};
    std::atomic<int> infoCalls{0};
    std::atomic<int> disconnects{0};
    // Each connect time is stored here so the test can measure the gaps between reopens; it is
    // read only after the run has ended.
    std::vector<Clock::time_point> openTimes;

    bool isConnected() override { return connected; }
    void connect() override {
        openTimes.push_back(Clock::now());
        ++opens;
        // opens is incremented before this comparison, so the count includes the current attempt.
        if (presentAfterOpens >= 0 && opens >= presentAfterOpens)
            connected = true;
    }
    void disconnect() override {
        ++disconnects;
        connected = false;
    }
    bool getInfo() override {
        ++infoCalls;
        return infoReads;
    }
    bool updateInProgress() override { return updating; }
};

// Every report as one line, in order.
class Recorder : public ConnectReport {
public:
    // The lines are returned as a copy taken under the lock, because a run on another thread may
    // still be adding to them.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Each report is formatted as a keyword followed by its arguments; for example
    // beginBusy("Looking for Kestrix...", 1) becomes "begin Looking for Kestrix... 1".
    void beginBusy(const std::string& text, int pulse) override { Add("begin " + text + " " + std::to_string(pulse)); }
    void showCancel(int show) override { Add("cancel " + std::to_string(show)); }
    void progress(const std::string& text, int value) override { Add("progress " + text + " " + std::to_string(value)); }
    void connectionState(int state) override { Add("state " + std::to_string(state)); }
    void endBusy() override { Add("end"); }
    void deviceNotFound() override { Add("not found"); }
    void deviceStateChanged(int state) override { Add("pages " + std::to_string(state)); }
    void connectRequest(int waitMs) override { Add("request " + std::to_string(waitMs)); }
    void log(const std::string& line) override { Add("log " + line); }
    void connectHelp() override { Add("help"); }

private:
    void Add(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class ConnectWorkerTest : public ::testing::Test {
protected:
    // Runs as the main window does: through the gate.
    bool Start(ConnectRequest request) {
        // A Pending or Dropped decision means no run starts here, and the helper returns false.
        if (gate.Request(request.userRequest) != ConnectGate::Decision::Start)
            return false;
        worker.Run(request);
        return true;
    }
    // Measures the whole run in milliseconds, including any pause before it gives up.
    long long Timed(ConnectRequest request) {
        auto t0 = Clock::now();
        EXPECT_TRUE(Start(request));
        return std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
    }

    FakeDevice device;
    Recorder report;
    ConnectGate gate;
    StopSignal stop;
    // The worker holds these four members, and they are declared above it, so they are constructed
    // before it is.
    ConnectWorker worker{device, report, gate, stop};
};

// A run that finds no device begins busy with a pulse value of 1, hides Cancel, reports 100 and
// ends.
const std::vector<std::string> kNotFoundRun = {
    "begin Looking for Kestrix... 1", "cancel 0", "progress Unable to find Kestrix. 100", "end"};

TEST_F(ConnectWorkerTest, StartUpWithoutDeviceEndsAtOnceWithoutPrompt) {
    const long long ms = Timed({false, true, 0});
    EXPECT_EQ(report.Lines(), kNotFoundRun);
    // The start-up search gives up after a single open, with no pause.
    EXPECT_LT(ms, 500);  // the first search has no pause
    EXPECT_EQ(device.opens, 1);
    // After the start-up run, FirstSearch is false, so later searches behave differently.
    EXPECT_FALSE(worker.FirstSearch());
    EXPECT_FALSE(gate.IsRunning());
}

// The second search repeats the same four lines, pauses at least 900 ms and then prompts with "not
// found".
TEST_F(ConnectWorkerTest, LaterSearchWithoutDevicePausesThenPrompts) {
    Start({false, true, 0});  // the start-up search
    const long long ms = Timed({false, false, 0});
    std::vector<std::string> expected = kNotFoundRun;
    expected.insert(expected.end(), kNotFoundRun.begin(), kNotFoundRun.end());
    expected.push_back("not found");
    EXPECT_EQ(report.Lines(), expected);
    EXPECT_GE(ms, 900);
}

TEST_F(ConnectWorkerTest, FoundDeviceIsReadAndEveryPageTold) {
    // The device appears on the first open, so the run reads it and tells the pages with state 1
    // after its end.
    device.presentAfterOpens = 1;
    Start({false, true, 0});
    EXPECT_EQ(report.Lines(), (std::vector<std::string>{
                                  "begin Looking for Kestrix... 1", "cancel 0", "state 1",
                                  "progress Loading Kestrix information... -1", "progress Connected! 100", "end",
                                  "pages 1"}));
    EXPECT_EQ(device.infoCalls, 1);
}

TEST_F(ConnectWorkerTest, UnreadableDeviceIsClosedAndNoPageTold) {
    device.presentAfterOpens = 1;
    device.infoReads = false;
    bool helpAsked = false;
    // On a failed read the help rule is consulted; because it returns false, no "help" line
    // appears.
    worker.SetHelpRule([&] {
        helpAsked = true;
        return false;
    });
    Start({true, false, 0});
    EXPECT_EQ(report.Lines(), (std::vector<std::string>{
                                  "begin Looking for Kestrix... 1", "cancel 0", "state 1",
                                  "progress Loading Kestrix information... -1", "progress Failed to connect! 100",
                                  "state -1", "end"}));
    EXPECT_EQ(device.disconnects, 1);
    EXPECT_FALSE(device.connected);
    EXPECT_TRUE(helpAsked);
}

// A device the pages show connected that cannot be read again (it hangs): closed, and
// every page told it is gone.
TEST_F(ConnectWorkerTest, ConnectedDeviceUnreadableOnAReconnectIsClosedAndEveryPageTold) {
    // Unlike the unread new device above, this device is already shown as connected, so the pages
    // are told "pages 0" before the end.
    device.connected = true;
    device.infoReads = false;
    Start({true, false, 0});
    EXPECT_EQ(report.Lines(), (std::vector<std::string>{
                                  "begin Looking for Kestrix... 1", "cancel 0", "state 1",
                                  "progress Loading Kestrix information... -1", "progress Failed to connect! 100",
                                  "state -1", "pages 0", "end"}));
    EXPECT_FALSE(device.connected);
}

TEST_F(ConnectWorkerTest, HelpBoxOnlyWhereTheRuleSaysSo) {
    device.presentAfterOpens = 1;
    device.infoReads = false;
    worker.SetHelpRule([] { return true; });
    Start({true, false, 0});
    auto lines = report.Lines();
    ASSERT_GE(lines.size(), 2u);
    // When the rule returns true, "help" comes just before the final "end".
    EXPECT_EQ(lines[lines.size() - 2], "help");
    EXPECT_EQ(lines.back(), "end");
}

// Every run ends with the end of its busy state, which the window may have begun for it
// (an end that holds nothing releases nothing).
TEST_F(ConnectWorkerTest, AutomaticRequestWhileConnectedDoesNothing) {
    device.connected = true;
    Start({false, false, 0});
    // The run opens nothing and reports only the end of a busy state that the window may have
    // begun for it.
    EXPECT_EQ(report.Lines(), (std::vector<std::string>{"end"}));
    EXPECT_EQ(device.opens, 0);
    EXPECT_FALSE(gate.IsRunning());
}

TEST_F(ConnectWorkerTest, UserRequestWhileConnectedReadsAgain) {
    device.connected = true;
    Start({true, false, 0});
    auto lines = report.Lines();
    // The device is already open, so a user request reads it again without a new open.
    EXPECT_EQ(device.opens, 0);  // already open
    EXPECT_EQ(device.infoCalls, 1);
    EXPECT_EQ(lines.back(), "pages 1");
}

TEST_F(ConnectWorkerTest, DuringFirmwareUpdateReconnectsQuietly) {
    device.updating = true;
    device.presentAfterOpens = 1;
    Start({true, false, 0});
    // During an update the run only reports the connection state and then ends; it reads no
    // information.
    EXPECT_EQ(report.Lines(), (std::vector<std::string>{"state 1", "end"}));
    EXPECT_EQ(device.infoCalls, 0);

    // Not found while updating: nothing shown, no prompt.
    FakeDevice absent;
    absent.updating = true;
    Recorder quiet;
    ConnectWorker other(absent, quiet, gate, stop);
    // This second worker shares the gate and the stop signal, so the gate must grant Start before
    // Run is called directly.
    ASSERT_EQ(gate.Request(true), ConnectGate::Decision::Start);
    other.Run({true, false, 0});
    EXPECT_EQ(quiet.Lines(), (std::vector<std::string>{"end"}));
}

TEST_F(ConnectWorkerTest, WaitReopensOnceASecondUntilTheDeviceIsBack) {
    // With a value of 3, the device appears on the second reopen, so two gaps are measured, each
    // about one second.
    device.presentAfterOpens = 3;  // the first open and two re-opens
    Start({true, false, 30000});
    auto lines = report.Lines();
    ASSERT_GE(lines.size(), 4u);
    // These lines follow the begin and cancel lines at indices 0 and 1.
    EXPECT_EQ(lines[2], "log Waiting up to 30 seconds for the Kestrix to restart");
    EXPECT_EQ(lines[3], "progress Waiting for the Kestrix to restart... -1");
    EXPECT_EQ(lines.back(), "pages 1");
    ASSERT_EQ(device.openTimes.size(), 3u);
    for (size_t i = 1; i < device.openTimes.size(); ++i) {
        auto gap = std::chrono::duration_cast<milliseconds>(device.openTimes[i] - device.openTimes[i - 1]).count();
        EXPECT_GE(gap, 950);
        EXPECT_LE(gap, 1300);
    }
}

TEST_F(ConnectWorkerTest, StopEndsALongWaitAtOnce) {
    std::thread run([&] { Start({true, false, 30000}); });
    // The first reopen is due about a second after the first open, so stopping at 150 ms must end
    // the run before it, leaving one open.
    std::this_thread::sleep_for(milliseconds(150));
    auto t0 = Clock::now();
    stop.Stop();
    run.join();
    auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
    EXPECT_LT(ms, 200);
    EXPECT_EQ(device.opens, 1);
    auto lines = report.Lines();
    EXPECT_EQ(lines.back(), "not found");
}

TEST_F(ConnectWorkerTest, UserRequestsDuringARunGiveOneRerunAutomaticOnesNone) {
    // With the device appearing on the third open, the run lasts about two seconds, so the
    // requests made at 100 ms arrive while it is still running.
    device.presentAfterOpens = 3;
    std::thread run([&] { Start({true, false, 5000}); });
    // While the run waits for the device: two user requests and one automatic one.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(gate.Request(true), ConnectGate::Decision::Pending);
    EXPECT_EQ(gate.Request(true), ConnectGate::Decision::Pending);
    // An automatic request made during a run is dropped, while user requests are held as pending.
    EXPECT_EQ(gate.Request(false), ConnectGate::Decision::Dropped);
    run.join();
    auto lines = report.Lines();
    // Two pending user requests result in a single rerun request, sent last.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "request -1"), 1);
    EXPECT_EQ(lines.back(), "request -1");
    EXPECT_FALSE(gate.IsRunning());
    // Once the run ends, the gate is free, so even an automatic request starts.
    EXPECT_EQ(gate.Request(false), ConnectGate::Decision::Start);
}

TEST(ConnectWorkerRules, HelpAppliesToTwoSystemsOnly) {
    // Among the systems shown, only Windows versions "8.1" and "10" qualify.
    EXPECT_TRUE(ConnectHelpApplies("Windows", "8.1"));
    EXPECT_TRUE(ConnectHelpApplies("Windows", "10"));
    EXPECT_FALSE(ConnectHelpApplies("Windows", "6.3"));
    EXPECT_FALSE(ConnectHelpApplies("Linux", "Debian GNU/Linux 12 (bookworm)"));
    EXPECT_FALSE(ConnectHelpApplies("", ""));
    // 1999 ms is logged as 1 second, so the wait is divided by 1000 and rounded down.
    EXPECT_EQ(WaitingLogLine(1999), "Waiting up to 1 seconds for the Kestrix to restart");
}

}  // namespace ConnectWorker_test
