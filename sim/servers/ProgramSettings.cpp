/*
 * Rewrites a line-based settings file so the given keys hold the given values inside one bracketed
 * group, leaving every other line as it was. The old lines are read (a missing file reads as none)
 * and copied over: the group's lines for given keys are dropped, and fresh key=value lines are put
 * in when the group ends, or at the end of the file. The result goes to a private temporary file
 * that is then renamed over the original. The helpers split lines into group headers and keys,
 * ignoring surrounding spaces, tabs and carriage returns.
 */
#include "sim/servers/ProgramSettings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sim {
namespace servers {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so CRLF files match too; a line of only
// those characters gives "".
std::string Trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    const auto last = line.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

// Needs at least "[]" after trimming, so a lone "[" is not a header.
bool IsGroupLine(const std::string& line) {
    const std::string t = Trimmed(line);
    return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// The key of a "key=value" line, or "".
std::string KeyOf(const std::string& line) {
    // Splits at the first '=', so in "a=b=c" the key is "a"; a line without '=' gives "", which
    // matches no key unless an empty key was given.
    const auto eq = line.find('=');
    return eq == std::string::npos ? std::string() : Trimmed(line.substr(0, eq));
}

} // namespace

void SetProgramSettings(const std::string& path, const std::string& group,
                        const std::vector<std::pair<std::string, std::string>>& values) {
    // If the file cannot be opened, the stream simply yields no lines and the file is made from
    // scratch below.
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    auto given = [&](const std::string& key) {
        for (const auto& [k, v] : values)
            if (k == key)
                return true;
        return false;
    };
    std::vector<std::string> out;
    // One new line per given pair, in the given order; a key given twice yields two lines.
    std::vector<std::string> added;
    for (const auto& [k, v] : values)
        added.push_back(k + "=" + v);
    bool inGroup = false;
    bool groupSeen = false;
    for (const auto& line : lines) {
        if (IsGroupLine(line)) {
            // Leaving the group: the pending lines go in before the next header, after any blank
            // lines that ended the group. For "[P]\nHost=a\nX=1\n[Q]" with Host=b this gives
            // "[P]\nX=1\nHost=b\n[Q]".
            if (inGroup && !added.empty()) {
                out.insert(out.end(), added.begin(), added.end());
                added.clear();
            }
            // A second header of the same group turns inGroup on again, but by then added is
            // empty, so only the old lines for given keys are dropped there.
            inGroup = Trimmed(line) == "[" + group + "]";
            groupSeen = groupSeen || inGroup;
        } else if (inGroup && given(KeyOf(line))) {
            continue;
        }
        out.push_back(line);
    }
    // Still pending means the group ran to the file's end, or was never seen and needs its header.
    if (!added.empty()) {
        if (!groupSeen)
            out.push_back("[" + group + "]");
        out.insert(out.end(), added.begin(), added.end());
    }

    const fs::path file(path);
    std::error_code ec;
    // Only a folder made here gets owner-only permissions; an existing one keeps its own. Errors
    // land in ec and surface later as a failed write.
    if (file.has_parent_path() && !fs::exists(file.parent_path(), ec)) {
        fs::create_directories(file.parent_path(), ec);
        fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    // The temporary name carries the process id, so two processes writing the same file do not
    // share one temporary.
    const std::string temp = path + ".kxserve-" + std::to_string(::getpid());
    {
        // umask 077 makes the new file owner-only, and rename keeps that mode on the replaced
        // file. The old mask is restored right after the open because umask is process-wide.
        const mode_t old = ::umask(077);
        std::ofstream o(temp, std::ios::trunc);
        ::umask(old);
        for (const auto& line : out)
            o << line << '\n';
        o.flush();
        if (!o) {
            std::remove(temp.c_str());
            throw std::runtime_error("cannot write " + temp);
        }
    }
    // rename swaps the whole file in one step on the same filesystem, so a reader sees the old
    // file or the new one, never a half-written one.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw std::runtime_error("cannot replace " + path);
    }
}

} // namespace servers
} // namespace sim
