#include "maps/MapPackExtract.h"

#include "maps/MapPack.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace Maps {
namespace {

// A new folder only this user can enter, for this one extraction.
std::string MakePrivateFolder(const std::string& parent) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    std::string pattern = parent + "/Map_Pack_Temp-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::string();
    ::chmod(pattern.c_str(), 0700);
    return pattern;
}

} // namespace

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
            result.extractFolder = MakePrivateFolder(tempParent);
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
