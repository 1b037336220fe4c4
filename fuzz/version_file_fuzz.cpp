// The version-file reader on arbitrary server answers: the text is cut into lines as
// the self-update cuts it; the first byte chooses whether a release date is required.
#include "fuzz/support/Check.h"
#include "Util/Update/UpdatePackage.h"
#include "Util/Update/VersionFileGrammar.h"

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

using namespace Util::Update;

namespace {

std::vector<std::string> CutLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos
                                                                        : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool dateRequired = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> lines = CutLines(text);

    const VersionFileParseResult r = UpdateHelpers::ParseVersionFile(lines, dateRequired);
    if (r.result == VERSION_FILE_PARSED) {
        Check(r.package.IsValid() && !r.package.files.empty());
        for (const auto& file : r.package.files)
            Check(UpdateHelpers::IsSafePackageFileName(file.filename));
    } else {
        Check(r.result == VERSION_FILE_PARSE_ERROR && !r.package.IsValid() &&
              r.package.files.empty() && r.package.version.str() == "0.0.1");
    }

    // The hand-written patterns agree with the regular expressions (short lines only:
    // the library's matcher recurses per character).
    static const std::regex version(
        "^(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)(?:-((?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*)"
        "(?:\\.(?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\\+([0-9a-zA-Z-]+(?:\\.[0-9a-zA-Z-]+)*))?$");
    static const std::regex date("\\d{2}-\\d{2}-\\d{4}");
    for (const auto& line : lines) {
        if (line.size() > 64)
            continue;
        Check(detail::MatchesVersionPattern(line) == std::regex_match(line, version));
        Check(detail::MatchesReleaseDatePattern(line) == std::regex_match(line, date));
    }

    // Listed names are checked before any is joined to the (absent) folder.
    if (r.result == VERSION_FILE_PARSED && r.package.files.size() <= 8) {
        auto needed = UpdateHelpers::GetFilesToDownload(r.package.files, "/nonexistent-kx-fuzz");
        Check(needed.size() == r.package.files.size());
    }
    return 0;
}
