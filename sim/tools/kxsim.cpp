// kxsim: one simulated Kestrix served over a Unix socket, so KXManager (a test build, with
// KX_SIM_SOCKET set to the socket) can be run and tried on a machine without USB.
//
//   kxsim [--profile NAME] [--files FOLDER] [--socket PATH] [--set KEY=VALUE]...
//         [--seed SET]... [--refuse PATH]... [--task-fault NAME[:PREFIX]]... [--log]
//         [--partitions FOLDER] [--write-fault KIND=NAME[:N]]... [--list-size PATH=BYTES]...
//   kxsim --list
//   kxsim [--profile NAME] [--set KEY=VALUE]... --make-maps FOLDER
//
// --make-maps writes sample maps the program reads, and a map pack, made for the
// device's vehicle into FOLDER (a map folder of the PC) and ends; "--seed
// readable-maps:N" puts such maps on the device.
//
// --list-size PATH=BYTES makes the listing give PATH that size, whatever the file holds
// (a file that changed after it was listed, a damaged folder entry).
//
// With --partitions, the device's partitions start as the files of FOLDER and are
// written back there at exit, with "boot-outcome.txt" (what a power-up would start:
// updater, firmware or nothing) and "torn.txt" (partitions left half-written, read
// back at start too).
// Write faults: vanish=NAME:BYTES (the device drops off mid-write), corrupt=NAME,
// fail-check=NAME:N, fail-stream=NAME:N, vanish-check=NAME (drops off when asked for
// the digest), status=NAME:VALUE (the status after the write), ignore-reboot=any:N.
//
// A task fault misbehaves the next device task once: glued-finish, long-line,
// never-finish (the device hangs in the task), gone-mid-task, refused (the device
// refuses to start it). NAME:PREFIX aims it at the next task whose command begins
// with PREFIX ("refused:diagnostic_file delete").
#include "sim/FirmwareImages.h"
#include "sim/KestrixSimulation.h"
#include "sim/SampleMaps.h"
#include "sim/SimFileSets.h"
#include "sim/SimEcuBackup.h"
#include "sim/SimTasks.h"
#include "sim/SocketServer.h"
#include "platform/PrivateRuntimeFolder.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A stop request (SIGTERM, SIGINT, SIGHUP) at any time: while the files are made it
// ends their making, while serving it ends the server; either way the run then ends
// as usual, removing its private folder.
std::atomic<bool> g_stopRequested{false};
std::atomic<sim::SocketServer*> g_server{nullptr};

void OnSignal(int) {
    g_stopRequested = true;
    if (sim::SocketServer* server = g_server.load())
        server->stop();
}

void HandleStopRequests() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &sa, nullptr);
}

// The private folder of a run's files: "kxsim-files-XXXXXX" in the temporary folder,
// holding the files in "device" and a lock file, "owner.lock", locked for as long as
// the run lives (the kernel lets go of it however the run ends). A run that could not
// remove its folder (it was killed) leaves it unlocked: the next run removes it.
constexpr const char* kPrivatePrefix = "kxsim-files-";
constexpr const char* kOwnerLock = "owner.lock";

// Removes the private folders of this user's runs that have ended.
void RemoveFoldersOfEndedRuns(const std::filesystem::path& temp) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) {
        const std::string name = entry.path().filename().string();
        struct stat st {};
        if (name.rfind(kPrivatePrefix, 0) != 0 || ::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::getuid())
            continue;
        // A folder without the lock file is not one of these runs' (or is one being made).
        const int lock = ::open((entry.path() / kOwnerLock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (lock < 0)
            continue;
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            std::error_code removeError;
            std::filesystem::remove_all(entry.path(), removeError);
        }
        ::close(lock);
    }
}

// Makes the private folder of this run, locked; its path, or "" when it cannot. The lock
// file is locked before it takes its name, so no other run ever finds it unlocked.
std::string MakePrivateFolder(int& lock) {
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec)
        return {};
    RemoveFoldersOfEndedRuns(temp);
    std::string folder = (temp / (std::string(kPrivatePrefix) + "XXXXXX")).string();
    if (!::mkdtemp(folder.data()))
        return {};
    const std::string making = folder + "/" + kOwnerLock + ".new";
    lock = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0 || ::rename(making.c_str(), (folder + "/" + kOwnerLock).c_str()) != 0) {
        std::filesystem::remove_all(folder, ec);
        return {};
    }
    return folder;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: kxsim [--profile NAME] [--files FOLDER] [--socket PATH]\n"
                 "             [--set KEY=VALUE]... [--seed SET]... [--refuse PATH]...\n"
                 "             [--task-fault NAME[:PREFIX]]... [--log]\n"
                 "             [--partitions FOLDER] [--write-fault KIND=NAME[:N]]...\n"
                 "             [--list-size PATH=BYTES]...\n"
                 "       kxsim --list\n"
                 "       kxsim [--profile NAME] [--set KEY=VALUE]... --make-maps FOLDER\n");
}

