// The Manage page's part that sends files to the Kestrix: the send request (its packs
// unpacked and maps matched on a worker by manage::PrepareSend, then its checks and boxes
// by manage::FinishSendRequest), paths handed over by another start of the program, and
// the startup-screen image.
#include "kestrix_manager/KXMPanel_Manage.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/KXMStartupScreenDialog.h"
#include "kestrix_manager/KXMWorkerResult.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/FileKinds.h"
#include "kestrix_manager/manage/SendRequest.h"
#include "kestrix_manager/manage/StartupScreen.h"
#include "kestrix_manager/shell/OptionsSettings.h"
#include "kestrix_manager/shell/ShellStorage.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

using manage::SendAnswer;
using manage::SendBox;

namespace {

void RaiseWindow(wxWindow* window) {
    if (window)
        window->Raise();
}

} // namespace

// What the send request needs of the page: its boxes, device listing, settings and workers.
class KXMPanel_Manage::SendSteps : public manage::SendRequestSteps {
public:
    explicit SendSteps(KXMPanel_Manage* page) : page_(page), connection_(page->GetConnection()) {}

    bool isConnected() override { return connection_ && connection_->isConnected(); }
    bool onDevice(const std::string& devicePath) override { return page_->DevicePathIndex().count(devicePath) != 0; }
    bool confirmImporting() override { return ReadConfigBool("/Manage/ConfirmImportingMapsToKX", true); }
    SendAnswer ask(SendBox box, const std::string& text) override {
        wxWindow* parent = page_->GetOwner();
        long style = wxICON_ERROR | wxOK;
        switch (box) {
        case SendBox::PacksFailed:
        case SendBox::InvalidName:
            parent = page_;
            break;
        case SendBox::NothingLeft:
            parent = page_;
            style = wxICON_WARNING | wxOK;
            break;
        case SendBox::StartupScreen:
        case SendBox::ConfirmCopy:
            style = wxICON_QUESTION | wxYES | wxNO;
            break;
        case SendBox::ReplaceFiles:
            style = wxICON_QUESTION | wxYES | wxNO | wxCANCEL;
            break;
        default:
            break;
        }
        switch (ShowMessageBox(parent, text, manage::SendBoxCaption(box), style)) {
        case wxID_YES:
            return SendAnswer::Yes;
        case wxID_NO:
            return SendAnswer::No;
        case wxID_CANCEL:
            return SendAnswer::Cancel;
        default:
            return SendAnswer::Ok;
        }
    }
    bool startupScreenSupported() override { return page_->CheckStartupScreenSupport(true); }
    bool convertStartupScreen(const std::string& image, const manage::PreparedStartupScreen* prepared,
                              const std::string& output) override {
        return page_->ConvertStartupScreenImage(image, prepared, output, manage::kStartupScreenWidth,
                                                manage::kStartupScreenHeight);
    }
    void startSend(std::vector<std::string> files, const std::string& folder) override {
        // The status bar told an earlier outcome (a save, a diagnostic file): from this
        // send on, it is no longer the last one.
        SendUiEvent(page_->GetOwner(), EVT_MAIN_STATUS_TEXT, wxEmptyString, -1);
        page_->StartSendWorker(std::move(files), folder);
    }
    void discard(const std::string& folder) override { page_->discardedFolders.Remove(folder); }

private:
    KXMPanel_Manage* page_;
    KXConnection* connection_;
};

void KXMPanel_Manage::OnOpenFilesRequest(wxCommandEvent& event) {
    // A path from another process is held to the kinds a drop may bring.
    const std::vector<std::string> given{event.GetString().utf8_string()};
    KXConnection* connection = GetConnection();
    auto list = connection ? ClassifyFiles(given, *connection) : ClassifyFiles(given, false);
    if (!list) {
        wxLogMessage("KXMPanel_Manage::OnOpenFilesRequest: not a kind the Kestrix takes: %s", event.GetString());
        ShowErrorMessageBox(GetOwner(), manage::kDropRefusedText, manage::SendBoxCaption(SendBox::DropRefused));
        return;
    }
    SendUiEventEx(this, EVT_MANAGE_COPY_FILES_FROM_PC, wxEmptyString, -1, std::move(list));
}

