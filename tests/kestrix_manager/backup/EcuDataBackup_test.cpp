// The flow as a state machine: scripted step outcomes and user answers in, the boxes,
// progress texts and steps that follow out. Steps run inline; the queued events are
// delivered one by one as the GUI thread would.
#include "kestrix_manager/backup/EcuBackupSlot.h"
#include "kestrix_manager/backup/EcuBackupTexts.h"
#include "tests/kestrix_manager/backup/RecordingBackupUi.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace EcuDataBackup_test {

using namespace ecubackup;

// State shared between the test and FakeSteps, which holds a reference to it. Assigning a fresh
// Script, as each case does, changes what the next flow's steps return without rebuilding the
// slot's factory.
struct Script {
    // A default that qualifies: platform "ABC" with install state 1. Tests lower ecuInstallState
    // to 0 to make the device fail the rules.
    EcuBackupDeviceFacts facts{"ABC", 1, true};
    Event check = Event::Finished;
    Event transfer = Event::TransferDone;
    Event restore = Event::RestoreDone;
    std::string transferWhy;  // the reason a failed transfer gives
    bool throwInCheck = false;
    std::vector<std::string> ran;  // steps, in order
    bool stopped = false;
};

// Stands in for the device and disk. Each step appends its name to script.ran and returns the
// scripted event, so a test sees both what the flow showed and what it ran.
class FakeSteps : public EcuBackupSteps {
public:
    explicit FakeSteps(Script& s) : s_(s) {}
    EcuBackupDeviceFacts DeviceFacts() override { return s_.facts; }
    // Setting backupName here is what a later restore sees, hence the expected "restore rom.bin".
    // Only a CheckFailed outcome carries the text "why.", which the failure box appends after
    // kCheckFailed.
    StepOutcome Check(EcuBackupContext& c) override {
        s_.ran.push_back("check");
        if (s_.throwInCheck)
            throw std::runtime_error("device gone");
        c.backupName = "rom.bin";
        return {s_.check, s_.check == Event::CheckFailed ? "why." : ""};
    }
    StepOutcome TransferFromKX(const EcuBackupContext&) override {
        s_.ran.push_back("transfer");
        // TransferDone carries the fetched file's name. Any other outcome carries transferWhy,
        // which the "transfer fails" case expects after kTransferFailed.
        return {s_.transfer, s_.transfer == Event::TransferDone ? "new.rom" : s_.transferWhy};
    }
    StepOutcome RestoreToKX(const EcuBackupContext& c) override {
        s_.ran.push_back("restore " + c.backupName);
        return s_.restore;
    }
    // Only records the call, so StaleEventsAndShutdownTouchNothing can check that Shutdown reaches
    // the steps.
    void Stop() override { s_.stopped = true; }

private:
    Script& s_;
};

class Flow : public ::testing::Test {
protected:
    // Each start builds a new EcuDataBackup over the same ui and script. With InlineStep a step
    // runs at once, and only its outcome waits in ui's queue.
    EcuBackupSlot slot{[this] { return std::make_unique<EcuDataBackup>(ui, std::make_unique<FakeSteps>(script), kxtest::InlineStep); }};

    // Delivers the queued events until none is left; the flow's events in order.
    std::vector<Event> Run() {
        // Forwarding an event may queue more, so the loop ends only when the flow queues nothing
        // new. For example, a first backup yields Transfer, TransferDone, Finished, Release.
        std::vector<Event> events;
        while (auto next = ui.Take()) {
            events.push_back(next->first);
            slot.Forward(next->first, next->second);
        }
        return events;
    }
    // Gives a braced list the std::vector<std::string> type so EXPECT_EQ can compare it with
    // ui.seen.
    std::vector<std::string> Seen(std::initializer_list<std::string> s) { return s; }

    Script script;
    kxtest::RecordingBackupUi ui;
};

