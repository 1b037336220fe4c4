#pragma once
// Copying device files to the PC: the files are fetched into one folder made for this
// run, then passed through the gunzip transformation; a file whose name (or what its
// decompression makes of it) is already taken in the run goes into a folder of its own
// below, so two device files of one name never meet. The result lists the local files
// that stand for the device files, in order, and the transformation problems, each
// reported once.
//
// The copy shows its progress by files and bytes and offers Cancel: it stops between
// files, within a file while it comes off the device, and inside a decompression, and
// then leaves nothing of its run behind (nor does a copy that fails): it ends its busy
// state first and then hands its run folder over for removal. A file whose size differs
// from the one the device listed is kept as it arrived, and the difference told. Files
// are stored under the names the list shows (odd bytes escaped); a name that cannot name
// a file here (longer than a file name may be once escaped) is not copied, the others
// are, and the user is told which.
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

inline constexpr const char* kCopyBusyText = "Copying from Kestrix, this may take a few seconds...";

struct CopyToPCResult {
    bool copied = false;                // every device file arrived
    bool cancelled = false;             // the user stopped it; nothing of it is kept
    std::string runFolder;              // where this run's copies lie
    std::vector<std::string> files;     // local files for the page (save or drag)
    std::vector<std::string> problems;  // texts of the files not transformed whole
    std::vector<std::string> mismatches;  // texts of files whose size was not the listed one
    std::vector<std::string> refused;     // device files not copied for their names (shown paths)
    std::string failure;                  // why a copy that failed on this computer's side did
};

// The longest file name a file system of this computer takes, in bytes.
inline constexpr size_t kMaxLocalNameBytes = 255;

// What the user is told of a copy that failed on this computer's side: the device file
// (as the list shows its path), the temporary folder it was to be stored in, and why.
std::string LocalFailureText(const std::string& shownPath, const std::string& tempFolder, int error);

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
    // Removes a run folder that is of no more use (a cancelled or failed copy's), once
    // the busy state has ended; without one the folder is left for the next start's sweep.
    void setDiscard(std::function<void(const std::string& folder)> discard) { discard_ = std::move(discard); }

    // Copies the files into a new run folder below `tempRoot` (created when missing).
    // Stops at the first file that does not arrive, or at a cancel: `copied` is then
    // false, the run folder is handed to the discard and the page is told nothing (but
    // `failure`, when this computer could not store a file).
    CopyToPCResult run(const std::vector<DeviceFile>& files, const std::string& tempRoot);

private:
    void transform(const std::string& local, CopyToPCResult& result);
    bool isCancelled() const { return cancelled_ && cancelled_(); }
    void cancel(CopyToPCResult& result);
    // Shows once that the copy is being cancelled; false, for a transfer to stop.
    bool cancelling();
    // Ends the busy state, then discards the run folder.
    void endAndDiscard(CopyToPCResult& result);

    usb::USBManagerBase& device_;
    BusyReporter& reporter_;
    Pause pause_;
    std::function<bool()> cancelled_;
    TransformationFactory factory_;
    std::function<void(const std::string& folder)> discard_;
    TransferProgress* progress_ = nullptr;  // of the run in progress
    bool cancelShown_ = false;
};

} // namespace manage
