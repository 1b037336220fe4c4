// A picture file told by its first bytes and handed to the reader of its format
// (PicturePng.cpp, PictureJpeg.cpp, PictureGif.cpp, PictureBmp.cpp), with the pace and the
// bounds they share.
#include "kestrix_manager/manage/PictureReaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace manage {
namespace picture {

PictureRead SizeCheck(std::uint64_t width, std::uint64_t height, std::uint64_t side) {
    if (width == 0 || height == 0)
        return PictureRead::Damaged;
    if (width > side || height > side || width * height > kMaxPicturePixels)
        return PictureRead::TooLarge;
    return PictureRead::Read;
}

bool ReadPace::ask() {
    if (stopped_ == PictureRead::Read && cancelled_ && cancelled_())
        stopped_ = PictureRead::Cancelled;
    return stopped_ != PictureRead::Read;
}

bool ReadPace::stop(std::uint64_t pixels) {
    if (stopped_ != PictureRead::Read)
        return true;
    if (calls_++ % 32 == 0 || pixels_ + pixels >= kPixelsPerAsk) {
        pixels_ = 0;
        if (ask())
            return true;
    }
    pixels_ += pixels;
    return false;
}

void ReadPace::done(std::uint64_t done) {
    const int percent = total_ ? static_cast<int>(std::min(done, total_) * 100 / total_) : 100;
    if (percent != shown_ && report_)
        report_(shown_ = percent);
}

void ReadPace::startBody(std::uint64_t position) {
    body_ = true;
    bodyStart_ = position;
    reached_ = 0;
}

bool ReadPace::read(std::uint64_t position) {
    if (stopped_ != PictureRead::Read)
        return false;
    if (body_ && position - bodyStart_ > kBodySlack + kBodyBytesPerPixel * reached_) {
        stopped_ = PictureRead::Damaged;
        return false;
    }
    if (position - askedAt_ >= kBytesPerAsk) {
        askedAt_ = position;
        return !ask();
    }
    return true;
}

size_t PictureStream::read(void* out, size_t count) {
    if (!pace.read(position + count))
        return 0;
    auto* bytes = static_cast<unsigned char*>(out);
    size_t done = 0;
    if (headGiven < headSize) {
        done = std::min(count, headSize - headGiven);
        std::memcpy(bytes, head + headGiven, done);
        headGiven += done;
    }
    if (done < count)
        done += std::fread(bytes + done, 1, count - done, file);
    position += done;
    return done;
}

bool PictureStream::skip(std::uint64_t count) {
    unsigned char buffer[4096];
    while (count > 0) {
        const size_t part = static_cast<size_t>(std::min<std::uint64_t>(count, sizeof buffer));
        if (!readAll(buffer, part))
            return false;
        count -= part;
    }
    return true;
}

namespace {

enum class PictureKind { Png, Jpeg, Gif, Bmp, Other };

// The first bytes of a file, read once: the file is read as a stream from there on.
constexpr size_t kHeadSize = 8;

PictureKind KindOf(const unsigned char* head, size_t got) {
    static const unsigned char png[kHeadSize] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (got == kHeadSize && std::memcmp(head, png, kHeadSize) == 0)
        return PictureKind::Png;
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return PictureKind::Jpeg;
    if (got >= 6 && std::memcmp(head, "GIF8", 4) == 0 && (head[4] == '7' || head[4] == '9') && head[5] == 'a')
        return PictureKind::Gif;
    if (got >= 2 && head[0] == 'B' && head[1] == 'M')
        return PictureKind::Bmp;
    return PictureKind::Other;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
// The open file, closed however the read ends (an exception from the rows included).
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// A regular file opened for reading, or null. The open does not wait: a named pipe or a
// device given as a picture would hold it until a writer came, and is not a picture.
FilePointer OpenRegularFile(const std::string& path, std::uint64_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    FilePointer file;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        file.reset(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

} // namespace
} // namespace picture

PictureRead ReadPictureFile(const std::string& path, PictureRows& rows,
                            const std::function<void(int percent)>& progress,
                            const std::function<bool()>& cancelled) {
    using namespace picture;
    std::uint64_t size = 0;
    const FilePointer file = OpenRegularFile(path, size);
    if (!file)
        return PictureRead::NotAPicture;
    ReadPace pace(progress, cancelled);
    unsigned char head[kHeadSize] = {};
    const size_t got = std::fread(head, 1, kHeadSize, file.get());
    PictureStream stream{file.get(), head, got, size, pace};
    switch (KindOf(head, got)) {
    case PictureKind::Png:
        return ReadPng(stream, rows, pace);
    case PictureKind::Jpeg:
        return ReadJpeg(stream, rows, pace);
    case PictureKind::Gif:
        return ReadGif(stream, rows, pace);
    case PictureKind::Bmp:
        return ReadBmp(stream, rows, pace);
    case PictureKind::Other:
        break;
    }
    return PictureRead::NotAPicture;
}

} // namespace manage
