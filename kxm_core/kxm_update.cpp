/*
 * Checks the program's own update server and fetches a new version of the program. A version file
 * (the beta one first in internal test mode) is downloaded into memory, parsed, and refused whole
 * if any file name is unsafe. Sizes come from HEAD requests, files are downloaded in up to three
 * passes that each end in a digest check, and the installer is digested again before use. Every
 * step reports through one process-wide log callback, and every server-given name passes
 * IsPlainFileName before it becomes a URL or a local path.
 */
#include "kxm_core/kxm_update.h"

#include "Util/FileDownloadSink.h"
#include "Util/Md5.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <mutex>

namespace KxmCore {

using namespace Util::Update;
namespace http = platform::http;
namespace fs = std::filesystem;

namespace {

// Joined in GetServerSideVersion into version_win.txt, or version_win_beta.txt for the beta file.
const char* const kVersionFilePrefix = "version";
const char* const kPlatformSuffix = "_win";
const char* const kBetaSuffix = "_beta";
const char* const kVersionFileExtension = ".txt";

// kAttempts retries a single transfer; kPasses repeats the whole download-and-verify round in
// DownloadUpdate.
constexpr int kAttempts = 3;
constexpr int kPasses = 3;
// A version file is a few lines; anything much larger is not one.
constexpr long long kMaxVersionFileBytes = 1 << 20;

// The log callback shared by all threads; SetUpdateLog replaces it, and an empty one drops every
// line.
std::mutex g_logMutex;
UpdateLog g_log;

void Log(const std::string& line) {
    UpdateLog log;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        log = g_log;
    }
    if (log)
        log(line);
}

void LogFailure(const http::HttpDownload& download, const std::string& name) {
    // snprintf cuts a long name short so the line always fits its 512 bytes.
    char line[512];
    std::snprintf(line, sizeof line, "failed to download %s, HTTP status code %ld", name.c_str(),
                  download.GetResponseCode());
    Log(line);
    // Where the status says nothing of it, the reason follows.
    if (download.GetError() != http::HttpError::HttpStatus)
        Log(name + ": " + download.ErrorText());
}

// The program's files lie flat in the version's folder and their names become URLs:
// besides not leaving the folder, a name keeps to letters, digits and "._+-".
bool IsPlainFileName(const std::string& name) {
    // Besides the helper's check, "." alone is refused because it names the folder itself;
    // "setup_1.2+b.exe" passes, while "a b.exe" fails on its space.
    if (!UpdateHelpers::IsSafePackageFileName(name) || name == ".")
        return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '+' && c != '-')
            return false;
    return true;
}

// The checksum lines of the log show paths in Windows form; local paths stay native.
std::string WindowsForm(const fs::path& path) {
    std::string text = path.string();
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

// Every failure carries an empty package, so a caller never reads a half-parsed one.
VersionFileParseResult Failed(UpdateStates_e result) { return VersionFileParseResult{result, UpdatePackage()}; }

UpdateStates_e DownloadText(http::HttpDownload& download, const std::string& name, std::string& text) {
    Log("downloading " + download.GetBaseUrl() + name + " into memory");
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (download.Get(name, text))
            return DOWNLOAD_SUCCEEDED;
        LogFailure(download, name);
        // A server that used up a whole time limit would only make the check wait as
        // long again; an aborted one is not asked again at all.
        if (download.GetError() == http::HttpError::TimedOut || download.GetError() == http::HttpError::Aborted)
            break;
    }
    return DOWNLOAD_FAILED;
}

