#include "kestrix_manager/ShowMessageDialog.h"

#include "kestrix_manager/KXMFocusShown.h"

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
// After the toolkit's box, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

wxRect WorkArea(wxWindow* window) {
    const int display = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
    return wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
}

// The button Escape and the close button press: the box's negative answer (Cancel, else
// No); a box with OK alone ends as OK.
int EscapeId(long style) {
    if (style & wxCANCEL)
        return wxID_CANCEL;
    if (style & wxNO)
        return wxID_NO;
    return wxID_ANY;
}

// The text broken into lines no wider than `width`; extents(line) gives the right edge
// of each of its characters.
wxString BreakToWidth(const wxString& text, int width, const std::function<std::vector<int>(const wxString&)>& extents) {
    wxString out;
    const wxArrayString lines = wxSplit(text, '\n', '\0');
    for (size_t n = 0; n < lines.size(); ++n) {
        if (n > 0)
            out += '\n';
        wxString rest = lines[n];
        while (!rest.empty()) {
            const std::vector<int> right = extents(rest);
            // How many characters end within the width; one at least, so the text moves on.
            const size_t fit = std::max<size_t>(
                1, static_cast<size_t>(std::upper_bound(right.begin(), right.end(), width) - right.begin()));
            if (fit >= rest.length()) {
                out += rest;
                break;
            }
            // At the last space that fits (the space goes), else inside the word.
            const size_t space = rest.rfind(' ', fit);
            const bool atSpace = space != wxString::npos && space > 0;
            out += rest.substr(0, atSpace ? space : fit) + '\n';
            rest = rest.substr(atSpace ? space + 1 : fit);
        }
    }
    return out;
}

// The static texts among a window's children, in order.
std::vector<wxStaticText*> Labels(wxWindow* window) {
    std::vector<wxStaticText*> out;
    // The language's own cast: the toolkit's casts a pointer to the type before they
    // check it, which is undefined for the box's other children.
    for (wxWindow* child : window->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child))
            out.push_back(text);
    return out;
}

// The box with its lines broken to fit as it is about to show, and its lines in a
// scrolling pane when they are taller than the work area; its message stays the text as
// written. Escape and the title bar's close button give the box's negative answer; the
// button that holds the keyboard shows it from the start.
class FittedMessageBox : public wxGenericMessageDialog {
public:
    FittedMessageBox(wxWindow* parent, const wxString& message, const wxString& caption, long style)
        : wxGenericMessageDialog(parent, message, caption, style), width_(FittedMessageWidth(parent)),
          area_(WorkArea(parent)) {
        // The toolkit's box, with Yes and No and no Cancel, takes Escape and the close
        // button for Yes.
        SetEscapeId(EscapeId(style));
        // The default button holds the keyboard (Enter presses it), and shows it.
        ShowFocusFromStart(this);
        Bind(wxEVT_INIT_DIALOG, &FittedMessageBox::OnInit, this);
    }

private:
    void OnInit(wxInitDialogEvent& event) {
        event.Skip();
        bool changed = false;
        for (wxStaticText* text : Labels(this))
            if (text->GetSize().x > width_) {
                text->SetLabelText(Broken(*text));
                changed = true;
            }
        changed = ScrollWhenTooTall() || changed;
        if (changed && GetSizer()) {
            GetSizer()->SetSizeHints(this);
            Centre(wxBOTH);
        }
    }

    wxString Broken(wxStaticText& text) const {
        wxClientDC dc(&text);
        dc.SetFont(text.GetFont());
        return BreakToWidth(text.GetLabelText(), width_, [&](const wxString& line) {
            wxArrayInt widths;
            dc.GetPartialTextExtents(line, widths);
            return std::vector<int>(widths.begin(), widths.end());
        });
    }

    // The lines of the message move into a pane that scrolls when the box would be taller
    // than the work area; true when they did.
    bool ScrollWhenTooTall() {
        const std::vector<wxStaticText*> labels = Labels(this);
        wxSizer* lines = labels.empty() ? nullptr : labels.front()->GetContainingSizer();
        if (!lines || !GetSizer())
            return false;
        const int room = area_.height * 9 / 10;
        const int boxHeight = GetSizer()->GetMinSize().y + (GetSize().y - GetClientSize().y);
        if (boxHeight <= room)
            return false;
        auto* pane = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxALWAYS_SHOW_SB);
        auto* paneLines = new wxBoxSizer(wxVERTICAL);
        // Each line, or the gap of an empty one, in order.
        std::vector<std::pair<wxWindow*, wxSize>> items;
        for (wxSizerItem* item : lines->GetChildren())
            items.emplace_back(item->GetWindow(), item->GetMinSize());
        lines->Clear(false);
        for (const auto& [window, size] : items) {
            if (window) {
                window->Reparent(pane);
                paneLines->Add(window);
            } else {
                paneLines->Add(size.x, size.y);
            }
        }
        pane->SetSizer(paneLines);
        const wxSize content = paneLines->GetMinSize();
        const int height = std::max(GetCharHeight() * 3, content.y - (boxHeight - room));
        pane->SetMinSize(wxSize(content.x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this), height));
        pane->SetScrollRate(0, GetCharHeight());
        lines->Add(pane, 1, wxEXPAND);
        return true;
    }

    int width_;
    wxRect area_;
};

} // namespace

int FittedMessageWidth(wxWindow* parent) { return std::max(200, WorkArea(parent).width * 3 / 4 - 120); }

int ShowMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style) {
    FittedMessageBox dialog(parent, message, caption, style);
    return dialog.ShowModal();
}
