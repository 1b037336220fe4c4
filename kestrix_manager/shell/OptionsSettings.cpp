/*
 * Converts the Options page's firmware controls to the single firmware setting text and back.
 */
#include "kestrix_manager/shell/OptionsSettings.h"

namespace kxm {

std::string FirmwarePolicyText(bool enabled, bool askSelected, bool updateSelected) {
    if (!enabled)
        return std::string();
    // Ask wins when both choices are selected.
    if (askSelected)
        return kFirmwarePrompt;
    if (updateSelected)
        return kFirmwareUpdate;
    return std::string();
}

FirmwarePolicyControls FirmwarePolicyFromText(const std::string& text) {
    FirmwarePolicyControls controls;
    // Text like "x" checks the box yet selects neither choice.
    controls.enabled = !text.empty();
    controls.selectAsk = text == kFirmwarePrompt;
    controls.selectUpdate = text == kFirmwareUpdate;
    return controls;
}

} // namespace kxm
