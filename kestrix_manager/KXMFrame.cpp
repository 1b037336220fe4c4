#include "kestrix_manager/KXMFrame.h"

#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/shell/FrameRules.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMDownloadEvent.h"
#include "kestrix_manager/KXMEcuDataBackup.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPanel.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/KXMPanel_Options.h"
#include "kestrix_manager/KXMPanel_Updates.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "kestrix_manager/KXMShellFiles.h"
#include "kestrix_manager/KXMToolImages.h"
#include "kestrix_manager/KXMToolTipPlacement.h"
#include "kestrix_manager/KXMWorkArea.h"
#include "kestrix_manager/KXMWorkerFailure.h"
#include "kestrix_manager/KXMXPMBitmap.h"
#include "kestrix_manager/KxInfoDialog.h"
#include "kestrix_manager/diagnostic/DiagnosticFile.h"
#include "kestrix_manager/shell/ShellStorage.h"
#include "kxm_core/kxm_update.h"
#include "platform/OSFacts.h"
#include "platform/http/TransferShutdown.h"
#include "usb/CommsErrorSink.h"
#include "usb/LinkLog.h"
#include "usb/SimSocketNotifier.h"
#include "usb/SpoolFile.h"

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <optional>

namespace {

constexpr int kToolbarId = 6006;
constexpr int kFirstPageTool = 6999;
constexpr int kLastPageTool = 7009;
const wxSize kMinimumSize(500, 460);

wxBitmap ToolImage(const char* const* xpm) { return KXMXPMBitmap(xpm, wxColour("#FF00FF")); }

wxString ToolTip(const char* text, const char* letter) { return wxString(text) + "    Ctrl+" + letter; }

kxm::ScreenArea PrimaryWorkArea() {
    const wxRect r = wxDisplay().GetClientArea();
    return {r.x, r.y, r.width, r.height};
}

// A stored size that is missing or absurd gives the default; one too large for the
// window system is cut down.
int StoredExtent(int value, int fallback) {
    if (value < 1)
        return fallback;
    return std::min(value, 16384);
}

} // namespace

wxBEGIN_EVENT_TABLE(KXMFrame, wxFrame)
    EVT_CLOSE(KXMFrame::OnClose)
    EVT_TOOL_RANGE(kFirstPageTool, kLastPageTool, KXMFrame::OnPageTool)
    EVT_TOOL_ENTER(kToolbarId, KXMFrame::OnToolEnter)
    EVT_MENU(wxID_ANY, KXMFrame::OnCommand)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_PROGRAM_UPDATE_DOWNLOADED, KXMFrame::LaunchProgramInstaller)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_PROGRAM_UPDATE_RESULT, KXMFrame::PromptProgramUpdate)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_OPEN_FILE, KXMFrame::OnOpenFile)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_BEGIN_BUSY, KXMFrame::OnBeginBusy)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_END_BUSY, KXMFrame::OnEndBusy)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_CANCEL, KXMFrame::OnCancel)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_SHOW_CANCEL, KXMFrame::OnShowCancel)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_PROGRESS_TITLE, KXMFrame::OnProgressTitle)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_PROGRESS, KXMFrame::OnProgress)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_PROGRESS_VALUE, KXMFrame::OnProgressValue)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_SECONDARY_PROGRESS, KXMFrame::OnSecondaryProgress)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_PRIMARY_PULSE, KXMFrame::OnPrimaryPulse)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_SECONDARY_PULSE, KXMFrame::OnSecondaryPulse)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_SECONDARY_PULSE_MODE, KXMFrame::OnSecondaryPulseMode)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_CONNECTION_STATE, KXMFrame::OnConnectionState)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_STATUS_TEXT, KXMFrame::OnStatusText)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_SELECT_PAGE, KXMFrame::OnSelectPage)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_DOWNLOAD_STARTED, KXMFrame::OnDownloadStarted)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_GET_DIAG_FILE, KXMFrame::StartDiagnosticFile)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_DIAG_FILE_RESULT, KXMFrame::OnDiagnosticFileResult)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_CONNECT_REQUEST, KXMFrame::OnConnectRequest)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_UPDATE_TITLE, KXMFrame::OnUpdateTitle)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_AUTO_BACKUP, KXMFrame::OnAutoBackup)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_STARTUP_CHECKS, KXMFrame::OnStartupChecks)
    EVT_COMMAND(wxID_ANY, EVT_USB_DEVICE_ARRIVED, KXMFrame::OnDeviceArrived)
    EVT_COMMAND(wxID_ANY, EVT_USB_DEVICE_REMOVED, KXMFrame::OnDeviceRemoved)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_DEVICE_NOT_FOUND, KXMFrame::OnDeviceNotFound)
    EVT_KXM_DOWNLOAD(6000, KXMFrame::OnDownloadProgress)
    EVT_KXM_DOWNLOAD(6001, KXMFrame::OnDownloadEvent)
    EVT_KXM_DOWNLOAD_FINISHED(6001, KXMFrame::OnDownloadEvent)
    EVT_SIZE(KXMFrame::OnSize)
    EVT_MOVE(KXMFrame::OnMove)
    EVT_IDLE(KXMFrame::OnIdle)
    EVT_CHAR_HOOK(KXMFrame::OnCharHook)
