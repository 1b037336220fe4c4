#include "kestrix_manager/update/VersionFile.h"

#include "Util/StringUtil/StringUtil.h"
#include "kestrix_manager/update/UpdateLog.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace webupdate {

namespace {

bool IsHexLower(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The listed size: an unsigned decimal number as strtoul reads it (no digits: 0). A size
// that does not fit a signed 32-bit value makes the line invalid.
bool ReadSize(const std::string& piece, int32_t& size) {
    const char* begin = piece.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 10);
    if (end == begin) {
        size = 0;
        return true;
    }
    if (errno == ERANGE || piece.find('-') != std::string::npos ||
        value > static_cast<unsigned long long>(std::numeric_limits<int32_t>::max()))
        return false;
    size = static_cast<int32_t>(value);
    return true;
}

} // namespace

bool is_safe_name(const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos)
        return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '%')
            return false;
    }
    return true;
}

bool is_valid_md5(const std::string& md5) {
    if (md5.size() != 32)
        return false;
    for (const char c : md5) {
        if (!IsHexLower(c))
            return false;
    }
    return true;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

bool parse_version_text(const std::string& text, std::string& version,
                        std::vector<VersionFileEntry>& entries) {
    const std::vector<std::string> lines = split_lines(text);
    entries.clear();
    if (lines.size() < 2) {
        update::Log("invalid version file");
        return false;
    }
    update::Log("version= " + lines[0]);
    // The version text names a folder on the server and on this computer.
    if (!is_safe_name(lines[0])) {
        update::Log("invalid version file format");
        return false;
    }
    version = lines[0];
    std::vector<std::string> pieces;
    for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
        update::Log("file= " + lines[i]);
        StringUtil::MultiSplit(pieces, lines[i], " *", true);
        VersionFileEntry entry;
        bool ok = false;
        // md5sum's two forms ("md5  name", "md5 *name"), optionally followed by the size
        // in the same form; the separator pieces must be empty.
        if (pieces.size() == 3 && pieces[1].empty()) {
            ok = true;
        } else if (pieces.size() == 5 && pieces[1].empty() && pieces[3].empty()) {
            ok = ReadSize(pieces[4], entry.size);
        }
        if (ok) {
            entry.md5 = pieces[0];
            entry.name = pieces[2];
            ok = is_safe_name(entry.name);
        }
        if (!ok) {
            update::Log("invalid version file format");
            return false;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

} // namespace webupdate
