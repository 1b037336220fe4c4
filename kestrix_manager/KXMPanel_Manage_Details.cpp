// The details panes of the Manage page: what is selected in either list.
#include "kestrix_manager/KXMPanel_Manage.h"

#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPanelStaticBoxSizer.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/MapSelectionDetails.h"
#include "kestrix_manager/manage/PageHelpers.h"
#include "maps/MapPack.h"
#include "usb/USBManagerHost.h"
#include "usb/records/KXMapMetaData.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Sets a line's text and its tooltip together; ShowDetailsLines passes the text itself as the tip,
// while the loading, count and heading lines pass an empty tip.
void SetLine(wxStaticText* label, const wxString& text, const wxString& tip) {
    label->SetLabel(text);
    label->SetToolTip(tip);
}

} // namespace

// Returns the described copy if DescribeDeviceEntry has made one for this listing, else the raw
// entry from DeviceFiles(), or null for an index past its end. A new listing pointer empties the
// cache first, because cached indices belong to the listing they were taken from.
const MapEntry* KXMPanel_Manage::DescribedDeviceEntry(size_t index) {
    if (describedListing != deviceListing.get()) {
        describedListing = deviceListing.get();
        describedDeviceEntries.clear();
    }
    const auto found = describedDeviceEntries.find(index);
    if (found != describedDeviceEntries.end())
        return &found->second;
    const auto& entries = DeviceFiles();
    return index < entries.size() ? &entries[index] : nullptr;
}

void KXMPanel_Manage::ShowDetailsLines(const DetailsPane& pane, const wxString& name, const wxString& info,
                                       const wxString& text) {
    SetLine(pane.nameLabel, name, name);
    SetLine(pane.infoLabel, info, info);
    pane.detailsText->ChangeValue(text);
}

void KXMPanel_Manage::ShowEntryDetails(const DetailsPane& pane, const MapEntry& entry) {
    ShowDetailsLines(pane, wxString::FromUTF8(entry.title), wxString::FromUTF8(entry.vehicle),
                     wxString::FromUTF8(manage::MapDetailsText(entry, vendorNames)));
}

// An entry with a title counts as described and is returned as it is. Otherwise the pane shows
// Loading... before the device is asked.
const MapEntry& KXMPanel_Manage::DescribeDeviceEntry(const DetailsPane& pane, size_t index, const MapEntry& entry) {
    if (!entry.title.empty())
        return entry;
    // The device is asked while the pane says so.
    SetLine(pane.nameLabel, "Loading...", wxEmptyString);
    SetLine(pane.infoLabel, wxEmptyString, wxEmptyString);
    pane.detailsText->ChangeValue(wxEmptyString);
    // The caller holds the window frozen, so it is thawed and repainted here to make the loading
    // text visible during the device query that runs on this thread, then frozen again.
    Thaw();
    Update();
    Freeze();
    MapEntry described = entry;
    // Entries of a map folder ask the device for their metadata; with no device or no answer, a
    // null header is passed.
    if (manage::IsDeviceMapFolder(described.folder)) {
        KXConnection* connection = GetConnection();
        auto device = connection ? connection->device() : nullptr;
        KXMapMetaData meta;
        const bool answered = device && device->getMapMetaData(described.path(), meta);
        manage::FillDeviceMapDetails(described, answered ? &meta.header : nullptr);
    } else {
        manage::FillDeviceFileDetails(described);
    }
    // Cached under the entry index, so selecting the same row again asks the device nothing until
    // the listing changes.
    return describedDeviceEntries[index] = std::move(described);
}

