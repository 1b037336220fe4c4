#include "kxm_util/file/GunzipFileTransformation.h"

#include "kxm_util/file/FileDescriptor.h"
#include "kxm_util/file/GzipStream.h"

#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace KXMUtil {
namespace File {

namespace {

int OpenInput(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
int CreateOutput(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

std::string NameOf(const std::string& path) { return fs::path(path).filename().string(); }

// Decompresses into a new output file; the result of the stream, and whether both files
// could be opened at all.
GzipResult Decompress(const std::string& compressed, const std::string& output, bool lenient,
                      bool& opened) {
    opened = false;
    FileDescriptor in(OpenInput(compressed));
    if (in.get() < 0)
        return {};
    FileDescriptor out(CreateOutput(output));
    if (out.get() < 0)
        return {};
    opened = true;
    GzipResult result = InflateGzip(in.get(), out.get(), lenient);
    if (!out.close() && result.outcome == GzipOutcome::Complete)
        result.outcome = GzipOutcome::WriteFailed;
    return result;
}

} // namespace

GunzipFileTransformation::~GunzipFileTransformation() = default;

std::string GunzipFileTransformation::OutputPath(const std::string& path) {
    const fs::path p(path);
    const std::string name = p.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.compare(dot, std::string::npos, ".gz") != 0)
        return std::string();
    const std::string stem = name.substr(0, dot);
    if (stem.empty() || stem == "." || stem == "..")
        return std::string();
    return (p.parent_path() / stem).string();
}

void GunzipFileTransformation::Transform(const std::string& path) {
    outputFiles_.assign(1, path);
    problem_ = false;

    std::string output;
    try {
        output = OutputPath(path);
        if (output.empty())
            return;
        fs::remove(output);
    } catch (const std::exception&) {
        problem_ = true;
        return;
    }

    if (GunzipFile(path, output) || RestoreBlocks(path, output)) {
        outputFiles_.assign(1, output);
        fs::remove(path);
        return;
    }
    problem_ = true;
}

bool GunzipFileTransformation::GunzipFile(const std::string& compressed,
                                          const std::string& output) {
    try {
        fs::remove(output);
        bool opened = false;
        return Decompress(compressed, output, false, opened).outcome == GzipOutcome::Complete;
    } catch (const std::exception&) {
        return false;
    }
}

bool GunzipFileTransformation::RestoreBlocks(const std::string& compressed,
                                             const std::string& output) {
    const std::string unable = "Unable to decompress file: '" + NameOf(compressed) + "'\n";
    try {
        std::error_code ec;
        fs::remove(output, ec);
        if (ec) {
            problemText_ += "\n";
            problemText_ += "A filesystem error occurred when deleting a temporary file:\n  '" +
                            output + "'";
            return false;
        }
        bool opened = false;
        const GzipResult result = Decompress(compressed, output, true, opened);
        if (!opened) {
            problemText_ += unable + "\n";
            return false;
        }
        if (result.outcome == GzipOutcome::Complete && !result.damaged)
            return true;
        // Cut short, damaged or not written whole: what was restored is kept beside the
        // compressed file, which stays, and the user is told. Never a silent success.
        const bool written = result.written > 0;
        if (written)
            outputFiles_.push_back(output);
        problemText_ += unable;
        problemText_ += "An error was encountered trying to restore blocks during decompression. ";
        problemText_ += "The compressed file has been ";
        problemText_ += written ? "partially restored as '" + NameOf(output) + "'" : "left intact.";
        problemText_ += "\n\n";
        return false;
    } catch (const std::exception&) {
        problemText_ += unable + "\n";
        return false;
    }
}

} // namespace File
} // namespace KXMUtil