// Entries in ui.seen are prefixed by kind: "busy: " and "progress: " here; the others are "ask:
// ...", "box <caption>: <text>" and "end busy".
const std::string kBusy = std::string("busy: ") + text::kChecking;
const std::string kFrom = std::string("progress: ") + text::kTransferringFrom;
const std::string kTo = std::string("progress: ") + text::kTransferringTo;
const std::string kOk = std::string("progress: ") + text::kSuccess;

TEST_F(Flow, FirstBackupTransfersWithoutAQuestion) {
    script.check = Event::Transfer;
    // true means a flow started. Its check already ran inline, so the Transfer event is waiting in
    // the queue.
    ASSERT_TRUE(slot.OnDeviceConnected(true));
    EXPECT_EQ((std::vector<Event>{Event::Transfer, Event::TransferDone, Event::Finished, Event::Release}), Run());
    EXPECT_EQ(Seen({kBusy, kFrom, kOk, "end busy"}), ui.seen);
    EXPECT_EQ((std::vector<std::string>{"check", "transfer"}), script.ran);
    EXPECT_EQ(nullptr, slot.current()) << "released";
}

TEST_F(Flow, OutcomesOfTheCheckAndTheAnswers) {
    // Failure boxes use kFailureCaption; NotFound, RestoreFailed and NotTaken use the plain
    // kCaption.
    const std::string failure = std::string("box ") + text::kFailureCaption + ": ";
    const std::string plain = std::string("box ") + text::kCaption + ": ";
    struct Case {
        const char* name;
        Event check;
        std::deque<bool> answers;
        Event transfer, restore;
        std::vector<std::string> seen;
        std::vector<std::string> ran;
    } cases[] = {
        {"unchanged", Event::Finished, {}, Event::TransferDone, Event::RestoreDone, {kBusy, "end busy"}, {"check"}},
        {"differs, yes", Event::Differs, {true}, Event::TransferDone, Event::RestoreDone,
         {kBusy, "ask: replace", kFrom, kOk, "end busy"}, {"check", "transfer"}},
        {"differs, no", Event::Differs, {false}, Event::TransferDone, Event::RestoreDone,
         {kBusy, "ask: replace", "end busy"}, {"check"}},
        {"missing, yes", Event::MissingOnKX, {true}, Event::TransferDone, Event::RestoreDone,
         {kBusy, "ask: restore", kTo, kOk, "end busy"}, {"check", "restore rom.bin"}},
        {"missing, no", Event::MissingOnKX, {false}, Event::TransferDone, Event::RestoreDone,
         {kBusy, "ask: restore", "end busy"}, {"check"}},
        {"restore fails", Event::MissingOnKX, {true}, Event::TransferDone, Event::RestoreFailed,
         {kBusy, "ask: restore", kTo, plain + text::kRestoreFailed, "end busy"}, {"check", "restore rom.bin"}},
        {"neither side", Event::NotFound, {}, Event::TransferDone, Event::RestoreDone,
         {kBusy, plain + text::kNotFound, "end busy"}, {"check"}},
        {"folder", Event::FolderError, {}, Event::TransferDone, Event::RestoreDone,
         {kBusy, failure + text::kFolderError, "end busy"}, {"check"}},
        {"check fails on this computer", Event::CheckFailed, {}, Event::TransferDone, Event::RestoreDone,
         {kBusy, failure + text::kCheckFailed + "why.", "end busy"}, {"check"}},
        {"transfer fails", Event::Transfer, {}, Event::TransferFailed, Event::RestoreDone,
         {kBusy, kFrom, failure + text::kTransferFailed + " The Kestrix did not send it.", "end busy"},
         {"check", "transfer"}},
        {"device's replace question declined", Event::Transfer, {}, Event::Declined, Event::RestoreDone,
         {kBusy, kFrom, plain + text::kNotTaken, "end busy"}, {"check", "transfer"}},
        {"expose refused", Event::Transfer, {}, Event::Finished, Event::RestoreDone, {kBusy, kFrom, "end busy"},
         {"check", "transfer"}},
    };
    // The slot is kept across cases. Each case's flow has released itself before the next
    // OnDeviceConnected, so a new one can start.
    for (auto& c : cases) {
        script = Script();
        script.check = c.check;
        script.transfer = c.transfer;
        script.restore = c.restore;
        script.transferWhy = "The Kestrix did not send it.";
        ui.Reset();
        ui.answers = c.answers;
        ASSERT_TRUE(slot.OnDeviceConnected(true)) << c.name;
        const auto events = Run();
        EXPECT_EQ(c.seen, ui.seen) << c.name;
        EXPECT_EQ(c.ran, script.ran) << c.name;
        ASSERT_FALSE(events.empty());
        // Release comes last in every case, matching the final "end busy".
        EXPECT_EQ(Event::Release, events.back()) << c.name << ": the progress window always closes";
        EXPECT_EQ(nullptr, slot.current()) << c.name;
    }
}