VersionFileParseResult GetServerSideVersion(http::HttpDownload& download, bool beta) {
    const std::string name = std::string(kVersionFilePrefix) + kPlatformSuffix + (beta ? kBetaSuffix : "") +
                             kVersionFileExtension;
    std::string text;
    const UpdateStates_e fetched = DownloadText(download, name, text);
    if (fetched != DOWNLOAD_SUCCEEDED)
        return Failed(fetched);

    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits at each line feed and keeps the piece after the last one: "a\r\nb\n" gives "a\r", "b"
    // and "", which the two steps below turn into "a" and "b".
    for (;;) {
        const std::size_t lf = text.find('\n', start);
        lines.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    // Only the one empty line that a final line feed leaves is dropped; empty lines before it stay
    // for the parser.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();

    // Any parse result but VERSION_FILE_PARSED is reported as a parse error, and a single unsafe
    // name below refuses the whole file.
    VersionFileParseResult parsed = UpdateHelpers::ParseVersionFile(lines, false);
    if (parsed.result != VERSION_FILE_PARSED)
        return Failed(VERSION_FILE_PARSE_ERROR);
    for (const UpdatePackageFile& file : parsed.package.files) {
        if (!IsPlainFileName(file.filename)) {
            Log("refused the version file " + name + ": unsafe file name");
            return Failed(VERSION_FILE_PARSE_ERROR);
        }
    }
    return parsed;
}

VersionFileParseResult IdentifyLatestVersion(const std::string& baseUrl, bool internalTestMode,
                                             const std::atomic<bool>* cancel) {
    // No progress is shown for a version file, but the cancel flag (set when the
    // program ends) stops its transfer at once; being small, it also has a time limit.
    http::HttpDownload download(baseUrl, nullptr, 0, http::kProgressEvents, cancel);
    http::TransferLimits limits = download.Limits();
    limits.maxBytes = kMaxVersionFileBytes;
    download.SetLimits(limits);
    if (internalTestMode) {
        Log("checking beta");
        // A beta file that fails to download or parse falls back to the plain file instead of
        // failing the check.
        VersionFileParseResult beta = GetServerSideVersion(download, true);
        if (beta.result == VERSION_FILE_PARSED)
            return beta;
    }
    return GetServerSideVersion(download, false);
}

// The package's files whose local copy is missing or differs from its listed digest,
// letters of the digests compared in any case.
std::vector<UpdatePackageFile> FilesToDownload(const UpdatePackage& package, const fs::path& folder) {
    std::vector<UpdatePackageFile> needed;
    // An entry the helper reports stays only when no listed entry of the same plain name carries a
    // digest equal to its own, letter case ignored.
    const std::vector<UpdatePackageFile> differing = UpdateHelpers::GetFilesToDownload(package.files, folder);
    for (const UpdatePackageFile& local : differing) {
        bool same = false;
        for (const UpdatePackageFile& listed : package.files)
            if (listed.filename == local.filename && IsPlainFileName(listed.filename) &&
                SameDigest(listed.md5sum, local.md5sum))
                same = true;
        if (!same)
            needed.push_back(local);
    }
    return needed;
}

// A download that never matched its digest is of no use to a later check, which fetches
// it again: it goes. Only files whose content differs from their listed digest are
// removed; the version's folder is the caller's.
void DiscardMismatchedDownloads(const UpdatePackage& package, const fs::path& folder) {
    std::error_code ec;
    // Only files that FilesToDownload reports are touched, and symlink_status keeps a symbolic
    // link or folder of the same name from being removed.
    for (const UpdatePackageFile& file : FilesToDownload(package, folder)) {
        if (!IsPlainFileName(file.filename))
            continue;
        const fs::path path = folder / file.filename;
        if (fs::is_regular_file(fs::symlink_status(path, ec)) && fs::remove(path, ec))
            Log("removed a download that does not match its digest: " + file.filename);
    }
}

void LogFileChecksums(const UpdatePackage& package, const std::vector<UpdatePackageFile>& toDownload,
                      const fs::path& folder) {
    for (const UpdatePackageFile& file : package.files) {
        const std::string path = WindowsForm(folder / file.filename);
        const UpdatePackageFile* failed = nullptr;
        for (const UpdatePackageFile& entry : toDownload)
            if (entry.filename == file.filename)
                failed = &entry;
        // FAIL! lines show the digest of the to-download entry, OK! lines the listed one.
        if (failed)
            Log("FAIL! " + failed->md5sum + " *" + path);
        else
            Log("OK! " + file.md5sum + " *" + path);
    }
}

DownloadFilesResult DownloadFiles(http::HttpDownload& download, const fs::path& folder, const UpdatePackage& package,
                                  const std::atomic<bool>* cancel, const std::vector<long long>& announcedSizes) {
    DownloadFilesResult result{DOWNLOAD_SUCCEEDED, {}, {}};
    std::size_t index = 0;
    for (const UpdatePackageFile& file : package.files) {
        // A body longer than the size the server announced for the file is not it.
        http::TransferLimits limits = download.Limits();
        // Sizes match files by position in package.files; a file past the end of the announced
        // list gets BodyCap(-1).
        limits.maxBytes = http::BodyCap(index < announcedSizes.size() ? announcedSizes[index] : -1);
        download.SetLimits(limits);
        // The index advances for every file, refused ones included, so it stays aligned with
        // announcedSizes.
        download.SetFileIndex(static_cast<int>(index++));
        UpdateStates_e state = DOWNLOAD_FAILED;
        if (IsPlainFileName(file.filename)) {
            state = KxmUpdate::DownloadFile(download, folder / file.filename, file.filename, true);
            if (state != DOWNLOAD_SUCCEEDED)
                result.failure = file.filename + ": " + download.ErrorText();
        } else {
            Log("refused to download " + file.filename + ": unsafe file name");
            result.failure = file.filename + ": unsafe file name";
        }
        // Once cancel is set, each later file counts as failed, even one whose transfer succeeded.
        if ((cancel && cancel->load()) || state != DOWNLOAD_SUCCEEDED)
            result.failedFiles.push_back(file);
    }
    // A cancel outranks failure in the overall result.
    if (cancel && cancel->load())
        result.result = DOWNLOAD_CANCELLED;
    else if (!result.failedFiles.empty())
        result.result = DOWNLOAD_FAILED;
    return result;
}

} // namespace

