// The Manage page's "Kestrix Files" commands: save the selected device files to the PC,
// delete them on the device, import files and choose a startup-screen image, and the
// Delete keys of the lists. Each command checks its preconditions silently; the work
// itself is done by the engines of manage/ on the page's worker slots.
#include "kestrix_manager/KXMPanel_Manage.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/CopyToPC.h"
#include "kestrix_manager/manage/DeleteDeviceFiles.h"
#include "kestrix_manager/manage/DeviceCommands.h"
#include "kestrix_manager/manage/FileKinds.h"
#include "kestrix_manager/manage/SaveToFolder.h"
#include "kestrix_manager/manage/TransformationReport.h"
#include "kestrix_manager/manage/UserQuestions.h"

#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>

namespace {

// A worker's progress as the main window's queued busy events.
class QueuedBusy : public manage::BusyReporter {
public:
    explicit QueuedBusy(ManageReport& report) : report_(report) {}
    void beginBusy(const std::string& text, int gauge) override { report_.beginBusy(text, gauge); }
    void progress(const std::string& text, int value) override { report_.progress(text, value); }
    void endBusy() override { report_.endBusy(); }

private:
    ManageReport& report_;
};

// Progress of work on the GUI thread: sent at once and painted before the work goes on.
class SentBusy : public manage::BusyReporter {
public:
    explicit SentBusy(wxWindow* main) : main_(main) {}
    void beginBusy(const std::string& text, int gauge) override {
        SendUiEvent(main_, EVT_MAIN_BEGIN_BUSY, wxString::FromUTF8(text), gauge);
    }
    void progress(const std::string& text, int value) override {
        SendUiEvent(main_, EVT_MAIN_PROGRESS, wxString::FromUTF8(text), value);
        main_->Update();
    }
    void endBusy() override {
        SendUiEvent(main_, EVT_MAIN_END_BUSY, wxEmptyString, -1);
        main_->Update();
    }

private:
    wxWindow* main_;
};

// The page's message boxes, parented to the page.
class PageQuestions : public manage::UserQuestions {
public:
    explicit PageQuestions(wxWindow* page) : page_(page) {}
    bool askYesNo(const std::string& caption, const std::string& text) override {
        return ShowYesNoMessageBox(page_, text, caption) == wxID_YES;
    }
    void showError(const std::string& caption, const std::string& text) override {
        ShowErrorMessageBox(page_, text, caption);
    }
    void showWarning(const std::string& caption, const std::string& text) override {
        ShowWarningMessageBox(page_, text, caption);
    }

private:
    wxWindow* page_;
};

} // namespace

void KXMPanel_Manage::OnDeviceCommand(int id) {
    KXConnection* connection = GetConnection();
    manage::DeviceCommandState state;
    state.pageShown = IsShown();
    state.pageEnabled = IsEnabled();
    state.connected = connection && connection->isConnected();
    state.selectedDeviceRows = deviceList->IsPlaceholder() ? 0 : static_cast<size_t>(deviceList->GetSelectedItemCount());
    if (!manage::DeviceCommandRuns(id, state))
        return;

    switch (id) {
    case manage::kCommandSaveToPC: {
        auto files = SelectedDeviceFiles();
        const std::string tempRoot = ReadConfigString("/Globals/AppStoragePath", wxEmptyString).utf8_string() + "/temp";
        copyToPcWorker.Start([this, files = std::move(files), tempRoot] { Thread_KX_CopyFilesToPC(files, tempRoot, false); });
        break;
    }
    case manage::kCommandDeleteFiles: {
        auto files = SelectedDeviceFiles();
        if (ShowMessageBox(GetOwner(), manage::DeleteConfirmationText(files.size()), manage::kDeleteConfirmCaption,
                           wxYES_NO | wxICON_QUESTION) != wxID_YES)
            return;
        deleteWorker.Start([this, files = std::move(files)] { Thread_KX_DeleteFiles(files); });
        break;
    }
    case manage::kCommandImportFiles:
        ChooseFilesToSend(false);
        break;
    case manage::kCommandStartupImage:
        if (CheckStartupScreenSupport(true))
            ChooseFilesToSend(true);
        break;
    default:
        break;
    }
}

