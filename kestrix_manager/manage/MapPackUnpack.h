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

// Where the entries left out of a run's packs are kept when a box cannot show them all:
// a file beside the run log, which the next such run replaces. The run log keeps only
// the lines the box shows (its kept lines are bounded, and a pack may leave out a
// hundred thousand entries); the file keeps the whole list, up to kMaxLeftOutListBytes.
inline constexpr const char* kLeftOutListName = "map-packs-left-out.txt";
inline constexpr std::size_t kMaxLeftOutListBytes = 16u << 20;
struct LeftOutList {
    std::string path;        // the file; empty when the box showed every line, or with no folder for it
    std::size_t listed = 0;  // lines it holds, from the first on
    std::string error;       // why it could not be written; empty when it was
};

struct MapPackUnpackOutcome {
    std::vector<std::string> failedPacks;     // file names of the packs that failed
    std::vector<std::string> problems;        // entries refused or not written, one text each
    std::vector<std::string> storageFolders;  // storage folders that could not be made
    LeftOutList leftOut;                      // where the problems a box cannot show are
    bool cancelled = false;
};

// Unpacks the packs among `packs` (and the packs inside them) as the unpack command
// does; reports "Unpacking <pack>" with the share of the pack read so far. The entries
// left out are kept from here, off the GUI thread (KeepPackProblems; `logFolder` is the
// run log's folder).
MapPackUnpackOutcome UnpackChosenMapPacks(std::vector<std::string> packs, const std::string& mapFolder,
                                          const std::string& logFolder, BusyReporter& report,
                                          const std::function<bool()>& cancelled);

// The box for packs that failed and entries left out: "The following files failed to
// unpack:\n", each failed pack and "\n", "Please try again." when a pack failed; then
// the entries left out, one a line: the first kMaxProblemLines, then how many more and
// where `leftOut` keeps them. Empty when there is nothing to say.
std::string PacksFailedText(const std::vector<std::string>& failedPacks, const std::vector<std::string>& problems,
                            const LeftOutList& leftOut = {});
inline constexpr std::size_t kMaxProblemLines = 15;

// Keeps the problems where the user can read them: the lines the box shows, and after
// them what PacksFailedText says of the rest, go to the run log as one block, a line
// each naming `origin` (a write per line costs a flush each); when there are more than
// the box shows, the whole list goes into kLeftOutListName in `logFolder` too.
LeftOutList KeepPackProblems(const char* origin, const std::vector<std::string>& problems,
                             const std::string& logFolder);

// The storage folder box of the unpack command.
std::string StorageFolderFailedText(const std::string& folder);

} // namespace manage
