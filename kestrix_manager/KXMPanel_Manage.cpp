#include "kestrix_manager/KXMPanel_Manage.h"

#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMManageImages.h"
#include "kestrix_manager/KXMPanelStaticBoxSizer.h"
#include "kestrix_manager/KXMWorkArea.h"
#include "kestrix_manager/KXMWorkerFailure.h"
#include "kestrix_manager/KXMXPMBitmap.h"
#include "kestrix_manager/KX_FileDropTarget.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/device/KXDeviceLog.h"
#include "kestrix_manager/manage/DeviceListing.h"
#include "kestrix_manager/manage/DeviceUiMessages.h"
#include "kestrix_manager/manage/SendWorker.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <chrono>

wxBEGIN_EVENT_TABLE(KXMPanel_Manage, KXMPanel)
    EVT_MENU(wxID_ANY, KXMPanel_Manage::OnCommand)
    EVT_BUTTON(wxID_ANY, KXMPanel_Manage::OnCommand)
    EVT_ACTIVATE(KXMPanel_Manage::OnActivate)
    EVT_COMBOBOX(ID_MANAGE_DEVICE_FILTER, KXMPanel_Manage::ShowKXFiles)
    EVT_COMBOBOX(ID_MANAGE_VEHICLE_FILTER, KXMPanel_Manage::RefreshMapList)
    EVT_LIST_ITEM_SELECTED(wxID_ANY, KXMPanel_Manage::OnListItemSelected)
    EVT_LIST_ITEM_DESELECTED(wxID_ANY, KXMPanel_Manage::OnListItemDeselected)
    // A range selected by Shift (keys or mouse) selects the rows of a virtual list
    // without an event per row; it always moves the focus.
    EVT_LIST_ITEM_FOCUSED(wxID_ANY, KXMPanel_Manage::OnListItemSelected)
    EVT_LIST_KEY_DOWN(wxID_ANY, KXMPanel_Manage::OnListKeyDown)
    EVT_LIST_BEGIN_DRAG(wxID_ANY, KXMPanel_Manage::OnListBeginDrag)
    EVT_LIST_BEGIN_RDRAG(wxID_ANY, KXMPanel_Manage::OnListBeginDrag)
    EVT_LIST_COL_END_DRAG(wxID_ANY, KXMPanel_Manage::OnListColumnResized)
    EVT_LIST_COL_CLICK(wxID_ANY, KXMPanel_Manage::OnListColumnClick)
    EVT_TEXT(wxID_ANY, KXMPanel_Manage::OnText)
    EVT_TEXT_ENTER(wxID_ANY, KXMPanel_Manage::OnTextEnter)
    EVT_TIMER(ID_MANAGE_SEARCH_TEXT, KXMPanel_Manage::FilterMapList)
    EVT_TIMER(ID_MANAGE_DEVICE_LIST, KXMPanel_Manage::OnDeviceDetailsTimer)
    EVT_TIMER(ID_MANAGE_MAP_LIST, KXMPanel_Manage::OnMapDetailsTimer)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_DEVICE_STATE_CHANGED, KXMPanel_Manage::OnConnectionChanged)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_AUTO_BACKUP, KXMPanel_Manage::OnDeviceConnected)
    EVT_COMMAND(wxID_ANY, EVT_MANAGE_COPY_FILES_FROM_PC, KXMPanel_Manage::OnKXCopyFilesFromPC)
    EVT_COMMAND(wxID_ANY, EVT_MANAGE_DEVICE_FILES_SCANNED, KXMPanel_Manage::ShowKXFiles)
    EVT_COMMAND(wxID_ANY, EVT_MANAGE_COPY_TO_PC_DONE, KXMPanel_Manage::OnKXFilesReadyForDrag)
    EVT_COMMAND(wxID_ANY, EVT_MANAGE_MAP_DETAILS_UPDATED, KXMPanel_Manage::RefreshMapList)
    EVT_COMMAND(wxID_ANY, EVT_MANAGE_RELOAD_MAPS, KXMPanel_Manage::OnMapSearchRefresh)
    EVT_COMMAND(wxID_ANY, EVT_MANAGE_UNPACK_MAP_PACK, KXMPanel_Manage::OnMapSearchUntarMapPack)
    EVT_COMMAND(wxID_ANY, EVT_MANAGE_ASK_SAVE_LOCATION, KXMPanel_Manage::OnKXFilesCopiedToPC)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_OPEN_FILE, KXMPanel_Manage::OnOpenFilesRequest)
    EVT_COMMAND(wxID_ANY, EVT_ECU_BACKUP_FOLDER_ERROR, KXMPanel_Manage::OnEcuBackupEvent)
    EVT_COMMAND(wxID_ANY, EVT_ECU_BACKUP_TRANSFER, KXMPanel_Manage::OnEcuBackupEvent)
    EVT_COMMAND(wxID_ANY, EVT_ECU_BACKUP_DIFFERS, KXMPanel_Manage::OnEcuBackupEvent)
    EVT_COMMAND(wxID_ANY, EVT_ECU_BACKUP_MISSING_ON_KX, KXMPanel_Manage::OnEcuBackupEvent)
    EVT_COMMAND(wxID_ANY, EVT_ECU_BACKUP_TRANSFER_DONE, KXMPanel_Manage::OnEcuBackupEvent)
    EVT_COMMAND(wxID_ANY, EVT_ECU_BACKUP_TRANSFER_FAILED, KXMPanel_Manage::OnEcuBackupEvent)
    EVT_COMMAND(wxID_ANY, EVT_ECU_BACKUP_FINISHED, KXMPanel_Manage::OnEcuBackupEvent)
    EVT_COMMAND(wxID_ANY, EVT_ECU_BACKUP_RESTORE_DONE, KXMPanel_Manage::OnEcuBackupEvent)
    EVT_COMMAND(wxID_ANY, EVT_ECU_BACKUP_RESTORE_FAILED, KXMPanel_Manage::OnEcuBackupEvent)
    EVT_COMMAND(wxID_ANY, EVT_ECU_BACKUP_NOT_FOUND, KXMPanel_Manage::OnEcuBackupEvent)
    EVT_COMMAND(wxID_ANY, EVT_ECU_BACKUP_RELEASE, KXMPanel_Manage::OnEcuBackupEvent)
