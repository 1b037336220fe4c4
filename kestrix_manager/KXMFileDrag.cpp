/*
 * Starts a copy-only drag of local files from a window, unless a replacement function is
 * installed, which then gets the window and paths instead.
 */
#include "kestrix_manager/KXMFileDrag.h"

#include <wx/dataobj.h>
#include <wx/dnd.h>

namespace {

FileDragFunction& Installed() {
    // Function-local static: built on first use and empty until SetFileDrag installs a function.
    static FileDragFunction drag;
    return drag;
}

} // namespace

void DragFilesOut(wxWindow* source, const std::vector<std::string>& paths) {
    if (Installed()) {
        Installed()(source, paths);
        return;
    }
    wxFileDataObject data;
    for (const auto& path : paths)
        data.AddFile(wxString::FromUTF8(path));
    wxDropSource drag(data, source);
    drag.DoDragDrop(wxDrag_CopyOnly);
}

FileDragFunction SetFileDrag(FileDragFunction drag) {
    FileDragFunction previous = std::move(Installed());
    Installed() = std::move(drag);
    return previous;
}
