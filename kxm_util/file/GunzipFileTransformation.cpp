/*
 * Transform resets the outputs, derives the output path without ".gz" and runs a strict
 * decompression (GunzipFile); only when that fails without giving up does a lenient second pass
 * (RestoreBlocks) try to keep what can be restored. Both passes go through Decompress, which opens
 * the two files, builds an OutputBound from the input's size and the output's folder, and gives
 * InflateGzip a gate that checks the cancel flag, reports input progress and asks the bound before
 * each write. strict_ keeps the first attempt so that Transform can tell whether it gave up.
 * Abandon and RestoreBlocks append user text to problemText_ and set which files stand for the
 * input.
 */
#include "kxm_util/file/GunzipFileTransformation.h"

#include "kxm_util/file/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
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

// Stopped by its bound or a cancel, or failed by the files rather than the data: a
// second, lenient attempt could only end the same way, after writing it all again.
bool GaveUp(const GunzipFileTransformation::Attempt& a) {
    // An attempt whose files could not be opened never counts as given up, whatever its result
    // holds, so the lenient pass still runs after it.
    const GzipOutcome o = a.result.outcome;
    return a.opened && (o == GzipOutcome::Stopped || o == GzipOutcome::WriteFailed || o == GzipOutcome::ReadFailed);
}

std::string SystemError(int error) { return std::generic_category().message(error); }

// Rounds up to whole mebibytes, so the stated margin is never too small: 1 byte gives "1 MB",
// 1048576 gives "1 MB", 1048577 gives "2 MB".
std::string MiB(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

// Why an attempt was given up, in the user's words.
std::string AbandonReason(const GunzipFileTransformation::Attempt& a) {
    // The cancel is checked first because the gate sets it and returns before asking the bound, so
    // stop is still None in that case.
    if (a.cancelled)
        return "Decompression was cancelled.";
    switch (a.stop) {
    case OutputStop::TooLarge:
        return "It expands to more than " + std::to_string(kMaxExpansionRatio) +
               " times its own size, more than any log holds: it may be damaged or not a log.";
    case OutputStop::DiskSpace:
        return "There is not enough free space on the disk to decompress it (at least " + MiB(a.margin) +
               " must stay free).";
    case OutputStop::None:
        break;
    }
    // With no stop and no cancel, a given-up attempt failed on reading or writing; the error
    // number is the stream's, or the one Decompress takes from a failing close.
    if (a.result.outcome == GzipOutcome::ReadFailed)
        return "The compressed file could not be read (" + SystemError(a.result.error) + ").";
    return "The decompressed file could not be written (" + SystemError(a.result.error) + ").";
}

} // namespace

GunzipFileTransformation::GunzipFileTransformation(std::function<bool()> cancelled, DiskSpaceProbe probe)
    : cancelled_(std::move(cancelled)), probe_(std::move(probe)) {}

GunzipFileTransformation::~GunzipFileTransformation() = default;

std::string GunzipFileTransformation::OutputPath(const std::string& path) {
    const fs::path p(path);
    const std::string name = p.filename().string();
    // Only the file name is looked at, so ".gz" in a folder name does not count; rfind takes the
    // last dot: "a.log.gz" gives "a.log", ".gz" leaves an empty stem, and "a.GZ" is refused
    // because the compare is case-sensitive.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.compare(dot, std::string::npos, ".gz") != 0)
        return std::string();
    const std::string stem = name.substr(0, dot);
    if (stem.empty() || stem == "." || stem == "..")
        return std::string();
    return (p.parent_path() / stem).string();
}

void GunzipFileTransformation::Transform(const std::string& path) {
    // Until a decompression succeeds, the input alone stands for itself, so the early return for a
    // name without ".gz" leaves it unchanged and reports no problem.
    outputFiles_.assign(1, path);
    problem_ = false;
    // Reset so that a GunzipFile that throws before assigning strict_ reads as not given up.
    strict_ = Attempt();

    std::string output;
    try {
        output = OutputPath(path);
        if (output.empty())
            return;
        // An older file at the output path is removed first; a filesystem error here or in
        // OutputPath marks a problem with no text and keeps the input.
        fs::remove(output);
    } catch (const std::exception&) {
        problem_ = true;
        return;
    }

    // The lenient pass runs only when the strict one did not give up. Success of either makes the
    // output the only file and deletes the compressed one.
    if (GunzipFile(path, output) || (!GaveUp(strict_) && RestoreBlocks(path, output))) {
        outputFiles_.assign(1, output);
        fs::remove(path);
        return;
    }
    problem_ = true;
    // GaveUp(strict_) can only hold here when RestoreBlocks was skipped; when it ran, it has
    // already written its own text.
    if (GaveUp(strict_))
        Abandon(path, output, strict_);
}

