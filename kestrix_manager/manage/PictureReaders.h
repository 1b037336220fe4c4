#pragma once
// What the picture readers share (PictureFile.cpp opens the file and picks the reader;
// one file per format reads it): the stream of the file's bytes, the read's pace (its
// progress, its Cancel and the bound on what a body may read for the pixels it makes)
// and the size bounds.
#include "kestrix_manager/manage/PictureFile.h"

#include <cstdint>
#include <cstdio>
#include <functional>

namespace manage {
namespace picture {

// Read when the size is within the bounds (`side` the widest or tallest the reader
// takes); a size of nothing is damage, not size.
PictureRead SizeCheck(std::uint64_t width, std::uint64_t height, std::uint64_t side = kMaxPictureSide);

// The read's progress, its Cancel and its bound. The share of the rows read is reported
// only when it changes, so a tall picture does not flood the window. Cancel is asked
// before the first row, then every 32 rows and at least every kPixelsPerAsk pixels, so
// that wide rows and rows made in bulk ask it as often as narrow ones; and every
// kBytesPerAsk bytes the file gives, so that a body whose bytes make no rows (a run of
// codes that clear, runs past a row's end, empty chunks) asks it as often.
//
// Once a reader has its picture's size, its body may read kBodySlack bytes and
// kBodyBytesPerPixel more for each pixel it makes: no writer's coding takes more (a
// picture stored without compression, in the smallest pieces its format has, takes a
// few), and a body that reads on without making pixels is damaged, whatever its length.
// The slack is small: a GIF's codes that clear make no pixel and cost the decoder a
// table's reset each, a few bytes apiece.
class ReadPace {
public:
    static constexpr std::uint64_t kPixelsPerAsk = std::uint64_t{1} << 18;
    static constexpr std::uint64_t kBytesPerAsk = std::uint64_t{1} << 14;
    static constexpr std::uint64_t kBodySlack = std::uint64_t{1} << 16;
    static constexpr std::uint64_t kBodyBytesPerPixel = 16;

    ReadPace(const std::function<void(int)>& report, const std::function<bool()>& cancelled)
        : report_(report), cancelled_(cancelled) {}
    void setTotal(std::uint64_t rows) { total_ = rows; }
    // Before work on `pixels` pixels: true when the read stops here.
    bool stop(std::uint64_t pixels);
    // `done` of the total rows read.
    void done(std::uint64_t done);

    // The body starts at byte `position` of the file: from here its bytes are bounded.
    void startBody(std::uint64_t position);
    // The pixels made so far with those being made now, from the body's start.
    void reach(std::uint64_t pixels) { reached_ = pixels; }
    // The file has given bytes up to `position`: false when the read stops here.
    bool read(std::uint64_t position);
    // Why the read stopped: Cancelled, Damaged (the body passed its bound), or Read
    // while it goes on.
    PictureRead stopped() const { return stopped_; }

private:
    bool ask();

    const std::function<void(int)>& report_;
    const std::function<bool()>& cancelled_;
    std::uint64_t total_ = 0;
    std::uint64_t calls_ = 0;
    std::uint64_t pixels_ = 0;
    int shown_ = -1;
    std::uint64_t askedAt_ = 0;
    bool body_ = false;
    std::uint64_t bodyStart_ = 0;
    std::uint64_t reached_ = 0;
    PictureRead stopped_ = PictureRead::Read;
};

// The file as a stream of bytes, the head that told its format put in front. Counts what
// it has given and tells the pace, which may stop it: then it gives nothing more.
struct PictureStream {
    std::FILE* file;
    const unsigned char* head;
    size_t headSize;
    std::uint64_t fileSize;
    ReadPace& pace;
    size_t headGiven = 0;
    std::uint64_t position = 0;

    size_t read(void* out, size_t count);
    bool readAll(void* out, size_t count) { return read(out, count) == count; }
    // Passes over `count` bytes; false when the file ends first.
    bool skip(std::uint64_t count);
    // What a read that fell short comes to: the pace's stop, or a file cut short.
    PictureRead failure() const {
        return pace.stopped() == PictureRead::Read ? PictureRead::Damaged : pace.stopped();
    }
};

// The readers, one a format: each takes the stream from its first byte.
PictureRead ReadPng(PictureStream& stream, PictureRows& rows, ReadPace& pace);
PictureRead ReadJpeg(PictureStream& stream, PictureRows& rows, ReadPace& pace);
PictureRead ReadGif(PictureStream& stream, PictureRows& rows, ReadPace& pace);
PictureRead ReadBmp(PictureStream& stream, PictureRows& rows, ReadPace& pace);

} // namespace picture
} // namespace manage
