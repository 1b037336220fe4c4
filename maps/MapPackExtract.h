#pragma once
// Unpacking the map packs of a send into a private folder of their own, so the files
// inside them can be sent in their place.
#include <cstdint>
#include <string>
#include <vector>

namespace Maps {

class MapPackUnpackObserver;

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
    // The observer cancelled: the extraction stopped where it was, and the result is
    // only good for removing extractFolder.
    bool cancelled = false;
};

// Extracts every pack of the list (lower-case ".ptp"; packs inside packs too) into a
// new folder of mode 0700 below `tempParent`; the list grows by the extracted paths.
// An entry that a pack (or an earlier pack) names again is left out and named in the
// problems: the file of that name is the first entry's, sent once. The observer, when
// given, hears each pack start, how far it has been read and its end, and may cancel.
MapPackExtractResult ExtractMapPacks(std::vector<std::string>& list, const std::string& tempParent,
                                     MapPackUnpackObserver* observer = nullptr);

} // namespace Maps
