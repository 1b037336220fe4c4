#pragma once
// Before an update empties the device's "dump/" folder (V2 and V2B devices keep the
// user's ROM dumps and ECU data copies there), its files are copied to the PC:
// <storage>/dumps/<device id>/<name>. An update channel hands this to the update run.
#include <filesystem>
#include <string>

class KXConnection;

namespace update {

// True when every plain file of the device's "dump/" folder is on the PC (or the device
// keeps none there, or is not a V2 or V2B); false when one could not be copied, and the
// update must then not empty the folder.
bool CopyDeviceDumpsToPC(KXConnection& connection, const std::filesystem::path& storagePath);

} // namespace update
