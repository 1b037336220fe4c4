#pragma once
// The commands of the page's "Kestrix Files" section: when each runs, and the texts of
// the questions and dialogs they show. The page's dispatcher checks these silently.
#include <cstddef>
#include <string>

namespace manage {

enum DeviceCommand : int {
    kCommandSaveToPC = 6104,
    kCommandDeleteFiles = 6105,
    kCommandImportFiles = 6106,
    kCommandStartupImage = 6117,
};

struct DeviceCommandState {
    bool pageShown = false;
    bool pageEnabled = false;      // the main window disables its pages while busy
    bool connected = false;
    size_t selectedDeviceRows = 0;
};

// Whether the dispatcher goes on with command `id`: false for any id that is not a
// command of this section. The startup-screen image also needs the device's support,
// which the page checks afterwards (it tells the user itself).
bool DeviceCommandRuns(int id, const DeviceCommandState& state);

inline constexpr const char* kDeleteConfirmCaption = "Confirm File Delete";
// "Are you sure you want to remove this file from the Kestrix?" and the like.
std::string DeleteConfirmationText(size_t selectedRows);

inline constexpr const char* kImportDialogMessage = "Select file(s) to import to Kestrix:";
inline constexpr const char* kImportDialogWildcard =
    "Kestrix files (*.ptm;*.rom;*.cfg,*.ptp;*.csv;*.log;*.gz)|"
    "*.ptm;*.rom;*.cfg;*.ptp;*.csv;*.log;*.gz";
inline constexpr const char* kImportDialogName = "Import Maps/Settings";
inline constexpr const char* kImportFolderKey = "/Manage/LastImportFrom";

inline constexpr const char* kImageDialogMessage =
    "Select image file to use for the Kestrix startup screen:";
inline constexpr const char* kImageDialogWildcard =
    "Image files (*.png;*.fb;*.bmp;*.jpg;*.jpeg;*.gif)|*.png;*.fb;*.bmp;*.jpg;*.jpeg;*.gif";
inline constexpr const char* kImageDialogName = "filedlg";
inline constexpr const char* kImageFolderKey = "/Manage/LastImageFrom";

} // namespace manage
