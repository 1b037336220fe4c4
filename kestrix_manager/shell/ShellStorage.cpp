/*
 * Builds the program's paths under the user's data and documents folders and readies what lives on
 * disk there. It creates folders with their missing parents, narrows the storage folder to its
 * owner and checks the settings file before it is read. It clears leftovers of an interrupted
 * settings write, or uses one of them to recover a missing settings file, and restarts the run log
 * with the tail of its previous text. Problems come back as text (an error string or a list of
 * notes) rather than stopping the start, so the caller can put them in the run log. StartRunLog
 * hands back an open stream that the caller then owns.
 */
#include "kestrix_manager/shell/ShellStorage.h"

#include "kestrix_manager/shell/TextFileLines.h"
#include "Util/FileHandler.h"
#include "Util/PartFile.h"
#include "Util/ProductData.h"
#include "platform/UserFolders.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kxm {

std::string StorageFolderPath() {
    std::string base = platform::UserDataHome();
    // An unknown home gives an empty path rather than "/KXManager", so callers can test for
    // emptiness.
    return base.empty() ? std::string() : base + "/" + kStorageFolderName;
}

std::string TempFolderPath() {
    const std::string storage = StorageFolderPath();
    return storage.empty() ? std::string() : storage + "/" + kTempFolderName;
}

std::string DefaultMapsFolderPath() {
    std::string docs = platform::UserDocumentsFolder();
    return docs.empty() ? std::string() : docs + "/" + kMapsFolderName;
}

std::string PlaceholderHostsNote(const std::string& settingsFile) {
    const auto hosts = product::PlaceholderHosts();
    if (hosts.empty())
        return {};
    std::string names;
    bool updateServer = false;
    // Each host is listed as name=host, comma-separated: hosts A at x and B at y give "A=x, B=y";
    // the offline clause is added only when one of them is StaticDownloadHost.
    for (const auto& [name, host] : hosts) {
        names += (names.empty() ? "" : ", ") + name + "=" + host;
        updateServer = updateServer || name == "StaticDownloadHost";
    }
    // The program update check at start asks the download host; without it the run is
    // offline, which the user is told in a box that does not say why.
    return "server hosts are development placeholders that no server answers (" + names + ")" +
           (updateServer ? ": the update server cannot be contacted and the program works in offline mode" : "") +
           "; the maker's hosts are settings, in the [Product] group of " +
           (settingsFile.empty() ? std::string(kSettingsFileName) : settingsFile);
}

namespace {

std::string Errno(int e) { return std::strerror(e); }

// mkdir -p of the parents of path (not path itself), with the usual modes.
bool MakeParents(const std::string& path, std::string& error) {
    // Starting at index 1 skips the root slash; for "/a/b/c" the loop makes "/a" and then "/a/b",
    // never "/a/b/c" itself. A part that exists passes on EEXIST even if it is a file, and the
    // final mkdir then reports it.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot create " + part + ": " + Errno(errno);
            return false;
        }
    }
    return true;
}

} // namespace

bool EnsureFolder(const std::string& path, std::string* error) {
    std::string why;
    struct stat st {};
    if (path.empty()) {
        why = "no folder name";
    } else if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        why = path + " exists and is not a folder";
    } else if (MakeParents(path, why)) {
        // EEXIST followed by a folder covers another process creating the folder between the stat
        // above and this mkdir.
        if (mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            return true;
        why = "cannot create " + path + ": " + Errno(errno);
    }
    if (error)
        *error = why;
    return false;
}

FolderResult EnsurePrivateFolder(const std::string& path) {
    FolderResult r;
    // A relative path would depend on the working folder, so only absolute paths are accepted.
    if (path.empty() || path[0] != '/') {
        r.error = "the storage folder has no absolute path (is HOME set?)";
        return r;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        struct stat link {};
        // stat failed but lstat found the name, so it is a dangling link; creating through it is
        // refused.
        if (lstat(path.c_str(), &link) == 0) {
            r.error = path + " is a symbolic link that leads nowhere";
            return r;
        }
        if (!MakeParents(path, r.error))
            return r;
        if (mkdir(path.c_str(), 0700) != 0) {
            r.error = "cannot create " + path + ": " + Errno(errno);
            return r;
        }
        r.created = true;
        // Examined again so that the owner and mode checks below also apply to the new folder.
        if (stat(path.c_str(), &st) != 0) {
            r.error = "cannot examine " + path + ": " + Errno(errno);
            return r;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        r.error = path + " exists and is not a folder";
        return r;
    }
    if (st.st_uid != geteuid()) {
        r.error = path + " belongs to another user";
        return r;
    }
    // chmod runs only when group or other bits are set: 0755 & 077 is 055, so it becomes 0700,
    // while 0700 is left alone. chmod follows a link, so a link's target folder is the one
    // narrowed.
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
        r.error = "cannot make " + path + " private: " + Errno(errno);
        return r;
    }
    r.ok = true;
    return r;
}

std::vector<std::string> SecureSettingsFile(const std::string& path) {
    std::vector<std::string> notes;
    struct stat st {};
    // A missing file gives no notes.
    if (lstat(path.c_str(), &st) != 0)
        return notes;
    if (S_ISLNK(st.st_mode)) {
        if (unlink(path.c_str()) == 0)
            notes.push_back("the settings file " + path +
                            " was a symbolic link; it was replaced by a file and its target left alone");
        else
            notes.push_back("cannot remove the symbolic link " + path + ": " + Errno(errno));
        return notes;
    }
    // Only regular files are narrowed (0644 becomes 0600); other kinds of entry are left without a
    // note.
    if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && chmod(path.c_str(), 0600) != 0)
        notes.push_back("cannot make the settings file " + path + " private: " + Errno(errno));
    return notes;
}

