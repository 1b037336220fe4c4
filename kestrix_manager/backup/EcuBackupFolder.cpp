#include "kestrix_manager/backup/EcuBackupFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace ecubackup {

namespace {

constexpr const char* kTempPrefix = ".incoming-";

bool IsRegular(const std::string& path, struct stat* out = nullptr) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (out)
        *out = st;
    return true;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// A second name for a file: a hard link, or a synced copy where the file system has no
// links. The new name must not exist.
bool KeepAs(const std::string& from, const std::string& to) {
    if (link(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ok = ok && fsync(out) == 0;
    close(in);
    close(out);
    if (!ok)
        unlink(to.c_str());
    return ok;
}

} // namespace

EcuBackupFolder::EcuBackupFolder(std::string folder) : folder_(std::move(folder)) {
    while (folder_.size() > 1 && folder_.back() == '/')
        folder_.pop_back();
}

bool EcuBackupFolder::Prepare(std::string* why) const {
    auto fail = [&](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (folder_.empty() || folder_ == "/")
        return fail("no storage folder");
    struct stat st {};
    if (stat(folder_.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return fail(std::strerror(errno));
        if (mkdir(folder_.c_str(), 0700) != 0)
            return fail(std::strerror(errno));
        if (stat(folder_.c_str(), &st) != 0)
            return fail(std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode))
        return fail("not a folder");
    if (access(folder_.c_str(), W_OK | X_OK) != 0)
        return fail("not writable");
    // Incoming copies a crash left behind are ours and never a backup.
    if (DIR* dir = opendir(folder_.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.rfind(kTempPrefix, 0) == 0 && IsRegular(FileOf(name)))
                unlink(FileOf(name).c_str());
        }
        closedir(dir);
    }
    return true;
}

bool EcuBackupFolder::HasFile(const std::string& name) const { return IsRegular(FileOf(name)); }

std::string EcuBackupFolder::NewTempFile() const {
    std::string path = FileOf(std::string(kTempPrefix) + "XXXXXX");
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    close(fd);
    return path;
}

std::string EcuBackupFolder::KeptName(const std::string& name, std::time_t when) {
    std::tm local {};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return name + "." + stamp;
}

bool EcuBackupFolder::Install(const std::string& name, const std::string& tempBackup, const std::string& tempSum,
                              std::time_t now, const std::function<bool(const char*)>& proceed) const {
    auto go = [&](const char* step) { return !proceed || proceed(step); };
    auto dropTemps = [&] {
        unlink(tempBackup.c_str());
        unlink(tempSum.c_str());
    };
    const std::string target = FileOf(name);
    const std::string targetSum = FileOf(SumName(name));
    if (!IsRegular(tempBackup) || !IsRegular(tempSum) || (Exists(target) && !IsRegular(target)) ||
        (Exists(targetSum) && !IsRegular(targetSum))) {
        dropTemps();
        return false;
    }
    const bool hasOld = Exists(target);
    const bool hasOldSum = Exists(targetSum);
    if (hasOld && hasOldSum && SameBytes(target, tempBackup) && SameBytes(targetSum, tempSum)) {
        dropTemps();  // the same pair is already in place
        return true;
    }

    // A different pair under the name stays, under a name of its own.
    if (hasOld || hasOldSum) {
        std::string kept = KeptName(name, now);
        for (int n = 2; Exists(FileOf(kept)) || Exists(FileOf(SumName(kept))); ++n) {
            if (n > 999) {
                dropTemps();
                return false;
            }
            kept = KeptName(name, now) + "-" + std::to_string(n);
        }
        if (!go("keep backup"))
            return false;
        if (hasOld && !KeepAs(target, FileOf(kept))) {
            dropTemps();
            return false;
        }
        if (!go("keep checksum"))
            return false;
        if (hasOldSum && !KeepAs(targetSum, FileOf(SumName(kept)))) {
            dropTemps();
            return false;
        }
        SyncFolder(folder_);
    }

    // The old checksum goes first (it is kept above), so the name never pairs the new
    // backup with the old checksum.
    if (hasOldSum) {
        if (!go("drop old checksum"))
            return false;
        if (unlink(targetSum.c_str()) != 0) {
            dropTemps();
            return false;
        }
        SyncFolder(folder_);
    }
    if (!go("place backup"))
        return false;
    if (rename(tempBackup.c_str(), target.c_str()) != 0) {
        dropTemps();
        return false;
    }
    SyncFolder(folder_);
    if (!go("place checksum"))
        return false;
    if (rename(tempSum.c_str(), targetSum.c_str()) != 0) {
        dropTemps();
        return false;
    }
    return SyncFolder(folder_);
}

Checksum ChecksumOf(const std::string& path) {
    struct stat st {};
    if (!IsRegular(path, &st) || access(path.c_str(), R_OK) != 0)
        return Checksum::Unreadable;
    return st.st_size == 0 ? Checksum::Empty : Checksum::Present;
}

bool SameBytes(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (!IsRegular(a, &sa) || !IsRegular(b, &sb) || sa.st_size != sb.st_size)
        return false;
    FILE* fa = std::fopen(a.c_str(), "rbe");
    FILE* fb = std::fopen(b.c_str(), "rbe");
    bool same = fa && fb;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same) {
        const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) {
            same = false;
            break;
        }
        if (na < ba.size()) {
            same = !std::ferror(fa) && !std::ferror(fb) && std::feof(fa) && std::feof(fb);
            break;
        }
    }
    if (fa)
        std::fclose(fa);
    if (fb)
        std::fclose(fb);
    return same;
}

bool SyncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

} // namespace ecubackup
