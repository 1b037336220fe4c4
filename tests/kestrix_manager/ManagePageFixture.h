#pragma once
// The main window against the simulator process: the Manage page lists what the
// simulator holds. The simulator mirrors its
// files into a folder, so a test reads what the device holds from there.
#include "kestrix_manager/KXMEcuDataBackup.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/device/KXConnection.h"
#include "tests/kestrix_manager/KxsimWindowFixture.h"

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

class ManagePageTest : public KxsimWindowTest {
protected:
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

    std::filesystem::path deviceFolder = temp.path() / "device";
    KXMPanel_Manage* page = nullptr;
    bool updateChecked = false;
};

} // namespace kxtest
