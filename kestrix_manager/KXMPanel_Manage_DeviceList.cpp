// The Manage page's device file list: listing on a worker when a device connects, and
// the list filled from the listing the worker hands over.
#include "kestrix_manager/KXMPanel_Manage.h"

#include "Util/StringUtil/StringUtil.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/DeviceFileList.h"
#include "kestrix_manager/manage/DeviceListing.h"

#include <wx/bmpbuttn.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include <algorithm>
#include <utility>

const std::vector<MapEntry>& KXMPanel_Manage::DeviceFiles() const { return deviceListing->entries; }

const MapEntry* KXMPanel_Manage::DeviceRowEntry(long row) const {
    const long index = deviceList->EntryIndex(row);
    return index < 0 ? nullptr : &DeviceFiles()[static_cast<size_t>(index)];
}

void KXMPanel_Manage::OnConnectionChanged(wxCommandEvent& event) {
    KXConnection* connection = GetConnection();
    if (event.GetInt() == 1 && connection && !connection->updateInProgress() &&
        connection->firmwareVersion().type == 'v') {
        // Until the listing fills the list, it says what happens rather than that no
        // device is there.
        if (deviceList->IsPlaceholder())
            deviceList->ShowPlaceholder(kListingBusyText);
        // Busy from here: the listing is asked for, and the flows the same connect starts
        // after it (the firmware check) show above it.
        SendBeginBusy(GetOwner(), listingBusy, kListingBusyText, 1);
        RequestListing();
        return;
    }
    UpdateStateText(false);
}

void KXMPanel_Manage::RequestListing(kxm::BusyHold* ends, WorkerSlot::Ended after) {
    {
        std::lock_guard<std::mutex> lock(listingMutex);
        if (ends || after)
            listingWaiters.push_back({ends, std::move(after)});
        // The listing due lists what this asker left too; its end ends this hold and
        // tells this notice.
        if (std::exchange(listingDue, true))
            return;
    }
    // Never waits: a listing asked for while one runs is made once that one ends (once
    // for all asked meanwhile).
    listWorker.RequestOnce([this] { Thread_KX_ListFiles(); }, [this] { TellListingAfters(); });
}

void KXMPanel_Manage::TellListingAfters() {
    std::vector<ListingWaiter> told;
    {
        std::lock_guard<std::mutex> lock(listingMutex);
        told = std::exchange(runWaiters, {});
    }
    for (ListingWaiter& waiter : told)
        if (waiter.notice)
            waiter.notice();
}

void KXMPanel_Manage::TakeListingWaiters() {
    for (ListingWaiter& waiter : listingWaiters)
        runWaiters.push_back(std::move(waiter));
    listingWaiters.clear();
}

void KXMPanel_Manage::EndRunHolds() {
    for (ListingWaiter& waiter : runWaiters)
        if (waiter.hold)
            PostEndBusy(GetOwner(), *std::exchange(waiter.hold, nullptr));
}

void KXMPanel_Manage::BeginListingRun() {
    std::lock_guard<std::mutex> lock(listingMutex);
    TakeListingWaiters();
    listingDue = false;
    listingBegun = true;
}

void KXMPanel_Manage::EndListingRunHolds() {
    std::lock_guard<std::mutex> lock(listingMutex);
    EndRunHolds();
}

void KXMPanel_Manage::EndFailedListingRunHolds() {
    std::lock_guard<std::mutex> lock(listingMutex);
    // Begun: its holds ended as it stopped, and the waiters now are the next run's.
    // Stopped before it began: it was the run due, and every waiter was its own.
    if (!std::exchange(listingBegun, false)) {
        listingDue = false;
        TakeListingWaiters();
    }
    EndRunHolds();
}

#ifdef KX_TEST_BUILD
size_t KXMPanel_Manage::ListingHoldsWaiting() {
    std::lock_guard<std::mutex> lock(listingMutex);
    return std::count_if(listingWaiters.begin(), listingWaiters.end(),
                         [](const ListingWaiter& waiter) { return waiter.hold != nullptr; });
}
#endif

void KXMPanel_Manage::Thread_KX_ListFiles() {
    // Taken first: a command that asks for a listing while this one runs waits for the
    // next, which lists what the command left. Their busy states end with this run,
    // however it ends.
    struct Ends {
        KXMPanel_Manage* page;
        ~Ends() { page->EndListingRunHolds(); }
    } ends{this};
    BeginListingRun();
    if (KXConnection* connection = GetConnection())
        RunDeviceListing(*connection, *listingReport, listingHandOver, &stopping);
    else
        listingReport->endBusy();  // what the connect began
    std::lock_guard<std::mutex> lock(listingMutex);
    listingBegun = false;
}

void KXMPanel_Manage::ShowListingFailed() {
    KXConnection* connection = GetConnection();
    if (!connection || !connection->isConnected()) {
        UpdateStateText(false);
        return;
    }
    // The device is there: what needs no listing (a send, the start-up screen) is offered
    // and makes the next listing; nothing is listed to filter, save or delete.
    UpdateStateText(true);
    deviceList->ShowPlaceholder(kListingFailedText);
    for (wxWindow* w : {static_cast<wxWindow*>(saveButton), static_cast<wxWindow*>(deleteFilesButton),
                        static_cast<wxWindow*>(deviceFilter)})
        w->Disable();
    UpdateSelectionDetails(deviceDetails);
    RefreshTabOrder();
}

