/*
 * Reads version files into UpdatePackage values and compares the listed files with local copies.
 * ParseVersionFile makes three passes over the lines: an "<html>" check, a scan where the last
 * date and version lines win, and a file-line pass that fails on any malformed line.
 * GetFilesToDownload checks each name with IsSafePackageFileName before joining it to the folder
 * and keeps the files whose local MD5 differs. The version-string helpers pick full or base text
 * by release type.
 */
#include "Util/Update/UpdatePackage.h"

#include "Util/Md5.h"
#include "Util/StringUtil/StringUtil.h"
#include "Util/Update/VersionFileGrammar.h"

namespace Util {
namespace Update {

UpdatePackage::UpdatePackage() : version(0, 0, 1), valid_(false) {}

UpdatePackage::UpdatePackage(std::vector<UpdatePackageFile> files,
                             Util::Date::SecureDate releaseDate, semver::v2::Version version)
    : files(std::move(files)), releaseDate(releaseDate), version(std::move(version)),
      valid_(true) {}

namespace UpdateHelpers {

namespace {

VersionFileParseResult ParseError() {
    return VersionFileParseResult{VERSION_FILE_PARSE_ERROR, UpdatePackage()};
}

// Assumes count digits at pos; the only caller uses it on lines that matched the release-date
// pattern.
int DecimalAt(const std::string& line, std::size_t pos, std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = value * 10 + (line[pos + i] - '0');
    return value;
}

} // namespace

bool IsSafePackageFileName(const std::string& name) {
    if (name.empty() || name[0] == '/')
        return false;
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    std::vector<std::string> elements;
    // Empty elements are kept, so "a//b" passes while any ".." element, as in "a/../b", fails;
    // "..." and "..x" are allowed.
    StringUtil::Split(elements, name, '/', true);
    for (const std::string& element : elements)
        if (element == "..")
            return false;
    return true;
}

VersionFileParseResult ParseVersionFile(const std::vector<std::string>& lines, bool dateRequired) {
    for (const std::string& line : lines)
        if (line.find("<html>") != std::string::npos)
            return ParseError();

    bool dateSeen = false;
    bool versionSeen = false;
    Util::Date::SecureDate releaseDate;
    semver::v2::Version version(0, 0, 1);
    for (const std::string& line : lines) {
        if (detail::MatchesReleaseDatePattern(line)) {
            // MM-DD-YYYY
            releaseDate = Util::Date::SecureDate(DecimalAt(line, 3, 2),
                                                 DecimalAt(line, 0, 2),
                                                 DecimalAt(line, 6, 4));
            dateSeen = true;
        } else if (detail::MatchesVersionPattern(line)) {
            version = semver::v2::Version(line);
            versionSeen = true;
        }
    }

    // A line that is neither one word nor a file line fails the parse wherever it
    // stands: ignoring it after the first file line could silently drop a file.
    std::vector<UpdatePackageFile> files;
    std::vector<std::string> pieces;
    for (const std::string& line : lines) {
        // Splitting on both ' ' and '*' with empty pieces kept makes "digest *name" and "digest
        // name" both three pieces with the name last. A version line, a date line or an empty line
        // is one piece and is skipped; a name containing a space gives more pieces and fails.
        StringUtil::MultiTokenize(pieces, line, " *");
        if (pieces.size() == 1)
            continue;
        if (pieces.size() != 3 || !IsSafePackageFileName(pieces[2]))
            return ParseError();
        files.push_back(UpdatePackageFile{pieces[0], pieces[2]});
    }

    if (files.empty() || !versionSeen || (dateRequired && !dateSeen))
        return ParseError();
    return VersionFileParseResult{VERSION_FILE_PARSED,
                                  UpdatePackage(std::move(files), releaseDate, version)};
}

std::vector<UpdatePackageFile> GetFilesToDownload(const std::vector<UpdatePackageFile>& files,
                                                  const std::filesystem::path& folder) {
    std::vector<UpdatePackageFile> needed;
    for (const UpdatePackageFile& file : files) {
        // The names come from a server: one that would leave the folder is never
        // joined to it, and can never count as present.
        if (!IsSafePackageFileName(file.filename)) {
            needed.push_back(UpdatePackageFile{ZERO_DIGEST, file.filename});
            continue;
        }
        const std::filesystem::path local = folder / file.filename;
        std::string digest;
        const bool digested = FileMd5Hex(local.c_str(), digest);
        // A digest that could not be computed never matches, even a listed ZERO_DIGEST, because
        // digested must be true.
        if (digested && digest == file.md5sum)
            continue;
        needed.push_back(UpdatePackageFile{digested ? digest : ZERO_DIGEST, file.filename});
    }
    return needed;
}

std::string GetBaseVersionString(const semver::v2::Version& version) {
    // For a version with major 1, minor 2, patch 3 and pre-release text, this gives "1.2.3".
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.patch);
}

std::string GetFullVersionString(const std::string& text) {
    return semver::v2::Version(text).str();
}

std::string GetFullVersionString(const semver::v2::Version& version) {
    return version.str();
}

std::string GetReleaseVersionString(const std::string& text, const ProductReleaseType_e& type) {
    return GetReleaseVersionString(semver::v2::Version(text), type);
}

std::string GetReleaseVersionString(const semver::v2::Version& version,
                                    const ProductReleaseType_e& type) {
    // The four internal types fall through to the full text; any other value, INVALID included,
    // reaches the default.
    switch (type) {
    case DEVELOPMENT:
    case ALPHA:
    case BETA:
    case RELEASE_CANDIDATE:
        return GetFullVersionString(version);
    case RELEASE:
        return GetBaseVersionString(version);
    default:
        return "0.0.0-internal+return.to.VREX";
    }
}

} // namespace UpdateHelpers
} // namespace Update
} // namespace Util