void SetUpdateLog(UpdateLog log) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log = std::move(log);
}

// Lengths must match and letters compare without case, so "ABC1" equals "abc1" but "abc" never
// equals "abc1".
bool SameDigest(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

VersionFileParseResult KxmUpdate::CheckForUpdate(http::DownloadEventSink* sink, const std::string& baseUrl,
                                                 const semver::v2::Version& running, bool internalTestMode,
                                                 const std::atomic<bool>* cancel) {
    VersionFileParseResult latest = IdentifyLatestVersion(baseUrl, internalTestMode, cancel);
    if (latest.result != VERSION_FILE_PARSED)
        return Failed(latest.result);
    // Only a strictly newer server version is an update; an equal or older one counts as up to
    // date.
    latest.result = running < latest.package.version ? UPDATE_AVAILABLE : UP_TO_DATE;
    return latest;
}

DownloadSizeResult KxmUpdate::GetTotalDownloadSize(http::DownloadEventSink* sink, const std::string& url,
                                                   const std::atomic<bool>* cancel, const UpdatePackage& package) {
    double total = 0;
    std::vector<long long> sizes;
    http::HttpDownload download(url, sink, http::kSizeQueryEventId, http::kAllEvents, cancel);
    for (const UpdatePackageFile& file : package.files) {
        std::string failure;
        // The first file without a usable size ends the whole query with -1 and no sizes, naming
        // that file in the failure text.
        if (!IsPlainFileName(file.filename))
            failure = "unsafe file name";
        else if (!download.Head(file.filename))
            failure = download.ErrorText();
        else if (download.GetContentLength() < 0)
            failure = "the server gave no size";
        else if (download.GetContentLength() > static_cast<double>(http::kMaxBodyBytes))
            failure = "the server gave a size of " +
                      std::to_string(static_cast<long long>(download.GetContentLength())) + " bytes, more than the " +
                      std::to_string(http::kMaxBodyBytes) + " allowed";
        if (!failure.empty()) {
            Log("no size for " + file.filename + ": " + failure);
            return DownloadSizeResult{DOWNLOAD_FAILED, -1, {}, file.filename + ": " + failure};
        }
        const double length = download.GetContentLength();
        total += length;
        sizes.push_back(static_cast<long long>(length));
        Log("filesize= " + std::to_string(static_cast<long long>(length)) + " *" + file.filename);
    }
    // Cancel is read once, after every HEAD request has run.
    if (cancel && cancel->load())
        return DownloadSizeResult{DOWNLOAD_CANCELLED, -1, {}, {}};
    // Only the progress display reads the total: a larger one shows as the largest.
    const double cap = std::numeric_limits<int32_t>::max();
    // Three files of 1,000,000,000 bytes total 3e9, which reports as 2,147,483,647.
    return DownloadSizeResult{DOWNLOAD_SUCCEEDED, static_cast<int32_t>(total > cap ? cap : total), std::move(sizes),
                              {}};
}

UpdateStates_e KxmUpdate::DownloadFile(http::HttpDownload& download, const fs::path& localPath,
                                       const std::string& remoteName, bool logFailures) {
    Log("downloading local " + localPath.filename().string() + " from " + download.GetBaseUrl() + remoteName);
    // Unlike DownloadText, every failure is tried again, time-outs and aborts included, up to
    // kAttempts times.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (util::GetToFile(download, remoteName, localPath.string()))
            return DOWNLOAD_SUCCEEDED;
        if (logFailures)
            LogFailure(download, remoteName);
    }
    return DOWNLOAD_FAILED;
}

