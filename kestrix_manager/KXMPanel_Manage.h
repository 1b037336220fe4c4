#pragma once
// The Manage page: "Kestrix Files", what the connected Kestrix holds, beside "Maps on
// my Computer", the maps of a folder of the PC (shown on request). It owns what the
// page's flows share: the last device listing, the map entries, the worker slots.
//
// Built here: the controls, their ids, tips and settings, the event table, the device
// section's connected and not-connected states, the device file list (listing worker,
// filter, sorting, vehicle line, maps warning), showing and hiding the map section, the
// send request with its worker, the startup-screen image, the map section, the selection
// details, drags out of both lists, and the device section's commands (save to the PC,
// delete, import, startup screen, the list's Delete keys). The ECU data backup comes with
// its own flow.
//
// Split by concern: KXMPanel_Manage.cpp (construction, states, commands, workers),
// KXMPanel_Manage_Layout.cpp (CreateControls), KXMPanel_Manage_DeviceList.cpp (the
// device file list), KXMPanel_Manage_Send.cpp (files sent to the device, the startup
// screen), KXMPanel_Manage_Commands.cpp (the device section's commands and list keys),
// KXMPanel_Manage_Maps.cpp (the map section), KXMPanel_Manage_Details.cpp (the details
// panes), KXMPanel_Manage_ListEvents.cpp (list keys, sorting, drags).
#include "kestrix_manager/DetailsPane.h"
#include "kestrix_manager/KXMPanel.h"
#include "kestrix_manager/manage/DeviceFile.h"
#include "kestrix_manager/manage/ManageReport.h"
#include "kestrix_manager/manage/MapCatalog.h"
#include "kestrix_manager/manage/MapSectionWidth.h"
#include "maps/VendorDisplayNames.h"
#include "kestrix_manager/manage/FolderRemoval.h"
#include "kestrix_manager/manage/ListingHandOver.h"
#include "kestrix_manager/manage/MapPackUnpack.h"
#include "kestrix_manager/manage/SendRequest.h"
#include "kestrix_manager/manage/WorkerSlot.h"
#include "kestrix_manager/shell/BusyFlows.h"

#include <wx/timer.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class KXMDeviceListCtrl;
class KXMMapListCtrl;
class KXMPanelStaticBoxSizer;
class wxBitmapButton;
class wxButton;
class wxComboBox;
class wxListCtrl;
class wxListEvent;
class wxStaticText;
class wxTextCtrl;
class wxTopLevelWindow;

// Control ids of the page.
enum ManageControlId {
    ID_MANAGE_DEVICE_FILTER = 6100,
    ID_MANAGE_VEHICLE_FILTER = 6101,
    ID_MANAGE_DEVICE_LIST = 6102,
    ID_MANAGE_MAP_LIST = 6103,
    ID_MANAGE_SAVE = 6104,
    ID_MANAGE_DELETE_FILES = 6105,
    ID_MANAGE_IMPORT = 6106,
    ID_MANAGE_UPLOAD_MAPS = 6107,
    ID_MANAGE_DELETE_MAPS = 6108,
    ID_MANAGE_REFRESH_MAPS = 6109,
    ID_MANAGE_UNPACK = 6110,
    ID_MANAGE_MAP_SEARCH = 6111,
    ID_MANAGE_SEARCH_TEXT = 6113,
    ID_MANAGE_FOLDER_TEXT = 6115,
    ID_MANAGE_BROWSE = 6116,
    ID_MANAGE_STARTUP_SCREEN = 6117,
};

// The placeholder rows of the device list.
inline constexpr const char* kKestrixNotConnected = "Kestrix not connected.";
inline constexpr const char* kClickUpdatesToContinue = "Click Updates to continue...";
// The device list after a listing that stopped on an error, until the next one.
inline constexpr const char* kListingFailedText = "Unable to list the files.";

class KXMPanel_Manage : public KXMPanel {
public:
    // The page's toolbar tool, without building the page.
    static KXMPageTool PageTool();
    KXMPanel_Manage(wxWindow* parent, KXConnection* connection);
    ~KXMPanel_Manage() override;

    // Shows or hides the map section, as a click of its button.
    void OnPageCommand() override;
    // With the map section only while the main window is widened for it: it narrows
    // again on another page.
    wxSize ContentMinSize() const override;

    // The device section's connected or not-connected state. GUI thread.
    void UpdateStateText(bool connected);