std::string Describe(const sim::LoggedRequest& r) {
    char head[64];
    std::snprintf(head, sizeof head, "0x%02X flags 0x%02X %llu bytes", r.command, r.flags,
                  static_cast<unsigned long long>(r.payloadSize));
    std::string line = head;
    for (const auto& t : r.texts)
        line += " \"" + t + "\"";
    if (r.malformed)
        line += " (malformed)";
    char reply[32];
    if (r.replyCommand)
        std::snprintf(reply, sizeof reply, " -> %u%s", r.replyCommand,
                      (r.replyFlags & 1) ? " error" : "");
    else
        std::snprintf(reply, sizeof reply, " -> no reply");
    return line + reply;
}

bool AddWriteFault(const std::string& spec, sim::WriteFaults& faults) {
    const auto eq = spec.find('=');
    if (eq == std::string::npos)
        return false;
    const std::string kind = spec.substr(0, eq);
    std::string name = spec.substr(eq + 1);
    long long n = 1;
    const auto colon = name.find(':');
    if (colon != std::string::npos) {
        char* end = nullptr;
        n = std::strtoll(name.c_str() + colon + 1, &end, 10);
        if (!end || *end)
            return false;
        name.resize(colon);
    }
    if (name.empty())
        return false;
    if (kind == "vanish")
        faults.vanishAfter[name] = static_cast<uint64_t>(n);
    else if (kind == "vanish-check")
        faults.vanishOnCheck.insert(name);
    else if (kind == "status")
        faults.statusAfterWrite[name] = static_cast<int>(n);
    else if (kind == "ignore-reboot")
        faults.ignoredReboots = static_cast<int>(n);
    else if (kind == "corrupt")
        faults.corrupt.insert(name);
    else if (kind == "fail-check")
        faults.failChecks[name] = static_cast<int>(n);
    else if (kind == "fail-stream")
        faults.failStreams[name] = static_cast<int>(n);
    else
        return false;
    return true;
}

bool LoadPartitions(const std::string& folder, sim::SimKestrix& kx) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.size() < 4 || name.compare(name.size() - 4, 4, ".img") != 0)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        kx.setPartition(name, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    }
    std::ifstream torn(std::filesystem::path(folder) / "torn.txt");
    for (std::string name; std::getline(torn, name);)
        if (!name.empty())
            kx.markTorn(name);
    return !ec;
}

void SavePartitions(const std::string& folder, const sim::SimKestrix& kx) {
    for (const auto& [name, bytes] : kx.partitions()) {
        std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::ofstream(std::filesystem::path(folder) / "boot-outcome.txt") << kx.bootOutcome() << "\n";
    std::ofstream torn(std::filesystem::path(folder) / "torn.txt");
    for (const auto& name : kx.tornPartitions())
        torn << name << "\n";
}

// The vehicle of the device as the program reads it: the settings' vehicle id, and
// the fifth line of the information text.
sim::SampleVehicle VehicleOf(const sim::SimProfile& profile) {
    sim::SampleVehicle vehicle;
    vehicle.id = profile.settings.vehicleId;
    std::istringstream lines(profile.currentInfoText());
    std::string line;
    for (int i = 0; i < 5 && std::getline(lines, line); ++i)
        if (i == 4)
            vehicle.name = line;
    return vehicle;
}

// Writes the sample maps into `folder`; false with a message when it cannot.
bool MakeMaps(const std::string& folder, const sim::SampleVehicle& vehicle) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const auto& f : sim::SampleMapFiles(3, vehicle.id, vehicle.name)) {
        const auto path = std::filesystem::path(folder) / f.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "kxsim: cannot write %s\n", path.c_str());
            return false;
        }
        std::printf("%s\n", path.c_str());
    }
    return true;
}

