// kxcli: the device link without a window. Connects to the Kestrix (over USB; the
// simulated Kestrix process when KX_SIM_SOCKET names its socket in a test build; or a
// simulated Kestrix inside this process with --sim), reads it, then runs the commands
// given, in order:
//
//   kxcli [--sim PROFILE] [--cancel] [--task-idle-ms N] COMMAND...
//     info                   the device information text and identity
//     ls FOLDER              a device folder ("" for the root); names as the program
//                            shows them, control bytes escaped ("\x1B")
//     put LOCAL DEVICEPATH   send a file
//     get DEVICEPATH LOCAL   fetch a file
//     rm DEVICEPATH          delete a file
//     task "COMMAND ARGS"    run a device task, printing its output; questions are
//                            answered OK (cancel with --cancel)
//
// --task-idle-ms ends a task (also the one that reads the maps in use) when the device
// sends nothing for that long; the default is the program's own limit.
//
// Exit status: 0 when every command succeeded, 1 when one failed, 2 for bad usage.
#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/device/KXRunTask.h"
#include "kestrix_manager/manage/DeviceFileList.h"
#include "sim/SimTasks.h"
#include "usb/records/FileInfo2.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: kxcli [--sim PROFILE] [--cancel] [--task-idle-ms N] COMMAND...\n"
                 "  info | ls FOLDER | put LOCAL DEVICEPATH | get DEVICEPATH LOCAL |\n"
                 "  rm DEVICEPATH | task \"COMMAND ARGS\"\n");
}

struct Command {
    std::string name;
    std::vector<std::string> args;
};

int Arity(const std::string& name) {
    if (name == "info")
        return 0;
    if (name == "ls" || name == "rm" || name == "task")
        return 1;
    if (name == "put" || name == "get")
        return 2;
    return -1;
}

// Prints what the task says; answers its questions.
class PrintingTask : public KXRunTask {
public:
    PrintingTask(KXConnection* c, bool cancel) : KXRunTask(c), cancel_(cancel) {}
    std::string onInfo(const std::string& text) override {
        std::printf("question: %s -> %s\n", text.c_str(), cancel_ ? "cancel" : "ok");
        return cancel_ ? kTaskAnswerCancel : kTaskAnswerOk;
    }
    bool onOutput(const std::string& line) override {
        std::printf("%s\n", line.c_str());
        return true;
    }
    bool onBusy(const std::string& text) override {
        std::printf("busy: %s\n", text.c_str());
        return true;
    }
    std::string onList(const std::string& text) override {
        std::printf("list: %s -> %s\n", text.c_str(), cancel_ ? "cancel" : "ok");
        return cancel_ ? kTaskAnswerCancel : kTaskAnswerOk;
    }

private:
    bool cancel_;
};

std::string WithNewlines(std::string text) {
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

// `infoRead`: getInfo read the device whole; info fails when it did not, printing
// nothing: fields never read hold defaults that would pass for the device's own.
bool Run(KXConnection& c, const Command& cmd, bool cancel, bool infoRead) {
    auto device = c.device();
    if (cmd.name == "info") {
        if (!infoRead)
            return false;
        const KXDeviceInfo info = c.info();
        std::printf("%s\n", WithNewlines(info.deviceInfoText).c_str());
        std::printf("firmware: %s\nmodel: %s\ngeneration: %s\ndevice id: %s\nfeatures: 0x%08X\n",
                    info.firmwareVersion.text.c_str(), info.partNumber.c_str(),
                    info.generation.c_str(), FormatDeviceIdString(info.settings).c_str(),
                    info.features);
        return infoRead;
    }
    if (cmd.name == "ls") {
        std::vector<update::FileInfo2> list;
        if (!device->listDirectory(cmd.args[0], list)) {
            std::fprintf(stderr, "kxcli: cannot list \"%s\"\n", cmd.args[0].c_str());
            return false;
        }
        for (const auto& f : list)
            std::printf("%s %10llu %s\n", f.Directory ? "d" : "-",
                        static_cast<unsigned long long>(f.Size), ShownDeviceName(f.Name).c_str());
        return true;
    }
    if (cmd.name == "put") {
        if (!device->sendFile(cmd.args[0], cmd.args[1])) {
            std::fprintf(stderr, "kxcli: cannot send %s to %s\n", cmd.args[0].c_str(), cmd.args[1].c_str());
            return false;
        }
        return true;
    }
    if (cmd.name == "get") {
        if (!device->getFile(cmd.args[1], cmd.args[0])) {
            std::fprintf(stderr, "kxcli: cannot fetch %s\n", cmd.args[0].c_str());
            return false;
        }
        return true;
    }
    if (cmd.name == "rm") {
        if (!device->deleteFile(cmd.args[0])) {
            std::fprintf(stderr, "kxcli: cannot delete %s\n", cmd.args[0].c_str());
            return false;
        }
        return true;
    }
    PrintingTask task(&c, cancel);
    if (!task.run(cmd.args[0])) {
        std::fprintf(stderr, "kxcli: task \"%s\" did not finish\n", cmd.args[0].c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string simProfile;
    bool cancel = false;
    std::vector<Command> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sim" && i + 1 < argc) {
            simProfile = argv[++i];
            continue;
        }
        if (arg == "--cancel") {
            cancel = true;
            continue;
        }
        if (arg == "--task-idle-ms" && i + 1 < argc) {
            const long ms = std::strtol(argv[++i], nullptr, 10);
            if (ms <= 0) {
                Usage();
                return 2;
            }
            KXRunTask::setDefaultIdleLimit(std::chrono::milliseconds(ms));
            continue;
        }
        const int arity = Arity(arg);
        if (arity < 0 || i + arity > argc - 1) {
            Usage();
            return 2;
        }
        Command cmd{arg, {}};
        for (int a = 0; a < arity; ++a)
            cmd.args.push_back(argv[++i]);
        commands.push_back(std::move(cmd));
    }
    if (commands.empty()) {
        Usage();
        return 2;
    }

    std::unique_ptr<sim::SimKestrixWithTasks> simulated;
    std::unique_ptr<KXConnection> connection;
    if (!simProfile.empty()) {
        auto profile = sim::BuiltInProfile(simProfile);
        if (!profile) {
            std::fprintf(stderr, "kxcli: unknown profile %s\n", simProfile.c_str());
            return 2;
        }
        simulated = std::make_unique<sim::SimKestrixWithTasks>(*profile);
        connection = std::make_unique<KXConnection>(simulated->factory());
    } else {
        connection = std::make_unique<KXConnection>();
    }

    if (!connection->device()->connect()) {
        std::fprintf(stderr, "kxcli: no Kestrix found\n");
        return 1;
    }
    const bool read = connection->getInfo();
    if (!read)
        std::fprintf(stderr, "kxcli: the device information could not be read completely\n");

    bool ok = true;
    for (const auto& cmd : commands) {
        if (!Run(*connection, cmd, cancel, read)) {
            ok = false;
            break;
        }
    }
    connection->device()->disconnect();
    return ok ? 0 : 1;
}