TEST_F(Flow, AStepThatThrowsStillEndsTheFlow) {
    script.throwInCheck = true;
    ASSERT_TRUE(slot.OnDeviceConnected(true));
    // The throw surfaces as Finished, with no box shown.
    EXPECT_EQ((std::vector<Event>{Event::Finished, Event::Release}), Run());
    EXPECT_EQ(Seen({kBusy, "end busy"}), ui.seen);
}

TEST_F(Flow, DeviceReadyStartsOnlyWhenSetAndQualifiedAndNeverReplacesARunningFlow) {
    // With false no flow is created, whatever the device.
    EXPECT_FALSE(slot.OnDeviceConnected(false));
    EXPECT_EQ(nullptr, slot.current());

    // Install state 0 fails the rules: a flow object is made but stays idle and shows nothing.
    script.facts.ecuInstallState = 0;
    EXPECT_FALSE(slot.OnDeviceConnected(true));
    ASSERT_NE(nullptr, slot.current()) << "an idle flow stays until the next device-ready event";
    EXPECT_FALSE(slot.current()->Active());
    EXPECT_TRUE(ui.seen.empty() && ui.queue.empty()) << "no progress window, no event";

    script.facts.ecuInstallState = 1;
    script.check = Event::Differs;
    // The idle flow does not block a qualifying device; it is replaced.
    ASSERT_TRUE(slot.OnDeviceConnected(true)) << "the idle one is replaced";
    EcuDataBackup* running = slot.current();
    // The running flow waits for its queued Differs question, so a second start returns false and
    // changes nothing.
    EXPECT_FALSE(slot.OnDeviceConnected(true));
    EXPECT_EQ(running, slot.current()) << "a second device-ready event is ignored";
    ui.answers = {false};
    Run();
    EXPECT_EQ((std::vector<std::string>{"check"}), script.ran) << "one check only";
    EXPECT_EQ(1, std::count(ui.seen.begin(), ui.seen.end(), kBusy));
}

TEST_F(Flow, StaleEventsAndShutdownTouchNothing) {
    script.check = Event::Differs;
    ASSERT_TRUE(slot.OnDeviceConnected(true));
    // Outcomes of steps that never ran are dropped.
    slot.Forward(Event::TransferDone, "x.rom");
    slot.Forward(Event::RestoreDone, "");
    slot.Forward(Event::Release, "");
    ASSERT_NE(nullptr, slot.current()) << "a release before the finish takes nothing";
    EXPECT_EQ(Seen({kBusy}), ui.seen);
    // Shutdown stops the steps and drops the flow. The Differs still queued is then delivered by
    // Run with no flow to show anything.
    slot.Shutdown();
    EXPECT_TRUE(script.stopped);
    EXPECT_EQ(nullptr, slot.current());
    Run();  // the check's outcome arrives after the shutdown
    EXPECT_EQ(Seen({kBusy}), ui.seen);
}

}  // namespace EcuDataBackup_test
