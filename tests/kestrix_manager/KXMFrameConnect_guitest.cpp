// The main window and the device: connecting at start-up and on request, the device
// information, removal and arrival, the "not found" prompt, the quiet reconnect of a
// firmware update, closing during a wait, devices that misbehave, and "Exit updater
// mode" asked of a device slow to answer.
#include "tests/kestrix_manager/ConnectFlowWaits.h"
#include "tests/kestrix_manager/KXMFrameFixture.h"
#include "tests/kestrix_manager/ScriptedPagePrompts.h"
#include "tests/support/gui/MainLoopProbe.h"

#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPanel_Updates.h"
#include "kestrix_manager/KxInfoDialog.h"
#include "usb/USBDeviceSet.h"
#include "usb/VrexUSBDevice.h"

#include <wx/statusbr.h>

#include <chrono>
#include <thread>

namespace KXMFrameConnect_guitest {

using namespace kxtest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint8_t kGetVersion = 0x04;
constexpr uint8_t kGetSettings = 0x03;
constexpr uint8_t kRequestDisconnect = 0x05;

class ConnectFlow : public FrameTest {
protected:
    void ExpectConnected() {
        EXPECT_EQ(Title(), ConnectedTitle());
        EXPECT_TRUE(Tools()->GetToolEnabled(6001));
        EXPECT_TRUE(Tools()->GetToolEnabled(6000));
        EXPECT_EQ(ConnectLabel(), "Eject KX");
        EXPECT_EQ(Tools()->GetToolShortHelp(6000), "Eject Kestrix    Ctrl+E");
    }
    void ExpectNotConnected() {
        EXPECT_EQ(Title(), "Kestrix Manager 4.0.1 - Not connected");
        EXPECT_FALSE(Tools()->GetToolEnabled(6001));
        EXPECT_EQ(ConnectLabel(), "Connect");
        EXPECT_EQ(Tools()->GetToolShortHelp(6000), "Connect to Kestrix    Ctrl+E");
    }
    // The Connect tool, and the end of the run it starts.
    void ConnectTool() {
        const size_t before = busyTexts.size();
        Command(6000);
        ASSERT_TRUE(WaitForConnectEnd([&] { return busyTexts.size() > before; }));
    }
    static bool Has(const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
};

// Offline and connected at the window's first width, the whole title is too long for
// its bar, which would cut "(OFFLINE)" and "Connected" out of its middle: the title
// leaves out the serial and keeps both; a wider window shows it whole.
TEST_F(ConnectFlow, OfflineAndConnectedTheTitleKeepsBothAtTheFirstWidth) {
    ASSERT_TRUE(StartWindowManager());  // a title bar to see in the screenshots
    Start(true);
    ASSERT_TRUE(frame->GetConnection()->isConnected());
    WriteConfigBool("/Globals/Offline", true);
    const std::string whole = "Kestrix Manager 4.0.1 (OFFLINE)" + ConnectedTitle().substr(21);
    ASSERT_EQ(whole.rfind("Kestrix Manager 4.0.1 (OFFLINE) - Connected (V3, Serial: ", 0), 0u) << whole;
    PostUiEvent(frame, EVT_MAIN_UPDATE_TITLE, wxEmptyString, -1);
    ASSERT_EQ(frame->GetClientSize().x, 500);
    EXPECT_TRUE(PumpUntil([&] { return Title() == "Kestrix Manager 4.0.1 (OFFLINE) - Connected (V3)"; })) << Title();
    Pump(milliseconds(300));
    SaveScreenshot("title_offline_connected_500");
    frame->SetClientSize(1000, frame->GetClientSize().y);
    EXPECT_TRUE(PumpUntil([&] { return Title() == whole; })) << Title();
    Pump(milliseconds(300));
    SaveScreenshot("title_offline_connected_1000");
    WriteConfigBool("/Globals/Offline", false);
}

TEST_F(ConnectFlow, ConnectsAtStartUpAndShowsTheDevice) {
    Start(true);
    ASSERT_TRUE(frame->GetConnection()->isConnected());
    ExpectConnected();
    EXPECT_NE(Title().find("(V3, Serial: "), std::string::npos);
    // The connect's texts; the automatic ECU data backup that follows adds its own.
    ASSERT_GE(progressTexts.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(progressTexts.begin(), progressTexts.begin() + 2),
              (std::vector<std::string>{"Loading Kestrix information...", "Connected!"}));
    for (const auto& states : pageStates)
        EXPECT_EQ(states, std::vector<int>{1});
    // The Updates page checks the device's firmware and says what it found.
    EXPECT_TRUE(PumpUntil([&] { return frame->GetStatusBar()->GetStatusText(0) == "Your Kestrix is up to date."; }))
        << frame->GetStatusBar()->GetStatusText(0);
    SaveScreenshot("main_window_connected");

    ASSERT_TRUE(WaitForBackupEnd(frame));  // the window free, as a user sees it
    AnswerModal(wxID_OK);
    Command(6001);
    ASSERT_EQ(SeenDialogs().size(), 1u);
    EXPECT_EQ(SeenDialogs()[0].title, "Kestrix Info");

    // The dialog as the command builds it, shown for a look.
    const std::string text = frame->GetConnection()->deviceInfoText();
    EXPECT_NE(text.find("Vehicle Name: "), std::string::npos) << text;
    auto extra = DeviceInfoExtraButton(*frame->GetConnection(), frame->GetCurrentPage());
    ASSERT_TRUE(extra.has_value());  // the simulated V3 offers the diagnostic file
    auto* info = new KxInfoDialog(frame, "Kestrix Info", text, &*extra);
    info->Show();
    ASSERT_TRUE(PumpUntil([&] { return info->IsShownOnScreen(); }));
    SaveScreenshot("device_information_dialog");
    info->Destroy();
    Pump();

    // Its extra button reaches the main window's diagnostic-file handler through the page.
    int diagnosticRequests = 0;
    frame->Bind(EVT_MAIN_GET_DIAG_FILE, [&](wxCommandEvent& e) {
        ++diagnosticRequests;
        e.Skip();
    });
    // Without a web API session the run ends in the save dialog, cancelled here.
    AnswerModal(wxID_CANCEL);
    extra->action();
    ASSERT_TRUE(PumpUntil([&] { return diagnosticRequests == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsDiagnosticFileRunning() && !frame->IsBusy(); },
                          std::chrono::seconds(20)));

    // An automatic request while connected does nothing at all.
    busyTexts.clear();
    frame->StartConnectThread(false, false, 0);
    ASSERT_TRUE(WaitForConnectEnd([] { return true; }));
    EXPECT_TRUE(busyTexts.empty());
}

TEST_F(ConnectFlow, DeviceInformationCommandNeedsADevice) {
    Start(false);
    Command(6001);  // no dialog: the harness would fail on one
    EXPECT_TRUE(SeenDialogs().empty());
}

TEST_F(ConnectFlow, RemovalShowsNotConnectedAndArrivalConnectsAgainAfterAQuietTime) {
    Start(true);
    ASSERT_TRUE(frame->GetConnection()->isConnected());
    simulation().unplug();
    notifier->Announce(platform::kDeviceRemoveComplete);
    ASSERT_TRUE(PumpUntil([&] { return !frame->GetConnection()->isConnected(); }));
    Pump();
    ExpectNotConnected();
    EXPECT_TRUE(Tools()->GetToolEnabled(6000));
    for (const auto& states : pageStates)
        EXPECT_EQ(states, (std::vector<int>{1, 0}));

    // Back at once: too soon after the removal, nothing happens.
    int arrivals = 0;
    frame->Bind(EVT_USB_DEVICE_ARRIVED, [&arrivals](wxCommandEvent& e) {
        ++arrivals;
        e.Skip();
    });
    simulation().plugIn();
    notifier->Announce(platform::kDeviceArrival);
    // The arrival handled, and whatever it queued: a connect it began would run now.
    ASSERT_TRUE(PumpUntil([&] { return arrivals == 1; }));
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_FALSE(frame->GetConnection()->isConnected());
    EXPECT_FALSE(frame->IsConnectRunning());

    // Five seconds on, an arrival connects.
    Pump(milliseconds(5000));
    const size_t before = busyTexts.size();
    notifier->Announce(platform::kDeviceArrival);
    ASSERT_TRUE(WaitForConnectEnd([&] { return busyTexts.size() > before; }));
    ExpectConnected();
    EXPECT_EQ(pageStates[0], (std::vector<int>{1, 0, 1}));
}

TEST_F(ConnectFlow, ConnectToolWithoutDeviceShowsOneNotFoundDialog) {
    Start(false);
    AnswerModal(wxID_OK);
    const auto t0 = Clock::now();
    ConnectTool();
    ASSERT_TRUE(PumpUntil([] { return !SeenDialogs().empty(); }));
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count(), 900);  // the pause
    EXPECT_EQ(SeenDialogs()[0].title, "Kestrix Manager");

