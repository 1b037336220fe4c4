#pragma once
// The update package that a version file describes, the version-file reader, and
// the version texts the program shows. A version file is published on the static
// download host: one semantic-version line, an optional MM-DD-YYYY release-date line
// and one md5sum-style line ("digest *name" or "digest  name") per file.
#include "Util/Date/SecureDate.h"
#include "Util/semver.h"

#include <filesystem>
#include <string>
#include <vector>

namespace Util {
namespace Update {

// Result codes shared by the update helpers and the program self-update.
enum UpdateStates_e : int {
    UPDATE_AVAILABLE = 4,
    UP_TO_DATE = 6,
    DOWNLOAD_SUCCEEDED = 8,
    DOWNLOAD_FAILED = 9,
    DOWNLOAD_CANCELLED = 10,
    VERSION_FILE_PARSED = 11,
    VERSION_FILE_PARSE_ERROR = 12,
};

// The kind of build: internal builds show their full version text, a release the
// base text.
enum ProductReleaseType_e : int {
    INVALID = 0,
    DEVELOPMENT = 1,
    ALPHA = 2,
    BETA = 3,
    RELEASE_CANDIDATE = 4,
    RELEASE = 5,
};

// Stands for the digest of a local file that has none (missing, empty, unreadable).
constexpr const char* ZERO_DIGEST = "00000000000000000000000000000000";

struct UpdatePackageFile {
    std::string md5sum;    // as listed: expected 32 lowercase hexadecimal digits
    std::string filename;  // relative to the download folder
};

class UpdatePackage {
public:
    // No files, 1 January of year 1, version 0.0.1, not valid: also what every
    // parse error gives.
    UpdatePackage();
    UpdatePackage(std::vector<UpdatePackageFile> files, Util::Date::SecureDate releaseDate,
                  semver::v2::Version version);

    bool IsValid() const { return valid_; }

    std::vector<UpdatePackageFile> files;
    Util::Date::SecureDate releaseDate;
    semver::v2::Version version;

private:
    bool valid_;
};

struct VersionFileParseResult {
    UpdateStates_e result;
    UpdatePackage package;
};

namespace UpdateHelpers {

// Reads the lines of a version file (without line terminators). Any line holding
// "<html>" fails the parse; the last date and version lines win; file lines keep
// their order. VERSION_FILE_PARSED with a valid package, or VERSION_FILE_PARSE_ERROR
// with the default package when there is no file line, no version line, no date
// line although one is required, a line that is neither one word nor a file line,
// or a file name that would leave the download folder.
VersionFileParseResult ParseVersionFile(const std::vector<std::string>& lines, bool dateRequired);

// The listed files that must be downloaded into folder, in listed order: those whose
// local copy is missing, unreadable or has another digest (compared exactly). Each
// entry carries the listed name and the local digest, or ZERO_DIGEST. A name that
// would leave the folder is never joined to it: it is listed with ZERO_DIGEST.
std::vector<UpdatePackageFile> GetFilesToDownload(const std::vector<UpdatePackageFile>& files,
                                                  const std::filesystem::path& folder);

// Whether a file name from a version file may be joined to the download folder:
// not empty, relative, no ".." element, no backslash and no zero byte. Subfolders
// such as "updater/name" are allowed.
bool IsSafePackageFileName(const std::string& name);

// "major.minor.patch", without pre-release and build text.
std::string GetBaseVersionString(const semver::v2::Version& version);
std::string GetFullVersionString(const std::string& text);
std::string GetFullVersionString(const semver::v2::Version& version);
// Full text for the internal types 1 to 4, the base text for RELEASE, else
// "0.0.0-internal+return.to.VREX".
std::string GetReleaseVersionString(const std::string& text, const ProductReleaseType_e& type);
std::string GetReleaseVersionString(const semver::v2::Version& version,
                                    const ProductReleaseType_e& type);

} // namespace UpdateHelpers
} // namespace Update
} // namespace Util
