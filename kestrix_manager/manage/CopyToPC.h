#pragma once
// Copying device files to the PC: each file is fetched into a folder of its own below a
// folder made for this run (so two device files of one name never meet), then passed
// through the gunzip transformation. The result lists the local files that stand for the
// device files, in order, and the transformation problems, each reported once.
//
// The copy shows its progress by files and bytes and offers Cancel: it stops between
// files, within a file while it comes off the device, and inside a decompression, and
// then leaves nothing of its run behind (nor does a copy that fails). A file whose size
// differs from the one the device listed is kept as it arrived, and the difference told.
// Files are stored under the names the list shows (odd bytes escaped).
//
// Runs on the copy worker; reaches the device only through its device interface.
#include "kestrix_manager/manage/BusyReporter.h"
#include "kestrix_manager/manage/DeviceFile.h"
#include "kxm_util/file/FileTransformation.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace usb {
class USBManagerBase;
}

namespace manage {

struct CopyToPCResult {
    bool copied = false;                // every device file arrived
    bool cancelled = false;             // the user stopped it; nothing of it is kept
    std::string runFolder;              // where this run's copies lie
    std::vector<std::string> files;     // local files for the page (save or drag)
    std::vector<std::string> problems;  // texts of the files not transformed whole
    std::vector<std::string> mismatches;  // texts of files whose size was not the listed one
};

// What the user is told of a file that arrived with another size than the listed one.
std::string SizeMismatchText(const std::string& shownName, int64_t listed, uint64_t received);

class TransferProgress;

class CopyToPC {
public:
    using TransformationFactory =
        std::function<std::unique_ptr<KXMUtil::File::FileTransformation>()>;

    CopyToPC(usb::USBManagerBase& device, BusyReporter& reporter);

    void setPause(Pause pause) { pause_ = std::move(pause); }
    // Asked between files and while a file is decompressed: true stops the copy.
    void setCancelled(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }
    // Every copied file gets a new transformation from here (gunzip by default).
    void setTransformationFactory(TransformationFactory factory) { factory_ = std::move(factory); }

    // Copies the files into a new run folder below `tempRoot` (created when missing).
    // Stops at the first file that does not arrive, or at a cancel: `copied` is then
    // false, the run folder is gone and the page is told nothing.
    CopyToPCResult run(const std::vector<DeviceFile>& files, const std::string& tempRoot);

private:
    void transform(const std::string& local, CopyToPCResult& result);
    bool isCancelled() const { return cancelled_ && cancelled_(); }
    void cancel(CopyToPCResult& result);
    // Shows once that the copy is being cancelled; false, for a transfer to stop.
    bool cancelling();
    void discard(CopyToPCResult& result);

    usb::USBManagerBase& device_;
    BusyReporter& reporter_;
    Pause pause_;
    std::function<bool()> cancelled_;
    TransformationFactory factory_;
    TransferProgress* progress_ = nullptr;  // of the run in progress
    bool cancelShown_ = false;
};

} // namespace manage
