// The "Maps on my Computer" section of the Manage page: the map folder and its reload
// on the map-details worker, the vehicle and search filters, and the map commands.
#include "kestrix_manager/KXMPanel_Manage.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMWorkerResult.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/LocalMapDelete.h"
#include "kestrix_manager/manage/MapDetailsLoader.h"
#include "kestrix_manager/manage/MapFilters.h"
#include "kestrix_manager/manage/PageHelpers.h"
#include "kestrix_manager/shell/OptionsSettings.h"
#include "maps/MapPack.h"

#include <wx/combobox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/wupdlock.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

namespace {

constexpr const char* kMapsLocationKey = "/Manage/MapsLocation";
constexpr const char* kResetMapListKey = "/Globals/ResetInternalMapList";

// The worker's reports as events: progress to the main window with the reload's hold,
// the finished catalog to the page (handed over under the page's lock, then announced).
class MapReloadReport : public manage::MapDetailsReport {
public:
    using HandOver = std::function<void()>;
    MapReloadReport(wxWindow* main, kxm::BusyHold& busy, HandOver handOver)
        : main_(main), busy_(busy), handOver_(std::move(handOver)) {}
    void beginBusy(const std::string& text, int pulse) override {
        // The command that asked for the reload began its busy state with this text.
        if (!busy_.held())
            PostBeginBusy(main_, busy_, wxString::FromUTF8(text), pulse);
    }
    void showCancel(bool show) override { PostShowCancel(main_, busy_, show); }
    void progress(const std::string& text, int value) override {
        PostFlowProgress(main_, busy_, wxString::FromUTF8(text), value);
    }
    void progressValue(int percent) override {
        PostFlowEvent(main_, busy_, EVT_MAIN_PROGRESS_VALUE, wxEmptyString, percent);
    }
    void noMapsPause() override { std::this_thread::sleep_for(std::chrono::seconds(1)); }
    void detailsUpdated() override { handOver_(); }
    void endBusy() override { PostEndBusy(main_, busy_); }

private:
    wxWindow* main_;
    kxm::BusyHold& busy_;  // the page's: one reload at a time
    HandOver handOver_;
};

class PromptQuestions : public manage::UserQuestions {
public:
    explicit PromptQuestions(wxWindow* parent) : parent_(parent) {}
    bool askYesNo(const std::string& caption, const std::string& text) override {
        return PagePrompts().Message(wxGetTopLevelParent(parent_), wxString::FromUTF8(text),
                                     wxString::FromUTF8(caption), wxYES_NO | wxICON_QUESTION) == wxID_YES;
    }
    void showError(const std::string& caption, const std::string& text) override {
        PagePrompts().Message(parent_, wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxICON_ERROR);
    }
    void showWarning(const std::string& caption, const std::string& text) override {
        PagePrompts().Message(parent_, wxString::FromUTF8(text), wxString::FromUTF8(caption),
                              wxOK | wxICON_WARNING);
    }

private:
    wxWindow* parent_;
};

} // namespace

void KXMPanel_Manage::OnMapSearchUntarMapPack(wxCommandEvent& event) {
    auto list = UiEventPathList(event);
    std::vector<std::string> packs;
    if (list)
        for (const auto& path : *list)
            if (Maps::IsMapPackPath(path))
                packs.push_back(path);
    // Only one unpack at a time; the window is busy meanwhile, so no command starts one.
    if (packs.empty() || unpackWorker.IsRunning()) {
        if (!unpackWorker.IsRunning())
            SendUiEvent(this, EVT_MANAGE_RELOAD_MAPS, wxEmptyString, -1);
        return;
    }
    // Busy at once, before the worker runs: the progress window shows the first pack.
    SendBeginBusy(GetOwner(), unpackBusy, "Unpacking " + wxString::FromUTF8(Maps::PackFileName(packs.front())), 0);
    SendShowCancel(GetOwner(), unpackBusy, true);
    const std::string mapFolder = ReadConfigString(kMapsLocationKey, wxEmptyString).utf8_string();
    const std::string logFolder = ReadConfigString(kxm::kAppStoragePathKey, wxEmptyString).utf8_string();
    // The outcome reaches the page once the worker has ended, so no unpack counts as
    // running then (a failure ends the flow instead); the page joins this worker before
    // it goes, so a queued call finds it.
    RequestResult<manage::MapPackUnpackOutcome>(
        unpackWorker, this,
        [this, progress = FlowReport(unpackBusy), packs = std::move(packs), mapFolder,
         logFolder](WorkerResult<manage::MapPackUnpackOutcome>& outcome) mutable {
            outcome.Hold(manage::UnpackChosenMapPacks(std::move(packs), mapFolder, logFolder, *progress,
                                                      StopQuery(unpackBusy)));
        },
        [this](const manage::MapPackUnpackOutcome& outcome) { OnMapPacksUnpacked(outcome); });
}

