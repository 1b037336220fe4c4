/*
 * Draws the rows in view of a report list onto the list's rows window, taking texts, images and
 * selection marks from a source and keeping one Pango layout per text. The constructor binds
 * Impl::Paint to that window's paint event and the destructor unbinds it. Paint walks the visible
 * rows and columns: it fills selected rows with the highlight colour, draws column 0's image,
 * draws each cell's text clipped to its column and frames the focused row. Layout creates layouts,
 * Fitted cuts them to width, and all are dropped together when the font changes or the cache
 * fills.
 */
#include "kestrix_manager/KXMListRows.h"

#include "kestrix_manager/KXMPageHelpers.h"

#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/dcgraph.h>
#include <wx/font.h>
#include <wx/fontutil.h>
#include <wx/graphics.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include <pango/pangocairo.h>

#include <algorithm>
#include <unordered_map>

namespace {

// The report list's margins: 8 pixels of a cell's width are left beside its text, and
// the image takes 5 more after it.
constexpr int kCellMargin = 8;
constexpr int kImageGap = 5;
// Where the toolkit's report list puts a row's cells within the row's rectangle as it
// gives it, and its text above the middle, to the pixel.
const wxPoint kCellsOffset(2, -1);
constexpr int kTextRise = 1;
// Texts laid out and kept: a few screenfuls of cells.
constexpr size_t kKeptTexts = 1024;

struct TextHash {
    size_t operator()(const wxString& s) const { return std::hash<std::wstring>()(s.ToStdWstring()); }
};

} // namespace

struct KXMListRows::Impl {
    wxListCtrl* list;
    wxWindow* rows;
    KXMListRowsSource source;
    // Made from the first paint's cairo context and kept for the object's life; the KXMListRows
    // destructor releases it.
    PangoContext* context = nullptr;
    // The font the kept layouts were made with; a different list font at paint time empties the
    // cache.
    wxFont font;
    // By the text drawn (for a cell too narrow, its end cut, after a \x01 and the width).
    std::unordered_map<wxString, PangoLayout*, TextHash> layouts;

    ~Impl() { Forget(); }

    // The map owns one reference per entry and releases each here; a cut layout stored under two
    // keys holds a second reference (see Fitted).
    void Forget() {
        for (auto& [text, layout] : layouts)
            g_object_unref(layout);
        layouts.clear();
    }

