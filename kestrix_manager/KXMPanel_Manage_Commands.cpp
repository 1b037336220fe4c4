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
#include "kestrix_manager/shell/ShellStorage.h"

#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

namespace {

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

// The page's message boxes for a worker: each question is shown on the GUI thread while
// the worker waits for its answer (or for the page to go: then No).
class WorkerQuestions : public manage::UserQuestions {
public:
    WorkerQuestions(wxWindow* page, const std::atomic<bool>* stop) : page_(page), stop_(stop) {}
    bool askYesNo(const std::string& caption, const std::string& text) override {
        return Ask([=](PageQuestions& q) { return q.askYesNo(caption, text) ? 1 : 0; }) == 1;
    }
    void showError(const std::string& caption, const std::string& text) override {
        Ask([=](PageQuestions& q) { return q.showError(caption, text), 0; });
    }
    void showWarning(const std::string& caption, const std::string& text) override {
        Ask([=](PageQuestions& q) { return q.showWarning(caption, text), 0; });
    }

private:
    int Ask(std::function<int(PageQuestions&)> ask) {
        return AskOnGuiThread(page_, page_, stop_, 0, [ask = std::move(ask)](wxWindow* page) {
            PageQuestions questions(page);
            return ask(questions);
        });
    }

    wxWindow* page_;
    const std::atomic<bool>* stop_;
};

} // namespace

