#pragma once
// The controls that show the details of one list's selection on the Manage page. Passed
// by value; owns nothing (the controls and sizers belong to the page's window tree).
class wxBoxSizer;
class wxListCtrl;
class wxStaticText;
class wxTextCtrl;
class KXMPanelStaticBoxSizer;

struct DetailsPane {
    wxStaticText* nameLabel = nullptr;   // first line: title, count or "Map Pack Includes:"
    wxStaticText* infoLabel = nullptr;   // second line: size line or vehicle
    wxTextCtrl* detailsText = nullptr;   // vendor, revision and description, or a pack's contents
    wxBoxSizer* paneSizer = nullptr;     // the two labels' line and detailsText
    KXMPanelStaticBoxSizer* sectionSizer = nullptr;  // the section the pane is shown or hidden in
    wxListCtrl* list = nullptr;          // the list whose selection it describes
    bool isDeviceList = false;
};
