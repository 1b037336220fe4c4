/*
 * Builds a folder path from XDG_RUNTIME_DIR, or from TMPDIR or /tmp with the effective uid
 * appended, creates it with mode 0700 when missing, and checks it with lstat before handing it
 * back. Fail stores the error text when a pointer is given and returns false. Every refusal in
 * PrivateRuntimeFolder returns an empty string with `made` left false. RemoveFolderIfEmpty undoes
 * a creation that this call reported.
 */
#include "platform/PrivateRuntimeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// An unset or relative value counts as empty, so a relative XDG_RUNTIME_DIR such as "run" falls
// back to the temp folder.
std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? std::string(v) : std::string();
}

bool Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

// The folder must be a real folder of ours that nobody else can enter.
bool Trusted(const std::string& path, std::string* error) {
    // lstat rather than stat: a link at the path is seen as a link, so S_ISDIR fails and the link
    // is refused, not followed.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return Fail(error, path + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return Fail(error, path + ": not a folder");
    if (st.st_uid != ::geteuid())
        return Fail(error, path + ": belongs to another user");
    // 077 covers every group and other bit; a folder with mode 0755 gives 0755 & 077 = 055 and is
    // refused.
    if ((st.st_mode & 077) != 0)
        return Fail(error, path + ": open to other users");
    return true;
}

} // namespace

std::string PrivateRuntimeFolder(const std::string& name, std::string* error, bool* made) {
    if (made)
        *made = false;
    // A name with '/' would reach a nested path, and "." or ".." would name the parent or above
    // it.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        Fail(error, "invalid folder name");
        return std::string();
    }
    std::string path;
    const std::string runtime = AbsoluteEnv("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        path = runtime + "/" + name;
    } else {
        std::string temp = AbsoluteEnv("TMPDIR");
        if (temp.empty())
            temp = "/tmp";
        // For example, name "kx" with euid 1000 and no TMPDIR gives /tmp/kx-1000.
        path = temp + "/" + name + "-" + std::to_string(::geteuid());
    }
    // EEXIST is accepted so an existing folder is reused without changing its mode; the check
    // below decides whether it passes.
    const bool created = ::mkdir(path.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
        Fail(error, path + ": " + std::strerror(errno));
        return std::string();
    }
    if (!Trusted(path, error))
        return std::string();
    if (made)
        *made = created;
    return path;
}

void RemoveFolderIfEmpty(const std::string& path) {
    // rmdir removes only an empty folder: nothing another process put there is lost.
    if (!path.empty())
        ::rmdir(path.c_str());
}

} // namespace platform
