#pragma once
// The device listing worker's work: the device root, then each folder in it one level
// deep. Files in the root and anything deeper are not listed.
#include "kestrix_manager/manage/ManageReport.h"

#include <atomic>
#include <memory>

class KXConnection;
namespace usb {
class USBManagerBase;
}
namespace manage {
class ListingHandOver;
}

// What the listing's busy state says, and the device list while it has no rows yet.
inline constexpr const char* kListingBusyText = "Scanning Kestrix...";

// Lists the device. Names that are empty, ".", "..", hold a separator or a zero byte, or
// are too long to name the file on the device again are left out and counted; so are
// folders of such names. A folder whose listing fails adds nothing. Stops between
// folders when `stop` is set.
DeviceListing ListDeviceFiles(usb::USBManagerBase& device, const std::atomic<bool>* stop = nullptr);

// Makes the listing's orders by each column and its path index (see DeviceListing), so
// that the GUI thread only walks them.
void PrepareDeviceListing(DeviceListing& listing);

// One run of the listing worker: holds the connection's mutex while it opens the busy
// state ("Scanning Kestrix...") and lists, then prepares the listing and hands it over
// (finding where the entries shown are in it), ends the busy state and tells the page.
void RunDeviceListing(KXConnection& connection, ManageReport& report, manage::ListingHandOver& handOver,
                      const std::atomic<bool>* stop = nullptr);
