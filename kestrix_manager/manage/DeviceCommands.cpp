/*
 * Decides whether a command of the section may go on, from the page's state, and builds the delete
 * question with the file count.
 */
#include "kestrix_manager/manage/DeviceCommands.h"

#include <cstdio>

namespace manage {

bool DeviceCommandRuns(int id, const DeviceCommandState& state) {
    if (!state.pageShown || !state.pageEnabled || !state.connected)
        return false;
    switch (id) {
    case kCommandSaveToPC:
    case kCommandDeleteFiles:
        return state.selectedDeviceRows > 0;
    case kCommandImportFiles:
    case kCommandStartupImage:
        return true;
    default:
        return false;
    }
}

std::string DeleteConfirmationText(size_t selectedRows) {
    std::string what = "this file";
    // Zero takes the plural too: 0 gives "these 0 files", and 3 gives "these 3 files".
    if (selectedRows != 1) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "these %zu files", selectedRows);
        what = buffer;
    }
    return "Are you sure you want to remove " + what + " from the Kestrix?";
}

} // namespace manage