wxEND_EVENT_TABLE()

KXMFrame::KXMFrame()
    : wxFrame(nullptr, wxID_ANY, wxString(kxm::kProgramName) + " " + wxString::FromUTF8(kxm::ReleaseVersionText()),
              wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL | wxWANTS_CHARS, "frame"),
      primaryPulse_([this](int value) { PostUiEvent(this, EVT_MAIN_PRIMARY_PULSE, wxEmptyString, value); }),
      secondaryPulse_([this](int value) { PostUiEvent(this, EVT_MAIN_SECONDARY_PULSE, wxEmptyString, value); }) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxInitAllImageHandlers();
    // The toolkit log, storage folder, settings file, leftovers, "temp", the settings
    // of the storage and maps folders, and the run log.
    storage_.Start(KXMShellStorage::MessageBoxOver(this));
    LogOSInformation(GetOSName(), GetOSVersion(), GetProcessorArchitecture());
    // The device link's large replies spool into "temp"; its messages go to the run log.
    if (!storage_.StorageFolder().empty())
        usb::SetSpoolFolder(storage_.StorageFolder() + "/" + kxm::kTempFolderName);
    // Written at once from any thread, so worker lines stand where they happened.
    usb::SetLinkLog([](const std::string& line) { KXMLogText(line); });
    KxmCore::SetUpdateLog([](const std::string& line) { KXMLogText(line); });

    connection_ = std::make_shared<KXConnection>();
    diagnostic_ = std::make_unique<kxm::DiagnosticFile>();
    CreateConnectWorker();
    InitWorkerFailures();

    KeepToolTipsOnScreen();
    CreateLayout();
    RestoreGeometry();

    // The toolbar offers every page from the start, but only the page shown at start
    // is built before the window shows: the others and the progress window follow as
    // soon as the event loop runs, or earlier when asked for.
    for (const KXMPageTool& tool :
         {KXMPanel_Manage::PageTool(), KXMPanel_Updates::PageTool(), KXMPanel_Options::PageTool()})
        AddPageTool(tool);
    AttachPage(new KXMPanel_Manage(this, connection_.get()));
    ecuBackup_ = std::make_unique<KXMEcuDataBackup>(this, pages_.front(), connection_);

    BuildToolBar();
    // The toolbar's height comes out of the client area, and the toolkit knows it only
    // once the toolbar has its size: the stored client size is set again.
    toolbar_->SetSize(toolbar_->GetBestSize());
    SetClientSize(restoredClientSize_);
    // Queued first, so that every event of the window finds all the pages.
    CallAfter([this] { BuildDeferredParts(); });
    // A test build run against the simulator process learns of it coming and going
    // from its socket.
    usb::UseSimSocketNotifierFromEnvironment();
    if (RegisterUsbDeviceNotification(this) != 0)
        wxLogMessage("device arrival and removal notifications are not available");
    PostUiEvent(this, EVT_MAIN_STARTUP_CHECKS, wxEmptyString, -1);
    UpdateTitle();
}

