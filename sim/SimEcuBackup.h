#pragma once
// The simulated Kestrix's stock ECU data backup: the copy of the vehicle's original
// engine data that an installed device keeps, and the checksum file "backupcksum" at
// its root that describes it. "expose_user" copies the backup into "dump/" and names
// the file; "import_user" takes a file from "dump/" back as the device's backup.
//
// The backup itself lives in a private root file of the simulated file system, so a
// host folder given to kxsim shows it and can seed it.
#include "sim/SimTasks.h"
#include "sim/VirtualFileSystem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class SimKestrix;

constexpr const char* kEcuBackupStorePath = ".stock_ecu_data";
constexpr const char* kEcuBackupChecksumPath = "backupcksum";
// The name "expose_user" gives the exposed copy in "dump/".
constexpr const char* kEcuBackupExposedName = "ecu_backup.rom";

// The bytes of a backup made from a seed text ("stock" is the profile's default).
std::vector<uint8_t> EcuBackupBytes(const std::string& seed);
// The device's checksum file for a backup: one text line.
std::string EcuBackupChecksumText(const std::vector<uint8_t>& backup);

// The device's backup, or nothing when it holds none.
std::optional<std::vector<uint8_t>> DeviceEcuBackup(VirtualFileSystem& fs);
// Gives the device a backup and its checksum file, or takes both away.
void SetDeviceEcuBackup(VirtualFileSystem& fs, const std::optional<std::vector<uint8_t>>& backup);
// What the profile's "ecu-backup" setting says: "none" no backup, any other text the
// seed of one (only a device installed on a vehicle keeps one).
void SeedEcuBackup(SimKestrix& kestrix);

TaskScript ExposeUserScript(SimKestrix& kestrix);
TaskScript ImportUserScript(SimKestrix& kestrix);

} // namespace sim
