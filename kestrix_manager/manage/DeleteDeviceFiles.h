#pragma once
// Deleting files on the device, one by one in the given order. The first file the device
// refuses ends the run; the caller then lists the device again, so the page shows what
// is really left.
#include "kestrix_manager/manage/BusyReporter.h"
#include "kestrix_manager/manage/DeviceFile.h"

#include <cstddef>
#include <vector>

namespace usb {
class USBManagerBase;
}

namespace manage {

inline constexpr const char* kDeleteBusyText = "Preparing to delete...";

// Returns how many files were deleted before the run ended. Shows the progress window
// but leaves it to the listing that follows to close it.
size_t DeleteDeviceFiles(usb::USBManagerBase& device, const std::vector<DeviceFile>& files,
                         BusyReporter& reporter, const Pause& pause);

} // namespace manage
