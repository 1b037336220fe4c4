/*
 * Turns a drop of files on the device list into a copy request for the Manage page. The paths are
 * converted to UTF-8, ClassifyFiles decides which ones the connected device accepts, and the
 * accepted list travels with EVT_MANAGE_COPY_FILES_FROM_PC.
 */
#include "kestrix_manager/KX_FileDropTarget.h"

#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/manage/FileKinds.h"

KX_FileDropTarget::KX_FileDropTarget(wxWindow* mainWindow, wxWindow* page, KXConnection* connection)
    : mainWindow_(mainWindow), page_(page), connection_(connection) {}

KX_FileDropTarget::~KX_FileDropTarget() = default;

bool KX_FileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& paths) {
    std::vector<std::string> dropped;
    dropped.reserve(paths.size());
    for (const auto& p : paths)
        dropped.push_back(p.utf8_string());
    std::unique_ptr<std::vector<std::string>> accepted;
    if (connection_)
        accepted = ClassifyFiles(dropped, *connection_);
    // With no connection, or when ClassifyFiles returns null, the drop is refused with a box and
    // false.
    if (accepted) {
        SendUiEventEx(page_, EVT_MANAGE_COPY_FILES_FROM_PC, wxEmptyString, -1, std::move(accepted));
        return true;
    }
    ShowErrorMessageBox(mainWindow_,
                        "Only images, map (.ptm), ROM (.rom), datalog preset (.cfg), or datalog (.log, .csv, .gz) "
                        "files can be copied to the Kestrix.",
                        "File Import Error");
    return false;
}
