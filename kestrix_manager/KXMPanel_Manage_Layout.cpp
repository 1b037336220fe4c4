// The Manage page's controls and their arrangement.
#include "kestrix_manager/KXMPanel_Manage.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMManageImages.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPanelStaticBoxSizer.h"
#include "kestrix_manager/KXMXPMBitmap.h"
#include "kestrix_manager/manage/DeviceFolderTypes.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

const wxColour kMagenta("#FF00FF");

wxString WithKey(const wxString& tip, char key) { return tip + "    Ctrl+" + wxString(key); }

wxBitmapButton* MakeButton(wxWindow* parent, int id, const char* const* xpm, const wxString& tip) {
    auto* button = new wxBitmapButton(parent, id, KXMXPMBitmap(xpm, kMagenta));
    button->SetToolTip(tip);
    return button;
}

// The details text holds a pack's whole list of names, 10,000 lines and more. The
// toolkit's text control takes its text out of the view while frozen and puts it back
// on thaw, which lays out every line again: every freeze of the page or the window
// around it (each busy state, each selection) would cost a tenth of a second and more.
// Freezing its drawing is all it needs; the text itself stays where it is.
class DetailsText : public wxTextCtrl {
public:
    using wxTextCtrl::wxTextCtrl;

protected:
    void DoFreeze() override { wxWindow::DoFreeze(); }
    void DoThaw() override { wxWindow::DoThaw(); }
};

wxImageList* MakeImageList(std::initializer_list<const char* const*> images) {
    auto* list = new wxImageList(16, 16, true);
    for (const char* const* xpm : images)
        list->Add(KXMXPMBitmap(xpm, *wxWHITE));
    return list;
}

} // namespace

DetailsPane KXMPanel_Manage::MakeDetailsPane(KXMPanelStaticBoxSizer* section, wxListCtrl* list, bool isDeviceList) {
    DetailsPane pane;
    pane.nameLabel = new wxStaticText(this, wxID_ANY, wxEmptyString);
    pane.infoLabel = new wxStaticText(this, wxID_ANY, wxEmptyString);
    pane.detailsText = new DetailsText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 110),
                                      wxBORDER_NONE | wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
    pane.detailsText->SetBackgroundColour(GetBackgroundColour());
    pane.paneSizer = new wxBoxSizer(wxVERTICAL);
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    line->Add(pane.nameLabel, 1);
    line->Add(pane.infoLabel, 0);
    pane.paneSizer->Add(line, 0, wxEXPAND);
    pane.paneSizer->Add(pane.detailsText, 0, wxEXPAND | wxTOP, 7);
    pane.sectionSizer = section;
    pane.list = list;
    pane.isDeviceList = isDeviceList;
    return pane;
}

