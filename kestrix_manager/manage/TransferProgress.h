#pragma once
// The progress of a run over several files, by files and by bytes: the text and gauge
// value the progress window shows, told to the reporter when they change, at most ten
// times a second (a transfer reports every half megabyte, a save of small files
// thousands of files a second; the window needs far fewer updates).
#include "kestrix_manager/manage/BusyReporter.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace manage {

class TransferProgress {
public:
    // `verb` begins the text ("Copying", "Saving"), `from` follows the file count
    // (" from Kestrix", or "").
    TransferProgress(BusyReporter& reporter, std::string verb, std::string from, size_t files,
                     uint64_t totalBytes);

    // File `index` (0-based) begins; `doneBytes` counts the bytes of the files before it.
    void beginFile(size_t index, uint64_t doneBytes);
    // `bytes` of the current file are through; the total grows when the file is larger
    // than its share of it.
    void fileBytes(uint64_t bytes, uint64_t fileSize);
    // The current file is decompressed: `read` of its `size` compressed bytes so far.
    void decompressing(const std::string& name, uint64_t read, uint64_t size);

    // "Copying file 2 of 5 from Kestrix: 1.5 MB of 3.0 MB".
    std::string text() const;
    // 0 to 100 by bytes (by files when there are no bytes to count).
    int gauge() const;

private:
    void tell(const std::string& text, int value);

    BusyReporter& reporter_;
    std::string verb_, from_;
    size_t files_;
    uint64_t total_;
    size_t index_ = 0;
    uint64_t done_ = 0;  // bytes through, all files
    uint64_t fileStart_ = 0;
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{100};
    std::string lastText_;
    int lastValue_ = -2;
    Clock::time_point lastTold_{};
};

} // namespace manage