std::vector<manage::DeviceFile> KXMPanel_Manage::SelectedDeviceFiles() const {
    // Copies of the names: a listing may replace the page's entries while a worker runs.
    std::vector<manage::DeviceFile> files;
    for (long row = deviceList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
         row = deviceList->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        if (const MapEntry* entry = DeviceRowEntry(row))
            files.push_back({entry->folder, entry->fileName});
    return files;
}

void KXMPanel_Manage::Thread_KX_CopyFilesToPC(const std::vector<manage::DeviceFile>& files,
                                              const std::string& tempRoot, bool drag) {
    KXConnection* connection = GetConnection();
    const auto device = connection ? connection->device() : nullptr;
    if (!device)
        return;
    QueuedBusy busy(*report);
    manage::CopyToPC copy(*device, busy);
    manage::CopyToPCResult result = copy.run(files, tempRoot);
    if (!result.copied)
        return;
    {
        std::lock_guard<std::mutex> lock(transformationMutex);
        transformationProblems = std::move(result.problems);
    }
    PostUiEventEx(this, drag ? EVT_MANAGE_COPY_TO_PC_DONE : EVT_MANAGE_ASK_SAVE_LOCATION, wxEmptyString, -1,
                  std::make_unique<UiPathList>(std::move(result.files)));
}

void KXMPanel_Manage::OnKXFilesCopiedToPC(wxCommandEvent& event) {
    const auto files = UiEventPathList(event);
    if (!files || files->empty())
        return;
    wxString folder;
    if (!PagePrompts().ChooseFolder(this, wxString::FromUTF8(manage::SaveFolderDialogMessage(files->size())),
                                    ReadConfigString("/Manage/MapsLocation", wxEmptyString), folder))
        return;
    std::vector<std::string> problems;
    {
        std::lock_guard<std::mutex> lock(transformationMutex);
        problems = transformationProblems;
    }
    PageQuestions questions(this);
    SentBusy busy(GetOwner());
    manage::SaveToFolder(questions, busy).run(*files, folder.utf8_string(), problems);
}

void KXMPanel_Manage::ReportTransformationProblems() {
    std::vector<std::string> problems;
    {
        std::lock_guard<std::mutex> lock(transformationMutex);
        problems = transformationProblems;
    }
    PageQuestions questions(this);
    manage::ReportTransformationProblems(questions, problems);
}

void KXMPanel_Manage::Thread_KX_DeleteFiles(const std::vector<manage::DeviceFile>& files) {
    KXConnection* connection = GetConnection();
    if (const auto device = connection ? connection->device() : nullptr) {
        QueuedBusy busy(*report);
        manage::DeleteDeviceFiles(*device, files, busy, manage::DefaultPause());
    }
    // Whatever happened, the list shows what the device really holds now.
    RequestListing();
}

void KXMPanel_Manage::ChooseFilesToSend(bool image) {
    const char* const folderKey = image ? manage::kImageFolderKey : manage::kImportFolderKey;
    wxArrayString chosen;
    if (!PagePrompts().ChooseFiles(this, image ? manage::kImageDialogMessage : manage::kImportDialogMessage,
                                   ReadConfigString(folderKey, wxEmptyString),
                                   image ? manage::kImageDialogWildcard : manage::kImportDialogWildcard, !image,
                                   chosen) ||
        chosen.empty())
        return;
    WriteConfigString(folderKey, wxFileName(chosen[0]).GetPath());
    std::vector<std::string> paths;
    for (const auto& path : chosen)
        paths.push_back(path.utf8_string());
    KXConnection* connection = GetConnection();
    if (!connection)
        return;
    if (auto list = ClassifyFiles(paths, *connection))
        SendUiEventEx(this, EVT_MANAGE_COPY_FILES_FROM_PC, wxEmptyString, -1, std::move(list));
}

