/*
 * Keeps engine backups in one folder of this computer. Each backup sits beside its checksum file
 * (SumName) as a pair under one name, and a pair that is replaced stays under a dated name built
 * by the util kept-name helpers. Stage syncs a fetched device file and gives it a staged name.
 * Place brings a fetched or staged pair to its name, keeping the old pair first and asking the
 * optional proceed callback before each change at the name, so a stop leaves a state the next call
 * takes up. FindKept and the Holds family tell which copies the folder already has by comparing
 * whole files byte for byte.
 */
#include "kestrix_manager/backup/EcuBackupFolder.h"

#include "Util/KeptName.h"
#include "Util/PartFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace ecubackup {

namespace {

// Incoming copies that earlier builds made under this prefix; a crash could leave one,
// which Prepare removes. New pairs arrive in part files (Util/PartFile.h).
constexpr const char* kTempPrefix = ".incoming-";
// A vehicle's engine data is the user's alone.
constexpr mode_t kBackupMode = 0600;

// Follows symlinks (stat), so a link to a regular file counts as regular; `out` is filled only on
// success.
bool IsRegular(const std::string& path, struct stat* out = nullptr) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (out)
        *out = st;
    return true;
}

// lstat: any entry counts, even a folder or a dangling symlink, which is why Place tests Exists
// and IsRegular separately.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A second name for a file: a hard link, or a synced copy where the file system has no
// links. The new name must not exist.
bool KeepAs(const std::string& folder, const std::string& from, const std::string& name) {
    const std::string to = folder + "/" + name;
    // A hard link shares the inode, so no bytes are written. EEXIST stops here so the name stays
    // untouched. Any other failure, such as a file system without links or a link across devices,
    // falls to a durable part-file copy in the folder.
    if (link(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    util::PartFile copy(folder, util::PartFile::Sync::Durable, kBackupMode);
    return copy.IsOpen() && copy.CopyFrom(from) && copy.Commit(name, false);
}

} // namespace

// Trailing slashes are stripped while more than one character remains: "backups//" becomes
// "backups", while "/" or "///" ends as "/", which Prepare refuses.
EcuBackupFolder::EcuBackupFolder(std::string folder) : folder_(std::move(folder)) {
    while (folder_.size() > 1 && folder_.back() == '/')
        folder_.pop_back();
}

// Makes the folder (0700) when it is missing and checks that it is a writable folder; on failure
// `why`, when given, gets an strerror text or a short clause.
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
        util::SyncFolderEntry(folder_);
        // Stat again so the type check below sees the folder just made.
        if (stat(folder_.c_str(), &st) != 0)
            return fail(std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode))
        return fail("not a folder");
    // Both write and search rights are needed to create, link and unlink entries.
    if (access(folder_.c_str(), W_OK | X_OK) != 0)
        return fail("not writable");
    // Incoming copies a crash left behind are ours and never a backup.
    if (DIR* dir = opendir(folder_.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            // Only regular files with the prefix go; a folder of that name stays.
            if (name.rfind(kTempPrefix, 0) == 0 && IsRegular(FileOf(name)))
                unlink(FileOf(name).c_str());
        }
        closedir(dir);
    }
    util::RemoveStalePartFiles(folder_);
    return true;
}

bool EcuBackupFolder::HasFile(const std::string& name) const { return IsRegular(FileOf(name)); }

std::string EcuBackupFolder::KeptName(const std::string& name, std::time_t when) {
    return util::KeptName(name, when);
}

