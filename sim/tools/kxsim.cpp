// kxsim: one simulated Kestrix served over a Unix socket, so KXManager (a test build, with
// KX_SIM_SOCKET set to the socket) can be run and tried on a machine without USB.
//
//   kxsim [--profile NAME] [--files FOLDER] [--socket PATH] [--set KEY=VALUE]...
//         [--seed SET]... [--refuse PATH]... [--task-fault NAME[:PREFIX]]... [--log]
//   kxsim --list
//
// A task fault misbehaves the next device task once: glued-finish, long-line,
// never-finish (the device hangs in the task), gone-mid-task, refused (the device
// refuses to start it). NAME:PREFIX aims it at the next task whose command begins
// with PREFIX ("refused:diagnostic_file delete").
#include "sim/KestrixSimulation.h"
#include "sim/SimFileSets.h"
#include "sim/SimTasks.h"
#include "sim/SocketServer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

sim::SocketServer* g_server = nullptr;

void OnSignal(int) {
    if (g_server)
        g_server->stop();
}

void Usage() {
    std::fprintf(stderr,
                 "usage: kxsim [--profile NAME] [--files FOLDER] [--socket PATH]\n"
                 "             [--set KEY=VALUE]... [--seed SET]... [--refuse PATH]...\n"
                 "             [--task-fault NAME[:PREFIX]]... [--log]\n"
                 "       kxsim --list\n");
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
    std::string scratch;
    if (files.empty()) {
        std::error_code ec;
        std::string tmpl = (std::filesystem::temp_directory_path(ec) / "kxsim-files-XXXXXX").string();
        if (ec || !::mkdtemp(tmpl.data())) {
            std::fprintf(stderr, "kxsim: no private folder for the device's files\n");
            return 1;
        }
        scratch = tmpl;
    }
    struct RemoveAtExit {
        const std::string& folder;
        ~RemoveAtExit() {
            std::error_code ec;
            if (!folder.empty())
                std::filesystem::remove_all(folder, ec);
        }
    } removeScratch{scratch};
    if (!simulation.kestrix().attachHostFolder(files.empty() ? scratch : files, &error)) {
        std::fprintf(stderr, "kxsim: %s\n", error.c_str());
        return 1;
    }
    for (const auto& set : seeds) {
        bool seeded = false;
        simulation.kestrix().withFiles(
            [&](sim::VirtualFileSystem& fs) { seeded = sim::SeedFiles(fs, set, &error); });
        if (!seeded) {
            std::fprintf(stderr, "kxsim: %s\n", error.c_str());
            return 2;
        }
    }
    for (const auto& path : refused)
        simulation.kestrix().refusePath(path);
    if (socketPath.empty()) {
        socketPath = sim::SocketServer::DefaultSocketPath(&error);
        if (socketPath.empty()) {
            std::fprintf(stderr, "kxsim: no private folder for the socket: %s\n", error.c_str());
            return 1;
        }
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

    g_server = &server;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::printf("kxsim: profile %s (%s), files %s\nKX_SIM_SOCKET=%s\n", profileName.c_str(),
                profile->currentVersion().c_str(),
                files.empty() ? ("a private folder, " + scratch + ", removed at exit").c_str() : files.c_str(),
                server.path().c_str());
    std::fflush(stdout);
    server.run();
    g_server = nullptr;
    return 0;
}