// With nothing selected, or one row with no entry, the pane is hidden. With several rows it shows
// a count, and with one row it shows that entry's details. A .ptp in the map list shows the pack's
// contents once a worker has read them.
void KXMPanel_Manage::UpdateSelectionDetails(const DetailsPane& pane) {
    if (!pane.list || !pane.sectionSizer)
        return;
    Freeze();
    const bool paneShown = pane.sectionSizer->IsShown(pane.paneSizer);
    const bool textShown = pane.detailsText->IsShown();
    // The device list keeps its selection itself.
    const long count = pane.isDeviceList ? deviceList->SelectedCount() : pane.list->GetSelectedItemCount();
    bool wantPane = true;
    bool wantText = false;
    const long first = pane.isDeviceList ? deviceList->FirstSelectedRow()
                                         : pane.list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    const MapEntry* entry = nullptr;
    // For one row, the device list maps the row to an entry index (negative for a row without
    // one), and the map list gives its entry directly; entry stays null for any other count.
    if (count == 1)
        entry = pane.isDeviceList ? (deviceList->EntryIndex(first) >= 0
                                         ? DescribedDeviceEntry(static_cast<size_t>(deviceList->EntryIndex(first)))
                                         : nullptr)
                                  : mapList->RowEntry(first);

    // Any other selection of the map list than the pack being read or shown leaves that
    // read's result unwanted.
    if (!pane.isDeviceList && !(count == 1 && entry && GetFileExtension(entry->fileName) == ".ptp")) {
        // Raising the number makes ShowPackContents drop any read still in flight; clearing the
        // path lets the same pack be read again when it is selected next.
        ++packContentsRequest;
        packContentsPath.clear();
    }

    if (count == 0 || (count == 1 && !entry)) {
        if (!paneShown) {
            Thaw();
            return;
        }
        ShowDetailsLines(pane, wxEmptyString, wxEmptyString, wxEmptyString);
        wantPane = false;
    } else if (count > 1) {
        SetLine(pane.nameLabel, wxString::Format("%li files selected", count), wxEmptyString);
        SetLine(pane.infoLabel, wxEmptyString, wxEmptyString);
        pane.detailsText->ChangeValue(wxEmptyString);
    } else if (pane.isDeviceList) {
        // The text pane is wanted only for entries of a map folder; other device files show just
        // their name and info lines.
        entry = &DescribeDeviceEntry(pane, static_cast<size_t>(deviceList->EntryIndex(first)), *entry);
        ShowEntryDetails(pane, *entry);
        pane.paneSizer->Layout();
        wantText = manage::IsDeviceMapFolder(entry->folder);
    } else {
        // A pack's lines are filled later by ShowPackContents; other files are shown at once.
        if (GetFileExtension(entry->fileName) == ".ptp")
            RequestPackContents(entry->path());
        else
            ShowEntryDetails(pane, *entry);
        pane.paneSizer->Layout();
        wantText = true;
    }

    // Visibility and layout are redone only when either one changes, or when nothing is selected.
    if (!(count > 0 && paneShown == wantPane && textShown == wantText)) {
        pane.sectionSizer->Show(pane.paneSizer, wantPane);
        pane.list->Refresh();
        pane.detailsText->Show(wantText);
        pane.sectionSizer->Layout();
    }
    Thaw();
}

void KXMPanel_Manage::RequestPackContents(const std::string& path) {
    // Asked for or shown already: a sort or a refresh of the same selection reads nothing.
    if (path == packContentsPath)
        return;
    packContentsPath = path;
    // Each read carries its own number. For example, selecting pack A takes number 6 and a later
    // selection raises it to 7, so A's result, arriving with 6, is not shown.
    const uint64_t request = ++packContentsRequest;
    SetLine(mapDetails.nameLabel, "Loading...", wxEmptyString);
    SetLine(mapDetails.infoLabel, wxEmptyString, wxEmptyString);
    mapDetails.detailsText->ChangeValue(wxEmptyString);
    // A read asked for while one runs follows it; only the newest waits: the run reads
    // the pack asked for last when it begins.
    {
        std::lock_guard<std::mutex> lock(packContentsMutex);
        packContentsWanted = {request, path};
    }
    packContentsWorker.RequestOnce([this] {
        std::pair<uint64_t, std::string> wanted;
        {
            std::lock_guard<std::mutex> lock(packContentsMutex);
            wanted = packContentsWanted;
        }
        std::vector<std::string> names;
        Maps::ListMapPackContents(wanted.second, names);
        // The text is built on the worker; only showing it is passed to the GUI thread, together
        // with the number of the request that was read.
        CallAfter([this, request = wanted.first, text = manage::MapPackContentsText(names)] {
            ShowPackContents(request, text);
        });
    });
}

// Only the path is forgotten, so the same pack is read again when next selected; the request
// number and the info line are left unchanged.
void KXMPanel_Manage::DropPackContents() {
    packContentsPath.clear();
    SetLine(mapDetails.nameLabel, wxEmptyString, wxEmptyString);
    mapDetails.detailsText->ChangeValue(wxEmptyString);
}

void KXMPanel_Manage::ShowPackContents(uint64_t request, const std::string& text) {
    // A result older than the latest request or selection change is dropped.
    if (request != packContentsRequest)
        return;
    Freeze();
    SetLine(mapDetails.nameLabel, "Map Pack Includes:", wxEmptyString);
    SetLine(mapDetails.infoLabel, wxEmptyString, wxEmptyString);
    mapDetails.detailsText->ChangeValue(wxString::FromUTF8(text));
    mapDetails.paneSizer->Layout();
    Thaw();
}