wxEND_EVENT_TABLE()

namespace {

// How long the page's end waits for its discarded copies to go: many thousand files,
// well within what a stop request allows the program.
constexpr std::chrono::milliseconds kDiscardedFoldersBound{3000};

} // namespace

// The workers' reports as the page's events. Shared by the workers so a report that
// outlives nothing it needs: the page joins every worker before it goes. Each report
// holds the main window busy with its flow's hold, for one flow at a time.
class KXMPanel_Manage::PageReport : public ManageReport {
public:
    // `begunByHandler`: the handler that asks for the flow begins its busy state, with
    // the text of the worker's first begin, which is then not posted again.
    PageReport(KXMPanel_Manage* page, kxm::BusyHold& busy, bool begunByHandler = false)
        : page_(page), busy_(busy), begunByHandler_(begunByHandler) {}
    void beginBusy(const std::string& text, int pulse) override {
        if (begunByHandler_ && busy_.held())
            return;
        PostBeginBusy(page_->GetOwner(), busy_, wxString::FromUTF8(text), pulse);
    }
    void endBusy() override { PostEndBusy(page_->GetOwner(), busy_); }
    void progress(const std::string& text, int value) override {
        PostFlowProgress(page_->GetOwner(), busy_, wxString::FromUTF8(text), value);
    }
    void showCancel(bool show) override { PostShowCancel(page_->GetOwner(), busy_, show); }
    void pageProgress(const std::string& text, int value) override {
        PostFlowProgress(page_, busy_, wxString::FromUTF8(text), value);
    }
    void deviceFilesScanned() override { PostUiEvent(page_, EVT_MANAGE_DEVICE_FILES_SCANNED, wxEmptyString, -1); }

private:
    KXMPanel_Manage* page_;
    kxm::BusyHold& busy_;
    const bool begunByHandler_;
};

KXMPageTool KXMPanel_Manage::PageTool() {
    return {"Manage", wxString("Manage Kestrix") + "    Ctrl+" + "G",
            KXMXPMBitmap(ManagePageImage(), wxColour("#FF00FF"))};
}

KXMPanel_Manage::KXMPanel_Manage(wxWindow* parent, KXConnection* connection)
    : KXMPanel(parent, connection, PageTool(), 0),
      mapSearchTimer(),
      deviceDetailsTimer(),
      mapDetailsTimer(),
      deviceListing(std::make_shared<DeviceListing>()),
      listingHandOver(deviceListing),
      listingReport(std::make_shared<PageReport>(this, listingBusy, true)) {
    vendorNames = Maps::BuildVendorDisplayNames().names;
    InitWorkerFailures();
    CreateControls();
    UpdateSelectionDetails(deviceDetails);
    StoreDeviceUiMessages();
}