KXMFrame::~KXMFrame() {
    // Off the screen at once: a worker in the middle of a device command may keep the
    // joins below waiting for that command's time-out.
    Hide();
    // No worker waits for a server while it is joined below.
    const platform::http::AbortAllTransfers abortTransfers;
    // Workers see the stop and the cancel requests first, so none of them keeps the
    // joins below waiting for longer than its current step.
    stop_.Stop();
    // A device task (the connect's map query, say) ends at its next read instead of
    // holding the connect worker until the task's idle limit.
    connection_->stopTasks();
    primaryPulse_.Stop();
    secondaryPulse_.Stop();
    // Every flow that holds the window busy stops at its next check of its Cancel.
    kxm::CancelAllBusyFlows();
    // A running backup step ends its device task and questions, and is waited for.
    if (ecuBackup_)
        ecuBackup_->Shutdown();

    for (WorkerSlot* worker : {&programUpdateCheckWorker_, &programUpdateDownloadWorker_, &diagnosticFileWorker_,
                               &connectSlot_, &ejectSlot_})
        worker->Join();
    // The desktop tools it started run on without the program.
    EndShellJobs();

    ecuBackup_.reset();
    // What waits for the busy state to end is the pages' own.
    whenNotBusy_.clear();
    for (KXMPanel* page : pages_)
        page->Destroy();
    pages_.clear();
    currentPage_ = nullptr;

    if (connection_->isConnected()) {
        connection_->device()->requestDisconnect();
        connection_->device()->disconnect();
    }
    SaveGeometry();
    UnregisterUsbDeviceNotification(this);
    usb::SetCommsErrorSink(nullptr);
    usb::SetLinkLog(nullptr);
    KxmCore::SetUpdateLog(nullptr);
    storage_.Finish();
}

void KXMFrame::InitWorkerFailures() {
    // The connect held back for the program update goes ahead without it.
    programUpdateCheckWorker_.SetFailure(FlowFailure(this, this, "Checking for a Kestrix Manager update",
                                                     {&programUpdateCheckHold_},
                                                     [this] { ConnectAfterProgramUpdateCheck(); }));
    programUpdateDownloadWorker_.SetFailure(FlowFailure(this, this, "Downloading the Kestrix Manager update",
                                                        {&programUpdateHold_},
                                                        [this] { ConnectAfterProgramUpdateCheck(); }));
    // The run ends as any run does (its note is let go, a pending update goes on); its
    // result names no box of its own.
    diagnosticFileWorker_.SetFailure(
        FlowFailure(this, this, "Retrieving the diagnostic file", {&diagnosticHold_},
                    [this] { PostUiEvent(this, EVT_MAIN_DIAG_FILE_RESULT, wxEmptyString, kxm::kDiagStopped); }));
    ejectSlot_.SetFailure(FlowFailure(this, this, "Ejecting the Kestrix", {&ejectHold_}, [this] {
        ejectRunning_.store(false);
        if (!IsBusy())
            toolbar_->EnableTool(kConnectTool, true);
    }));
}

void KXMFrame::CreateLayout() {
    wxIcon icon;
    icon.CopyFromBitmap(ToolImage(DeviceInfoToolImage()));
    SetIcon(icon);
    CreateStatusBar(1, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
    toolbar_ = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxTB_TEXT | wxTB_NODIVIDER, kToolbarId, "toolbar");
    toolbar_->SetToolBitmapSize(wxSize(24, 24));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Made before the line and the pages: the window hands its own focus to it, and the
    // line covers it.
    keyboardHolder_ = new wxWindow(this, wxID_ANY, wxDefaultPosition, wxSize(1, 1), 0, "keyboard");
    keyboardHolder_->DisableFocusFromKeyboard();  // Tab never lands on it
    auto* line = new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxSize(9999, 2), wxLI_HORIZONTAL, "staticLine");
    sizer->Add(line, 0, 0, 0);
    SetSizer(sizer);
}

