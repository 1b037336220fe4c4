#pragma once
// Unpacking the map packs of a send into a private folder of their own, so the files
// inside them can be sent in their place.
#include <cstdint>
#include <string>
#include <vector>

namespace Maps {

struct MapPackExtractResult {
    std::int32_t fileCount = 0;      // paths given, less one per failed pack
    bool anyExtracted = false;
    std::int32_t packsExtracted = 0;
    bool anyFailed = false;
    std::vector<std::string> failedPacks;  // file names of the failed packs, in list order
    std::vector<std::string> filesToSend;  // the given paths that are no packs, then the files extracted
    // The folder the packs were extracted into (made only when the list holds a pack);
    // the caller removes it after the send.
    std::string extractFolder;
    std::vector<std::string> problems;  // entries refused or not written, one text each
};

// Extracts every pack of the list (lower-case ".ptp"; packs inside packs too) into a
// new folder of mode 0700 below `tempParent`; the list grows by the extracted paths.
// An entry that a pack (or an earlier pack) names again overwrites the file it wrote
// before: its path is listed once, where it first came.
MapPackExtractResult ExtractMapPacks(std::vector<std::string>& list, const std::string& tempParent);

} // namespace Maps