    // The send (busy at once, then its worker): sends the files and lists the device
    // again; packFolder, when given, goes to the page's folder removal once the send's busy
    // state has ended. One send runs at a time.
    void StartSendWorker(std::vector<std::string> localPaths, std::filesystem::path packFolder);

    // Startup screen: whether the connected device takes one (telling the user when not,
    // if asked), and an image converted into the device's file at `output`, previewed.
    bool CheckStartupScreenSupport(bool showMessage);
    // `prepared`: the image as the send's preparation read and fitted it, or null.
    bool ConvertStartupScreenImage(const std::string& image, const manage::PreparedStartupScreen* prepared,
                                   const std::string& output, int width, int height);

    // ---- what tests and later flows read ----
    const std::vector<MapEntry>& DeviceFiles() const;
    // Device path (folder "/" name) to its index in DeviceFiles.
    const std::unordered_map<std::string, size_t>& DevicePathIndex() const;
    bool DeviceSortDescending() const { return deviceSortDescending; }
    bool IsMapSectionShown() const { return mapSectionShown; }
    wxStaticText* GetDeviceVehicleLabel() const { return deviceVehicleLabel; }
    // The entry a row of the device list shows, or null (the placeholder row).
    const MapEntry* DeviceRowEntry(long row) const;
    // Whether the map section's map-details worker runs (KXMPanel_Manage_Maps.cpp).
    bool IsMapReloadRunning() const { return mapDetailsWorker.IsRunning(); }
#ifdef KX_TEST_BUILD
    // For the tests: fills of the device list from a listing so far; the workers that run.
    int DeviceListFillCount() const { return deviceListFills; }
    bool IsListingRunning() const { return listWorker.IsRunning(); }
    // A listing run has begun: one asked for from now on is a run of its own after it.
    bool IsListingBegun() {
        std::lock_guard<std::mutex> lock(listingMutex);
        return listingBegun;
    }
    // The busy holds waiting for a listing's end.
    size_t ListingHoldsWaiting();
    // The report the listings make, replaced while no listing runs (a test's stops one).
    std::shared_ptr<ManageReport> ListingReport() const { return listingReport; }
    void SetListingReport(std::shared_ptr<ManageReport> report) { listingReport = std::move(report); }
    bool IsCopyToPcRunning() const { return copyToPcWorker.IsRunning(); }
    bool IsDeleteRunning() const { return deleteWorker.IsRunning(); }
    // For the tests: an unpack runs; a selection's details wait for the list's events
    // to settle.
    bool IsUnpackRunning() const { return unpackWorker.IsRunning(); }
    // A send request is on its way: from its start until its checks stop it or its send
    // worker has ended.
    bool IsSendRequestActive() const { return sendInFlight; }
    // A send request unpacks its packs and matches its maps, or a discarded folder is removed.
    bool IsSendCheckRunning() const { return sendCheckWorker.IsRunning() || discardedFolders.IsRunning(); }
    // A selected pack's contents are being read for the map details pane.
    bool IsPackContentsLoading() const { return packContentsWorker.IsRunning(); }
    bool IsMapDetailsPending() const { return mapDetailsTimer.IsRunning(); }
    // The catalog the map list shows (a reload hands the same one back).
    const manage::MapCatalog& MapCatalogShown() const { return *mapCatalog; }
#endif
    KXMMapListCtrl* GetMapList() const { return mapList; }
    const DetailsPane& MapDetailsPane() const { return mapDetails; }
    const DetailsPane& DeviceDetailsPane() const { return deviceDetails; }

private:
    class PageReport;
    class SendSteps;