void KXMPanel_Manage::CreateControls() {
    auto* page = new wxBoxSizer(wxHORIZONTAL);

    auto makeGrid = [](int rows) {
        auto* grid = new wxFlexGridSizer(rows, 1, 7, 7);
        grid->AddGrowableCol(0, 1);
        grid->AddGrowableRow(2, 1);
        return grid;
    };

    // ---- Kestrix Files ----
    auto* deviceGrid = makeGrid(3);
    auto* filterRow = new wxBoxSizer(wxHORIZONTAL);
    filterRow->Add(new wxStaticText(this, wxID_ANY, "Filter:"), 0, wxALIGN_CENTER_VERTICAL);
    wxArrayString filters;
    for (const auto& entry : DeviceFilterEntries())
        filters.Add(wxString::FromUTF8(entry));
    deviceFilter = new wxComboBox(this, ID_MANAGE_DEVICE_FILTER, wxEmptyString, wxDefaultPosition, wxSize(-1, 26),
                                  filters, wxCB_READONLY | wxCB_SIMPLE);
    filterRow->Add(deviceFilter, 0);
    filterRow->AddSpacer(5);
    filterRow->AddStretchSpacer(1);
    mapSearchButton = new wxButton(this, ID_MANAGE_MAP_SEARCH, "Search for maps >>", wxDefaultPosition, wxSize(-1, 26));
    mapSearchButton->SetToolTip(WithKey("Show/Hide the Map Search", 'P'));
    filterRow->Add(mapSearchButton, 0, wxALIGN_CENTER_VERTICAL);
    deviceGrid->Add(filterRow, 0, wxEXPAND);

    auto* vehicleRow = new wxBoxSizer(wxHORIZONTAL);
    deviceVehicleLabel = new wxStaticText(this, wxID_ANY, wxEmptyString);
    vehicleRow->Add(deviceVehicleLabel, 0, wxALIGN_CENTER_VERTICAL);
    deviceGrid->Add(vehicleRow, 0, wxEXPAND);

    auto* deviceRow = new wxBoxSizer(wxHORIZONTAL);
    deviceList = new KXMDeviceListCtrl(this, ID_MANAGE_DEVICE_LIST);
    deviceList->SetToolTip("Drag files to and from the Kestrix to transfer");
    TipCutNames(deviceList, [list = deviceList](long row) { return list->RowName(row); });
    deviceList->AssignImageList(MakeImageList({ListFileImage(), ListMapImage(), ListNotConnectedImage()}),
                                wxIMAGE_LIST_SMALL);
    // A stored width wins; without one the column fits its texts in the list's font.
    const auto width = [&](const char* key, int column, int designWidth) {
        const bool image = column == kDeviceColumnFilename;
        return ReadConfigInt(key, DefaultListColumnWidth(deviceList, DeviceColumnSample(column), designWidth, image));
    };
    deviceList->AppendColumn("Filename", wxLIST_FORMAT_LEFT,
                             width("/Manage/KXFilesColSize1", kDeviceColumnFilename, 200));
    deviceList->AppendColumn("Type", wxLIST_FORMAT_LEFT, width("/Manage/KXFilesColSize2", kDeviceColumnType, 50));
    deviceList->AppendColumn("Size", wxLIST_FORMAT_LEFT, width("/Manage/KXFilesColSize3", kDeviceColumnSize, 50));
    // Its least width is that of its columns as made: the name column stretches with the
    // list, which must not make the list (and the window) any less narrow than that.
    deviceList->SetMinSize(wxSize(deviceList->GetBestSize().x, -1));
    deviceRow->Add(deviceList, 1, wxEXPAND);
    auto* deviceButtons = new wxBoxSizer(wxVERTICAL);
    saveButton = MakeButton(this, ID_MANAGE_SAVE, SaveFilesImage(), WithKey("Save selected file(s) to my computer", 'S'));
    deleteFilesButton = MakeButton(this, ID_MANAGE_DELETE_FILES, DeleteFilesImage(), "Delete file(s)    Del");
    importButton = MakeButton(this, ID_MANAGE_IMPORT, SendFilesImage(), WithKey("Import file(s) to Kestrix", 'I'));
    startupScreenButton = MakeButton(this, ID_MANAGE_STARTUP_SCREEN, StartupScreenImage(),
                                     WithKey("Select an image to use as the Kestrix startup screen", 'T'));
    for (wxWindow* b : {static_cast<wxWindow*>(saveButton), static_cast<wxWindow*>(deleteFilesButton),
                        static_cast<wxWindow*>(importButton), static_cast<wxWindow*>(startupScreenButton)})
        deviceButtons->Add(b, 0, wxBOTTOM, 7);
    // A right alignment would be ignored in a row (the toolkit refuses the flag there).
    deviceRow->Add(deviceButtons, 0, wxLEFT, 7);
    deviceGrid->Add(deviceRow, 1, wxEXPAND);
    // Each captioned box is made after the controls it frames: the toolkit looks for the
    // control under the pointer, for its tooltip, among the page's children in the order
    // they were made, and a box made first would take the pointer from every button in it.
    deviceSection = new KXMPanelStaticBoxSizer(wxVERTICAL, this, "Kestrix Files");
    page->Add(deviceSection, 1, wxEXPAND | wxALL, 7);
    deviceSection->Add(deviceGrid, 1, wxEXPAND | wxALL, 7);
    deviceDetails = MakeDetailsPane(deviceSection, deviceList, true);
    deviceSection->Add(deviceDetails.paneSizer, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 7);

    // ---- Maps on my Computer ----
    auto* mapGrid = makeGrid(4);
    auto* locationRow = new wxBoxSizer(wxHORIZONTAL);
    locationRow->Add(new wxStaticText(this, wxID_ANY, "Location:"), 0, wxALIGN_CENTER_VERTICAL);
    // Shown in the native form: a path with "\\" in place of "/" names no folder here, and
    // the field's text is what the map folder's flow stores back.
    const wxString folder = ReadConfigString("/Manage/MapsLocation", wxEmptyString);
    mapFolderText = new wxTextCtrl(this, ID_MANAGE_FOLDER_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_PROCESS_ENTER);
    mapFolderText->ChangeValue(folder);
    mapFolderText->SetToolTip("Click the Browse button to choose a different search location");
    locationRow->Add(mapFolderText, 1);
    const int side = mapFolderText->GetBestSize().GetHeight();
    auto* browse = new wxBitmapButton(this, ID_MANAGE_BROWSE, KXMXPMBitmap(BrowseFolderImage(), kMagenta),
                                      wxDefaultPosition, wxSize(side, side));
    browse->SetToolTip(WithKey("Browse for map search folder", 'B'));
    locationRow->Add(browse, 0, wxLEFT, 3);
    mapGrid->Add(locationRow, 0, wxEXPAND);

    auto* searchRow = new wxBoxSizer(wxHORIZONTAL);
    mapSearchText = new wxTextCtrl(this, ID_MANAGE_SEARCH_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_PROCESS_ENTER);
    mapSearchText->SetHint("Search...");
    searchRow->Add(mapSearchText, 1);
    searchRow->AddSpacer(7);
    wxArrayString vehicles;
    vehicles.Add("All Vehicles");
    vehicleFilter = new wxComboBox(this, ID_MANAGE_VEHICLE_FILTER, "All Vehicles", wxDefaultPosition, wxSize(-1, 26),
                                   vehicles, wxCB_READONLY | wxCB_SIMPLE);
    vehicleFilter->SetSelection(0);
    searchRow->Add(vehicleFilter, 0);
    mapGrid->Add(searchRow, 0, wxEXPAND);

    auto* mapRow = new wxBoxSizer(wxHORIZONTAL);
    mapList = new KXMMapListCtrl(this, &mapCatalog->entries);
    mapList->SetToolTip("Drag maps to transfer to Kestrix");
    TipCutNames(mapList, [list = mapList](long row) { return list->RowName(row); });
    mapList->AssignImageList(MakeImageList({ListMapImage(), ListMapPackImage()}), wxIMAGE_LIST_SMALL);
    mapList->SetMinSize(wxSize(mapList->GetBestSize().x, -1));  // as the device list's
    mapRow->Add(mapList, 1, wxEXPAND);
    auto* mapButtons = new wxBoxSizer(wxVERTICAL);
    uploadMapsButton = MakeButton(this, ID_MANAGE_UPLOAD_MAPS, SendFilesImage(),
                                  WithKey("Upload selected map(s) to Kestrix", 'L'));
    deleteMapsButton = MakeButton(this, ID_MANAGE_DELETE_MAPS, DeleteFilesImage(), "Delete selected map(s)    Del");
    auto* refresh = MakeButton(this, ID_MANAGE_REFRESH_MAPS, RefreshMapsImage(), WithKey("Refresh map list", 'R'));
    auto* unpack = MakeButton(this, ID_MANAGE_UNPACK, UnpackPackImage(), WithKey("Unpack Map Pack (.ptp)", 'Z'));
    for (wxWindow* b : {static_cast<wxWindow*>(uploadMapsButton), static_cast<wxWindow*>(deleteMapsButton),
                        static_cast<wxWindow*>(refresh), static_cast<wxWindow*>(unpack)})
        mapButtons->Add(b, 0, wxBOTTOM, 7);
    mapRow->Add(mapButtons, 0, wxLEFT, 7);
    mapGrid->Add(mapRow, 1, wxEXPAND);
    mapSection = new KXMPanelStaticBoxSizer(wxVERTICAL, this, "Maps on my Computer");
    page->Add(mapSection, 1, wxEXPAND | wxALL, 7);
    mapSection->Add(mapGrid, 1, wxEXPAND | wxALL, 7);
    mapDetails = MakeDetailsPane(mapSection, mapList, false);
    mapSection->Add(mapDetails.paneSizer, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 7);

    mapSearchText->Bind(wxEVT_SET_FOCUS, &KXMPanel_Manage::OnSearchSetFocus, this);
    mapSearchText->Bind(wxEVT_KILL_FOCUS, &KXMPanel_Manage::OnSearchKillFocus, this);

    // The filter entry from the settings (the text, or the older number).
    deviceFilter->SetSelection(InitialDeviceFilterIndex(
        ReadConfigRawString("/Manage/ShowKXFilesSection", wxEmptyString).utf8_string(),
        ReadConfigInt("/Manage/ShowKXFiles", 0)));

    SetSizer(page);
    page->Hide(mapSection);
    UpdateStateText(false);
    mapSearchTimer.SetOwner(this, ID_MANAGE_SEARCH_TEXT);
    deviceDetailsTimer.SetOwner(this, ID_MANAGE_DEVICE_LIST);
    mapDetailsTimer.SetOwner(this, ID_MANAGE_MAP_LIST);
}
