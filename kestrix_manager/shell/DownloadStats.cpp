/*
 * Turns download progress events into file and overall byte counts and percentages. Start resets
 * the running totals, and each Update adds the current file's growth to the overall count.
 */
#include "kestrix_manager/shell/DownloadStats.h"

#include <cmath>

namespace kxm {
namespace {

// Byte counts from a download event: whole bytes within 0 .. 2^62 (NaN counts as 0).
int64_t ByteCount(double value) {
    // The negated test also catches NaN and negative counts.
    if (!(value > 0))
        return 0;
    constexpr double kMost = 4611686018427387904.0;  // 2^62
    return value >= kMost ? static_cast<int64_t>(kMost) : static_cast<int64_t>(std::floor(value));
}

} // namespace

int Percent(int64_t part, int64_t whole) {
    if (whole <= 0 || part <= 0)
        return 0;
    if (part >= whole)
        return 100;
    // part < whole <= 2^62 here, so part * 100 can overflow only above 2^56; divide
    // first for those.
    if (part > (int64_t(1) << 56))
        return static_cast<int>(part / (whole / 100 > 0 ? whole / 100 : 1));
    return static_cast<int>(part * 100 / whole);
}

void DownloadStats::Start(int64_t overallTotal) {
    overallTotal_ = overallTotal;
    overallDone_ = 0;
    fileTotal_ = 0;
    fileDone_ = 0;
    fileIndex_ = -1;
    anyFile_ = false;
}

bool DownloadStats::Update(double fileTotal, double fileDone, int fileIndex, Figures& out) {
    const int64_t total = ByteCount(fileTotal);
    const int64_t done = ByteCount(fileDone);
    if (total == 0)
        return false;

    // Resetting first leaves the overall fields at zero when no total was announced.
    out = Figures{};
    out.fileTotal = total;
    out.fileDone = done;
    out.secondaryValue = Percent(done, total);

    if (overallTotal_ > 0) {
        // A different fileIndex, or with no index a different total, starts a new file whose bytes
        // all count. Within the same file only the growth since the last report is added, so
        // reports of 100 then 300 bytes add 100 then 200.
        const bool newFile = !anyFile_ || (fileIndex >= 0 ? fileIndex != fileIndex_ : total != fileTotal_);
        int64_t step;
        if (newFile) {
            fileTotal_ = total;
            step = done;
        } else {
            step = done - fileDone_;
        }
        anyFile_ = true;
        fileIndex_ = fileIndex;
        fileDone_ = done;
        overallDone_ += step;
        out.overallKnown = true;
        out.overallDone = overallDone_;
        out.overallTotal = overallTotal_;
        out.primaryValue = Percent(overallDone_, overallTotal_);
    }
    return true;
}

} // namespace kxm
