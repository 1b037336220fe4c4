#pragma once
// The main window in this process against the simulator process (kxsim) over its
// socket: the Manage page lists what the simulator holds. The simulator mirrors its
// files into a folder, so a test reads what the device holds from there.
#include "kestrix_manager/KXMEcuDataBackup.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/shell/ShellStorage.h"
#include "platform/DeviceNotifier.h"
#include "tests/kestrix_manager/ProgramChannel.h"
#include "tests/support/KxsimProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace kxtest {

class ManagePageTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        std::error_code ec;
        std::filesystem::remove_all(kxm::StorageFolderPath(), ec);
        socket = (temp.path() / "kx.sock").string();
        deviceFolder = temp.path() / "device";
        setenv("KX_SIM_SOCKET", socket.c_str(), 1);
        channel = std::make_unique<ProgramChannel>();
    }
    void TearDown() override {
        GuiTest::TearDown();
        frame = nullptr;
        simulator.reset();
        platform::SetDeviceNotifierFactory(nullptr);
        unsetenv("KX_SIM_SOCKET");
        channel.reset();
    }

    // Settings the program finds at start ("[Group]\nKey=value" lines).
    void WriteSettings(const std::string& text) {
        std::filesystem::create_directories(kxm::StorageFolderPath());
        std::ofstream(std::filesystem::path(kxm::StorageFolderPath()) / "KXMSettings.cfg") << text;
    }

    void StartSimulator(std::vector<std::string> args) {
        args.push_back("--files");
        args.push_back(deviceFolder.string());
        simulator = std::make_unique<KxsimProcess>(args, socket);
        ASSERT_TRUE(simulator->Running());
    }

    // Builds and shows the main window; with a device, waits for the first fill of the
    // device list.
    void Start(bool device = true) {
        frame = new KXMFrame;
        frame->Bind(EVT_MAIN_PROGRAM_UPDATE_RESULT, [this](wxCommandEvent& e) {
            updateChecked = true;
            e.Skip();
        });
        page = dynamic_cast<KXMPanel_Manage*>(frame->GetPages().front());
        ASSERT_TRUE(page);
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
        ASSERT_TRUE(PumpUntil([&] { return updateChecked; }, std::chrono::seconds(20)));
        if (device)
            ASSERT_TRUE(WaitForFill(1));
        else
            ASSERT_TRUE(PumpUntil([&] { return !frame->IsConnectRunning() && !frame->IsBusy(); }));
    }

    // Waits until the device list has been filled `count` times and nothing is busy.
    bool WaitForFill(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return PumpUntil(
            [&] {
                return page->DeviceListFillCount() >= count && !page->IsListingRunning() && !frame->IsBusy() &&
                       !frame->IsConnectRunning();
            },
            limit);
    }

    // Waits until what a connect starts by itself is over: the firmware check (the
    // simulated device is up to date) and the ECU data backup it hands on to.
    bool WaitForConnectFlows() {
        if (!PumpUntil([&] { return frame->GetRememberedStatusText() == "Your Kestrix is up to date."; }))
            return false;
        return PumpUntil(
            [&] {
                auto* backup = frame->GetEcuDataBackup();
                wxTheApp->ProcessPendingEvents();
                return !frame->IsBusy() && backup && !(backup->slot().current() && backup->slot().current()->Active());
            },
            std::chrono::seconds(20));
    }

    wxListCtrl* List() const { return dynamic_cast<wxListCtrl*>(page->FindWindow(ID_MANAGE_DEVICE_LIST)); }
    wxComboBox* Filter() const { return dynamic_cast<wxComboBox*>(page->FindWindow(ID_MANAGE_DEVICE_FILTER)); }

    std::vector<std::string> Column(int column) const {
        std::vector<std::string> out;
        for (long i = 0; i < List()->GetItemCount(); ++i)
            out.push_back(List()->GetItemText(i, column).utf8_string());
        return out;
    }
    std::multiset<std::string> Names() const {
        const auto names = Column(0);
        return {names.begin(), names.end()};
    }

    // Chooses a filter entry as the user does.
    void ChooseFilter(const std::string& entry) {
        Filter()->SetStringSelection(wxString::FromUTF8(entry));
        wxCommandEvent event(wxEVT_COMBOBOX, ID_MANAGE_DEVICE_FILTER);
        event.SetEventObject(Filter());
        event.SetString(Filter()->GetValue());
        Filter()->GetEventHandler()->ProcessEvent(event);
    }

    // The names of the device's files in these folders, one level deep, as the simulator
    // holds them.
    std::multiset<std::string> DeviceNames(const std::vector<std::string>& folders) const {
        std::multiset<std::string> out;
        for (const auto& folder : folders)
            for (const auto& e : std::filesystem::directory_iterator(deviceFolder / folder))
                out.insert(e.path().filename().string());
        return out;
    }

    TempDir temp;
    std::string socket;
    std::filesystem::path deviceFolder;
    std::unique_ptr<ProgramChannel> channel;
    std::unique_ptr<KxsimProcess> simulator;
    KXMFrame* frame = nullptr;
    KXMPanel_Manage* page = nullptr;
    bool updateChecked = false;
};

} // namespace kxtest