void KXMPanel_Manage::OnMapPacksUnpacked(const manage::MapPackUnpackOutcome& outcome) {
    SendEndBusy(GetOwner(), unpackBusy);
    for (const auto& folder : outcome.storageFolders) {
        wxLogMessage("Failed to create map pack storage folder");
        PagePrompts().Message(this, wxString::FromUTF8(manage::StorageFolderFailedText(folder)),
                              "Kestrix Manager Error", wxOK | wxICON_ERROR);
    }
    const std::string text = manage::PacksFailedText(outcome.failedPacks, outcome.problems, outcome.leftOut);
    if (!text.empty())
        PagePrompts().Message(this, wxString::FromUTF8(text), "Kestrix Manager Error", wxOK | wxICON_ERROR);
    SendUiEvent(this, EVT_MANAGE_RELOAD_MAPS, wxEmptyString, -1);
}

void KXMPanel_Manage::OnMapSearchRefresh(wxCommandEvent&) {
    if (!mapSectionShown)
        return;
    // A reload asked for while one runs follows it once it has handed its result over:
    // waiting for it here would hold the GUI thread, and its Cancel, for the whole scan.
    if (mapDetailsWorker.IsRunning()) {
        mapReloadPending = true;
        return;
    }
    if (MapReloadWaitsForWindow())
        return;
    if (ReadConfigString(kMapsLocationKey, wxEmptyString).empty()) {
        wxString chosen;
        if (PagePrompts().ChooseFolder(this, "Please choose the folder where you store your map files:",
                                       wxEmptyString, chosen))
            WriteConfigString(kMapsLocationKey, chosen);
    }
    StartMapReload();
}

bool KXMPanel_Manage::MapReloadWaitsForWindow() {
    // A command is accepted only while the window is free, and is then busy at once: a
    // reload that no command asked for now (a page switch queued it, and a command pressed
    // with the switch came first) would run beside that command's flow.
    auto* frame = dynamic_cast<KXMFrame*>(GetOwner());
    if (!frame || !frame->IsBusy() || mapReloadBusy.held())
        return false;
    if (!std::exchange(mapReloadWaiting, true))
        frame->WhenNotBusy([this] {
            mapReloadWaiting = false;
            SendUiEvent(this, EVT_MANAGE_RELOAD_MAPS, wxEmptyString, -1);
        });
    return true;
}