bool TaskFaultNamed(const std::string& name, sim::TaskFault& fault) {
    static const std::pair<const char*, sim::TaskFault> kNames[] = {
        {"glued-finish", sim::TaskFault::GluedFinish},
        {"long-line", sim::TaskFault::LongLine},
        {"never-finish", sim::TaskFault::NeverFinish},
        {"gone-mid-task", sim::TaskFault::GoneMidTask},
    };
    for (const auto& [n, f] : kNames)
        if (name == n) {
            fault = f;
            return true;
        }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    std::string profileName = "v3";
    std::string files;
    std::string socketPath;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> seeds;    // file sets the device starts with
    std::vector<std::string> refused;  // device paths it refuses
    std::vector<std::pair<sim::TaskFault, std::string>> taskFaults;  // fault, command prefix
    std::vector<std::string> refusedTasks;                            // command prefixes
    bool log = false;
    std::string partitionFolder;
    std::string makeMapsFolder;
    sim::WriteFaults writeFaults;
    std::vector<std::pair<std::string, uint64_t>> listSizes;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--list") {
            std::printf("profiles:");
            for (const auto& n : sim::BuiltInProfileNames())
                std::printf(" %s", n.c_str());
            std::printf("\nsettings (--set KEY=VALUE):");
            for (const auto& k : sim::SettingKeys())
                std::printf(" %s", k.c_str());
            std::printf("\nfile sets (--seed SET):");
            for (const auto& n : sim::FileSetNames())
                std::printf(" %s", n.c_str());
            std::printf("\n");
            return 0;
        } else if (arg == "--log") {
            log = true;
        } else if (arg == "--seed" || arg == "--refuse") {
            const char* v = value();
            if (!v) {
                Usage();
                return 2;
            }
            (arg == "--seed" ? seeds : refused).push_back(v);
        } else if (arg == "--list-size") {
            const char* v = value();
            const std::string spec = v ? v : "";
            const auto eq = spec.rfind('=');
            char* end = nullptr;
            const unsigned long long size =
                eq == std::string::npos ? 0 : std::strtoull(spec.c_str() + eq + 1, &end, 10);
            if (eq == std::string::npos || eq == 0 || !end || *end != '\0' || end == spec.c_str() + eq + 1) {
                Usage();
                return 2;
            }
            listSizes.emplace_back(spec.substr(0, eq), size);
        } else if (arg == "--partitions" || arg == "--make-maps") {
            const char* v = value();
            if (!v) {
                Usage();
                return 2;
            }
            (arg == "--partitions" ? partitionFolder : makeMapsFolder) = v;
        } else if (arg == "--write-fault") {
            const char* v = value();
            if (!v || !AddWriteFault(v, writeFaults)) {
                Usage();
                return 2;
            }
        } else if (arg == "--task-fault") {
            const char* v = value();
            const std::string spec = v ? v : "";
            const auto colon = spec.find(':');
            const std::string name = spec.substr(0, colon);
            const std::string prefix = colon == std::string::npos ? std::string() : spec.substr(colon + 1);
            sim::TaskFault fault{};
            if (name == "refused") {
                refusedTasks.push_back(prefix);
            } else if (v && TaskFaultNamed(name, fault)) {
                taskFaults.emplace_back(fault, prefix);
            } else {
                Usage();
                return 2;
            }
        } else if (arg == "--profile" || arg == "--files" || arg == "--socket" || arg == "--set") {
            const char* v = value();
            if (!v) {
                Usage();
                return 2;
            }
            if (arg == "--profile") {
                profileName = v;
            } else if (arg == "--files") {
                files = v;
            } else if (arg == "--socket") {
                socketPath = v;
            } else {
                const std::string kv = v;
                const auto eq = kv.find('=');
                if (eq == std::string::npos) {
                    Usage();
                    return 2;
                }
                settings.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
            }
        } else {
            Usage();
            return 2;
        }
    }

    HandleStopRequests();
    auto profile = sim::BuiltInProfile(profileName);
    if (!profile) {
        std::fprintf(stderr, "kxsim: unknown profile %s (see --list)\n", profileName.c_str());
        return 2;
    }
    for (const auto& [key, val] : settings) {
        std::string error;
        if (!sim::ApplySetting(*profile, key, val, &error)) {
            std::fprintf(stderr, "kxsim: %s\n", error.c_str());
            return 2;
        }
    }
    if (!makeMapsFolder.empty())
        return MakeMaps(makeMapsFolder, VehicleOf(*profile)) ? 0 : 1;

    // A simulator may run for hours: nothing keeps every request it was sent.
    sim::TransportOptions transport;
    transport.keepRequests = false;
    // Tasks (the maps, data export and import runs) answer as a device does.
    sim::SimKestrixWithTasks device(*profile, transport);
    sim::KestrixSimulation& simulation = device.simulation();
    simulation.kestrix().setLogLimit(1000);
    for (const auto& [fault, prefix] : taskFaults)
        device.tasks().injectFault(fault, prefix);
    for (const auto& prefix : refusedTasks)
        simulation.kestrix().refuseTask(prefix);
    std::string error;
    // Without a folder of the user's, the files live in a private one removed at exit:
    // on disk, a file of any size costs the simulator no memory.
    struct PrivateFolder {
        std::string path;
        int lock = -1;
        ~PrivateFolder() {
            std::error_code ec;
            if (!path.empty())
                std::filesystem::remove_all(path, ec);
            if (lock >= 0)
                ::close(lock);
        }
    } scratch;
    if (files.empty()) {
        scratch.path = MakePrivateFolder(scratch.lock);
        if (scratch.path.empty()) {
            std::fprintf(stderr, "kxsim: no private folder for the device's files\n");
            return 1;
        }
    }
    const std::string deviceFolder = files.empty() ? scratch.path + "/device" : files;
    if (!simulation.kestrix().attachHostFolder(deviceFolder, &error)) {
        std::fprintf(stderr, "kxsim: %s\n", error.c_str());
        return 1;
    }
    // A backup named on the command line is the device's, whatever an earlier run's
    // import left in the folder.
    for (const auto& setting : settings)
        if (setting.first == "ecu-backup")
            sim::SeedEcuBackup(simulation.kestrix());
    for (const auto& set : seeds) {
        bool seeded = false;
        simulation.kestrix().withFiles(
            [&](sim::VirtualFileSystem& fs) { seeded = sim::SeedFiles(fs, set, &error, VehicleOf(*profile), &g_stopRequested); });
        if (g_stopRequested)
            return 0;
        if (!seeded) {
            std::fprintf(stderr, "kxsim: %s\n", error.c_str());
            return 2;
        }
    }
    for (const auto& path : refused)
        simulation.kestrix().refusePath(path);
    for (const auto& [path, size] : listSizes)
        simulation.kestrix().claimListedSize(path, size);
    if (!partitionFolder.empty() && !LoadPartitions(partitionFolder, simulation.kestrix())) {
        std::fprintf(stderr, "kxsim: cannot read the partitions in %s\n", partitionFolder.c_str());
        return 1;
    }
    simulation.kestrix().setWriteFaults(writeFaults);
    // A device whose partitions hold a firmware reports that firmware's version.
    if (const auto app = simulation.kestrix().partition("kx-app.img")) {
        const std::string written = sim::FirmwareImageVersion(*app);
        if (!written.empty()) {
            auto p = simulation.kestrix().profile();
            p.firmwareVersion = "v" + written;
            simulation.kestrix().setProfile(p);
        }
    }
    // The runtime folder this run made goes once the socket in it is gone (the server
    // is destroyed first), unless something else was put there meanwhile.
    struct RemoveMadeFolder {
        std::string folder;
        ~RemoveMadeFolder() { platform::RemoveFolderIfEmpty(folder); }
    } madeFolder;
    if (socketPath.empty()) {
        bool made = false;
        socketPath = sim::SocketServer::DefaultSocketPath(&error, &made);
        if (socketPath.empty()) {
            std::fprintf(stderr, "kxsim: no private folder for the socket: %s\n", error.c_str());
            return 1;
        }
        if (made)
            madeFolder.folder = std::filesystem::path(socketPath).parent_path().string();
    }
    sim::SocketServer server(simulation, device.factory());
    if (!server.listen(socketPath, &error)) {
        std::fprintf(stderr, "kxsim: %s\n", error.c_str());
        return 1;
    }
    if (log)
        server.setRequestObserver([](const sim::LoggedRequest& r) {
            std::printf("%s\n", Describe(r).c_str());
            std::fflush(stdout);
        });

    // A request that came before the server was there ends it at once.
    g_server = &server;
    if (g_stopRequested)
        server.stop();

    std::printf("kxsim: profile %s (%s), files %s\nKX_SIM_SOCKET=%s\n", profileName.c_str(),
                profile->currentVersion().c_str(),
                files.empty() ? ("a private folder, " + deviceFolder + ", removed at exit").c_str() : files.c_str(),
                server.path().c_str());
    std::fflush(stdout);
    server.run();
    g_server = nullptr;
    if (!partitionFolder.empty())
        SavePartitions(partitionFolder, simulation.kestrix());
    return 0;
}