    void CreateControls();
    DetailsPane MakeDetailsPane(KXMPanelStaticBoxSizer* section, wxListCtrl* list, bool isDeviceList);
    void UpdateSelectionDetails(const DetailsPane& pane);
    // The pane's name and info lines (each its own tooltip) and its details text.
    void ShowDetailsLines(const DetailsPane& pane, const wxString& name, const wxString& info, const wxString& text);
    void ShowEntryDetails(const DetailsPane& pane, const MapEntry& entry);
    // A device row's entry with its details: read from the device the first time it is
    // selected (the pane says "Loading..." meanwhile), and kept for the listing.
    const MapEntry& DescribeDeviceEntry(const DetailsPane& pane, size_t index, const MapEntry& entry);
    void ShowMapSection(bool show);
    // The main window twice as wide for the map section, or half as wide again, within
    // its display's work area (a maximised window keeps its size); its least size shows
    // the section whole while it is widened for it.
    void ResizeMainWindowForMapSection(bool widen);
    void ResizeMainWindow(wxTopLevelWindow& main, bool widen);
    // Map section commands (6107-6110, 6116); false for any other id.
    bool OnMapCommand(int id);
    // A header click on the map list; the selection stays on the same maps.
    void SortMapList(int column);
    // Begins the reload's busy state at once (the command that asks for it has been
    // accepted) and asks the map-details worker for the run.
    void StartMapReload();
    // A reload the page begins by itself (its activation, a reload asked for while one
    // ran) passes the window's gate as a command does: true when another flow holds the
    // window, and the reload is asked for again once the window is free.
    bool MapReloadWaitsForWindow();
    void InitWorkerFailures();
    void ShowMapList(std::vector<unsigned> shown);
    std::vector<std::string> SelectedMapPaths() const;
    const MapEntry* DescribedDeviceEntry(size_t index);
    // The map details of a selected pack: its contents read on the pack worker, shown
    // when read; the result of a read that a newer selection overtook is dropped.
    void RequestPackContents(const std::string& path);
    void ShowPackContents(uint64_t request, const std::string& text);
    // A read that stopped on an exception: the pane says nothing of the pack, and the
    // pack selected again is read again.
    void DropPackContents();

    // Device file list.
    void OnConnectionChanged(wxCommandEvent& event);
    void ShowKXFiles(wxCommandEvent& event);
    void Thread_KX_ListFiles();
    // A new listing of the device; `ends`: the busy hold of the command that asks for it
    // (a delete, a send), ended with the listing's end, so the window stays busy until the
    // list is new; `after`, when given, is told once that listing's worker has ended.
    void RequestListing(kxm::BusyHold* ends = nullptr, WorkerSlot::Ended after = nullptr);
    // A listing run begins: it takes the waiters asked for until now.
    void BeginListingRun();
    // A listing run has stopped, however: the holds of the waiters it took end, each once.
    void EndListingRunHolds();
    // A listing run failed: the holds of its waiters not ended yet end (a run that failed
    // before it began takes every waiter first: all were its own). Waiters asked for after
    // it began are the next run's, which is due.
    void EndFailedListingRunHolds();
    // A listing run's worker has ended: the end notices of the waiters its run took.
    void TellListingAfters();
    // With listingMutex held: the run takes the waiters; the holds of those it took end.
    void TakeListingWaiters();
    void EndRunHolds();
    // After a listing that failed: the list says so, and offers what needs no listing.
    void ShowListingFailed();
    void SortDeviceList();
    // Lets go of a listing the page no longer shows; the last hold on it is released on
    // the release worker.
    void ReleaseListing(std::shared_ptr<const DeviceListing> listing);

