/*
 * Tracks a run over several files by file index and by bytes, builds the progress text and a 0 to
 * 100 gauge from that state, and hands both to the reporter through tell. beginFile sets the base
 * for the current file, fileBytes moves on within it, and decompressing reports its own
 * percentage. tell drops a repeat of the last report and any report within 100 ms of the last one
 * passed on.
 */
#include "kestrix_manager/manage/TransferProgress.h"

#include "kestrix_manager/manage/DeviceFileList.h"

#include <algorithm>
#include <cstdint>

namespace manage {

namespace {

std::string SizeText(uint64_t bytes) {
    // Zero is written out without DeviceSizeText, and values above INT64_MAX are clamped so the
    // signed cast cannot wrap.
    return bytes == 0 ? "0 B" : DeviceSizeText(static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX)));
}

} // namespace

TransferProgress::TransferProgress(BusyReporter& reporter, std::string verb, std::string from, size_t files,
                                   uint64_t totalBytes)
    : reporter_(reporter), verb_(std::move(verb)), from_(std::move(from)), files_(files), total_(totalBytes) {}

void TransferProgress::beginFile(size_t index, uint64_t doneBytes) {
    index_ = index;
    // The max keeps progress from going backwards: if done_ is 500 and doneBytes is 400, the file
    // starts at 500.
    fileStart_ = done_ = std::max(doneBytes, done_);
    tell(text(), gauge());
}

void TransferProgress::fileBytes(uint64_t bytes, uint64_t fileSize) {
    done_ = fileStart_ + bytes;
    // A file larger than the listing said: the total follows, the gauge never passes 100.
    if (fileStart_ + fileSize > total_)
        total_ = fileStart_ + fileSize;
    total_ = std::max(total_, done_);
    tell(text(), gauge());
}

void TransferProgress::decompressing(const std::string& name, uint64_t read, uint64_t size) {
    // For example, read 3 of size 4 gives 75. The min caps the value at 100 if read passes size,
    // and a size of 0 gives 0 instead of dividing by zero.
    const int value = size == 0 ? 0 : static_cast<int>(std::min<uint64_t>(100, read * 100 / size));
    tell("Decompressing " + name + "...", value);
}

std::string TransferProgress::text() const {
    // The min keeps the text from reading "file 6 of 5" once index_ reaches files_.
    std::string t = verb_ + " file " + std::to_string(std::min(index_ + 1, files_)) + " of " +
                    std::to_string(files_) + from_;
    if (total_ > 0)
        t += ": " + SizeText(done_) + " of " + SizeText(total_);
    return t;
}

int TransferProgress::gauge() const {
    if (total_ > 0) {
        if (done_ >= total_)
            return 100;
        // Above UINT64_MAX / 100, done_ * 100 could overflow, so the total is divided first.
        // Capping at 99 leaves 100 only for done_ >= total_.
        const uint64_t part = total_ > UINT64_MAX / 100 ? done_ / (total_ / 100) : done_ * 100 / total_;
        return static_cast<int>(std::min<uint64_t>(part, 99));
    }
    // With no byte total the gauge goes by files: index 2 of 5 gives 40, and no files gives 100.
    return files_ == 0 ? 100 : static_cast<int>(index_ * 100 / files_);
}

void TransferProgress::tell(const std::string& text, int value) {
    // Thousands of small files must not flood the GUI thread with events: ten a second.
    const auto now = Clock::now();
    // lastValue_ starts at -2, which no gauge value equals. A change that arrives within the
    // interval is dropped, not held for later.
    if ((text == lastText_ && value == lastValue_) || now - lastTold_ < kInterval)
        return;
    lastTold_ = now;
    lastText_ = text;
    lastValue_ = value;
    reporter_.progress(text, value);
}

} // namespace manage