const std::unordered_map<std::string, size_t>& KXMPanel_Manage::DevicePathIndex() const {
    return deviceListing->pathIndex;
}

const std::vector<uint32_t>& KXMPanel_Manage::DeviceOrder() const {
    const int column = deviceSortColumn >= 0 && deviceSortColumn < 3 ? deviceSortColumn : 0;
    return deviceListing->orders[column][deviceSortDescending ? 1 : 0];
}

void KXMPanel_Manage::ShowKXFiles(wxCommandEvent& event) {
    // The selection stays on its files: by entry across a filter change, by path across
    // a new listing (the worker found where each entry shown is in it); files the new rows
    // do not show leave it. The selection is taken as it is now, whatever the user chose
    // while the listing ran.
    std::vector<bool> selected;
    bool newListing = false;
    std::shared_ptr<const DeviceListing> previous;
    if (event.GetEventType() == EVT_MANAGE_DEVICE_FILES_SCANNED) {
        manage::TakenListing taken = listingHandOver.Take();
        if (taken.listing) {
            selected = deviceList->SelectedEntries(taken.listing->entries.size(), &taken.placesOfShown);
            previous = std::move(deviceListing);
            deviceListing = std::move(taken.listing);
            newListing = true;
        }
    }
    if (!newListing)
        selected = deviceList->SelectedEntries(DeviceFiles().size());
    KXConnection* connection = GetConnection();
    if (!connection || !connection->isConnected()) {
        UpdateStateText(false);
        ReleaseListing(std::move(previous));
        return;
    }
    Freeze();
    const std::string filter = deviceFilter->GetValue().utf8_string();
    UpdateStateText(true);
    // The rows are the entries' indices in the sort order, taken in one walk of the
    // prepared order: no sort, no texts and no item-by-item inserts on this thread.
    DeviceRows shown = BuildDeviceRows(deviceListing->filterSlots, filter, DeviceOrder());
    const int mapCount = shown.mapCount;
    deviceList->SetRows(deviceListing, std::move(shown.rows), selected);
    ReleaseListing(std::move(previous));  // the list has let go of it too
    UpdateSelectionDetails(deviceDetails);
    if (connection->settings().ecuInstallState == 1)
        deviceVehicleLabel->SetLabel("Vehicle: " + wxString::FromUTF8(StringUtil::PrintableText(connection->vehicleName())));
    Thaw();
#ifdef KX_TEST_BUILD
    ++deviceListFills;
#endif
    const std::string warning = TooManyMapsWarning(mapCount);
    if (!warning.empty())
        ShowWarningMessageBox(GetOwner(), warning, "Warning");
    // Told once for each new count, not at every listing after a send or a delete.
    const std::pair<size_t, size_t> leftOut{deviceListing->leftOut, deviceListing->failedFolders};
    if (newListing && leftOut != leftOutTold) {
        leftOutTold = leftOut;
        const std::string text = LeftOutEntriesWarning(leftOut.first, leftOut.second);
        if (!text.empty())
            ShowWarningMessageBox(GetOwner(), text, "Warning");
    }
    WriteConfigString("/Manage/ShowKXFilesSection", deviceFilter->GetValue());
    if (ConfigHasEntry("/Manage/ShowKXFiles"))
        DeleteConfigEntry("/Manage/ShowKXFiles");
    else if (ConfigHasGroup("/Manage/ShowKXFiles"))
        ConfigDeleteGroup("/Manage/ShowKXFiles");
}

void KXMPanel_Manage::ReleaseListing(std::shared_ptr<const DeviceListing> listing) {
    // Freeing 100,000 entries holds a thread for tens of milliseconds: not this one. A
    // listing something else still holds costs nothing to let go here.
    if (!listing || listing.use_count() > 1)
        return;
    {
        std::lock_guard<std::mutex> lock(releaseMutex);
        releasedListings.push_back(std::move(listing));
    }
    releaseWorker.RequestOnce([this] {
        std::vector<std::shared_ptr<const DeviceListing>> batch;
        std::lock_guard<std::mutex> lock(releaseMutex);
        batch.swap(releasedListings);
    });
}

void KXMPanel_Manage::SortDeviceList() {
    deviceList->ReorderRows(DeviceOrder());
    UpdateSelectionDetails(deviceDetails);
    // Once the details have their room: the focused file is where the sort put it.
    ShowFocusedRow(deviceList);
}

void KXMPanel_Manage::OnListColumnClick(wxListEvent& event) {
    if (event.GetId() == ID_MANAGE_MAP_LIST) {
        SortMapList(event.GetColumn());
        return;
    }
    if (event.GetId() != ID_MANAGE_DEVICE_LIST)
        return;
    const int column = event.GetColumn();
    deviceSortDescending = column == deviceSortColumn && !deviceSortDescending;
    deviceSortColumn = column;
    SortDeviceList();
}

void KXMPanel_Manage::OnListColumnResized(wxListEvent& event) {
    // The device list stores its widths itself, once the drag has set them.
    event.Skip();
    Refresh();
}