UpdateStates_e KxmUpdate::DownloadUpdate(http::DownloadEventSink* sink, const fs::path& folder,
                                         const std::string& url, const UpdatePackage& package,
                                         const std::atomic<bool>* cancel,
                                         const std::vector<long long>& announcedSizes, std::string* failure) {
    http::HttpDownload download(url, sink, http::kFileDownloadEventId, http::kAllEvents, cancel);
    std::string why;
    // Each pass first re-digests the local files, so a pass with nothing differing returns at
    // once; otherwise DownloadFiles fetches every listed file, not only the differing ones.
    for (int pass = 0; pass < kPasses; ++pass) {
        const std::vector<UpdatePackageFile> toDownload = FilesToDownload(package, folder);
        LogFileChecksums(package, toDownload, folder);
        if (toDownload.empty()) {
            Log("no downloads neccessary");
            return DOWNLOAD_SUCCEEDED;
        }
        const DownloadFilesResult files = DownloadFiles(download, folder, package, cancel, announcedSizes);
        if (!files.failure.empty())
            why = files.failure;
        // Any result but success, cancel included, starts the next pass, so this call never
        // returns DOWNLOAD_CANCELLED.
        if (files.result != DOWNLOAD_SUCCEEDED)
            continue;
        // Every transfer succeeding says nothing of the bytes: the files count only
        // when each re-digests to its listed value.
        const std::vector<UpdatePackageFile> wrong = FilesToDownload(package, folder);
        if (wrong.empty())
            return DOWNLOAD_SUCCEEDED;
        for (const UpdatePackageFile& file : wrong) {
            Log("downloaded file does not match its digest: " + file.md5sum + " *" + file.filename);
            why = file.filename + ": does not match its digest";
        }
    }
    Log("exceeded download retries");
    // Differing files are deleted only after every pass has failed; why keeps the last failure
    // seen, transfer or digest.
    DiscardMismatchedDownloads(package, folder);
    if (failure)
        *failure = why;
    return DOWNLOAD_FAILED;
}

bool KxmUpdate::VerifyInstaller(const fs::path& folder, const UpdatePackage& package, fs::path& installer,
                                std::string& why) {
    // Only the first listed file is taken as the installer, and it is digested afresh at the time
    // of use instead of relying on the download check.
    if (package.files.empty()) {
        why = "the update lists no installer";
        return false;
    }
    const UpdatePackageFile& first = package.files.front();
    if (!IsPlainFileName(first.filename)) {
        why = "the installer's name is not safe";
        return false;
    }
    const fs::path path = folder / first.filename;
    std::error_code ec;
    // symlink_status makes a symbolic link named like the installer count as missing.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) {
        why = "the installer is missing";
        return false;
    }
    std::string digest;
    if (!FileMd5Hex(path.c_str(), digest) || !SameDigest(digest, first.md5sum)) {
        why = "the installer does not match its digest";
        return false;
    }
    // installer is set only on success; on failure it keeps its old value and why holds the
    // reason.
    installer = path;
    return true;
}

} // namespace KxmCore