void KXMFrame::AddPageTool(const KXMPageTool& tool) {
    const int id = kFirstPageTool + pageTools_;
    toolbar_->AddTool(id, tool.label, tool.bitmap, wxNullBitmap, wxITEM_RADIO, wxEmptyString, wxEmptyString);
    toolbar_->SetToolShortHelp(id, tool.tip);
    ++pageTools_;
}

void KXMFrame::AttachPage(KXMPanel* page) {
    GetSizer()->Add(page, 1, wxEXPAND | wxALL, 0);
    GetSizer()->Hide(page);
    pages_.push_back(page);
}

void KXMFrame::BuildDeferredParts() {
    GetProgressWindow();
    if (pages_.size() >= static_cast<size_t>(pageTools_))
        return;
    AttachPage(new KXMPanel_Updates(this, connection_.get()));
    AttachPage(new KXMPanel_Options(this, connection_.get()));
    FitMinimumToPages();
}

void KXMFrame::FitMinimumToPages() {
    // The window's own minimum, and every page's content with the line above it: at
    // the first start's size the Options page hid its last controls below the edge.
    wxSize least = kMinimumSize;
    for (const KXMPanel* page : pages_) {
        wxSize content = page->ContentMinSize();
        content.y += 2;  // the line between the toolbar and the page
        least.IncTo(content);
    }
    // Never past the work area of the window's display (a page then makes do).
    const wxRect area = DisplayWorkArea(this);
    const wxSize frame = GetSize() - GetClientSize();
    least.DecTo(wxSize(area.width - frame.x, area.height - frame.y));
    least.IncTo(kMinimumSize);
    SetMinClientSize(least);
    const wxSize client = GetClientSize();
    if (client.x < least.x || client.y < least.y)
        SetClientSize(std::max(client.x, least.x), std::max(client.y, least.y));
}

KXMProgressWindow* KXMFrame::GetProgressWindow() {
    if (!progress_)
        progress_ = new KXMProgressWindow(this);
    return progress_;
}

const std::vector<KXMPanel*>& KXMFrame::GetPages() {
    BuildDeferredParts();
    return pages_;
}

void KXMFrame::BuildToolBar() {
    toolbar_->AddSeparator();

    wxAcceleratorEntry entries[] = {
        {wxACCEL_CTRL, 'G', 6999},  {wxACCEL_CTRL, 'U', 7000},  {wxACCEL_CTRL, 'O', 7001},
        {wxACCEL_CTRL, 'N', 6001},  {wxACCEL_CTRL, 'E', 6000},  {wxACCEL_CTRL, 'B', 6116},
        {wxACCEL_CTRL, 'S', 6104},  {wxACCEL_CTRL, 'I', 6106},  {wxACCEL_CTRL, 'L', 6107},
        {wxACCEL_CTRL, 'R', 6109},  {wxACCEL_CTRL, 'P', 6111},  {wxACCEL_CTRL, 'T', 6117},
        {wxACCEL_CTRL, 'Z', 6110},  {wxACCEL_CTRL | wxACCEL_SHIFT, WXK_F11, 6202},
        {wxACCEL_CTRL, 'F', 6199},
    };
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(std::size(entries)), entries));

    toolbar_->AddTool(kDeviceInfoTool, "KX Info", ToolImage(DeviceInfoToolImage()), wxNullBitmap, wxITEM_NORMAL,
                      wxEmptyString, wxEmptyString);
    toolbar_->EnableTool(kDeviceInfoTool, false);
    toolbar_->SetToolShortHelp(kDeviceInfoTool, ToolTip("View Kestrix Info", "N"));
    toolbar_->AddTool(kConnectTool, "Connect", ToolImage(ConnectToolImage()), wxNullBitmap, wxITEM_NORMAL,
                      wxEmptyString, wxEmptyString);
    toolbar_->SetToolShortHelp(kConnectTool, ToolTip("Connect to Kestrix", "E"));
    toolbar_->Realize();
    SelectPage(0);
}