// Looks for a dated copy of `name`'s current pair left by an earlier KeepOldPair, so a keep that
// stopped midway is finished rather than started anew. Candidates are entries starting with `name`
// and a dot whose base, without "_sum", is a kept name of `name`. They are tried in sorted order,
// and the first match is returned, else empty.
std::string EcuBackupFolder::FindKept(const std::string& name, bool withBackup, bool withSum) const {
    const std::string target = FileOf(name);
    const std::string targetSum = FileOf(SumName(name));
    const std::string prefix = name + ".";
    std::vector<std::string> candidates;
    if (DIR* dir = opendir(folder_.c_str())) {
        while (const dirent* e = readdir(dir)) {
            std::string entry = e->d_name;
            if (entry.rfind(prefix, 0) != 0)
                continue;
            if (entry.size() > 4 && entry.compare(entry.size() - 4, 4, "_sum") == 0)
                entry.resize(entry.size() - 4);
            if (util::IsKeptNameOf(name, entry) &&
                std::find(candidates.begin(), candidates.end(), entry) == candidates.end())
                candidates.push_back(entry);
        }
        closedir(dir);
    }
    std::sort(candidates.begin(), candidates.end());
    for (const auto& kept : candidates) {
        const std::string keptFile = FileOf(kept);
        const std::string keptSum = FileOf(SumName(kept));
        // A kept checksum of another backup, or a kept backup beside an orphan
        // checksum, is another pair.
        if (withBackup ? !SameBytes(keptFile, target) : Exists(keptFile))
            continue;
        // A kept checksum may still be missing, but it never differs from the current one.
        if (withSum ? (Exists(keptSum) && !SameBytes(keptSum, targetSum)) : false)
            continue;
        // With no backup to keep, only an existing kept checksum marks the pair, and with neither
        // to keep nothing matches. Example: a keep that stopped after linking the backup leaves a
        // kept backup equal to `name`'s and no kept checksum, which matches with both flags true.
        if (!withBackup && !(withSum && Exists(keptSum)))
            continue;
        return kept;
    }
    return std::string();
}

#ifdef KX_TEST_BUILD
bool EcuBackupFolder::Install(const std::string& name, const std::string& fetchedBackup,
                              const std::string& fetchedSum, std::time_t now,
                              const std::function<bool(const char*)>& proceed) const {
    // Source::Taken: the fetched files move into the part files and are removed whatever the
    // outcome.
    return Place(name, fetchedBackup, fetchedSum, now, proceed, Source::Taken);
}
#endif

bool EcuBackupFolder::InstallStaged(const std::string& name, const std::string& staged, std::time_t now,
                                    const std::function<bool(const char*)>& proceed) const {
    // Source::Copied: the staged pair is copied, so it stays until DropStage finds the name
    // holding its bytes.
    return Place(name, FileOf(staged), FileOf(SumName(staged)), now, proceed, Source::Copied);
}

std::string EcuBackupFolder::FreeDatedName(const std::string& name, std::time_t now) const {
    // A dated name is free only when neither its backup nor its checksum file exists (Taken).
    return util::FreeKeptName(name, now, [this](const std::string& candidate) { return Taken(candidate); });
}

bool EcuBackupFolder::Taken(const std::string& name) const {
    return Exists(FileOf(name)) || Exists(FileOf(SumName(name)));
}

