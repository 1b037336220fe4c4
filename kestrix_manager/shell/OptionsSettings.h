#pragma once
// The settings that the Options page edits, and how its firmware controls map to
// the one firmware setting.
#include <string>

namespace kxm {

inline constexpr const char* kAutoConnectKey = "/Manage/AutoConnect";
inline constexpr const char* kAutoBackupEcuDataKey = "/Manage/AutoBackupECUData";
inline constexpr const char* kConfirmImportingMapsKey = "/Manage/ConfirmImportingMapsToKX";
inline constexpr const char* kWhenNewFirmwareKey = "/Updates/WhenNewFirmwareIsAvailable";
inline constexpr const char* kCheckBetaFirmwareKey = "/Updates/CheckBetaFirmware";
// A key of older settings files, replaced by kWhenNewFirmwareKey.
inline constexpr const char* kLegacyPromptForFirmwareKey = "/Updates/PromptForFirmwareUpdate";
inline constexpr const char* kAppStoragePathKey = "/Globals/AppStoragePath";

inline constexpr const char* kFirmwarePrompt = "prompt";
inline constexpr const char* kFirmwareUpdate = "update";

// The firmware setting for the controls: empty while the check box is clear,
// otherwise "prompt" or "update" for the selected choice (empty with neither).
std::string FirmwarePolicyText(bool enabled, bool askSelected, bool updateSelected);

// The controls for a firmware setting. The check box is checked for any non-empty
// text; a choice is selected only for "prompt" or "update", otherwise the choices
// stay as they are.
struct FirmwarePolicyControls {
    bool enabled = false;
    bool selectAsk = false;
    bool selectUpdate = false;
};
FirmwarePolicyControls FirmwarePolicyFromText(const std::string& text);

} // namespace kxm