void KXMFrame::SetConnectTool(bool connected) {
    connectToolEjects_ = connected;
    toolbar_->DeleteTool(kConnectTool);
    if (connected)
        toolbar_->AddTool(kConnectTool, "Eject KX", ToolImage(EjectToolImage()), ToolTip("Eject Kestrix", "E"));
    else
        toolbar_->AddTool(kConnectTool, "Connect", ToolImage(ConnectToolImage()), ToolTip("Connect to Kestrix", "E"));
    toolbar_->Realize();
}

void KXMFrame::RestoreGeometry() {
    const int width = StoredExtent(ReadConfigInt("/KXM/Width", kMinimumSize.x), kMinimumSize.x);
    const int height = StoredExtent(ReadConfigInt("/KXM/Height", kMinimumSize.y), kMinimumSize.y);
    restoredClientSize_ = wxSize(width, height);
    SetClientSize(restoredClientSize_);
    SetMinSize(kMinimumSize);
    const int x = ReadConfigInt("/KXM/X", -1);
    const int y = ReadConfigInt("/KXM/Y", -1);
    // Never off-screen: only a place on the primary display's work area is taken back.
    if (kxm::PointInArea(PrimaryWorkArea(), x, y))
        Move(x, y);
}

void KXMFrame::SaveGeometry() {
    // A minimised window has no place of its own to keep.
    if (IsIconized())
        return;
    const wxPoint at = GetPosition();
    const wxSize client = GetClientSize();
    if (!kxm::PointInArea(PrimaryWorkArea(), at.x, at.y))
        return;
    WriteConfigInt("/KXM/Width", client.x);
    WriteConfigInt("/KXM/Height", client.y);
    WriteConfigInt("/KXM/X", at.x);
    WriteConfigInt("/KXM/Y", at.y);
}

void KXMFrame::SelectPage(int index) {
    if (!kxm::IsPageIndex(index, static_cast<size_t>(pageTools_)))
        return;
    if (static_cast<size_t>(index) >= pages_.size())
        BuildDeferredParts();
    KXMPanel* page = pages_[static_cast<size_t>(index)];
    if (page == currentPage_)
        return;
    Freeze();
    GetSizer()->Show(page);
    if (currentPage_) {
        GetSizer()->Hide(currentPage_);
        currentPage_->GetEventHandler()->QueueEvent(new wxActivateEvent(wxEVT_ACTIVATE, false));
    }
    currentPage_ = page;
    toolbar_->ToggleTool(kFirstPageTool + index, true);
    page->GetEventHandler()->QueueEvent(new wxActivateEvent(wxEVT_ACTIVATE, true));
    GetSizer()->Layout();
    // A page measures its content exactly once it is on the screen.
    FitMinimumToPages();
    Thaw();
    page->RefreshTabOrder();
    FocusPage(page);
    currentPageIndex_ = index;
}

// A page whose controls all refuse the focus (no device: its buttons are disabled)
// leaves the keyboard with the window's holder, which no Tab lands on: a page that took
// the focus itself would become a stop of the Tab order that shows no focus, and keep
// Tab from reaching its controls once they can take it.
void KXMFrame::FocusPage(wxWindow* page) {
    page->SetFocus();
    wxWindow* focus = FindFocus();
    if (!focus || focus == page || !page->IsDescendant(focus))
        keyboardHolder_->SetFocus();
}

