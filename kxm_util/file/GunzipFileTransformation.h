#pragma once
// Gunzip: a file whose name ends in ".gz" (lower case) is decompressed beside itself and
// the compressed file removed. A file that cannot be decompressed whole stays as it is,
// with whatever could be restored beside it, and the problem is described for the user.
#include "kxm_util/file/FileTransformation.h"

#include <string>

namespace KXMUtil {
namespace File {

class GunzipFileTransformation : public FileTransformation {
public:
    ~GunzipFileTransformation() override;

    // Raises a filesystem error in one case only: the compressed file cannot be removed
    // after a successful decompression (the output files then list the decompressed file).
    void Transform(const std::string& path) override;

    // Where the decompressed file of `path` goes: the path without its ".gz". Empty when
    // the name does not end in ".gz" or nothing usable is left of it ("", ".", "..").
    static std::string OutputPath(const std::string& path);

private:
    // Every check of the format; true when every member came out whole.
    bool GunzipFile(const std::string& compressed, const std::string& output);
    // The second attempt: keeps what can be restored and says what happened.
    bool RestoreBlocks(const std::string& compressed, const std::string& output);
};

} // namespace File
} // namespace KXMUtil