void KXMPanel_Manage::OnDeviceCommand(int id) {
    KXConnection* connection = GetConnection();
    manage::DeviceCommandState state;
    state.pageShown = IsShown();
    state.pageEnabled = IsEnabled();
    state.connected = connection && connection->isConnected();
    state.selectedDeviceRows = deviceList->IsPlaceholder() ? 0 : static_cast<size_t>(deviceList->SelectedCount());
    if (!manage::DeviceCommandRuns(id, state))
        return;

    // A command is busy from the handler that accepts it, before its worker starts: the
    // page is disabled at once, so a second key or click finds the window busy and starts
    // nothing. The workers are asked for, never waited for: one of the kind that runs
    // still has at most its last steps left (its busy state has ended).
    switch (id) {
    case manage::kCommandSaveToPC: {
        auto files = SelectedDeviceFiles();
        const std::string tempRoot = kxm::TempFolderPath();
        SendBeginBusy(GetOwner(), saveBusy, wxString::FromUTF8(manage::kCopyBusyText), 1);
        // The status bar told an earlier outcome: from this save on, it is no longer the
        // last one, whether this one saves, is cancelled or fails.
        SendUiEvent(GetOwner(), EVT_MAIN_STATUS_TEXT, wxEmptyString, -1);
        copyToPcWorker.Request(
            [this, files = std::move(files), tempRoot] { Thread_KX_CopyFilesToPC(files.Files(), tempRoot, false); });
        break;
    }
    case manage::kCommandDeleteFiles: {
        auto files = SelectedDeviceFiles();
        if (ShowMessageBox(GetOwner(), manage::DeleteConfirmationText(files.size()), manage::kDeleteConfirmCaption,
                           wxYES_NO | wxICON_QUESTION) != wxID_YES)
            return;
        SendBeginBusy(GetOwner(), deleteBusy, wxString::FromUTF8(manage::kDeleteBusyText), 1);
        deleteWorker.Request([this, files = std::move(files)] { Thread_KX_DeleteFiles(files.Files()); });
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

KXMPanel_Manage::DeviceSelection KXMPanel_Manage::SelectedDeviceFiles() const {
    // Indices into the listing the rows show, which no one writes again: a newer listing
    // may replace the page's while a worker makes the files of them.
    DeviceSelection selection{deviceListing, deviceList->SelectedEntryIndices()};
    const size_t bound = deviceListing->entries.size();
    selection.entries.erase(std::remove_if(selection.entries.begin(), selection.entries.end(),
                                           [bound](uint32_t index) { return index >= bound; }),
                            selection.entries.end());
    return selection;
}

std::vector<manage::DeviceFile> KXMPanel_Manage::DeviceSelection::Files() const {
    std::vector<manage::DeviceFile> files;
    files.reserve(entries.size());
    for (uint32_t index : entries) {
        const MapEntry& entry = listing->entries[index];
        files.push_back({entry.folder, entry.fileName, entry.size});
    }
    return files;
}

void KXMPanel_Manage::Thread_KX_CopyFilesToPC(const std::vector<manage::DeviceFile>& files,
                                              const std::string& tempRoot, bool drag) {
    KXConnection* connection = GetConnection();
    const auto device = connection ? connection->device() : nullptr;
    if (!device) {
        // The command was accepted busy: it ends, and a drag gives the cursor back.
        PostEndBusy(GetOwner(), copyBusy);
        if (drag)
            PostUiEvent(this, EVT_MANAGE_COPY_TO_PC_DONE, wxEmptyString, 0);
        else
            PostEndBusy(GetOwner(), saveBusy);
        return;
    }
    std::string previousDrag;
    if (drag) {
        // A new drag: the files of the last one have served their drop.
        std::lock_guard<std::mutex> lock(transformationMutex);
        previousDrag.swap(dragRunFolder);
    }
    DiscardCopies(previousDrag);
    const auto report = FlowReport(copyBusy);
    manage::CopyToPC copy(*device, *report);
    copy.setCancelled(StopQuery(copyBusy));
    copy.setDiscard([this](const std::string& folder) { DiscardCopies(folder); });
    manage::CopyToPCResult result = copy.run(files, tempRoot);
    if (!result.copied) {
        // A failed drag copy still gives the cursor back.
        if (drag)
            PostUiEvent(this, EVT_MANAGE_COPY_TO_PC_DONE, wxEmptyString, 0);
        if (!result.failure.empty())
            WorkerQuestions(this, &stopping).showError(manage::kFileTransferErrorCaption, result.failure);
        // The save this copy was for ends with it.
        if (!drag)
            PostEndBusy(GetOwner(), saveBusy);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(transformationMutex);
        transformationProblems = std::move(result.problems);
        copyMismatches = std::move(result.mismatches);
        copyRefused = std::move(result.refused);
        (drag ? dragRunFolder : copyRunFolder) = result.runFolder;
    }
    PostUiEventEx(this, drag ? EVT_MANAGE_COPY_TO_PC_DONE : EVT_MANAGE_ASK_SAVE_LOCATION, wxEmptyString, -1,
                  std::make_unique<UiPathList>(std::move(result.files)));
}

std::function<bool()> KXMPanel_Manage::StopQuery(const kxm::BusyHold& hold) {
    return [this, &hold] { return hold.cancelRequested() || stopping.load(); };
}

void KXMPanel_Manage::OnKXFilesCopiedToPC(wxCommandEvent& event) {
    const auto files = UiEventPathList(event);
    std::string runFolder;
    {
        std::lock_guard<std::mutex> lock(transformationMutex);
        runFolder.swap(copyRunFolder);
    }
    if (!files || files->empty()) {
        SendEndBusy(GetOwner(), saveBusy);
        DiscardCopies(runFolder);
        // Nothing to save: only the files left on the device for their names, if any.
        ReportTransformationProblems();
        return;
    }
    // The save holds the window busy while its folder is chosen: nothing else starts
    // between the copy and the save.
    wxString folder;
    if (!PagePrompts().ChooseFolder(this, wxString::FromUTF8(manage::SaveFolderDialogMessage(files->size())),
                                    ReadConfigString("/Manage/MapsLocation", wxEmptyString), folder)) {
        SendEndBusy(GetOwner(), saveBusy);
        DiscardCopies(runFolder);
        return;
    }
    SendBeginBusy(GetOwner(), saveBusy, wxString::FromUTF8(manage::kSaveBusyText), 0);
    // The list goes to the worker as it came: no pass over many paths here. The copy
    // worker has posted this event as its last step: the save runs after it, on the
    // slot's thread, without a wait here.
    copyToPcWorker.Request([this, files, target = folder.utf8_string(), runFolder, report = FlowReport(saveBusy)] {
        std::vector<std::string> problems, mismatches, refused;
        {
            std::lock_guard<std::mutex> lock(transformationMutex);
            problems = transformationProblems;
            mismatches = copyMismatches;
            refused = copyRefused;
        }
        // Its busy state was begun with the command; the save's own begin only says the
        // same again, and its end ends the command.
        WorkerQuestions questions(this, &stopping);
        manage::SaveToFolder save(questions, *report);
        save.setCancelled(StopQuery(saveBusy));
        const size_t saved = save.run(*files, target, problems, mismatches, refused);
        PostUiEvent(GetOwner(), EVT_MAIN_STATUS_TEXT,
                    wxString::FromUTF8(manage::SavedFilesStatusText(saved, files->size(), target)), -1);
        // What was not moved into place (skipped, cancelled, copied across file systems).
        DiscardCopies(runFolder);
    });
}

void KXMPanel_Manage::DiscardCopies(const std::string& runFolder) { discardedFolders.Remove(runFolder); }

void KXMPanel_Manage::ReportTransformationProblems() {
    std::vector<std::string> problems, mismatches, refused;
    {
        std::lock_guard<std::mutex> lock(transformationMutex);
        problems = transformationProblems;
        mismatches = copyMismatches;
        refused = copyRefused;
    }
    PageQuestions questions(this);
    manage::ReportCopyProblems(questions, mismatches, problems, refused);
}

void KXMPanel_Manage::Thread_KX_DeleteFiles(const std::vector<manage::DeviceFile>& files) {
    KXConnection* connection = GetConnection();
    if (const auto device = connection ? connection->device() : nullptr) {
        manage::DeleteDeviceFiles(*device, files, *FlowReport(deleteBusy), manage::DefaultPause());
    }
    // Whatever happened, the list shows what the device really holds now; the delete's
    // busy state ends with that listing.
    RequestListing(&deleteBusy);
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

