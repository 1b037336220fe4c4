#pragma once
// The send worker's work: local files sent one by one into the device folders of their
// kinds. Files of one send that share a name get a device name of their own,
// "m (01).ptm", "m (02).ptm", ...; only the device path changes, the user's files on
// the PC are never renamed. The run stops at the first file the device does not take.
#include "kestrix_manager/manage/ManageReport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace usb {
class USBManagerBase;
}

// The file name a local path (UTF-8) is sent under, before any " (NN)".
std::string SendFileName(const std::string& localPath);

// The device path of each local path (UTF-8), in order: the folder of its lower-cased
// extension, "/", its file name, with " (NN)" before the extension of a name that an
// earlier file of the list has (NN the count of earlier ones, two digits below 10).
// The result holds no path twice.
std::vector<std::string> SendDevicePaths(const std::vector<std::string>& localPaths);

struct SendOutcome {
    size_t sent = 0;
    bool allSent = true;
};

inline constexpr const char* kSendBusyText = "Transferring files to Kestrix...";

// Steps of one send: kSendBusyText (busy, the gauge moving), each file reported
// ("Sending: " + its device name) and sent; on a refusal the log line, the rest left,
// "Failed to send to Kestrix!" for 2 s (PagePause). Starting the new listing, and
// removing the send's own folder of unpacked packs once its busy state has ended, are
// the caller's.
SendOutcome RunSendFiles(const std::vector<std::string>& localPaths, usb::USBManagerBase& device,
                         ManageReport& report);