void KXMPanel_Manage::StartMapReload() {
    // Busy from here: the command that asked for the reload has been accepted, and a
    // second command finds the window busy. Its Cancel is the reload's own.
    SendBeginBusy(GetOwner(), mapReloadBusy, "Loading map details, this may take a few seconds...", 1);
    SendShowCancel(GetOwner(), mapReloadBusy, true);
    ShowMapList({});
    // A result the GUI has not taken yet is the newest catalog: the next run builds on it.
    // (No run is under way here: a reload asked for while one runs follows its end.)
    {
        std::lock_guard<std::mutex> lock(mapCatalogMutex);
        if (loadedCatalog) {
            mapCatalog = std::move(loadedCatalog);
            mapList->SetEntries(&mapCatalog->entries);
        }
    }
    std::string folder = ReadConfigString(kMapsLocationKey, wxEmptyString).utf8_string();
    if (manage::TrimMapFolder(folder)) {
        WriteConfigString(kMapsLocationKey, wxString::FromUTF8(folder));
        WriteConfigInt(kResetMapListKey, 1);
    }
    const bool reset = ReadConfigInt(kResetMapListKey, 0) == 1;
    if (reset)
        DeleteConfigEntry(kResetMapListKey);

    // The worker takes the catalog over, not a copy of it: the list shows no rows until
    // the worker hands it back whole, and the entries of vanished maps are freed on the
    // worker. The page reads an empty catalog meanwhile.
    std::shared_ptr<manage::MapCatalog> work = std::move(mapCatalog);
    mapCatalog = std::make_shared<manage::MapCatalog>();
    mapList->SetEntries(&mapCatalog->entries);
    wxWindow* main = GetOwner();
    auto report = std::make_shared<MapReloadReport>(main, mapReloadBusy, [this, work] {
        {
            std::lock_guard<std::mutex> lock(mapCatalogMutex);
            loadedCatalog = work;
        }
        PostUiEvent(this, EVT_MANAGE_MAP_DETAILS_UPDATED, wxEmptyString, -1);
    });
    mapDetailsWorker.Request(
        [this, work, report, main, run = manage::MapDetailsRun{folder, reset, StopQuery(mapReloadBusy)}]() mutable {
            manage::LoadMapDetails(*work, run, *report, [this, main](const std::string& status) {
                PostFlowProgress(main, mapReloadBusy, wxString::FromUTF8(status), -1);
            });
            // After the hand-over; the page joins this worker before it goes, so a
            // queued call finds it.
            CallAfter([this] {
                if (!std::exchange(mapReloadPending, false))
                    return;
                // A reload the user cancelled takes the one asked for meanwhile with it.
                if (!mapReloadBusy.cancelRequested() && mapSectionShown && !MapReloadWaitsForWindow())
                    StartMapReload();
            });
        });
}

void KXMPanel_Manage::ShowMapList(std::vector<unsigned> shown) {
    // The rows' selection would otherwise stay on row numbers that now show other maps.
    for (long row : mapList->SelectedRows())
        mapList->SetItemState(row, 0, wxLIST_STATE_SELECTED);
    shownMapIndices = std::move(shown);
    mapList->SetShownMaps(&shownMapIndices);
    mapList->Refresh();
}

void KXMPanel_Manage::RefreshMapList(wxCommandEvent& event) {
    if (event.GetEventType() == EVT_MANAGE_MAP_DETAILS_UPDATED) {
        std::lock_guard<std::mutex> lock(mapCatalogMutex);
        if (loadedCatalog) {
            mapCatalog = std::move(loadedCatalog);
            mapList->SetEntries(&mapCatalog->entries);
        }
    }
    wxWindowUpdateLocker freeze(this);
    mapFolderText->ChangeValue(ReadConfigString(kMapsLocationKey, wxEmptyString));
    // Hidden while refilled, then as before: the section may have been closed while
    // the maps were read.
    if (mapCatalog->vehiclesChanged) {
        const bool filterShown = vehicleFilter->IsShown();
        vehicleFilter->Hide();
        vehicleFilter->Clear();
        vehicleFilter->Append(manage::kAllVehicles);
        vehicleFilter->SetSelection(0);
        for (const auto& vehicle : mapCatalog->vehicles)
            vehicleFilter->Append(wxString::FromUTF8(vehicle));
        vehicleFilter->Show(filterShown);
        mapCatalog->vehiclesChanged = false;
    }
    const bool listShown = mapList->IsShown();
    mapList->Hide();
    ShowMapList(manage::FilterMaps(mapCatalog->entries, vehicleFilter->GetValue().utf8_string(), std::string()));
    mapList->Show(listShown);
    // Any search text is dropped; the field shows its "Search..." hint again.
    mapSearchText->ChangeValue(wxEmptyString);
    UpdateSelectionDetails(mapDetails);
}

void KXMPanel_Manage::FilterMapList(wxTimerEvent&) {
    ShowMapList(manage::FilterMaps(mapCatalog->entries, vehicleFilter->GetValue().utf8_string(),
                                   mapSearchText->GetValue().utf8_string()));
    UpdateSelectionDetails(mapDetails);
}

void KXMPanel_Manage::OnText(wxCommandEvent& event) {
    if (event.GetId() == ID_MANAGE_FOLDER_TEXT) {
        WriteConfigString(kMapsLocationKey, mapFolderText->GetValue());
        WriteConfigInt(kResetMapListKey, 1);
    } else if (event.GetId() == ID_MANAGE_SEARCH_TEXT) {
        mapSearchTimer.StartOnce(250);
    }
}