    // Commands, lists, timers.
    void OnCommand(wxCommandEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnListItemSelected(wxListEvent& event);
    void OnListItemDeselected(wxListEvent& event);
    void OnListKeyDown(wxListEvent& event);
    void OnListBeginDrag(wxListEvent& event);
    void OnListColumnResized(wxListEvent& event);
    void OnListColumnClick(wxListEvent& event);
    void OnText(wxCommandEvent& event);
    void OnTextEnter(wxCommandEvent& event);
    void FilterMapList(wxTimerEvent& event);
    void OnDeviceDetailsTimer(wxTimerEvent& event);
    void OnMapDetailsTimer(wxTimerEvent& event);
    void OnSearchSetFocus(wxFocusEvent& event);
    void OnSearchKillFocus(wxFocusEvent& event);

    // The device section's commands.
    void OnDeviceCommand(int id);
    // The selected rows as entries of the listing they show, in list order: all the GUI
    // thread takes of a selection (indices only); a worker makes the files of them.
    struct DeviceSelection {
        std::shared_ptr<const DeviceListing> listing;
        std::vector<uint32_t> entries;
        size_t size() const { return entries.size(); }
        std::vector<manage::DeviceFile> Files() const;
    };
    DeviceSelection SelectedDeviceFiles() const;
    void Thread_KX_CopyFilesToPC(const std::vector<manage::DeviceFile>& files, const std::string& tempRoot, bool drag);
    // For a flow's workers: true once the user cancels that flow or the page goes.
    std::function<bool()> StopQuery(const kxm::BusyHold& hold);
    // The reports of a flow's workers, holding the window busy with the flow's hold.
    std::shared_ptr<ManageReport> FlowReport(kxm::BusyHold& hold);
    // Removes a run folder of copies off the busy path (discardedFolders), so that
    // neither the GUI thread nor a worker slot waits for the removal of many files.
    void DiscardCopies(const std::string& runFolder);
    void Thread_KX_DeleteFiles(const std::vector<manage::DeviceFile>& files);
    void ChooseFilesToSend(bool image);
    // The problems of the last copy to the PC (files refused for their names, size
    // mismatches, transformations), told once the copies were dragged out or there was
    // nothing to save (a save tells them itself, the same way).
    void ReportTransformationProblems();

    // Files, maps and the ECU data backup.
    void RefreshMapList(wxCommandEvent& event);
    void OnDeviceConnected(wxCommandEvent& event);
    void OnKXCopyFilesFromPC(wxCommandEvent& event);
    // A send request's packs are unpacked and its maps matched: its questions, then the
    // send worker.
    void OnSendPrepared(manage::PreparedSend prepared);
    // A send request has ended (sent, or stopped before): the next one waiting follows.
    void OnSendEnded();
    void OnKXFilesReadyForDrag(wxCommandEvent& event);
    void OnMapSearchRefresh(wxCommandEvent& event);
    void OnMapSearchUntarMapPack(wxCommandEvent& event);
    // The unpack worker has ended: its boxes, then the map folder's reload.
    void OnMapPacksUnpacked(const manage::MapPackUnpackOutcome& outcome);
    void OnKXFilesCopiedToPC(wxCommandEvent& event);
    void OnOpenFilesRequest(wxCommandEvent& event);
    void OnEcuBackupEvent(wxCommandEvent& event);

    // Controls (owned by the window tree).
    wxComboBox* deviceFilter = nullptr;
    wxComboBox* vehicleFilter = nullptr;
    KXMDeviceListCtrl* deviceList = nullptr;
    KXMMapListCtrl* mapList = nullptr;
    wxTextCtrl* mapSearchText = nullptr;
    wxTextCtrl* mapFolderText = nullptr;
    wxStaticText* deviceVehicleLabel = nullptr;
    DetailsPane deviceDetails;
    DetailsPane mapDetails;
    wxButton* mapSearchButton = nullptr;
    wxBitmapButton* saveButton = nullptr;
    wxBitmapButton* deleteFilesButton = nullptr;
    wxBitmapButton* importButton = nullptr;
    wxBitmapButton* startupScreenButton = nullptr;
    wxBitmapButton* uploadMapsButton = nullptr;
    wxBitmapButton* deleteMapsButton = nullptr;
    wxTimer mapSearchTimer;
    wxTimer deviceDetailsTimer;
    wxTimer mapDetailsTimer;
    KXMPanelStaticBoxSizer* deviceSection = nullptr;
    KXMPanelStaticBoxSizer* mapSection = nullptr;
    bool mapSectionShown = false;

    // The last device listing, as the listing worker handed it over (never written again).
    std::shared_ptr<const DeviceListing> deviceListing;
    int deviceSortColumn = 0;
    bool deviceSortDescending = false;
    // The entries in the sort order, as the worker made it with the listing.
    const std::vector<uint32_t>& DeviceOrder() const;
    int deviceListFills = 0;  // counted in the test build only: the layout is the same in every build
    mutable wxSize contentMinWithoutMaps;  // last measured with the map section hidden
    // The main window is widened for the map section (it shows on the page shown).
    bool mapSectionWidened = false;
    // The entries and folders a listing left out, as last told to the user.
    std::pair<size_t, size_t> leftOutTold{0, 0};

    // The catalog the GUI shows; a map-details worker takes it over (the page keeps an
    // empty one meanwhile) and hands it back whole through loadedCatalog (under
    // mapCatalogMutex) with EVT_MANAGE_MAP_DETAILS_UPDATED.
    std::shared_ptr<manage::MapCatalog> mapCatalog = std::make_shared<manage::MapCatalog>();
    std::mutex mapCatalogMutex;
    std::shared_ptr<manage::MapCatalog> loadedCatalog;
    std::vector<unsigned> shownMapIndices;
    // A reload was asked for while the map-details worker ran: it follows that one.
    bool mapReloadPending = false;
    // A reload the page asked for while another flow held the window waits for it to end.
    bool mapReloadWaiting = false;
    manage::MapSectionWidth mapSectionWidth;
    Maps::VendorDisplayNames vendorNames;
    // Device entries with the details their first selection made, for the listing they
    // came from (a new listing starts afresh; the listing itself is never written).
    const DeviceListing* describedListing = nullptr;
    std::unordered_map<size_t, MapEntry> describedDeviceEntries;
    // GUI thread: the last pack read asked for (a newer selection of the map list counts
    // up, so an older read's result is dropped) and its pack, being read or shown ("" when
    // the selection is no pack).
    uint64_t packContentsRequest = 0;
    std::string packContentsPath;
    // The read the pack worker makes when it next begins (request, path).
    std::mutex packContentsMutex;
    std::pair<uint64_t, std::string> packContentsWanted;
    // Written by the copy worker, read by the GUI thread once the copy has ended.
    std::mutex transformationMutex;
    std::vector<std::string> transformationProblems;
    std::vector<std::string> copyMismatches;  // files that arrived with another size than listed
    std::vector<std::string> copyRefused;     // device files not copied for their names
    std::string copyRunFolder;                // where the last finished copy lies
    // The copies of the last drag: kept until the next drag starts, as a drop target may
    // still read them after the drag has ended.
    std::string dragRunFolder;

    // New listings from the listing worker to the GUI thread, each with where the entries
    // of the listing shown are in it.
    manage::ListingHandOver listingHandOver;
    // The busy states of the page's flows, each held on its own, so that the end of one
    // never releases another's. A command makes the window busy in the handler that
    // accepts it, before its worker starts: the save from the command until its files
    // are saved (or it stops), the copy from the device (a save's, or a drag's) on its
    // own; a delete or a send ends its busy state only with the listing it asks for (see
    // RequestListing). Each flow takes its Cancel and its progress through its hold.
    kxm::BusyHold saveBusy;
    kxm::BusyHold copyBusy;
    kxm::BusyHold deleteBusy;
    kxm::BusyHold sendBusy;
    kxm::BusyHold listingBusy;
    kxm::BusyHold unpackBusy;
    kxm::BusyHold sendCheckBusy;  // a send's unpacking and map match
    kxm::BusyHold mapReloadBusy;  // the map folder's reload
    // What a command that asks for a listing waits on (RequestListing): its busy hold, ended
    // as the run that takes it stops, and its end notice, told once that run's worker has
    // ended. Either may be empty.
    struct ListingWaiter {
        kxm::BusyHold* hold = nullptr;
        WorkerSlot::Ended notice;
    };
    std::mutex listingMutex;
    // Waiting for the next listing run.
    std::vector<ListingWaiter> listingWaiters;
    // Taken by the last run that began (or failed before it began): their holds end with
    // it, their notices follow its worker's end.
    std::vector<ListingWaiter> runWaiters;
    // A listing was asked for and has not begun yet: it takes every waiter, those of
    // commands that ask until it begins included.
    bool listingDue = false;
    // The listing under way has taken its waiters (its run ends their holds, however it ends).
    bool listingBegun = false;
    // Listings let go of, waiting for the release worker.
    std::mutex releaseMutex;
    std::vector<std::shared_ptr<const DeviceListing>> releasedListings;
    std::shared_ptr<ManageReport> listingReport;
    // Set when the page goes: a running listing stops between folders.
    std::atomic<bool> stopping{false};

    // Each slot's failure (an exception of its worker) ends its flow: InitWorkerFailures.
    WorkerSlot listWorker{"listing"};
    WorkerSlot deleteWorker{"delete"};
    WorkerSlot copyToPcWorker{"copy to the PC"};
    WorkerSlot sendWorker{"send"};
    WorkerSlot mapDetailsWorker{"map details"};
    WorkerSlot unpackWorker{"unpack"};
    // A send request's unpacking and map match; a request that comes while one is on its
    // way waits (GUI thread).
    WorkerSlot sendCheckWorker{"send check"};
    // The folders of copies to the PC that were not saved and of requests that sent
    // nothing, set aside at once and removed on a thread of their own; finished (within
    // a bound) before the page goes.
    manage::FolderRemoval discardedFolders;
    bool sendInFlight = false;
    std::deque<std::vector<std::string>> waitingSends;
    WorkerSlot packContentsWorker{"pack contents"};
    WorkerSlot releaseWorker{"listing release"};

    wxDECLARE_EVENT_TABLE();
};
