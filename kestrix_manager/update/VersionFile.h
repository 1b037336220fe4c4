#pragma once
// The text of the static update server's version files, and the names the server gives:
// both are read strictly, since the names become URLs, map keys and device file names.
#include <cstdint>
#include <string>
#include <vector>

namespace webupdate {

// One file line of a version file.
struct VersionFileEntry {
    std::string md5;   // 32 lowercase hexadecimal digits when valid
    std::string name;  // relative to the download folder; the DownloadMap key
    int32_t size = 0;  // listed size, 0 when none; then the server's size or -1
};

// A name the server gives (a listed file, a version text used as a folder) is used
// only when it is one plain path component: not empty, no "/", "\", "..", control
// characters, "?", "#" or "%".
bool is_safe_name(const std::string& name);
// 32 lowercase hexadecimal digits.
bool is_valid_md5(const std::string& md5);

// Lines split at line feeds, one carriage return before each removed.
std::vector<std::string> split_lines(const std::string& text);
// True when `text` is a valid version file: the version text gets line 1, the list
// the file lines up to the first empty line.
bool parse_version_text(const std::string& text, std::string& version,
                        std::vector<VersionFileEntry>& entries);

} // namespace webupdate
