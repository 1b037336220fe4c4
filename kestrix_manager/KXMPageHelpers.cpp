#include "kestrix_manager/KXMPageHelpers.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPagePrompts.h"

#include <wx/defs.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <algorithm>

int ShowMessageBox(wxWindow* parent, const std::string& message, const std::string& caption, long style) {
    if (parent)
        parent->Raise();
    return PagePrompts().Message(parent, wxString::FromUTF8(message), wxString::FromUTF8(caption), style);
}

int ShowErrorMessageBox(wxWindow* parent, const std::string& message, const std::string& caption) {
    return ShowMessageBox(parent, message, caption, wxICON_ERROR | wxOK);
}

int ShowWarningMessageBox(wxWindow* parent, const std::string& message, const std::string& caption) {
    return ShowMessageBox(parent, message, caption, wxICON_WARNING | wxOK);
}

int ShowYesNoMessageBox(wxWindow* parent, const std::string& message, const std::string& caption) {
    return ShowMessageBox(parent, message, caption, wxICON_QUESTION | wxYES | wxNO);
}

int ShowYesNoCancelMessageBox(wxWindow* parent, const std::string& message, const std::string& caption) {
    return ShowMessageBox(parent, message, caption, wxICON_QUESTION | wxYES | wxNO | wxCANCEL);
}

std::string ToAsciiString(const wxString& text) {
    std::string out;
    out.reserve(text.length());
    for (wxUniChar c : text) {
        const auto v = c.GetValue();
        if (v == 0)
            break;
        out += v < 0x80 ? static_cast<char>(v) : '_';
    }
    return out;
}

bool DeleteConfigEntry(const std::string& key) {
    return ConfigDeleteEntry(key.c_str());
}

int DefaultListColumnWidth(wxWindow* list, const ColumnSample& sample, int designWidth, bool withImage) {
    // The report list leaves 8 pixels around a cell's text, and an image and 5 pixels
    // more before the text of the first column.
    constexpr int kTextMargin = 8;
    constexpr int kImageMargin = 16 + 5;
    int text = sample.characters * list->GetCharWidth();
    for (const auto& t : sample.texts)
        text = std::max(text, list->GetTextExtent(wxString::FromUTF8(t)).x);
    return std::max(designWidth, text + kTextMargin + (withImage ? kImageMargin : 0));
}

void FitNameColumn(wxListCtrl* list, int ownWidth, int leastWidth) {
    const int count = list->GetColumnCount();
    if (count < 2 || ownWidth < 0)
        return;
    int others = 0;
    for (int i = 1; i < count; ++i)
        others += list->GetColumnWidth(i);
    const int room = list->GetClientSize().x - others - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list);
    const int width = NameColumnWidth(ownWidth, room, leastWidth);
    if (width != list->GetColumnWidth(0))
        list->SetColumnWidth(0, width);
}
