#pragma once
// semver::v2::Version: a program version in the Semantic Versioning 2.0.0 form,
// ordered by its precedence. Parsing from text is lenient and never fails; callers
// that must reject bad text check it against the pattern first.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace semver {
namespace v2 {

class Version {
public:
    Version(std::uint32_t major, std::uint32_t minor, std::uint32_t patch,
            std::string prerelease = std::string(), std::string build = std::string());
    // Starts from 0.0.1 and takes what the text gives: up to the first '.' the major
    // number, up to the next the minor, the rest (to the first line feed) the patch
    // with an optional "-pre-release" and "+build". Numbers read as a 32-bit
    // strtoul with base 0 would read them.
    explicit Version(const std::string& text);

    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t patch;
    std::string prerelease;
    std::string build;

    std::string str() const;
};

// Precedence: major, minor, patch; then a pre-release is lower than none; then the
// pre-release identifiers. The build text never counts.
bool operator<(const Version& left, const Version& right);
std::ostream& operator<<(std::ostream& out, const Version& version);

// The dot-separated identifiers of a pre-release text (empty ones between dots
// kept, none after a trailing dot, none for the empty text).
std::vector<std::string> SplitVersionIdentifiers(const std::string& text);
// Three-way comparison of two pre-release texts: negative when a is lower.
int ComparePrereleaseIdentifiers(const std::string& a, const std::string& b);

} // namespace v2
} // namespace semver
