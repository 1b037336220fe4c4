/*
 * Keeps the simulated device's stock ECU backup in its virtual file system and builds the task
 * scripts that move it to and from "dump/". Every write of the backup also rewrites its one-line
 * checksum file, and removing it drops both. The checks that choose a script run when it is built,
 * while its file work runs later inside step actions, which read the files again through the
 * device lock.
 */
#include "sim/SimEcuBackup.h"

#include "Util/Md5.h"
#include "sim/SimKestrix.h"

namespace sim {

namespace {

// Step helpers: Say shows text and may carry an action on the device, Question is an Ask step
// whose text is the key after "info: ", with optional cancel steps, and Finish ends the script.
TaskStep Say(std::string text, std::function<void(SimKestrix&)> action = nullptr) {
    TaskStep s;
    s.text = std::move(text);
    s.action = std::move(action);
    return s;
}

TaskStep Question(const std::string& key, std::vector<TaskStep> onCancel = {}) {
    TaskStep s;
    s.kind = TaskStep::Kind::Ask;
    s.text = "info: " + key + "\n";
    s.onCancel = std::move(onCancel);
    return s;
}

TaskStep Finish() {
    TaskStep s;
    s.kind = TaskStep::Kind::Finish;
    return s;
}

bool HasFile(SimKestrix& k, const std::string& path) {
    bool exists = false;
    k.withFiles([&](VirtualFileSystem& fs) { exists = fs.fileSize(path).has_value(); });
    return exists;
}

// The file "import_user" takes: the one the host last sent into "dump/", while it is
// still there. Another file of "dump/" (an earlier read, a stale copy) is never taken.
std::optional<std::string> ImportFile(SimKestrix& k) {
    const std::string sent = k.lastReceivedFile();
    if (sent.rfind("dump/", 0) != 0 || !HasFile(k, sent))
        return std::nullopt;
    return sent;
}

} // namespace

std::vector<uint8_t> EcuBackupBytes(const std::string& seed) {
    // A few kilobytes that differ for every seed.
    std::vector<uint8_t> bytes(6000);
    // The seed's bytes are folded into a 32-bit state, then each output byte is bits 16 to 23 of a
    // linear congruential step, so one seed always yields the same 6000 bytes.
    uint32_t state = 2166136261u;
    for (unsigned char c : seed)
        state = (state ^ c) * 16777619u;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

std::string EcuBackupChecksumText(const std::vector<uint8_t>& backup) {
    std::string digest;
    Md5Hex(reinterpret_cast<const char*>(backup.data()), backup.size(), digest);
    return "md5=" + digest + " size=" + std::to_string(backup.size()) + "\n";
}

std::optional<std::vector<uint8_t>> DeviceEcuBackup(VirtualFileSystem& fs) {
    return fs.readFile(kEcuBackupStorePath);
}

void SetDeviceEcuBackup(VirtualFileSystem& fs, const std::optional<std::vector<uint8_t>>& backup) {
    if (!backup) {
        fs.remove(kEcuBackupStorePath);
        fs.remove(kEcuBackupChecksumPath);
        return;
    }
    const std::string sum = EcuBackupChecksumText(*backup);
    fs.writeFile(kEcuBackupStorePath, *backup, 0);
    fs.writeFile(kEcuBackupChecksumPath, std::vector<uint8_t>(sum.begin(), sum.end()), 0);
}

void SeedEcuBackup(SimKestrix& kestrix) {
    // The profile is copied before withFiles because profile() takes the same device lock the
    // callback runs under.
    const SimProfile p = kestrix.profile();
    kestrix.withFiles([&](VirtualFileSystem& fs) {
        // Only an installed device (ecuInstallState 1) with a seed other than "none" gets a
        // backup; in every other case an existing one is removed.
        if (p.ecuBackup == "none" || p.settings.ecuInstallState != 1)
            SetDeviceEcuBackup(fs, std::nullopt);
        else
            SetDeviceEcuBackup(fs, EcuBackupBytes(p.ecuBackup));
    });
}

TaskScript ExposeUserScript(SimKestrix& kestrix) {
    // Each failed check gives a one-question script that ends.
    if (kestrix.profile().settings.ecuInstallState != 1)
        return {Question("UI_INFO_ERR_BAD_STATE"), Finish()};
    if (!HasFile(kestrix, kEcuBackupStorePath))
        return {Question("UI_INFO_ERR_NO_USER_ROM"), Finish()};
    const std::string exposed = std::string("dump/") + kEcuBackupExposedName;
    TaskScript s = {Say("busy: UI_WAIT_SAVING_ROM\n")};
    // When a copy is already in "dump/" the user is asked first, and cancelling ends the script
    // through its Finish step.
    if (HasFile(kestrix, exposed))
        s.push_back(Question("UI_INFO_USER_ROM_EXISTS", {Finish()}));
    s.push_back(Say(std::string("<busy: UI_INFO_FILENAME:") + kEcuBackupExposedName + ">\n",
                    [exposed](SimKestrix& dev) {
                        // The backup is reread when the step runs; if it has gone by then, nothing
                        // is written.
                        dev.withFiles([&](VirtualFileSystem& fs) {
                            if (auto backup = DeviceEcuBackup(fs))
                                fs.writeFile(exposed, *backup, 0);
                        });
                    }));
    s.push_back(Question("UI_INFO_EXPOSE_USER_SUCCESS"));
    s.push_back(Finish());
    return s;
}

TaskScript ImportUserScript(SimKestrix& kestrix) {
    const auto file = ImportFile(kestrix);
    if (!file)
        return {Question("UI_INFO_IMPORT_USER_MISSING_DATA"), Finish()};
    TaskScript s;
    // The path is captured by value, and the file is read again when the step runs, so a file
    // removed meanwhile changes nothing.
    s.push_back(Say("busy: Importing ECU data\n", [path = *file](SimKestrix& dev) {
        dev.withFiles([&](VirtualFileSystem& fs) {
            if (auto bytes = fs.readFile(path))
                SetDeviceEcuBackup(fs, *bytes);
        });
    }));
    s.push_back(Question("UI_INFO_IMPORT_USER_SUCCESS"));
    s.push_back(Finish());
    return s;
}

} // namespace sim