void KXMPanel_Manage::InitWorkerFailures() {
    wxWindow* main = GetOwner();
    // A listing's commands end with it whatever happens (Thread_KX_ListFiles), a failure
    // before it took them included; the list then says that it failed.
    listWorker.SetFailure([this, failed = FlowFailure(main, this, "Listing the Kestrix's files", {&listingBusy},
                                                      [this] { ShowListingFailed(); })](const std::string& what) {
        EndFailedListingRunHolds();
        failed(what);
    });
    deleteWorker.SetFailure(FlowFailure(main, this, "Deleting files on the Kestrix", {&deleteBusy},
                                        [this] { RequestListing(); }));
    copyToPcWorker.SetFailure(FlowFailure(main, this, "Copying files from the Kestrix", {&copyBusy, &saveBusy}));
    // The send ends as any send does (its end notice): the listing, the request's own
    // folder, the next send waiting.
    sendWorker.SetFailure(FlowFailure(main, this, "Sending files to the Kestrix", {&sendBusy}));
    sendCheckWorker.SetFailure(
        FlowFailure(main, this, "Preparing the files to send", {&sendCheckBusy}, [this] { OnSendEnded(); }));
    mapDetailsWorker.SetFailure(
        FlowFailure(main, this, "Loading map details", {&mapReloadBusy}, [this] { mapReloadPending = false; }));
    unpackWorker.SetFailure(FlowFailure(main, this, "Unpacking map packs", {&unpackBusy}));
    packContentsWorker.SetFailure(FlowFailure(main, this, "Reading the map pack", {}, [this] { DropPackContents(); }));
    releaseWorker.SetFailure(FlowFailure(main, this, "Releasing a listing", {}));
    // What is left set aside goes with the next removal, or with the next start's sweep.
    discardedFolders.SetFailure(FlowFailure(main, this, "Removing temporary files", {}));
}

KXMPanel_Manage::~KXMPanel_Manage() {
    stopping.store(true);
    sendCheckWorker.Join();  // a request's unpacking stops at its next chunk
    listWorker.Join();
    deleteWorker.Join();
    copyToPcWorker.Join();
    sendWorker.Join();
    // A listing the send worker asked for at its end.
    listWorker.Join();
    // Hidden first, so the main window stores its width without the section; directly,
    // as the commands do nothing while the window is busy (a forced close).
    if (mapSectionShown && IsShown())
        ShowMapSection(false);
    // A running map scan stops at its next file (stopping).
    mapDetailsWorker.Join();
    unpackWorker.Join();
    packContentsWorker.Join();
    releaseWorker.Join();
    // The page's own discarded copies go before it does (the workers above may have
    // handed over more): the temporary folder is then empty at the program's end. A
    // removal past the bound stops between entries; its folder stays set aside, under
    // the form only the program writes, for the next start's sweep.
    discardedFolders.Finish(kDiscardedFoldersBound);
}

wxSize KXMPanel_Manage::ContentMinSize() const {
    const wxSize content = KXMPanel::ContentMinSize();
    if (!mapSectionShown || contentMinWithoutMaps == wxSize())
        contentMinWithoutMaps = content;
    // The window is as wide as the map section needs only while it shows it.
    return mapSectionWidened && IsShown() ? content : contentMinWithoutMaps;
}

void KXMPanel_Manage::OnPageCommand() {
    wxCommandEvent click(wxEVT_BUTTON, ID_MANAGE_MAP_SEARCH);
    click.SetEventObject(this);
    GetEventHandler()->ProcessEvent(click);
}

void KXMPanel_Manage::UpdateStateText(bool connected) {
    for (wxWindow* w : {static_cast<wxWindow*>(deviceList), static_cast<wxWindow*>(saveButton),
                        static_cast<wxWindow*>(deleteFilesButton), static_cast<wxWindow*>(importButton),
                        static_cast<wxWindow*>(startupScreenButton), static_cast<wxWindow*>(deviceFilter)})
        w->Enable(connected);
    deviceVehicleLabel->SetLabel(wxEmptyString);
    KXConnection* connection = GetConnection();
    const bool deviceThere = connection && connection->isConnected();
    startupScreenButton->Show(deviceThere && (connection->features() & 0x80) != 0);
    if (connected) {
        deviceList->SetDropTarget(new KX_FileDropTarget(GetOwner(), this, connection));
    } else {
        wxString row;
        if (!deviceThere)
            row = kKestrixNotConnected;
        else if (connection->firmwareVersion().type == 'u')
            row = kClickUpdatesToContinue;
        deviceList->ShowPlaceholder(row);
        UpdateSelectionDetails(deviceDetails);
        deviceList->SetDropTarget(nullptr);
    }
    Layout();
    RefreshTabOrder();
}

void KXMPanel_Manage::ShowMapSection(bool show) {
    mapSectionShown = show;
    GetSizer()->Show(mapSection, show, true);
    // Showing the section shows all it holds: the details pane again follows the selection.
    if (show)
        UpdateSelectionDetails(mapDetails);
    mapSearchButton->SetLabel(show ? "<< Search for maps" : "Search for maps >>");
    if (IsShown())
        ResizeMainWindowForMapSection(show);
    Layout();
    RefreshTabOrder();
    // The section's reload is the command's own flow: busy from here, so a command
    // pressed at once finds the window busy.
    if (show)
        SendUiEvent(this, EVT_MANAGE_RELOAD_MAPS, wxEmptyString, -1);
}