// GTK hands a key to the focused widget, and the window's shortcuts are looked up from
// there. When the focused control is disabled or hidden (the action button while a check
// runs, the device list when the device goes, the page while the window is busy), GTK
// leaves the window with no focus at all: keys reach no widget and every shortcut is dead
// until a click puts the focus somewhere. Once the events that did it are handled, the
// keyboard goes back to the page shown, or while that is disabled to the window's
// keyboard holder. The window itself cannot hold it: it hands the focus on to its first
// child that takes it, and outside the disabled page there would be none (the toolkit
// then still names the window as focused, with nothing focused at all).
// Tab also stops on parts of a control that the toolkit does not name as focused (the
// drop-down button of a combo box): while the control last focused can still hold the
// keyboard, the focus is where Tab put it and stays there.
void KXMFrame::OnIdle(wxIdleEvent& event) {
    event.Skip();
    if (!IsActive() || IsBeingDeleted())
        return;
    const auto usable = [this](wxWindow* w) {
        return w && w != this && w->IsEnabled() && w->IsShownOnScreen() && wxGetTopLevelParent(w) == this;
    };
    wxWindow* focus = FindFocus();
    if (usable(focus)) {
        lastFocus_ = focus;
        return;
    }
    if (!focus && lastFocus_.get() != keyboardHolder_ && usable(lastFocus_.get()))
        return;
    lastFocus_ = nullptr;
    if (currentPage_ && currentPage_->IsEnabled())
        FocusPage(currentPage_);
    else
        keyboardHolder_->SetFocus();
}

// The progress window leaves the keyboard here while work runs (it shows without taking
// it, so the shortcuts keep working): Escape in this window, or in the progress window
// (whose keys come on here), stops the flow shown as the progress window's own Cancel
// does, and only where that flow offers Cancel.
void KXMFrame::OnCharHook(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE && IsBusy()) {
        GetProgressWindow()->PressCancel();
        return;
    }
    event.Skip();
}

bool KXMFrame::IsBusy() const { return busyFlows_.busy(); }

int KXMFrame::ShownBusyFlow() const { return busyFlows_.shownToken(); }

void KXMFrame::WhenNotBusy(std::function<void()> work) {
    if (!IsBusy()) {
        work();
        return;
    }
    whenNotBusy_.push_back(std::move(work));
}

void KXMFrame::SetBusy(bool busy, const wxString& text, bool pulse, int token) {
    KXMProgressWindow* progress = GetProgressWindow();
    Freeze();
    if (busy) {
        if (busyFlows_.begin(token, text.utf8_string())) {
            // The toolkit may take a window that was shown and hidden at once for shown
            // when its late map notice arrives; hiding first makes the show real.
            if (progress->IsShown())
                progress->Hide();
            progress->Reposition();
            progress->Reset(true);
            keyboardHolder_->SetFocus();
            if (currentPage_)
                currentPage_->Disable();
            for (int i = 0; i < pageTools_; ++i)
                toolbar_->EnableTool(kFirstPageTool + i, false);
            toolbar_->EnableTool(kConnectTool, false);
            toolbar_->EnableTool(kDeviceInfoTool, false);
        }
        progress->SetTitleText(wxEmptyString);
        progress->SetText(text);
        progress->SetPrimaryValue(0);
        if (pulse)
            primaryPulse_.Start();
        // A firmware update says so from its first step.
        if (connection_->updateInProgress())
            UpdateTitle();
    } else {
        busyFlows_.clear();
        primaryPulse_.Stop();
        progress->Reset(false);
        if (currentPage_) {
            currentPage_->Enable();
            // The keyboard's order is read again from the controls as they are now: one
            // read while the page was disabled would leave out the controls it refused.
            currentPage_->RefreshTabOrder();
        }
        for (int i = 0; i < pageTools_; ++i)
            toolbar_->EnableTool(kFirstPageTool + i, true);
        // The tools and the title show the device as it is now: a firmware update that
        // ends without it leaves it gone, one that ends with it leaves it connected.
        const bool connected = connection_->isConnected();
        if (connectToolEjects_ != connected)
            SetConnectTool(connected);
        toolbar_->EnableTool(kConnectTool, true);
        toolbar_->EnableTool(kDeviceInfoTool, connected);
        UpdateTitle();
        if (currentPage_)
            FocusPage(currentPage_);
        SetCursor(wxCursor(wxCURSOR_ARROW));
        if (!whenNotBusy_.empty())
            CallAfter([this] {
                // Each runs now, or waits again for a flow that began meanwhile.
                std::vector<std::function<void()>> waiting;
                waiting.swap(whenNotBusy_);
                for (auto& work : waiting)
                    WhenNotBusy(std::move(work));
            });
    }
    Thaw();
}

