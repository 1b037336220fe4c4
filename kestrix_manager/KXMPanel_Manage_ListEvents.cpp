// The list events of the Manage page shared by both lists: keys, the map list's sort,
// and drags out of either list (device files are copied to the PC first).
#include "kestrix_manager/KXMPanel_Manage.h"

#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFileDrag.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPageHelpers.h"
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
    // Once the details have their room: the focused map is where the sort put it.
    ShowFocusedRow(mapList);
}

void KXMPanel_Manage::OnListBeginDrag(wxListEvent& event) {
    if (event.GetId() == ID_MANAGE_MAP_LIST) {
        const auto paths = SelectedMapPaths();
        if (!paths.empty())
            DragFilesOut(mapList, paths);
        return;
    }
    if (event.GetId() != ID_MANAGE_DEVICE_LIST || deviceList->SelectedCount() == 0 || !IsEnabled())
        return;
    auto files = SelectedDeviceFiles();
    KXConnection* connection = GetConnection();
    if (files.entries.empty() || !connection)
        return;
    GetOwner()->SetCursor(wxCursor(wxCURSOR_WAIT));
    const std::string tempRoot = kxm::TempFolderPath();
    // Busy before the worker runs, as every command is; the copy never waits here.
    SendBeginBusy(GetOwner(), copyBusy, wxString::FromUTF8(manage::kCopyBusyText), 1);
    copyToPcWorker.Request(
        [this, files = std::move(files), tempRoot] { Thread_KX_CopyFilesToPC(files.Files(), tempRoot, true); });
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
