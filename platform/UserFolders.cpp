#include "platform/UserFolders.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace platform {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string Home() {
    std::string home = Env("HOME");
    if (!home.empty())
        return home;
    // No HOME in the environment (started by a service): ask the user database.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

bool IsAbsolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

} // namespace

std::string UserDataHome() {
    std::string xdg = Env("XDG_DATA_HOME");
    if (IsAbsolute(xdg))
        return xdg;
    std::string home = Home();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string ParseDocumentsDirEntry(const std::string& text, const std::string& home) {
    std::istringstream in(text);
    std::string line;
    std::string found;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        // A NUL would cut the path short wherever the system reads it.
        if (value.find('\0') != std::string::npos)
            continue;
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            value = home + value.substr(5);
        else if (!IsAbsolute(value))
            continue;
        found = value;  // the last assignment wins, as in a shell
    }
    return found;
}

namespace {

// A documents folder as given, without trailing slashes; empty when it is not absolute
// or is the home folder itself, which is how the desktop switches the folder off.
std::string UsableDocumentsDir(std::string dir, const std::string& home) {
    if (!IsAbsolute(dir))
        return {};
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir == home ? std::string() : dir;
}

} // namespace

std::string UserDocumentsFolder() {
    std::string home = Home();
    if (home.empty())
        return {};
    // The environment first, as the desktop's own tools take it, then the user's file.
    if (std::string dir = UsableDocumentsDir(Env("XDG_DOCUMENTS_DIR"), home); !dir.empty())
        return dir;
    std::string config = Env("XDG_CONFIG_HOME");
    if (!IsAbsolute(config))
        config = home + "/.config";
    std::ifstream file(config + "/user-dirs.dirs");
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (std::string dir = UsableDocumentsDir(ParseDocumentsDirEntry(text.str(), home), home); !dir.empty())
            return dir;
    }
    return home + "/Documents";
}

} // namespace platform