    // Two at once: the second arrives while the first is open and shows nothing.
    AnswerModalLater(wxID_OK, milliseconds(400));
    PostUiEvent(frame, EVT_MAIN_DEVICE_NOT_FOUND, wxEmptyString, -1);
    PostUiEvent(frame, EVT_MAIN_DEVICE_NOT_FOUND, wxEmptyString, -1);
    // The first box closed, and both events handled: a box the second showed would be up.
    ASSERT_TRUE(PumpUntil([] { return SeenDialogs().size() >= 2; }));
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_EQ(SeenDialogs().size(), 2u);
}

TEST_F(ConnectFlow, ConnectToolFindsAPluggedDevice) {
    Start(false);
    simulation().plugIn();
    ConnectTool();
    ExpectConnected();
}

TEST_F(ConnectFlow, EjectAsksTheDeviceToLeave) {
    Start(true);
    ASSERT_TRUE(WaitForConnectFlows(frame));  // the window free, as a user sees it
    const uint64_t attach = device->kestrix().attachCount();
    Command(6000);
    EXPECT_FALSE(Tools()->GetToolEnabled(6000));
    ASSERT_TRUE(PumpUntil([&] { return device->kestrix().attachCount() != attach; }));
    notifier->Announce(platform::kDeviceRemoveComplete);
    ASSERT_TRUE(PumpUntil([&] { return !frame->GetConnection()->isConnected(); }));
    Pump();
    ExpectNotConnected();
}

TEST_F(ConnectFlow, ReconnectsQuietlyDuringAFirmwareUpdate) {
    Start(false);
    busyTexts.clear();
    simulation().plugIn();
    frame->GetConnection()->setUpdateInProgress(true);
    PostUiEvent(frame, EVT_MAIN_CONNECT_REQUEST, wxEmptyString, 0);
    ASSERT_TRUE(PumpUntil([&] { return frame->GetConnection()->isConnected() && !frame->IsConnectRunning(); }));
    Pump();
    EXPECT_TRUE(busyTexts.empty());
    EXPECT_EQ(ConnectLabel(), "Eject KX");
    for (const auto& states : pageStates)
        EXPECT_TRUE(states.empty());
    frame->UpdateTitle();
    EXPECT_EQ(Title(), "Kestrix Manager 4.0.1 - Connected, updating...");
    frame->GetConnection()->setUpdateInProgress(false);
}

TEST_F(ConnectFlow, WindowAnswersDuringALongWaitAndClosesPromptly) {
    Start(false);
    PostUiEvent(frame, EVT_MAIN_CONNECT_REQUEST, wxEmptyString, 30000);
    ASSERT_TRUE(PumpUntil([&] { return PrimaryText() == "Waiting for the Kestrix to restart..."; }));
    // The window goes on handling events while the worker waits for the device.
    auto t0 = Clock::now();
    PostUiEvent(frame, EVT_MAIN_STATUS_TEXT, "still here", -1);
    ASSERT_TRUE(PumpUntil([&] { return frame->GetRememberedStatusText() == "still here"; }));
    EXPECT_LT(Clock::now() - t0, kxtest::kFaultHold);

    // Closed without waiting out the worker's 30 s wait for the device.
    t0 = Clock::now();
    frame->Close(true);
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    frame = nullptr;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
}

TEST_F(ConnectFlow, UserRequestsDuringARunGiveOneMoreRun) {
    Start(false);
    busyTexts.clear();
    PostUiEvent(frame, EVT_MAIN_CONNECT_REQUEST, wxEmptyString, 1500);
    ASSERT_TRUE(PumpUntil([&] { return frame->IsConnectRunning(); }));
    PostUiEvent(frame, EVT_MAIN_CONNECT_REQUEST, wxEmptyString, -1);
    PostUiEvent(frame, EVT_MAIN_CONNECT_REQUEST, wxEmptyString, -1);
    AnswerModal(wxID_OK);
    AnswerModal(wxID_OK);
    ASSERT_TRUE(WaitForConnectEnd([&] { return busyTexts.size() >= 2; }, std::chrono::seconds(10)));
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_EQ(busyTexts.size(), 2u);
}

// ---- devices that misbehave: a clear state, a responsive window, and a connect
// that works once the device behaves again ----

TEST_F(ConnectFlow, RefusedCommandsFailTheConnect) {
    device->kestrix().injectFault(kGetVersion, {sim::CommandFault::Kind::ErrorReply}, 100);
    Start(true);
    EXPECT_TRUE(Has(progressTexts, "Failed to connect!"));
    EXPECT_FALSE(frame->GetConnection()->isConnected());
    ExpectNotConnected();
    for (const auto& states : pageStates)
        EXPECT_TRUE(states.empty());

    device->kestrix().clearFaults();
    ConnectTool();
    ExpectConnected();
}

TEST_F(ConnectFlow, UnreadableSettingsFailTheConnect) {
    device->kestrix().injectFault(kGetSettings, {sim::CommandFault::Kind::Garbage, 0, {1, 2, 3, 0xFF, 0xFF}}, 1);
    Start(true);
    EXPECT_TRUE(Has(progressTexts, "Failed to connect!"));
    ExpectNotConnected();
    // The failed read asked the device to leave; it is back after its delay.
    Pump(milliseconds(400));
    ConnectTool();
    ExpectConnected();
}

TEST_F(ConnectFlow, DeviceVanishingDuringItsInformationIsNotConnected) {
    // The device answers its version and is gone before its settings are read.
    device->kestrix().injectFault(kGetVersion, {sim::CommandFault::Kind::Leave}, 1);
    Start(true);
    EXPECT_TRUE(Has(progressTexts, "Failed to connect!"));
    EXPECT_FALSE(frame->GetConnection()->isConnected());
    ExpectNotConnected();
    notifier->Announce(platform::kDeviceRemoveComplete);
    Pump();
    ExpectNotConnected();

    simulation().plugIn();
    ConnectTool();
    ExpectConnected();
}

TEST_F(ConnectFlow, SilentDeviceFailsTheConnectUntilItAnswersAgain) {
    device->kestrix().injectFault(kGetVersion, {sim::CommandFault::Kind::Silent}, 100);
    Start(true);
    EXPECT_TRUE(Has(progressTexts, "Failed to connect!"));
    ExpectNotConnected();

    device->kestrix().clearFaults();
    ConnectTool();
    ExpectConnected();
}

// No USB support on the system: the device link's one-time message reaches the user as
// a box with the error icon, once for the whole run however often a connect is tried.
TEST_F(ConnectFlow, NoUsbSupportShowsItsMessageOnce) {
    struct Unavailable : usb::VrexUSBDevice {
        int bulkWrite(const uint8_t*, int, int) override { return -1; }
        int bulkRead(uint8_t*, int, int) override { return -1; }
        int controlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, int, int) override { return -1; }
        bool open(int, int) override { return false; }
        bool close(bool) override { return true; }
        bool isAvailable() override { return false; }
        uint16_t getDeviceValue() override { return 0; }
        int maxPacketSize() const override { return 64; }
    };
    struct NoSupport : usb::USBBackendFactory {
        std::unique_ptr<usb::VrexUSBDevice> makeFirst() override { return std::make_unique<Unavailable>(); }
        std::unique_ptr<usb::VrexUSBDevice> makeSecond() override { return std::make_unique<Unavailable>(); }
    };
    usb::ResetNoBackendLatchForTests();
    usb::SetBackendFactory(std::make_shared<NoSupport>());
    AnswerModal(wxID_OK);  // the message
    AnswerModal(wxID_OK);  // "not found" after the Connect tool
    Start(true);
    ASSERT_TRUE(PumpUntil([] {
        for (const SeenDialog& d : SeenDialogs())
            if (d.title == "VREX Communications Error")
                return true;
        return false;
    }));
    // The connect ends with its "not found": a second support message would come before.
    ConnectTool();
    ASSERT_TRUE(WaitForQuietLoop());
    size_t shown = 0;
    for (const SeenDialog& d : SeenDialogs())
        if (d.title == "VREX Communications Error") {
            ++shown;
            EXPECT_TRUE(d.message.StartsWith("Unable to find WinUSB or libusb support on the system.")) << d.message;
        }
    EXPECT_EQ(shown, 1u);
    usb::ResetNoBackendLatchForTests();
}

