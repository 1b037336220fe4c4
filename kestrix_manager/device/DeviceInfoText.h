#pragma once
// Texts built from what the device reported: install states, the device information
// text of the information dialog, the device identification string, and the part
// number. Pure functions: none of them talks to the device.
#include "usb/records/DeviceSettings.h"

#include <optional>
#include <string>

// Text of an install-state code (ECU or transmission): "Not installed", "Installed",
// "Recovery", "Unknown ROM", "Requires firmware update", "Advanced Recovery", and
// "Unknown state" for any other code.
std::string InstallStateText(int code);

// Whether the device tunes the transmission: the settings say so (an install state and
// the transmission feature bit), or its platform and device type always do.
bool SupportsTransmissionTuning(kx::DeviceSettings settings);

// Names of the three maps in use, as the show-current-map task reports them.
struct DeviceMapNames {
    std::string ecuRealtime;
    std::string ecuReflash;
    std::string transReflash;
};

// The multi-line text of the device information dialog, with "\r\n" line ends.
// `infoText` is the device's own information text (lines separated by "\n").
std::string BuildDeviceInfoText(const kx::DeviceSettings& settings, const std::string& infoText,
                                const std::string& firmwareVersionText,
                                const std::string& partNumber,
                                const std::optional<DeviceMapNames>& maps);

// The device identification string (window title, diagnostic file, reports).
std::string FormatDeviceIdString(const kx::DeviceSettings& settings);

// The part number ("KX-" region, platform, three-digit device type, partner code).
// Built from whatever values the record holds.
std::string BuildPartNumber(const kx::DeviceSettings& settings);

// 1 or 2 when the part number holds a product code of family 1 or 2, else 0.
int PartNumberFamily(const std::string& partNumber);
