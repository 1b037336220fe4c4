#pragma once
// The program's self-update engine: asks the program update channel for the newest
// build, tells the size of its files and downloads them into a local folder. It knows
// no window: callers run it on a worker thread, give it a cancel flag and a sink that
// receives the download layer's progress and begin/end reports.
//
// Every file name comes from the server's version file and is checked before it is
// joined to a local folder or a URL. A download counts only when every file re-digests
// to its listed MD5, and the installer is checked once more right before it starts.
#include "Util/Update/UpdatePackage.h"
#include "platform/http/DownloadEvents.h"
#include "platform/http/HttpDownload.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace KxmCore {

using Util::Update::UpdatePackage;
using Util::Update::UpdatePackageFile;
using Util::Update::UpdateStates_e;
using Util::Update::VersionFileParseResult;

struct DownloadSizeResult {
    UpdateStates_e result;
    int32_t totalSize;  // bytes; -1 on failure
    std::vector<long long> fileSizes;  // each file's announced length, in package order
    std::string failure;  // on DOWNLOAD_FAILED: the file and why ("X: the server gave no size")
};

struct DownloadFilesResult {
    UpdateStates_e result;
    std::vector<UpdatePackageFile> failedFiles;  // in package order
    std::string failure;  // the file that failed last and why ("X: unsafe file name"); empty when none did
};

// Where the engine's log lines go (the program's run log); none by default.
using UpdateLog = std::function<void(const std::string& line)>;
void SetUpdateLog(UpdateLog log);

class KxmUpdate {
public:
    // UPDATE_AVAILABLE when the channel's version is newer than `running` by semantic
    // version precedence, else UP_TO_DATE; DOWNLOAD_FAILED or VERSION_FILE_PARSE_ERROR
    // (with a default package) when the version file cannot be had. In internal test
    // mode the beta file is tried first.
    static VersionFileParseResult CheckForUpdate(platform::http::DownloadEventSink* sink,
                                                 const std::string& baseUrl,
                                                 const semver::v2::Version& running, bool internalTestMode,
                                                 const std::atomic<bool>* cancel);

    // The summed sizes of the package's files under `url` (size queries, id 6001):
    // DOWNLOAD_SUCCEEDED with the total (clamped to 32 bits) and each file's size,
    // DOWNLOAD_FAILED when a size cannot be had or is above what a body may have
    // (http::kMaxBodyBytes), DOWNLOAD_CANCELLED when the flag was set by the end.
    static DownloadSizeResult GetTotalDownloadSize(platform::http::DownloadEventSink* sink, const std::string& url,
                                                   const std::atomic<bool>* cancel, const UpdatePackage& package);

    // Downloads the package's files from `url` into `folder` (id 6000), up to three
    // passes; DOWNLOAD_SUCCEEDED only when every file is present with its listed digest.
    // A file's body may not be longer than its announced size (GetTotalDownloadSize's
    // fileSizes), or than a fixed maximum for a file without one. On DOWNLOAD_FAILED,
    // `failure` (when given) names the file that failed last and why.
    static UpdateStates_e DownloadUpdate(platform::http::DownloadEventSink* sink, const std::filesystem::path& folder,
                                         const std::string& url, const UpdatePackage& package,
                                         const std::atomic<bool>* cancel,
                                         const std::vector<long long>& announcedSizes = {},
                                         std::string* failure = nullptr);

    // One file, up to three attempts; the local file is written whole or not at all.
    static UpdateStates_e DownloadFile(platform::http::HttpDownload& download, const std::filesystem::path& localPath,
                                       const std::string& remoteName, bool logFailures);

    // The installer (the package's first file) in `folder`, checked right before it
    // starts: a safe name, a regular file (not a link) whose digest equals the listed
    // one. True with its path; false with the reason in `why`.
    static bool VerifyInstaller(const std::filesystem::path& folder, const UpdatePackage& package,
                                std::filesystem::path& installer, std::string& why);
};

// Whether two digest texts are equal, letters in any case.
bool SameDigest(const std::string& a, const std::string& b);

} // namespace KxmCore
