#pragma once
// The main window against the simulator process: the Manage page lists what the
// simulator holds. The simulator mirrors its
// files into a folder, so a test reads what the device holds from there.
#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMEcuDataBackup.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/device/KXConnection.h"
#include "tests/kestrix_manager/KxsimWindowFixture.h"

#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/uiaction.h>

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
    // The device list keeps its selection itself.
    KXMDeviceListCtrl* DeviceList() const { return dynamic_cast<KXMDeviceListCtrl*>(List()); }
    wxComboBox* Filter() const { return dynamic_cast<wxComboBox*>(page->FindWindow(ID_MANAGE_DEVICE_FILTER)); }

    // The device list's texts of a column; of the Filename column the names whole.
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> out;
        for (long i = 0; i < List()->GetItemCount(); ++i)
            out.push_back((column == 0 ? DeviceList()->RowName(i) : List()->GetItemText(i, column)).utf8_string());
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

    // Selects exactly the rows of these names, as the user does.
    void Select(const std::set<std::string>& names) {
        size_t found = 0;
        for (long row = 0; row < List()->GetItemCount(); ++row) {
            const bool in = names.count(DeviceList()->RowName(row).utf8_string()) > 0;
            DeviceList()->SetRowSelected(row, in);
            found += in;
        }
        ASSERT_EQ(found, names.size());
    }

    // Selects every row of the device list as the user does: a click on the second row,
    // Home, Shift+End (the keyboard needs the window manager).
    void SelectAllWithKeys() {
        wxRect r;
        ASSERT_TRUE(List()->GetItemRect(1, r));
        wxUIActionSimulator mouse;
        mouse.MouseMove(List()->ClientToScreen(wxPoint(r.x + 40, r.y + r.height / 2)));
        ASSERT_TRUE(WaitForQuietLoop());
        mouse.MouseClick();
        ASSERT_TRUE(PumpUntil([&] { return DeviceList()->SelectedCount() == 1 && DeviceList()->IsRowSelected(1); }));
        PressKey(WXK_HOME, 0);
        ASSERT_TRUE(PumpUntil([&] { return DeviceList()->SelectedCount() == 1 && DeviceList()->IsRowSelected(0); }));
        PressKey(WXK_END, wxMOD_SHIFT);
        ASSERT_TRUE(PumpUntil([&] { return DeviceList()->SelectedCount() == List()->GetItemCount(); }));
    }

    // Clicks a column header of the device list.
    // A header event of the device list: a click, or the end of a column drag.
    void ColumnEvent(wxEventType type, int column) {
        wxListEvent event(type, List()->GetId());
        event.SetEventObject(List());
        event.m_col = column;
        List()->GetEventHandler()->ProcessEvent(event);
    }
    void ClickColumn(int column) { ColumnEvent(wxEVT_LIST_COL_CLICK, column); }

    void PressKeyInList(int key) {
        wxListEvent event(wxEVT_LIST_KEY_DOWN, ID_MANAGE_DEVICE_LIST);
        event.SetEventObject(List());
        event.m_code = key;
        List()->GetEventHandler()->ProcessEvent(event);
    }

    // A Ctrl shortcut of the main window: a menu command the window hands to the page.
    void Shortcut(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
    }

    // The progress texts the main window was given.
    void RecordProgress() {
        frame->Bind(EVT_MAIN_PROGRESS, [this](wxCommandEvent& e) {
            progress.push_back(e.GetString().utf8_string());
            e.Skip();
        });
    }

    // Counts the events of this type `handler` gets; they go on to its own handlers.
    static void CountEvents(wxEvtHandler* handler, const wxEventTypeTag<wxCommandEvent>& type, int& count) {
        handler->Bind(type, [&count](wxCommandEvent& e) {
            ++count;
            e.Skip();
        });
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
    std::vector<std::string> progress;
};

} // namespace kxtest