void KXMPanel_Manage::OnKXCopyFilesFromPC(wxCommandEvent& event) {
    std::shared_ptr<const UiPathList> given = UiEventPathList(event);
    if (!given)
        return;
    for (const auto& path : *given)
        wxLogMessage("file to copy to the Kestrix: %s", wxString::FromUTF8(path));
    // One send at a time, from its checks to the listing after it: the next one's
    // questions depend on what the last one put on the device.
    if (sendInFlight) {
        waitingSends.push_back(*given);
        return;
    }
    SendSteps steps(this);
    if (!manage::SendDeviceConnected(steps))
        return;
    KXConnection* connection = GetConnection();
    manage::SendTarget target;
    const std::string storage = kxm::StorageFolderPath();
    target.tempFolder = storage.empty() ? std::string() : storage + "/" + kxm::kTempFolderName;
    target.logFolder = ReadConfigString(kxm::kAppStoragePathKey, wxEmptyString).utf8_string();
    target.deviceModel = connection->partNumber();
    target.settings = connection->settings();
    target.startupScreen = (connection->features() & kStartupScreenFeatureBit) != 0;
    sendInFlight = true;
    // Busy at once, before the worker runs; its Cancel ends the unpacking and the match.
    SendBeginBusy(GetOwner(), sendCheckBusy, manage::kExtractingBusyText, 0);
    SendShowCancel(GetOwner(), sendCheckBusy, true);
    // Never waits. The prepared request reaches the page once the worker has ended
    // (a failure ends the flow instead); the page joins this worker before it goes, so
    // a queued call finds it.
    RequestResult<manage::PreparedSend>(
        sendCheckWorker, this,
        [this, progress = FlowReport(sendCheckBusy), files = *given,
         target = std::move(target)](WorkerResult<manage::PreparedSend>& prepared) mutable {
            prepared.Hold(manage::PrepareSend(std::move(files), target, *progress, StopQuery(sendCheckBusy)));
        },
        [this](manage::PreparedSend prepared) { OnSendPrepared(std::move(prepared)); });
}

void KXMPanel_Manage::OnSendPrepared(manage::PreparedSend prepared) {
    // A Cancel pressed while the request was prepared ends it, whatever the preparation
    // came to after its last look at Cancel.
    if (StopQuery(sendCheckBusy)())
        prepared.cancelled = true;
    SendEndBusy(GetOwner(), sendCheckBusy);
    SendSteps steps(this);
    const auto result = manage::FinishSendRequest(std::move(prepared), steps);
    if (result.started)
        wxLogMessage("KXMPanel_Manage::OnKXCopyFilesFromPC: sending %zu file(s) to the Kestrix", result.files.size());
    else
        OnSendEnded();
}

void KXMPanel_Manage::OnSendEnded() {
    sendInFlight = false;
    if (waitingSends.empty())
        return;
    auto next = std::make_unique<UiPathList>(std::move(waitingSends.front()));
    waitingSends.pop_front();
    PostUiEventEx(this, EVT_MANAGE_COPY_FILES_FROM_PC, wxEmptyString, -1, std::move(next));
}

bool KXMPanel_Manage::CheckStartupScreenSupport(bool showMessage) {
    KXConnection* connection = GetConnection();
    if (!connection || !connection->isConnected())
        return false;
    if (connection->features() & kStartupScreenFeatureBit)
        return true;
    if (showMessage)
        ShowMessageBox(GetOwner(), "Startup screen support requires a V3 Kestrix with supported firmware.",
                       "Custom startup screen not supported", wxOK | wxICON_INFORMATION);
    return false;
}

bool KXMPanel_Manage::ConvertStartupScreenImage(const std::string& imagePath,
                                                const manage::PreparedStartupScreen* prepared,
                                                const std::string& output, int width, int height) {
    // The picture was read and fitted on the preparation's worker; here the screen's bytes
    // are only written and shown.
    manage::RgbPicture canvas;
    bool resized = false;
    if (prepared && prepared->read == manage::PictureRead::Read && prepared->canvas.width == width &&
        prepared->canvas.height == height) {
        canvas = prepared->canvas;
        resized = prepared->resized;
    }
    if (prepared && prepared->read == manage::PictureRead::TooLarge) {
        wxLogMessage("KXMPanel_Manage::ConvertStartupScreenImage: too large: %s", wxString::FromUTF8(imagePath));
        ShowErrorMessageBox(GetOwner(), StartupScreenTooLargeText(), "Error loading image");
        return false;
    }
    if (canvas.rgb.empty()) {
        wxLogMessage("KXMPanel_Manage::ConvertStartupScreenImage: cannot load %s", wxString::FromUTF8(imagePath));
        ShowErrorMessageBox(GetOwner(),
                            "An error occurred trying to load the specified image. Please verify that the image "
                            "file is not corrupt.",
                            "Error loading image");
        return false;
    }
    std::vector<std::uint8_t> pixels;
    ImageToRgb565(canvas.rgb.data(), canvas.width, canvas.height, pixels);
    if (!WriteStartupScreenFile(output, pixels)) {
        wxLogMessage("KXMPanel_Manage::ConvertStartupScreenImage: cannot write %s", wxString::FromUTF8(output));
        ShowErrorMessageBox(GetOwner(),
                            "An error occurred trying to save the converted image. Make sure that you have enough "
                            "disk space.",
                            "Error saving image");
        return false;
    }
    // The screen's own pixels, a small copy made here for the preview.
    wxImage image(canvas.width, canvas.height, canvas.rgb.data(), true);
    KXMStartupScreenDialog dialog(GetOwner(), wxString::FromUTF8(StartupScreenConvertedText(resized, width, height)),
                                  "Kestrix startup screen", image.Copy());
    RaiseWindow(GetOwner());
    dialog.ShowModal();
    return true;
}