void KXMFrame::UpdateTitle() {
    kxm::TitleFacts facts;
    facts.releaseVersion = kxm::ReleaseVersionText();
    facts.offline = ReadConfigBool("/Globals/Offline", false);
    facts.connected = connection_->isConnected();
    facts.updating = connection_->updateInProgress();
    if (facts.connected && !facts.updating) {
        const KXDeviceInfo info = connection_->info();
        facts.generation = info.generation.empty() ? "Unknown" : info.generation;
        facts.deviceId = FormatDeviceIdString(info.settings);
    }
    titleFacts_ = facts;
    ShowTitle();
}

void KXMFrame::ShowTitle() {
    // Room the window manager leaves the title beside its own icon and buttons, in the
    // desktop's face: a title bar cuts a longer title in the middle.
    constexpr int kTitleBarControls = 60;
    titleWidth_ = GetSize().x;
    const int room = titleWidth_ - kTitleBarControls;
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    auto fits = [&](const std::string& text) {
        int width = 0;
        int height = 0;
        GetTextExtent(wxString::FromUTF8(text), &width, &height, nullptr, nullptr, &font);
        return width <= room;
    };
    SetTitle(wxString::FromUTF8(kxm::BuildWindowTitle(titleFacts_, fits)));
}

// ---- window and command handlers ----

void KXMFrame::OnClose(wxCloseEvent& event) {
    if (event.CanVeto() && IsBusy()) {
        event.Veto();
        return;
    }
    // Never while a dialog's loop runs: it would go with this window under its caller.
    if (!sessionEnd_.ReadyToClose())
        return;
    Destroy();
    // The window goes at the toolkit's next idle time: make sure one comes even when
    // nothing else happens (a close requested from a signal handler).
    wxWakeUpIdle();
}

bool KXMFrame::CommandEnabled(int id) const {
    kxm::CommandFacts facts;
    if (toolbar_->FindById(id)) {
        facts.isTool = true;
        facts.toolEnabled = toolbar_->GetToolEnabled(id);
    } else if (currentPage_) {
        facts.pageEnabled = currentPage_->IsEnabled();
        if (const wxWindow* control = currentPage_->FindWindow(id)) {
            facts.hasControl = true;
            facts.controlEnabled = control->IsEnabled();
        }
    }
    return kxm::CommandMayRun(facts);
}

void KXMFrame::OnPageTool(wxCommandEvent& event) {
    if (IsBusy() || !CommandEnabled(event.GetId()))
        return;
    SelectPage(event.GetId() - kFirstPageTool);
}

void KXMFrame::OnToolEnter(wxCommandEvent&) {
    // The toolkit has just written the tool's (empty) help over the status text.
    SetStatusText(statusText_, 0);
}

void KXMFrame::OnCommand(wxCommandEvent& event) {
    // Shortcuts arrive whatever the state of their tools and controls: none runs what
    // the window shows as unavailable (busy, no device, a control switched off).
    if (!CommandEnabled(event.GetId()))
        return;
    switch (event.GetId()) {
    case kConnectTool:
        // A firmware update owns the device through its reboots (Ctrl+E still arrives).
        if (connection_->updateInProgress())
            return;
        if (connection_->isConnected())
            EjectDevice();
        else
            StartConnectThread(false, false, 0);
        return;
    case kDeviceInfoTool:
        OpenDeviceInfo();
        return;
    default:
        // Locally: an id the page does not take must not travel back up to this window.
        if (currentPage_)
            currentPage_->GetEventHandler()->ProcessEventLocally(event);
        return;
    }
}

