// The Manage page's device file list: listing on a worker when a device connects, and
// the list filled from the listing the worker hands over.
#include "kestrix_manager/KXMPanel_Manage.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/DeviceFileList.h"
#include "kestrix_manager/manage/DeviceListing.h"

#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

int wxCALLBACK CompareDeviceFiles(wxIntPtr item1, wxIntPtr item2, wxIntPtr) {
    const KXMPanel_Manage* page = currentManagePage;
    if (!page)
        return 0;
    const auto& files = page->DeviceFiles();
    const auto a = static_cast<size_t>(item1), b = static_cast<size_t>(item2);
    if (a >= files.size() || b >= files.size())
        return 0;
    return CompareDeviceEntries(files[a], files[b], page->deviceSortColumn, page->deviceSortDescending);
}

const std::vector<MapEntry>& KXMPanel_Manage::DeviceFiles() const { return deviceListing->entries; }

void KXMPanel_Manage::OnConnectionChanged(wxCommandEvent& event) {
    KXConnection* connection = GetConnection();
    if (event.GetInt() == 1 && connection && !connection->updateInProgress() &&
        connection->firmwareVersion().type == 'v') {
        RequestListing();
        return;
    }
    UpdateStateText(false);
}

void KXMPanel_Manage::RequestListing() {
    // Never waits: a listing asked for while one runs is made once that one ends.
    listWorker.Request([this] { Thread_KX_ListFiles(); });
}

void KXMPanel_Manage::Thread_KX_ListFiles() {
    if (KXConnection* connection = GetConnection())
        RunDeviceListing(*connection, *report, &stopping);
}

void KXMPanel_Manage::BuildDevicePathIndex() { devicePathIndex = ::BuildDevicePathIndex(DeviceFiles()); }

void KXMPanel_Manage::ShowKXFiles(wxCommandEvent& event) {
    if (event.GetEventType() == EVT_MANAGE_DEVICE_FILES_SCANNED) {
        std::lock_guard<std::mutex> lock(scannedMutex);
        if (scannedListing)
            deviceListing = std::move(scannedListing);
    }
    KXConnection* connection = GetConnection();
    if (!connection || !connection->isConnected()) {
        UpdateStateText(false);
        return;
    }
    Freeze();
    BuildDevicePathIndex();
    const std::string filter = deviceFilter->GetValue().utf8_string();
    deviceList->DeleteAllItems();
    UpdateStateText(true);
    DeviceRows shown = BuildDeviceRows(DeviceFiles(), filter);
    UpdateSelectionDetails(deviceDetails);
    // Rows go in already in the list's order: one sort of the texts in place of the
    // list control's item-by-item comparisons.
    SortDeviceRows(shown.rows, DeviceFiles(), deviceSortColumn, deviceSortDescending);
    long row = 0;
    for (const DeviceRow& r : shown.rows) {
        const long at = deviceList->InsertItem(row++, wxString::FromUTF8(r.name), r.isMap ? 1 : 0);
        deviceList->SetItem(at, 1, wxString::FromUTF8(r.typeText));
        deviceList->SetItem(at, 2, wxString::FromUTF8(r.sizeText));
        deviceList->SetItemPtrData(at, static_cast<wxUIntPtr>(r.index));
    }
    if (connection->settings().ecuInstallState == 1)
        deviceVehicleLabel->SetLabel("Vehicle: " + wxString::FromUTF8(connection->vehicleName()));
    Thaw();
    ++deviceListFills;
    const std::string warning = TooManyMapsWarning(shown.mapCount);
    if (!warning.empty())
        ShowWarningMessageBox(GetOwner(), warning, "Warning");
    WriteConfigString("/Manage/ShowKXFilesSection", deviceFilter->GetValue());
    if (ConfigHasEntry("/Manage/ShowKXFiles"))
        DeleteConfigEntry("/Manage/ShowKXFiles");
    else if (ConfigHasGroup("/Manage/ShowKXFiles"))
        ConfigDeleteGroup("/Manage/ShowKXFiles");
}

void KXMPanel_Manage::SortDeviceList() { deviceList->SortItems(CompareDeviceFiles, 0); }

void KXMPanel_Manage::OnListColumnClick(wxListEvent& event) {
    if (event.GetId() != ID_MANAGE_DEVICE_LIST)
        return;  // the map list sorts itself once it comes
    const int column = event.GetColumn();
    deviceSortDescending = column == deviceSortColumn && !deviceSortDescending;
    deviceSortColumn = column;
    // The placeholder row carries no entry.
    if (deviceList->IsEnabled())
        SortDeviceList();
}

void KXMPanel_Manage::OnListColumnResized(wxListEvent& event) {
    if (event.GetId() == ID_MANAGE_DEVICE_LIST) {
        WriteConfigInt("/Manage/KXFilesColSize1", std::max(deviceList->GetColumnWidth(0), 20));
        WriteConfigInt("/Manage/KXFilesColSize2", std::max(deviceList->GetColumnWidth(1), 20));
        WriteConfigInt("/Manage/KXFilesColSize3", std::max(deviceList->GetColumnWidth(2), 20));
    }
    event.Skip();
    Refresh();
}
