// The list events of the Manage page shared by both lists: keys, the map list's sort,
// and drags out of either list (device files are copied to the PC first).
#include "kestrix_manager/KXMPanel_Manage.h"

#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFileDrag.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KX_FileDropTarget.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/CopyToPC.h"
#include "kestrix_manager/shell/ShellStorage.h"
#include "usb/USBManagerHost.h"

#include <wx/utils.h>


void KXMPanel_Manage::OnListKeyDown(wxListEvent& event) {
    const int key = event.GetKeyCode();
    if (key != WXK_DELETE && key != WXK_BACK) {
        event.Skip();
        return;
    }
    const int button = event.GetId() == ID_MANAGE_DEVICE_LIST ? ID_MANAGE_DELETE_FILES
                       : event.GetId() == ID_MANAGE_MAP_LIST  ? ID_MANAGE_DELETE_MAPS
                                                              : 0;
    if (button == 0)
        return;
    wxCommandEvent click(wxEVT_BUTTON, button);
    click.SetEventObject(this);
    GetEventHandler()->ProcessEvent(click);
}

void KXMPanel_Manage::SortMapList(int column) {
    mapList->SortByColumn(column);
    UpdateSelectionDetails(mapDetails);
}

namespace {

// The copy's progress in the main window's progress window.
class DragCopyBusy : public manage::BusyReporter {
public:
    explicit DragCopyBusy(wxWindow* main) : main_(main) {}
    void beginBusy(const std::string& text, int gauge) override {
        PostUiEvent(main_, EVT_MAIN_BEGIN_BUSY, wxString::FromUTF8(text), gauge);
    }
    void progress(const std::string& text, int value) override {
        PostUiEvent(main_, EVT_MAIN_PROGRESS, wxString::FromUTF8(text), value);
    }
    void showCancel(bool show) override { PostUiEvent(main_, EVT_MAIN_SHOW_CANCEL, wxEmptyString, show ? 1 : 0); }
    void endBusy() override { PostUiEvent(main_, EVT_MAIN_END_BUSY, wxEmptyString, -1); }

private:
    wxWindow* main_;
};

} // namespace

void KXMPanel_Manage::OnListBeginDrag(wxListEvent& event) {
    if (event.GetId() == ID_MANAGE_MAP_LIST) {
        const auto paths = SelectedMapPaths();
        if (!paths.empty())
            DragFilesOut(mapList, paths);
        return;
    }
    if (event.GetId() != ID_MANAGE_DEVICE_LIST || deviceList->GetSelectedItemCount() == 0)
        return;
    std::vector<manage::DeviceFile> files;
    for (long row = deviceList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = deviceList->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const long index = deviceList->EntryIndex(row);
        if (index >= 0 && static_cast<size_t>(index) < DeviceFiles().size()) {
            const MapEntry& entry = DeviceFiles()[static_cast<size_t>(index)];
            files.push_back({entry.folder, entry.fileName});
        }
    }
    KXConnection* connection = GetConnection();
    if (files.empty() || !connection)
        return;
    GetOwner()->SetCursor(wxCursor(wxCURSOR_WAIT));
    const std::string tempRoot = kxm::StorageFolderPath() + "/" + kxm::kTempFolderName;
    copyToPcWorker.Start([this, files, tempRoot, device = connection->device(), main = GetOwner()] {
        if (!device)
            return;
        DragCopyBusy busy(main);
        manage::CopyToPC copy(*device, busy);
        copy.setCancelled(CopyCancelQuery());
        manage::CopyToPCResult result = copy.run(files, tempRoot);
        // A failed copy starts no drag; the event without files only gives the cursor back.
        if (!result.copied) {
            PostUiEvent(this, EVT_MANAGE_COPY_TO_PC_DONE, wxEmptyString, 0);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(transformationMutex);
            transformationProblems = std::move(result.problems);
        }
        PostUiEventEx(this, EVT_MANAGE_COPY_TO_PC_DONE, wxEmptyString, -1,
                      std::make_unique<UiPathList>(std::move(result.files)));
    });
}

void KXMPanel_Manage::OnKXFilesReadyForDrag(wxCommandEvent& event) {
    GetOwner()->SetCursor(wxNullCursor);
    auto list = UiEventPathList(event);
    if (!list)
        return;
    deviceList->SetDropTarget(nullptr);
    DragFilesOut(deviceList, *list);
    deviceList->SetDropTarget(new KX_FileDropTarget(GetOwner(), this, GetConnection()));
    ReportTransformationProblems();
}
