#pragma once
// Gunzip: a file whose name ends in ".gz" (lower case) is decompressed beside itself and
// the compressed file removed. A file that cannot be decompressed whole stays as it is,
// with whatever could be restored beside it, and the problem is described for the user.
//
// The output is bounded (OutputBound): a file that would expand beyond its limit or take
// the disk below its margin, a write that fails, and a cancel all stop the decompression,
// remove what it wrote and leave the compressed file; no second attempt follows, as it
// could only end the same way.
#include "kxm_util/file/FileTransformation.h"
#include "kxm_util/file/GzipStream.h"
#include "kxm_util/file/OutputBound.h"

#include <functional>
#include <string>

namespace KXMUtil {
namespace File {

class GunzipFileTransformation : public FileTransformation {
public:
    // `cancelled` is asked before each piece of output is written; `probe` tells the free
    // space of the disk the output goes to.
    explicit GunzipFileTransformation(std::function<bool()> cancelled = {},
                                      DiskSpaceProbe probe = QueryDiskSpace);
    ~GunzipFileTransformation() override;

    // Told, before each piece of output is written, how far the compressed file has been
    // read (bytes read, its size): a long decompression can show that it moves.
    using InputProgress = std::function<void(uint64_t read, uint64_t size)>;
    void setInputProgress(InputProgress progress) { progress_ = std::move(progress); }

    // Raises a filesystem error in one case only: the compressed file cannot be removed
    // after a successful decompression (the output files then list the decompressed file).
    void Transform(const std::string& path) override;

    // Where the decompressed file of `path` goes: the path without its ".gz". Empty when
    // the name does not end in ".gz" or nothing usable is left of it ("", ".", "..").
    static std::string OutputPath(const std::string& path);

    // One attempt at decompressing: what the stream did and why it was stopped, if it was.
    struct Attempt {
        GzipResult result;
        bool opened = false;  // both files could be opened
        bool cancelled = false;
        OutputStop stop = OutputStop::None;
        uint64_t margin = 0;  // the free space the disk had to keep, when that stopped it
    };

private:
    // Every check of the format; true when every member came out whole.
    bool GunzipFile(const std::string& compressed, const std::string& output);
    // The second attempt: keeps what can be restored and says what happened.
    bool RestoreBlocks(const std::string& compressed, const std::string& output);
    Attempt Decompress(const std::string& compressed, const std::string& output, bool lenient);
    // Removes the output of an attempt that was stopped or could not write, and says why.
    void Abandon(const std::string& compressed, const std::string& output, const Attempt& attempt);

    std::function<bool()> cancelled_;
    InputProgress progress_;
    DiskSpaceProbe probe_;
    Attempt strict_;
};

} // namespace File
} // namespace KXMUtil
