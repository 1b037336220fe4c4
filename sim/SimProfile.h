#pragma once
// Who the simulated Kestrix is: USB identity, firmware and updater versions, feature
// words, information texts and the settings record it reports, with the behaviours of
// old devices. A profile is one of the built-in ones, changed by key=value settings.
#include "sim/SimUpdaterPackage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The settings record as the device keeps it, written in any class version 0 to 10.
// Fields that a version does not carry are not written.
struct SettingsRecord {
    int classVersion = 10;
    uint8_t platformCode = 1;  // low 4 bits: platform number
    uint8_t regionCode = 1;    // 1 US, 2 JP, 3 EU, 4 AU
    uint8_t deviceType = 7;
    uint32_t serial = 0x12345;
    uint32_t tag = 0;  // the maker's tag unless set
    uint32_t reserved0 = 0;
    int32_t ecuInstallState = 1;
    std::string vehicleId = "SIM-ECU-0001";
    std::string language = "en";      // version 1 on
    std::string languageExtra;        // version 1 on, dropped by the host
    std::string dropped1, dropped2;   // version 2 on, dropped by the host
    std::string platformText;         // version 5 on; written as the code's text when empty
    int32_t boardType = 1;            // version 6 on
    uint32_t reserved7 = 0;           // version 7 on
    uint32_t originalSerial = 0x21012345;  // version 8 on
    int32_t transInstallState = 0;    // version 9 on
    std::string transmissionId = "SIM-TCM-0001";  // version 9 on
    int32_t features = 1;             // version 10 on
};

// The archive of the record (header, class header with its version, body).
std::vector<uint8_t> WriteSettingsArchive(const SettingsRecord& record);

// The platform text the record stands for: its own, else its code's.
std::string PlatformTextOf(const SettingsRecord& record);
// The device's identification string (its serial as the device shows it), from the
// record: platform, two-digit type and 17-bit serial on the third-generation board;
// platform, type, region and tag numbers and the 24-bit serial on the others.
std::string DeviceIdText(const SettingsRecord& record);

struct SimProfile {
    std::string name;
    uint16_t productId = 0;         // while the firmware runs
    uint16_t updaterProductId = 0;  // while the updater runs
    uint8_t numConfigurations = 4;  // chooses endpoints and packet size
    uint16_t bcdDevice = 0x0100;

    std::string firmwareVersion = "v1.5.0.0-12000";
    std::string updaterVersion = "u1.5.0.0-12000";
    bool updaterRunning = false;
    // Firmware that predates the version command answers it with another reply command.
    bool oldFirmware = false;
    // Early firmware: ignores plain-mode packets and answers only in framed mode (its
    // updater speaks plain).
    bool oldComms = false;

    uint32_t features = 0x10 | 0x80 | 0x100;   // tasks, startup screen, diagnostic file
    uint32_t updaterFeatures = 0x20 | 0x40;    // partition digests on the device, stream flash
    uint32_t value2E = 0;

    // Reply to 0x28; the fifth line names the vehicle. Its third line, the serial, is the
    // device's identification string as the settings give it, unless the whole text
    // was set (info-text).
    std::string infoText;
    bool infoSerialFromSettings = true;
    std::string infoString1;
    std::string infoString2;
    std::string infoString3;  // board revision
    std::string deviceId;
    bool settingsAvailable = true;  // false: 0x03 is refused
    SettingsRecord settings;

    // Simulated time the device stays away after a reboot or a requested disconnect.
    int rebootDelayMs = 200;
    // Values 0x19 reports after the device starts work (flash, check, pre/post update),
    // one per poll; the last one stays.
    std::vector<int> statusRamp = {100};
    // The manifest (raw data, 0x06) boots the updater, as a firmware update expects.
    bool rawDataBootsUpdater = true;
    // What the manifest does when it boots anything (see SimUpdaterPackage.h), and how
    // long the device stays on the bus after answering it.
    ManifestAction manifestAction = ManifestAction::BootUpdater;
    int manifestDetachDelayMs = 0;
    // After a reboot or the manifest the device leaves and never comes back.
    bool staysAway = false;
    // The stock ECU data backup an installed device keeps: "none", or the seed of its
    // bytes (see SimEcuBackup.h).
    std::string ecuBackup = "stock";
    // Time each folder listing (0x26) takes before its answer: a device with many files
    // lists slower than the simulation does.
    int listDelayMs = 0;
    // Time each file request (a file asked for, one sent, one deleted: 0x20, 0x22, 0x25)
    // takes before its answer: a slow device's transfers.
    int fileDelayMs = 0;
    // Bytes of raw sensor capture in the diagnostic archive (they do not compress).
    uint64_t diagnosticCaptureBytes = 96 * 1024;

    // The information text as the device answers it now.
    std::string currentInfoText() const;
    std::string currentVersion() const { return updaterRunning ? updaterVersion : firmwareVersion; }
    uint16_t currentProductId() const { return updaterRunning ? updaterProductId : productId; }
    uint32_t currentFeatures() const { return updaterRunning ? updaterFeatures : features; }
};

// "v2" (first product id), "v2b" (second product id), "v3" (second product id, board
// type 2, web challenge), "updater" (v3 running its updater), "old-comms",
// "old-firmware".
std::vector<std::string> BuiltInProfileNames();
std::optional<SimProfile> BuiltInProfile(const std::string& name);

// Changes one field by name (see SettingKeys). "\n" in texts stands for a line feed.
// False, with `error` set and the profile unchanged, for an unknown key or a bad value.
bool ApplySetting(SimProfile& profile, const std::string& key, const std::string& value,
                  std::string* error = nullptr);
std::vector<std::string> SettingKeys();

} // namespace sim