void KXMPanel_Manage::OnTextEnter(wxCommandEvent& event) {
    if (event.GetId() == ID_MANAGE_FOLDER_TEXT) {
        std::string folder = mapFolderText->GetValue().utf8_string();
        manage::TrimMapFolder(folder);
        mapFolderText->ChangeValue(wxString::FromUTF8(folder));
        WriteConfigString(kMapsLocationKey, wxString::FromUTF8(folder));
        WriteConfigInt(kResetMapListKey, 1);
        SendUiEvent(this, EVT_MANAGE_RELOAD_MAPS, wxEmptyString, -1);
    } else if (event.GetId() == ID_MANAGE_SEARCH_TEXT) {
        mapSearchTimer.StartOnce(10);
    }
}

// The field keeps its "Search..." hint itself: focus needs no text of ours.
void KXMPanel_Manage::OnSearchSetFocus(wxFocusEvent& event) { event.Skip(); }
void KXMPanel_Manage::OnSearchKillFocus(wxFocusEvent& event) { event.Skip(); }

void KXMPanel_Manage::OnActivate(wxActivateEvent& event) {
    event.Skip();
    if (!mapSectionShown)
        return;
    wxWindowUpdateLocker freeze(this);
    ResizeMainWindowForMapSection(event.GetActive());
    if (event.GetActive() && ReadConfigInt(kResetMapListKey, 0) == 1)
        PostUiEvent(this, EVT_MANAGE_RELOAD_MAPS, wxEmptyString, -1);
}

std::vector<std::string> KXMPanel_Manage::SelectedMapPaths() const {
    std::vector<std::string> paths;
    for (long row : mapList->SelectedRows())
        if (const MapEntry* entry = mapList->RowEntry(row))
            paths.push_back(entry->path());
    return paths;
}

bool KXMPanel_Manage::OnMapCommand(int id) {
    const bool selected = mapList->GetSelectedItemCount() > 0;
    switch (id) {
    case ID_MANAGE_UPLOAD_MAPS: {
        KXConnection* connection = GetConnection();
        if (selected && mapSectionShown && connection && connection->isConnected())
            SendUiEventEx(this, EVT_MANAGE_COPY_FILES_FROM_PC, wxEmptyString, -1,
                          std::make_unique<UiPathList>(SelectedMapPaths()));
        return true;
    }
    case ID_MANAGE_DELETE_MAPS:
        if (selected && mapSectionShown) {
            PromptQuestions questions(this);
            // The reload begins busy here, in the handler that accepted the command.
            if (manage::DeleteLocalMaps(SelectedMapPaths(), questions))
                SendUiEvent(this, EVT_MANAGE_RELOAD_MAPS, wxEmptyString, -1);
        }
        return true;
    case ID_MANAGE_REFRESH_MAPS:
        if (mapSectionShown)
            SendUiEvent(this, EVT_MANAGE_RELOAD_MAPS, wxEmptyString, -1);
        return true;
    case ID_MANAGE_UNPACK:
        if (selected && mapSectionShown) {
            auto packs = std::make_unique<UiPathList>();
            for (auto& path : SelectedMapPaths())
                if (GetFileExtension(path) == ".ptp")
                    packs->push_back(std::move(path));
            SendUiEventEx(this, EVT_MANAGE_UNPACK_MAP_PACK, wxEmptyString, -1, std::move(packs));
        }
        return true;
    case ID_MANAGE_BROWSE: {
        if (!mapSectionShown)
            return true;
        wxString chosen;
        if (!PagePrompts().ChooseFolder(this, "Please choose a location to search for maps:",
                                        ReadConfigString(kMapsLocationKey, wxEmptyString), chosen))
            return true;
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::u8path(chosen.utf8_string()), ec)) {
            PagePrompts().Message(this, "Folder doesn't exist: " + chosen, "Error", wxOK | wxICON_ERROR);
            return true;
        }
        WriteConfigString(kMapsLocationKey, chosen);
        WriteConfigInt(kResetMapListKey, 1);
        mapFolderText->ChangeValue(ReadConfigString(kMapsLocationKey, wxEmptyString));
        SendUiEvent(this, EVT_MANAGE_RELOAD_MAPS, wxEmptyString, -1);
        return true;
    }
    default:
        return false;
    }
}