void KXMPanel_Manage::ResizeMainWindowForMapSection(bool widen) {
    // Once each way: an activation that comes twice must not double the window twice.
    if (widen == mapSectionWidened)
        return;
    mapSectionWidened = widen;
    auto* main = dynamic_cast<wxTopLevelWindow*>(GetOwner());
    // The main window's least size follows: lowered before it narrows, raised once it
    // has widened (it then grows to that size if doubling did not reach it).
    auto* frame = dynamic_cast<KXMFrame*>(main);
    if (!widen && frame)
        frame->FitMinimumToPages();
    if (main && !main->IsMaximized())
        ResizeMainWindow(*main, widen);
    if (widen && frame)
        frame->FitMinimumToPages();
}

void KXMPanel_Manage::ResizeMainWindow(wxTopLevelWindow& main, bool widen) {
    const wxSize client = main.GetClientSize();
    const wxRect outer = main.GetRect();
    const int frameWidth = std::max(outer.width - client.x, 0);
    const wxRect area = DisplayWorkArea(&main);
    const int width =
        widen ? mapSectionWidth.Widen(client.x, area.width - frameWidth) : mapSectionWidth.Narrow(client.x);
    main.SetClientSize(width, client.y);
    if (widen) {
        const int x = manage::KeepInsideArea(outer.x, width + frameWidth, area.x, area.width);
        if (x != outer.x)
            main.Move(x, outer.y);
    }
}

void KXMPanel_Manage::OnCommand(wxCommandEvent& event) {
    // Hidden (another page is shown) or disabled (the main window is busy): the
    // window's shortcuts still arrive, and none of them may start anything.
    if (!IsShown() || !IsEnabled())
        return;
    switch (event.GetId()) {
    case ID_MANAGE_MAP_SEARCH:
        ShowMapSection(!mapSectionShown);
        break;
    case ID_MANAGE_SAVE:
    case ID_MANAGE_DELETE_FILES:
    case ID_MANAGE_IMPORT:
    case ID_MANAGE_STARTUP_SCREEN:
        OnDeviceCommand(event.GetId());
        break;
    default:
        OnMapCommand(event.GetId());
        break;
    }
}

std::shared_ptr<ManageReport> KXMPanel_Manage::FlowReport(kxm::BusyHold& hold) {
    return std::make_shared<PageReport>(this, hold);
}

void KXMPanel_Manage::StartSendWorker(std::vector<std::string> localPaths, std::filesystem::path packFolder) {
    // Busy before the worker runs: nothing slips in between the questions and the send.
    SendBeginBusy(GetOwner(), sendBusy, wxString::FromUTF8(kSendBusyText), 1);
    // Never waits. However the send ends, the listing after it follows; once that has
    // ended, its new list has reached the page first (a send waiting for this one asks
    // about the files the device holds now) and has ended the send's busy state: the
    // request's unpacked packs go only then, off every busy path. The page joins these
    // workers before it goes, so a queued call finds it.
    sendWorker.Request(
        [this, paths = std::move(localPaths), report = FlowReport(sendBusy)] {
            KXConnection* connection = GetConnection();
            if (connection)
                RunSendFiles(paths, *connection->device(), *report);
        },
        [this, pack = std::move(packFolder)] {
            RequestListing(&sendBusy, [this, pack] {
                if (!pack.empty())
                    discardedFolders.Remove(pack.string());
                CallAfter([this] { OnSendEnded(); });
            });
        });
}


void KXMPanel_Manage::OnListItemSelected(wxListEvent& event) {
    if (event.GetId() == ID_MANAGE_DEVICE_LIST && deviceList->IsPlaceholder() &&
        deviceList->GetItemText(0) == kKestrixNotConnected) {
        event.Veto();
        return;
    }
    if (event.GetId() == ID_MANAGE_DEVICE_LIST)
        deviceDetailsTimer.StartOnce(50);
    else if (event.GetId() == ID_MANAGE_MAP_LIST)
        mapDetailsTimer.StartOnce(50);
}

void KXMPanel_Manage::OnListItemDeselected(wxListEvent& event) { OnListItemSelected(event); }

void KXMPanel_Manage::OnDeviceDetailsTimer(wxTimerEvent&) { UpdateSelectionDetails(deviceDetails); }

void KXMPanel_Manage::OnMapDetailsTimer(wxTimerEvent&) { UpdateSelectionDetails(mapDetails); }

// ---- handlers of the flows that come later: nothing happens yet ----

void KXMPanel_Manage::OnEcuBackupEvent(wxCommandEvent&) {}

void KXMPanel_Manage::OnDeviceConnected(wxCommandEvent&) {
    wxLogMessage("ECU data backup check requested");
}
