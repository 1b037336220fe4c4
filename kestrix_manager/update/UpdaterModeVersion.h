#pragma once
// Which firmware a Kestrix is taken to run while it runs its updater, which no longer
// knows the firmware it replaced: the one kxinfo.txt remembers for the same model and
// serial, or else one chosen by the updater's own version.
#include "usb/records/DeviceSettings.h"
#include "usb/records/FirmwareVersion.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace update {

// The serial kxinfo.txt keeps: the device id masked to 17 bits on the third-generation
// board, else to 24 bits.
int32_t kxinfo_serial(const kx::DeviceSettings& settings);

// A kxinfo.txt that does not match (or is missing or unreadable) is removed.
FirmwareVersion firmware_behind_updater(const std::filesystem::path& folder,
                                        const FirmwareVersion& updaterVersion,
                                        const std::string& model, int32_t serial);

} // namespace update