GunzipFileTransformation::Attempt GunzipFileTransformation::Decompress(const std::string& compressed,
                                                                        const std::string& output,
                                                                        bool lenient) {
    Attempt attempt;
    FileDescriptor in(OpenInput(compressed));
    struct stat st;
    // A missing or unreadable input returns with opened false before any output file is created.
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        return attempt;
    FileDescriptor out(CreateOutput(output));
    if (out.get() < 0)
        return attempt;
    attempt.opened = true;
    const std::string folder = fs::path(output).parent_path().string();
    // A bare file name has no parent, so the bound is asked about the current directory's disk. It
    // gets the compressed size that the expansion message in AbandonReason is measured against.
    OutputBound bound(folder.empty() ? "." : folder, static_cast<uint64_t>(st.st_size), probe_);
    // The gate runs before each write with the bytes written so far and the piece's length;
    // returning false makes the stream end with Stopped.
    attempt.result = InflateGzip(in.get(), out.get(), lenient, [&](uint64_t written, size_t length) {
        if (cancelled_ && cancelled_()) {
            attempt.cancelled = true;
            return false;
        }
        if (progress_) {
            // The descriptor's offset can run ahead of what was inflated by up to one buffered
            // chunk; a failing lseek (-1) is shown as 0.
            const off_t at = ::lseek(in.get(), 0, SEEK_CUR);
            progress_(at > 0 ? static_cast<uint64_t>(at) : 0, static_cast<uint64_t>(st.st_size));
        }
        // Overwritten on each call, so it holds the reason from the call that stopped the stream.
        attempt.stop = bound.check(written, length);
        if (attempt.stop == OutputStop::DiskSpace)
            attempt.margin = bound.margin();
        return attempt.stop == OutputStop::None;
    });
    // A delayed write error can show only at close. It replaces only a complete result, so an
    // earlier reason stays, and errno is the one the close left.
    if (!out.close() && attempt.result.outcome == GzipOutcome::Complete) {
        attempt.result.outcome = GzipOutcome::WriteFailed;
        attempt.result.error = errno;
    }
    return attempt;
}

void GunzipFileTransformation::Abandon(const std::string& compressed, const std::string& output,
                                       const Attempt& attempt) {
    // The compressed file again stands alone, and the output of the stopped attempt is removed.
    outputFiles_.assign(1, compressed);
    problemText_ += "Unable to decompress file: '" + NameOf(compressed) + "'\n" + AbandonReason(attempt) +
                    " The compressed file has been left intact.\n\n";
    std::error_code ec;
    // The non-throwing remove lets the explanation be kept even when the deletion fails.
    fs::remove(output, ec);
    if (ec)
        problemText_ += "A filesystem error occurred when deleting a temporary file:\n  '" + output + "'\n\n";
}

bool GunzipFileTransformation::GunzipFile(const std::string& compressed,
                                          const std::string& output) {
    try {
        // This remove throws. Any exception here or from Decompress, such as bad_alloc from the
        // stream, returns false with strict_ unassigned, so the lenient pass follows.
        fs::remove(output);
        // The strict pass turns any trailer CRC or length mismatch into Corrupt.
        strict_ = Decompress(compressed, output, false);
        return strict_.result.outcome == GzipOutcome::Complete;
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
        // When the strict attempt's leftover cannot be removed, no lenient attempt is made and
        // only the deletion error is told.
        if (ec) {
            problemText_ += "\n";
            problemText_ += "A filesystem error occurred when deleting a temporary file:\n  '" +
                            output + "'";
            return false;
        }
        const Attempt attempt = Decompress(compressed, output, true);
        // Neither file could be opened: only the "Unable to decompress" line is added, and the
        // outputs still list the input alone.
        if (!attempt.opened) {
            problemText_ += unable + "\n";
            return false;
        }
        const GzipResult& result = attempt.result;
        // A lenient pass that ends complete and undamaged is a full success, the same as a strict
        // one.
        if (result.outcome == GzipOutcome::Complete && !result.damaged)
            return true;
        if (GaveUp(attempt)) {
            // Stopped, or the disk took no more: nothing of it is kept.
            Abandon(compressed, output, attempt);
            return false;
        }
        // Cut short, damaged or not written whole: what was restored is kept beside the
        // compressed file, which stays, and the user is told. Never a silent success.
        const bool written = result.written > 0;
        // The outputs become the compressed file followed by the partly restored one, as
        // GetOutputFiles describes; nothing is listed when no byte was written.
        if (written)
            outputFiles_.push_back(output);
        problemText_ += unable;
        problemText_ += "An error was encountered trying to restore blocks during decompression. ";
        problemText_ += "The compressed file has been ";
        problemText_ += written ? "partially restored as '" + NameOf(output) + "'" : "left intact.";
        problemText_ += "\n\n";
        return false;
    } catch (const std::exception&) {
        // Any exception, such as bad_alloc from the inflater, ends the pass with only the heading
        // line.
        problemText_ += unable + "\n";
        return false;
    }
}

} // namespace File
} // namespace KXMUtil
