#pragma once
// The figures of the program update's download lines: how far the current file and
// the whole download are. Counts are 64-bit, so downloads of any size add up and the
// percentages never overflow.
#include <cstdint>

namespace kxm {

class DownloadStats {
public:
    // A new download of overallTotal bytes (0 or less when unknown) begins.
    void Start(int64_t overallTotal);

    struct Figures {
        bool overallKnown = false;  // an overall total was announced
        int64_t overallDone = 0;
        int64_t overallTotal = 0;
        int primaryValue = 0;    // overall percentage (0 when unknown)
        int64_t fileDone = 0;
        int64_t fileTotal = 0;
        int secondaryValue = 0;  // current file's percentage
    };

    // One progress report of the current file. fileIndex counts the files of the
    // download (0, 1, ...); -1 when the report does not say, and then a change of
    // the file's total is taken for the next file. Reports with an unknown total
    // (below 1 byte) change nothing and give false.
    bool Update(double fileTotal, double fileDone, int fileIndex, Figures& out);

private:
    int64_t overallTotal_ = 0;
    int64_t overallDone_ = 0;
    int64_t fileTotal_ = 0;
    int64_t fileDone_ = 0;
    int fileIndex_ = -1;
    bool anyFile_ = false;
};

// part / whole x 100, truncated, within 0..100; 0 when whole is not positive.
int Percent(int64_t part, int64_t whole);

} // namespace kxm
