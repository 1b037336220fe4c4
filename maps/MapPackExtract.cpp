/*
 * Unpacks the packs of a send list into one private folder, walking the list by index while
 * UntarMapPack appends each written path, so extracted files that are no packs join filesToSend
 * and inner packs are unpacked in turn, their nesting bounded by a parallel depth count; Cancelled
 * is asked before each item and after each pack.
 */
#include "maps/MapPackExtract.h"

#include "maps/MapPack.h"
#include "Util/PrivateFolder.h"

namespace Maps {

MapPackExtractResult ExtractMapPacks(std::vector<std::string>& list, const std::string& tempParent,
                                     MapPackUnpackObserver* observer) {
    MapPackExtractResult result;
    result.fileCount = static_cast<std::int32_t>(list.size());
    // Nesting depth of each list item; the given paths are at depth 0.
    std::vector<int> depth(list.size(), 0);
    WrittenFiles extracted;  // every path a pack wrote so far
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (observer && observer->Cancelled()) {
            result.cancelled = true;
            break;
        }
        if (!IsMapPackPath(list[i])) {
            result.filesToSend.push_back(list[i]);
            continue;
        }
        // While no folder exists it is asked for again at each pack, and each such pack then fails
        // with a problem.
        if (result.extractFolder.empty())
            result.extractFolder = util::MakePrivateFolder(tempParent, "Map_Pack_Temp");
        if (observer)
            observer->PackStarting(PackFileName(list[i]));
        bool wrote = false;
        if (result.extractFolder.empty())
            result.problems.push_back("No folder to extract map packs into below " + tempParent);
        else if (depth[i] >= kMaxPackNesting)
            result.problems.push_back(PackFileName(list[i]) +
                                      ": packs nested too deeply");
        else
            wrote = UntarMapPack(list, i, result.extractFolder, &result.problems, observer, &extracted);
        if (observer)
            observer->PackFinished();
        // Paths this pack appended get its depth plus one: a.ptp yielding b.ptp gives b depth 1,
        // so a pack at depth 8 is refused.
        depth.resize(list.size(), depth[i] + 1);
        if (observer && observer->Cancelled()) {
            result.cancelled = true;  // the pack it stopped in is no failure
            break;
        }
        if (wrote) {
            ++result.packsExtracted;
            result.anyExtracted = true;
        } else {
            result.anyFailed = true;
            result.failedPacks.push_back(PackFileName(list[i]));
            --result.fileCount;
        }
    }
    return result;
}

} // namespace Maps