bool EcuBackupFolder::Stage(const std::string& staged, const std::string& fetched) const {
    // The fetch wrote without a sync: the bytes reach the disk before the name does.
    const int fd = open(fetched.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Only a regular file is staged; O_NOFOLLOW already refuses a symlink at open.
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool synced = regular && fsync(fd) == 0;
    // errno is captured before close can change it. A failed fstat or a non-regular file reports
    // EINVAL, and a failed fsync reports its own error.
    const int error = regular ? errno : EINVAL;
    close(fd);
    if (!synced) {
        errno = error;
        return false;
    }
    // A staged name that already exists fails with EEXIST and leaves the fetched file where it is.
    if (!KeepAs(folder_, fetched, staged))
        return false;
    chmod(FileOf(staged).c_str(), kBackupMode);
    util::SyncFolder(folder_);
    // The fetched name goes only after the folder entry is synced, so a crash in between leaves
    // both names holding the bytes, never neither.
    unlink(fetched.c_str());
    return true;
}

// Removes each half of a stage only where `name`'s matching half holds the same bytes, so a stage
// never placed keeps its copies. An empty stage, or one equal to `name`, would be the placed pair
// itself and is skipped.
void EcuBackupFolder::DropStage(const std::string& name, const std::string& staged) const {
    if (staged.empty() || staged == name)
        return;
    const std::string stagedFile = FileOf(staged);
    const std::string stagedSum = FileOf(SumName(staged));
    if (Exists(stagedFile) && SameBytes(stagedFile, FileOf(name)))
        unlink(stagedFile.c_str());
    if (Exists(stagedSum) && SameBytes(stagedSum, FileOf(SumName(name))))
        unlink(stagedSum.c_str());
    util::SyncFolder(folder_);
}

// True when `name`'s file, or any dated copy that NameOfKept maps back to `name`, holds the bytes
// at `path`. After a match the listing is only read out, with no more comparisons.
bool EcuBackupFolder::Holds(const std::string& name, const std::string& path) const {
    if (SameBytes(FileOf(name), path))
        return true;
    bool held = false;
    if (DIR* dir = opendir(folder_.c_str())) {
        while (const dirent* e = readdir(dir))
            if (!held && NameOfKept(e->d_name) == name && SameBytes(FileOf(e->d_name), path))
                held = true;
        closedir(dir);
    }
    return held;
}

bool EcuBackupFolder::HoldsAnywhere(const std::string& path) const {
    bool held = false;
    if (DIR* dir = opendir(folder_.c_str())) {
        while (const dirent* e = readdir(dir))
            if (!held && !util::IsPartFileName(e->d_name) && SameBytes(FileOf(e->d_name), path))
                held = true;
        closedir(dir);
    }
    return held;
}

// Whether any other entry holds the bytes of `name`'s file; false when `name` is missing, since
// SameBytes needs both files regular.
bool EcuBackupFolder::HoldsElsewhere(const std::string& name) const {
    bool held = false;
    if (DIR* dir = opendir(folder_.c_str())) {
        while (const dirent* e = readdir(dir))
            if (!held && e->d_name != name && !util::IsPartFileName(e->d_name) &&
                SameBytes(FileOf(e->d_name), FileOf(name)))
                held = true;
        closedir(dir);
    }
    return held;
}

// Stages of `base` whose checksum exists as a regular file but whose backup does not. Entries must
// end in "_sum" with something before it; that suffix is stripped and the rest is tested as a kept
// name of `base`.
std::vector<std::string> EcuBackupFolder::LoneSums(const std::string& base) const {
    std::vector<std::string> lone;
    if (DIR* dir = opendir(folder_.c_str())) {
        while (const dirent* e = readdir(dir)) {
            std::string stage = e->d_name;
            if (stage.size() <= 4 || stage.compare(stage.size() - 4, 4, "_sum") != 0)
                continue;
            stage.resize(stage.size() - 4);
            if (util::IsKeptNameOf(base, stage) && IsRegular(FileOf(SumName(stage))) && !Exists(FileOf(stage)))
                lone.push_back(stage);
        }
        closedir(dir);
    }
    return lone;
}

// Everything before the last dot, when the whole is a kept name of it. Empty for a name with no
// dot, one starting with a dot (".x"), or any other dotted name.
std::string EcuBackupFolder::NameOfKept(const std::string& kept) {
    const size_t dot = kept.rfind('.');
    if (dot == std::string::npos || dot == 0 || !util::IsKeptNameOf(kept.substr(0, dot), kept))
        return std::string();
    return kept.substr(0, dot);
}

namespace {

// Every failure leaves errno saying why.
bool Fail(int error) {
    errno = error;
    return false;
}

} // namespace

// Gives `name`'s current backup and checksum a dated second name before Place changes them; a null
// proceed lets every step go. Each half is linked only where the kept name still lacks it, so a
// rerun after a stop redoes nothing.
bool EcuBackupFolder::KeepOldPair(const std::string& name, bool hasOld, bool hasOldSum, std::time_t now,
                                  const Proceed& proceed) const {
    auto go = [&](const char* step) { return !proceed || proceed(step); };
    // A pair kept by an earlier place that stopped midway is taken up again, so the old
    // pair is kept once.
    std::string kept = FindKept(name, hasOld, hasOldSum);
    // With no kept pair to finish and no free dated name, the result is EEXIST.
    if (kept.empty() && (kept = FreeDatedName(name, now)).empty())
        return Fail(EEXIST);
    if (!go("keep backup"))
        return Fail(ECANCELED);
    if (hasOld && !Exists(FileOf(kept)) && !KeepAs(folder_, FileOf(name), kept))
        return false;
    if (!go("keep checksum"))
        return Fail(ECANCELED);
    if (hasOldSum && !Exists(FileOf(SumName(kept))) && !KeepAs(folder_, FileOf(SumName(name)), SumName(kept)))
        return false;
    util::SyncFolder(folder_);
    return true;
}

// Puts a backup and its checksum under `name`. It returns true once the name holds both, else
// false with errno set (ECANCELED when proceed refused a step). The steps asked, in order, are:
// keep backup, keep checksum, drop old checksum, place backup, place checksum.
bool EcuBackupFolder::Place(const std::string& name, const std::string& backupFrom, const std::string& sumFrom,
                            std::time_t now, const Proceed& proceed, Source source) const {
    auto go = [&](const char* step) { return !proceed || proceed(step); };
    // Fetched copies go whatever happens (a staged pair stays until the name holds the
    // same bytes). A part file that is not committed hands its file back when it goes,
    // and this, made first, removes it after that.
    struct DropTaken {
        const std::string& backup;
        const std::string& sum;
        bool taken;
        // Declared before the part files, this is destroyed after them, so the sources are
        // unlinked only after the part files hand back what they took. errno is restored so the
        // failure's reason survives.
        ~DropTaken() {
            if (!taken)
                return;
            const int error = errno;
            unlink(backup.c_str());
            unlink(sum.c_str());
            errno = error;
        }
    } dropTaken{backupFrom, sumFrom, source == Source::Taken};

    const std::string target = FileOf(name);
    const std::string targetSum = FileOf(SumName(name));
    // Both sources must be regular files (ENOENT otherwise). A target half that exists but is not
    // a regular file, such as a folder, is never overwritten (EEXIST).
    if (!IsRegular(backupFrom) || !IsRegular(sumFrom))
        return Fail(ENOENT);
    if ((Exists(target) && !IsRegular(target)) || (Exists(targetSum) && !IsRegular(targetSum)))
        return Fail(EEXIST);
    const bool hasOld = Exists(target);
    const bool hasOldSum = Exists(targetSum);
    const bool sameBackup = hasOld && SameBytes(target, backupFrom);
    const bool sameSum = hasOldSum && SameBytes(targetSum, sumFrom);
    if (sameBackup && sameSum)
        return true;  // the same pair is already in place

    // The new pair waits in part files of the folder, each put in place whole.
    util::PartFile backup(folder_, util::PartFile::Sync::Durable, kBackupMode);
    util::PartFile sum(folder_, util::PartFile::Sync::Durable, kBackupMode);
    // The part files are filled before anything at the name changes, so a failed move or copy
    // leaves the old pair untouched.
    const bool filled = source == Source::Taken ? backup.TakeFile(backupFrom) && sum.TakeFile(sumFrom)
                                                : backup.CopyFrom(backupFrom) && sum.CopyFrom(sumFrom);
    if (!backup.IsOpen() || !sum.IsOpen() || !filled)
        return false;

    // What the name holds stays, under a name of its own, unless it is the new backup
    // itself (a place cut short after the backup) without a checksum or with its own.
    const bool keepOld = (hasOld || hasOldSum) && !(sameBackup && (sameSum || !hasOldSum));
    if (keepOld && !KeepOldPair(name, hasOld, hasOldSum, now, proceed))
        return false;

    // The old checksum goes first (it is kept above), so the name never pairs the new
    // backup with the old checksum.
    if (hasOldSum && !sameSum) {
        if (!go("drop old checksum"))
            return Fail(ECANCELED);
        if (unlink(targetSum.c_str()) != 0)
            return false;
        util::SyncFolder(folder_);
    }
    if (!go("place backup"))
        return Fail(ECANCELED);
    if (!backup.Commit(name))
        return false;
    if (!go("place checksum"))
        return Fail(ECANCELED);
    // Until this commit the name holds the new backup without a checksum, a state the next Place
    // completes.
    return sum.Commit(SumName(name));
}

// Unreadable for a missing, non-regular or unreadable file; Empty for a zero-length one; Present
// otherwise, without reading the contents.
Checksum ChecksumOf(const std::string& path) {
    struct stat st {};
    if (!IsRegular(path, &st) || access(path.c_str(), R_OK) != 0)
        return Checksum::Unreadable;
    return st.st_size == 0 ? Checksum::Empty : Checksum::Present;
}

// Sizes are compared first, so files of different length are never read. The two are then read
// side by side in 64 KiB chunks, and the first short read ends the loop. They match only if
// neither stream erred and both are at end of file. Example: two 100 KiB files compare 65536
// bytes, then 36864, then stop.
bool SameBytes(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (!IsRegular(a, &sa) || !IsRegular(b, &sb) || sa.st_size != sb.st_size)
        return false;
    FILE* fa = std::fopen(a.c_str(), "rbe");
    FILE* fb = std::fopen(b.c_str(), "rbe");
    // A file that fails to open makes the two differ.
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

} // namespace ecubackup
