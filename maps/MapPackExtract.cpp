#include "maps/MapPackExtract.h"

#include "maps/MapPack.h"
#include "Util/PrivateFolder.h"

#include <filesystem>

namespace Maps {

MapPackExtractResult ExtractMapPacks(std::vector<std::string>& list, const std::string& tempParent) {
    MapPackExtractResult result;
    result.fileCount = static_cast<std::int32_t>(list.size());
    std::vector<int> depth(list.size(), 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!IsMapPackPath(list[i])) {
            result.filesToSend.push_back(list[i]);
            continue;
        }
        if (result.extractFolder.empty())
            result.extractFolder = util::MakePrivateFolder(tempParent, "Map_Pack_Temp");
        bool extracted = false;
        if (result.extractFolder.empty())
            result.problems.push_back("No folder to extract map packs into below " + tempParent);
        else if (depth[i] >= kMaxPackNesting)
            result.problems.push_back(PackFileName(list[i]) +
                                      ": packs nested too deeply");
        else
            extracted = UntarMapPack(list, i, result.extractFolder, &result.problems);
        const int inner = depth[i] + 1;
        depth.resize(list.size(), inner);
        if (extracted) {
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