void KXMFrame::EjectDevice() {
    toolbar_->EnableTool(kConnectTool, false);
    // The disconnect request waits for the connection's mutex and the device, which a
    // worker may hold: it is made on a thread of its own, never on this one.
    if (ejectRunning_.exchange(true))
        return;
    // Busy from here, as every command: a key or click that follows at once finds the
    // window busy and starts nothing beside the eject.
    SendBeginBusy(this, ejectHold_, "Ejecting the Kestrix...", 1);
    std::shared_ptr<KXConnection> connection = connection_;
    // A task running on the device would answer nothing until it ends.
    connection->cancelTasks();
    ejectSlot_.Request([this, connection] {
        bool requested;
        {
            std::lock_guard<std::mutex> lock(connection->mutex());
            requested = connection->device()->requestDisconnect();
        }
        ejectRunning_.store(false);
        PostEndBusy(this, ejectHold_);
        if (requested) {
            // After the end of the busy state: the device leaves, and until it has gone
            // the tool offers nothing.
            CallAfter([this] {
                if (!IsBusy() && connection_->isConnected())
                    toolbar_->EnableTool(kConnectTool, false);
            });
        } else {
            // The device stays: the end of the busy state gives the user the tool back.
            KXMLogMessage("the Kestrix did not take the disconnect request");
        }
    });
}

std::optional<KxInfoDialogButton> DeviceInfoExtraButton(const KXConnection& connection, wxWindow* page) {
    if (!kxm::OffersDiagnosticFile(connection.features(), connection.getPartNumberFamily()))
        return std::nullopt;
    return KxInfoDialogButton{
        "&Get Diagnostic File",
        "Retrieves the currently installed maps, gauge settings, datalogs, and ECU identification data from the "
        "Kesstrix as a single file that can be sent to VREX Technical Support.",
        // Sent, not posted: the run begins busy before the window takes another command.
        [page] { SendUiEvent(page, EVT_MAIN_GET_DIAG_FILE, wxEmptyString, -1); }};
}

void KXMFrame::OpenDeviceInfo() {
    if (!connection_->isConnected())
        return;
    const std::optional<KxInfoDialogButton> extra = DeviceInfoExtraButton(*connection_, currentPage_);
    KxInfoDialog dialog(this, "Kestrix Info", connection_->deviceInfoText(), extra ? &*extra : nullptr);
    dialog.ShowModal();
}

void KXMFrame::OnOpenFile(wxCommandEvent& event) {
    if (pages_.empty())
        return;
    // Locally, so that a page that does not take it cannot send it back up here.
    pages_.front()->GetEventHandler()->ProcessEventLocally(event);
}

void KXMFrame::OnStatusText(wxCommandEvent& event) {
    statusText_ = event.GetString();
    SetStatusText(statusText_, 0);
}

void KXMFrame::OnSize(wxSizeEvent& event) {
    if (IsBusy())
        GetProgressWindow()->Reposition();
    if (titleWidth_ >= 0 && GetSize().x != titleWidth_)
        ShowTitle();
    event.Skip();
}

void KXMFrame::OnMove(wxMoveEvent& event) {
    if (IsBusy())
        GetProgressWindow()->Reposition();
    event.Skip();
}

// ---- device notifications ----

bool KXMFrame::hasNativeHandle() const { return GetHandle() != nullptr; }

void KXMFrame::queueUsbDeviceEvent(UsbDeviceEvent event) {
    PostUiEvent(this, event == UsbDeviceEvent::Arrived ? EVT_USB_DEVICE_ARRIVED : EVT_USB_DEVICE_REMOVED,
                wxEmptyString, -1);
}
