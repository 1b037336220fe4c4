#pragma once
// Before an update empties the device's "dump/" folder (V2 and V2B devices keep the
// user's ROM dumps and ECU data copies there), its files are kept on the PC, in
// <storage>/dumps/<device id>/. An earlier update's dumps may be there already and may
// be the only copies left: nothing there is ever replaced. A dump whose bytes the folder
// holds (under its name or a kept name beside it) is kept already; a different dump of a
// kept name is kept beside it under a dated name (util::KeptName), and so is a dump named
// as the program's unfinished files are (no sweep may take it for one). Only a dump the
// device still holds byte for byte as kept is deleted from the device. An update channel
// hands this to the update run through DumpKeepingHooks.
#include "kestrix_manager/update/UpdateRun.h"
#include "usb/records/FileInfo2.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

class KXConnection;

namespace update {

// A device file kept on the PC: as the listing gave it, and the digest of its bytes.
struct KeptDump {
    FileInfo2 entry;
    std::string digest;
};

// True when every plain file of the device's "dump/" folder is on the PC, whole and
// synced (or the device keeps none there, or is not a V2 or V2B); false when one could
// not be kept, and the update must then not empty the folder. `kept`, when given,
// receives the device's files that are on the PC now (as the listing gave them).
bool CopyDeviceDumpsToPC(KXConnection& connection, const std::filesystem::path& storagePath,
                         std::vector<KeptDump>* kept = nullptr, std::time_t now = std::time(nullptr));

// Deletes from the device's "dump/" the files of `kept` that still hold the bytes kept
// (read back and compared by digest); a file that came or changed since, or that cannot
// be read back, stays.
void ClearKeptDeviceDumps(KXConnection& connection, const std::vector<KeptDump>& kept);

// The run's hooks for a device that may keep dumps: they are kept on the PC before the
// device's folders are emptied, and "dump/" loses only what was kept.
oneclick::RunHooks DumpKeepingHooks(const std::filesystem::path& storagePath);

} // namespace update