// "Exit updater mode" (the Updates page's support option) asks a device that takes
// seconds to answer the request to leave: the window is busy meanwhile and answers
// throughout, and the notice follows once the worker has let the device go.
TEST_F(ConnectFlow, ExitUpdaterModeAsksASlowDeviceWhileTheWindowAnswers) {
    Start(true);
    auto* updates = dynamic_cast<KXMPanel_Updates*>(frame->GetPages()[1]);
    ASSERT_TRUE(updates);
    ASSERT_TRUE(WaitForConnectFlows(frame));  // the window free, as a user sees it
    Command(7000);
    PagePromptScript prompts;
    prompts->answers.push_back(wxID_OK);  // the support options' warning
    Command(KXMPanel_Updates::ID_SUPPORT_OPTIONS);
    ASSERT_TRUE(updates->GetExitUpdaterButton()->IsEnabled());
    // The device answers the request only after 4 s (on the thread that asks it).
    device->kestrix().setRequestObserver([](const sim::LoggedRequest& request) {
        if (request.command == kRequestDisconnect)
            std::this_thread::sleep_for(std::chrono::seconds(4));
    });
    prompts->answers.push_back(wxID_OK);  // the notice
    MainLoopProbe probe;
    wxCommandEvent click(wxEVT_BUTTON, KXMPanel_Updates::ID_EXIT_UPDATER);
    click.SetEventObject(updates->GetExitUpdaterButton());
    updates->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(frame->IsBusy());
    ASSERT_TRUE(PumpUntil([&] { return prompts->asked.size() == 2 && !frame->IsBusy(); }, std::chrono::seconds(60)));
    EXPECT_EQ(prompts->asked[1].message, "Kestrix has exited updater mode.");
    EXPECT_LT(probe.LongestMs(), kFaultHold.count()) << "the GUI thread waited for the device";
    device->kestrix().setRequestObserver(nullptr);
}

} // namespace KXMFrameConnect_guitest