namespace {

// A settings text is a few kilobytes; a larger file of the name is no settings file.
constexpr off_t kMaxRecoveredSettingsBytes = 4 * 1024 * 1024;

// "KXMSettings" and the six characters mkstemp puts after it.
bool IsToolkitSettingsTemp(const std::string& name) {
    static const std::string stem = "KXMSettings";
    // The name must be exactly 17 characters. "KXMSettingsAb12Cd" and "KXMSettingsBackup" match;
    // "KXMSettings.cfg" has 15 characters and does not.
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0)
        return false;
    for (std::size_t i = stem.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

} // namespace

std::vector<std::string> RemoveSettingsLeftovers(const std::string& storageFolder) {
    std::vector<std::string> notes;
    // Part files are cleared whether or not the settings file exists.
    if (const std::size_t removed = util::RemoveStalePartFiles(storageFolder))
        notes.push_back("removed " + std::to_string(removed) + " unfinished file(s) of an interrupted write");
    const std::string settings = storageFolder + "/" + kSettingsFileName;
    struct stat st {};
    // Recovery goes on only when the name is truly absent: anything in its place, a link included,
    // or a failing lstat other than ENOENT stops it here.
    if (lstat(settings.c_str(), &st) == 0 || errno != ENOENT)
        return notes;

    DIR* listing = opendir(storageFolder.c_str());
    if (!listing)
        return notes;
    std::optional<std::pair<std::string, struct stat>> newest;
    while (const dirent* e = readdir(listing)) {
        const std::string path = storageFolder + "/" + e->d_name;
        // lstat keeps links out; only regular files that this user owns are candidates.
        if (!IsToolkitSettingsTemp(e->d_name) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        // The newest is decided by seconds first, then by nanoseconds when the seconds are equal.
        if (!newest || st.st_mtim.tv_sec > newest->second.st_mtim.tv_sec ||
            (st.st_mtim.tv_sec == newest->second.st_mtim.tv_sec && st.st_mtim.tv_nsec > newest->second.st_mtim.tv_nsec))
            newest.emplace(path, st);
    }
    closedir(listing);
    if (!newest)
        return notes;

    // Copied, not moved: the file may be the user's own copy, which stays as it is.
    const std::string& from = newest->first;
    std::string text;
    std::string why;
    if (newest->second.st_size > kMaxRecoveredSettingsBytes)
        why = "too large for a settings file";
    else if (util::FileHandler source(from, "rb"); source.ReadAll(text) != 1)
        why = "cannot read it";
    else if (!util::PlaceFile(settings, text.data(), text.size(), 0600))
        why = Errno(errno);
    if (why.empty())
        notes.push_back("the settings file was missing; recovered it from a copy of " + from);
    else
        notes.push_back("the settings file was missing; cannot recover it from " + from + ": " + why);
    return notes;
}

RunLogStart StartRunLog(const std::string& path) {
    RunLogStart start;
    TailLines old;
    bool replaceLink = false;

    // O_NONBLOCK: a FIFO in the log's place must not stall the start.
    int in = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in >= 0) {
        struct stat st {};
        // Only a regular file is tailed; any other kind is noted and its content dropped.
        if (fstat(in, &st) == 0 && S_ISREG(st.st_mode))
            old = TailTextFileLines(in, kRunLogKeptLines, kRunLogMaxLineBytes);
        else
            start.notes.push_back("the run log " + path + " is not a regular file; its old lines were not kept");
        close(in);
    } else if (errno == ELOOP) {
        replaceLink = true;
        start.notes.push_back("the run log " + path +
                              " was a symbolic link; it was replaced by a file and its target left alone");
    } else if (errno != ENOENT) {
        start.notes.push_back("cannot read the old run log " + path + ": " + Errno(errno));
    }
    if (old.shortened)
        start.notes.push_back(std::to_string(old.shortened) + " old run log line(s) longer than " +
                              std::to_string(kRunLogMaxLineBytes) + " bytes were shortened");

    // The link is removed so that the O_NOFOLLOW open below creates a fresh file instead of
    // failing again.
    if (replaceLink)
        unlink(path.c_str());
    // O_TRUNC empties the old file, whose kept lines are already in memory.
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (out < 0) {
        start.notes.push_back("cannot open the run log " + path + ": " + Errno(errno));
        return start;
    }
    struct stat st {};
    // Anything found in the name that is not a regular file is closed and refused.
    if (fstat(out, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(out);
        start.notes.push_back("cannot open the run log " + path + ": not a regular file");
        return start;
    }
    // The 0600 passed to open applies only to a newly created file; fchmod narrows an existing one
    // as well.
    fchmod(out, 0600);
    // O_NONBLOCK was only needed for the opening, so it is cleared before the stream writes to the
    // file.
    int flags = fcntl(out, F_GETFL);
    if (flags >= 0)
        fcntl(out, F_SETFL, flags & ~O_NONBLOCK);
    // On success the stream owns the descriptor and the caller closes it; on failure the
    // descriptor is closed here.
    start.file = fdopen(out, "w");
    if (!start.file) {
        start.notes.push_back("cannot open the run log " + path + ": " + Errno(errno));
        close(out);
        return start;
    }
    // With 400 old lines the file gets the marker and then the last 350 lines, each followed by
    // "\n".
    if (old.truncated)
        std::fputs("*** truncated ***\n", start.file);
    for (const auto& line : old.lines) {
        std::fwrite(line.data(), 1, line.size(), start.file);
        std::fputc('\n', start.file);
    }
    // Flushed so that the kept text is in the file before any later line.
    std::fflush(start.file);
    return start;
}

} // namespace kxm
