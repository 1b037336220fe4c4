/*
 * Runs the main window against a simulated Kestrix in the test process. SetUp clears the storage
 * folder, installs a notifier factory whose notifiers all share one NotifierState, and points the
 * USB backend at a simulated V3. Start builds the window, binds recorders for progress texts, busy
 * texts, the update result and each page's device states, then pumps until the start-up connect
 * ends. Tests announce arrival or removal through NotifierState, which calls the handler the
 * window's notifier registered. TearDown clears both factories before the device they point at is
 * destroyed.
 */
#pragma once
// The main window against a simulated Kestrix in this process: the device link opens
// the simulation, and device arrival and removal come from a notifier the test drives.
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPanel.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "kestrix_manager/shell/ShellStorage.h"
#include "platform/DeviceNotifier.h"
#include "sim/SimTasks.h"
#include "tests/kestrix_manager/ProgramChannel.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"
#include "Util/ProductData.h"
#include "usb/USBBackendFactory.h"

#include <wx/app.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

// The notifier the main window registers with; the test announces changes through it.
struct NotifierState {
    // Announce holds it while the handler runs, and start and stop hold it while they swap the
    // handler, so stop on one thread cannot clear the handler during a call on another.
    std::mutex mutex;
    platform::DeviceChangeHandler handler;

    void Announce(uint32_t code) {
        platform::DeviceChange change;
        change.eventCode = code;
        const auto pids = product::ProductIds();
        // Uses the second product id when there are several, else the first.
        change.name = platform::UsbDeviceInterfaceName(product::VendorId(), pids.size() > 1 ? pids[1] : pids[0], "1&7");
        std::lock_guard<std::mutex> lock(mutex);
        // An announcement before start or after stop finds no handler and is dropped.
        if (handler)
            handler(change);
    }
};

class TestNotifier : public platform::DeviceNotifier {
public:
    explicit TestNotifier(std::shared_ptr<NotifierState> state) : state_(std::move(state)) {}
    // Unregisters on destruction, so a destroyed window stops receiving announcements.
    ~TestNotifier() override { stop(); }
    bool start(platform::DeviceChangeHandler handler) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->handler = std::move(handler);
        return true;
    }
    void stop() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->handler = nullptr;
    }

private:
    // Shared with the fixture; each start replaces the handler the last one set.
    std::shared_ptr<NotifierState> state_;
};

class FrameTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        std::error_code ec;
        // Errors go into ec and are ignored, so a folder that does not exist yet is fine; each
        // test begins with no stored files.
        std::filesystem::remove_all(kxm::StorageFolderPath(), ec);
        notifier = std::make_shared<NotifierState>();
        // The lambda holds its own copy of the shared pointer, so every notifier made later
        // reaches this same state.
        platform::SetDeviceNotifierFactory([n = notifier] { return std::make_unique<TestNotifier>(n); });
        MakeDevice(*sim::BuiltInProfile("v3"));
        channel = std::make_unique<ProgramChannel>();
    }
    void TearDown() override {
        GuiTest::TearDown();
        frame = nullptr;
        usb::SetBackendFactory(nullptr);
        platform::SetDeviceNotifierFactory(nullptr);
        device.reset();
        channel.reset();
    }

    void MakeDevice(sim::SimProfile profile, sim::TransportOptions transport = {}) {
        // A short reboot keeps device restarts within a test's waits.
        profile.rebootDelayMs = 200;
        device = std::make_unique<sim::SimKestrixWithTasks>(std::move(profile), transport);
        usb::SetBackendFactory(device->factory());
    }
    sim::KestrixSimulation& simulation() { return device->simulation(); }

    // Builds and shows the main window and waits until its start-up connect is over.
    void Start(bool devicePresent) {
        // Unplugged before the window exists, so its start-up connect finds no device.
        if (!devicePresent)
            simulation().unplug();
        frame = new KXMFrame;
        frame->Bind(EVT_MAIN_PROGRAM_UPDATE_RESULT, [this](wxCommandEvent& e) {
            updateChecked = true;
            e.Skip();
        });
        frame->Bind(EVT_MAIN_PROGRESS, [this](wxCommandEvent& e) {
            progressTexts.push_back(e.GetString().utf8_string());
            e.Skip();
        });
        frame->Bind(EVT_MAIN_BEGIN_BUSY, [this](wxCommandEvent& e) {
            busyTexts.push_back(e.GetString().utf8_string());
            e.Skip();
        });
        // One list per page, in GetPages order; a connect followed by a removal leaves {1, 0}.
        pageStates.assign(frame->GetPages().size(), {});
        for (size_t i = 0; i < frame->GetPages().size(); ++i)
            frame->GetPages()[i]->Bind(EVT_MAIN_DEVICE_STATE_CHANGED, [this, i](wxCommandEvent& e) {
                pageStates[i].push_back(e.GetInt());
                e.Skip();
            });
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
        // Waits on the update-result event whether or not a device was present.
        ASSERT_TRUE(WaitForConnectEnd([&] { return updateChecked; }));
    }

    // Pumps until `started` holds and no connect runs or shows.
    bool WaitForConnectEnd(const std::function<bool()>& started,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return PumpUntil(
            [&] {
                if (!started() || frame->IsConnectRunning())
                    return false;
                // The run's last events may still wait in the queues after its thread ended.
                wxTheApp->ProcessPendingEvents();
                // Checked again because the events just processed can start another run or make
                // the window busy.
                return !frame->IsConnectRunning() && !frame->IsBusy();
            },
            timeout);
    }

    // Sends a command as the toolbar and the shortcuts do.
    void Command(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        // Handled synchronously by the window's own handler; no key or menu is involved.
        frame->GetEventHandler()->ProcessEvent(event);
    }

    std::string Title() const { return frame->GetTitle().utf8_string(); }
    wxToolBar* Tools() const { return frame->GetToolBar(); }
    std::string ConnectLabel() const { return Tools()->FindById(6000)->GetLabel().utf8_string(); }
    std::string PrimaryText() const { return frame->GetProgressWindow()->PrimaryLabel()->GetLabel().utf8_string(); }
    std::string ConnectedTitle() {
        const auto info = frame->GetConnection()->info();
        return "Kestrix Manager 4.0.1 - Connected (" + info.generation + ", Serial: " + FormatDeviceIdString(info.settings) + ")";
    }
    std::filesystem::path Storage() const { return kxm::StorageFolderPath(); }

    std::unique_ptr<sim::SimKestrixWithTasks> device;
    std::unique_ptr<ProgramChannel> channel;
    std::shared_ptr<NotifierState> notifier;
    KXMFrame* frame = nullptr;
    bool updateChecked = false;
    // Appended to by the handlers bound in Start and never cleared by the fixture; tests clear
    // them when they count afresh.
    std::vector<std::string> progressTexts;
    std::vector<std::string> busyTexts;
    std::vector<std::vector<int>> pageStates;
};

} // namespace kxtest