    PangoLayout* Layout(const wxString& text) {
        if (const auto it = layouts.find(text); it != layouts.end())
            return it->second;
        if (layouts.size() >= kKeptTexts)
            Forget();
        PangoLayout* layout = pango_layout_new(context);
        if (const wxNativeFontInfo* info = font.IsOk() ? font.GetNativeFontInfo() : nullptr)
            pango_layout_set_font_description(layout, info->description);
        const wxScopedCharBuffer utf8 = text.utf8_str();
        pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.length()));
        layouts.emplace(text, layout);
        return layout;
    }

    // The text as it fits `width`, laid out: whole, else cut at its end as the toolkit
    // cuts it.
    PangoLayout* Fitted(const wxString& text, int width) {
        PangoLayout* whole = Layout(text);
        int w = 0;
        pango_layout_get_pixel_size(whole, &w, nullptr);
        if (w <= width)
            return whole;
        // Key for the cut form: "Long name" at 91 pixels is kept as "Long name", then \x01, then
        // "91"; the \x01 keeps such keys apart from plain texts.
        const wxString key = text + wxUniChar(1) + wxString::Format("%d", width);
        if (const auto it = layouts.find(key); it != layouts.end())
            return it->second;
        const wxString cut = wxControl::Ellipsize(text, wxClientDC(rows), wxELLIPSIZE_END, width);
        PangoLayout* layout = Layout(cut);
        // The cut layout is now kept under both its cut text and `key`, and Forget drops one
        // reference per entry, so it takes a second one. Taking it before the possible Forget
        // below also keeps the layout alive through that clear.
        g_object_ref(layout);
        if (layouts.size() >= kKeptTexts)
            Forget();
        layouts.emplace(key, layout);
        return layout;
    }

    void Paint(wxPaintEvent&) {
        wxPaintDC dc(rows);
        const long count = list->GetItemCount();
        wxGraphicsContext* gc = dc.GetGraphicsContext();
        // The paint DC is created first because a paint handler must make one even when it draws
        // nothing.
        if (count <= 0 || !gc || list->GetColumnCount() == 0)
            return;
        auto* cr = static_cast<cairo_t*>(gc->GetNativeContext());
        if (!context) {
            context = pango_cairo_create_context(cr);
        }
        if (font != list->GetFont()) {
            Forget();
            font = list->GetFont();
        }
        // One row past the page count covers a row partly shown at the bottom; for example, top 10
        // with 20 rows per page draws rows 10 to 31, capped at the last item.
        const long top = std::max(list->GetTopItem(), 0L);
        const long last = std::min(count - 1, top + list->GetCountPerPage() + 1);
        // Item rectangles are in the list's client coordinates; this maps the list's origin into
        // the rows window so the rectangles can be moved there.
        const wxPoint origin = rows->ScreenToClient(list->ClientToScreen(wxPoint(0, 0)));
        const wxSize size = rows->GetClientSize();
        const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
        const wxColour highlightText = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
        const wxColour normalText = list->GetForegroundColour();
        const wxImageList* images = list->GetImageList(wxIMAGE_LIST_SMALL);
        int imageWidth = 0;
        int imageHeight = 0;
        if (images)
            images->GetSize(0, imageWidth, imageHeight);
        const long current = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        const int columns = list->GetColumnCount();
        for (long row = top; row <= last; ++row) {
            wxRect r;
            if (!list->GetItemRect(row, r))
                continue;
            r.Offset(origin + kCellsOffset);
            if (r.GetBottom() < 0 || r.y > size.y)
                continue;
            const bool selected = source.selected(row);
            if (selected) {
                dc.SetPen(*wxTRANSPARENT_PEN);
                dc.SetBrush(wxBrush(highlight));
                dc.DrawRectangle(r);
            }
            const wxColour& ink = selected ? highlightText : normalText;
            const int middle = r.y + r.height / 2;
            int x = r.x;
            for (int column = 0; column < columns; ++column) {
                const int columnWidth = list->GetColumnWidth(column);
                int textX = x;
                int room = columnWidth - kCellMargin;
                // Only column 0 gets an image, and only when the list has a small image list. A
                // column 120 wide with a 16-pixel image leaves room 120 - 8 - 16 - 5 = 91 and
                // starts the text 21 pixels in.
                const int image = column == 0 && images ? source.image(row) : -1;
                if (image >= 0) {
                    const_cast<wxImageList*>(images)->Draw(image, dc, x, middle - imageHeight / 2,
                                                           wxIMAGELIST_DRAW_TRANSPARENT);
                    textX += imageWidth + kImageGap;
                    room -= imageWidth + kImageGap;
                }
                const wxString text = source.text(row, column);
                if (!text.empty() && room > 0) {
                    PangoLayout* layout = Fitted(text, room);
                    int h = 0;
                    pango_layout_get_pixel_size(layout, nullptr, &h);
                    cairo_save(cr);
                    // The clip spans the whole column less its margin, image included, so text
                    // never runs into the next column.
                    cairo_rectangle(cr, x, r.y, columnWidth - kCellMargin, r.height);
                    cairo_clip(cr);
                    cairo_set_source_rgba(cr, ink.Red() / 255.0, ink.Green() / 255.0, ink.Blue() / 255.0,
                                          ink.Alpha() / 255.0);
                    cairo_move_to(cr, textX, middle - h / 2 - kTextRise);
                    pango_cairo_show_layout(cr, layout);
                    cairo_restore(cr);
                }
                x += columnWidth;
            }
            if (row == current)
                wxRendererNative::Get().DrawFocusRect(rows, dc, r, selected ? int(wxCONTROL_SELECTED) : 0);
        }
    }
};

KXMListRows::KXMListRows(wxListCtrl* list, KXMListRowsSource source) : impl_(std::make_unique<Impl>()) {
    impl_->list = list;
    impl_->rows = ListRowsWindow(list);
    impl_->source = std::move(source);
    impl_->rows->Bind(wxEVT_PAINT, &Impl::Paint, impl_.get());
}

KXMListRows::~KXMListRows() {
    impl_->rows->Unbind(wxEVT_PAINT, &Impl::Paint, impl_.get());
    if (impl_->context)
        g_object_unref(impl_->context);
}
