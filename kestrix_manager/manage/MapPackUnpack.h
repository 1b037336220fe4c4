#pragma once
// The page's unpack command off the GUI thread: the chosen map packs unpacked into their
// storage folders in the map folder (Maps::UnpackMapPacks), each pack's progress shown
// in the progress window, Cancel asked between entries and within them, and what went
// wrong kept for the boxes the page shows once the run has ended. Also the text that
// names the packs that failed and the entries left out, for the unpack command and a
// send alike.
#include "kestrix_manager/manage/BusyReporter.h"
#include "maps/MapPack.h"

#include <functional>
#include <string>
#include <vector>

namespace manage {

// An unpack's progress in the progress window: "Unpacking <pack>" with the share of the
// pack read so far (told once per step of the gauge, not once per entry), and Cancel
// asked through `cancelled` (once it says yes, the unpack stays cancelled).
class UnpackProgress : public Maps::MapPackUnpackObserver {
public:
    UnpackProgress(BusyReporter& report, std::function<bool()> cancelled);
    void PackStarting(const std::string& packFile) override;
    void PackProgress(std::uint64_t done, std::uint64_t total) override;
    void StorageFolderFailed(const std::string& folder) override { storageFolders.push_back(folder); }
    bool Cancelled() override;
    // Whether Cancelled has said yes, without asking again.
    bool WasCancelled() const { return wasCancelled_; }

    std::vector<std::string> storageFolders;  // storage folders that could not be made

private:
    BusyReporter& report_;
    std::function<bool()> cancelled_;
    bool wasCancelled_ = false;
    std::string text_;
    int percent_ = 0;
};

struct MapPackUnpackOutcome {
    std::vector<std::string> failedPacks;     // file names of the packs that failed
    std::vector<std::string> problems;        // entries refused or not written, one text each
    std::vector<std::string> storageFolders;  // storage folders that could not be made
    bool cancelled = false;
};

// Unpacks the packs among `packs` (and the packs inside them) as the unpack command
// does; reports "Unpacking <pack>" with the share of the pack read so far. The entries
// left out go to the run log from here, off the GUI thread.
MapPackUnpackOutcome UnpackChosenMapPacks(std::vector<std::string> packs, const std::string& mapFolder,
                                          BusyReporter& report, const std::function<bool()>& cancelled);

// The box for packs that failed and entries left out: "The following files failed to
// unpack:\n", each failed pack and "\n", "Please try again." when a pack failed; then
// the entries left out, one a line (the first kMaxProblemLines, then how many more).
// Empty when there is nothing to say.
std::string PacksFailedText(const std::vector<std::string>& failedPacks, const std::vector<std::string>& problems);
inline constexpr std::size_t kMaxProblemLines = 15;

// Writes the problems to the run log as one block, a line each naming `origin`: a pack
// may leave out a hundred thousand entries, and a write per line costs a flush each.
void LogPackProblems(const char* origin, const std::vector<std::string>& problems);

// The storage folder box of the unpack command.
std::string StorageFolderFailedText(const std::string& folder);

} // namespace manage
