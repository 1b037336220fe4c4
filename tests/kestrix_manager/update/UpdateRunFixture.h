#pragma once
// A whole update run against the simulator process (kxsim over its socket) and the local
// static update server. The simulator logs every command it receives and, when it is
// stopped, leaves its partitions and what a power-up would start in a folder; the test
// reads both from there. Device waits run on the fast clock of UpdateSimFixture.h.
#include "kestrix_manager/update/UpdateRun.h"
#include "platform/DeviceNotifier.h"
#include "sim/FirmwareImages.h"
#include "sim/servers/StaticUpdateServer.h"
#include "sim/servers/UpdateTree.h"
#include "tests/kestrix_manager/update/UpdateSimFixture.h"
#include "tests/support/KxsimProcess.h"
#include "usb/SimSocketDevice.h"
#include "usb/SimSocketNotifier.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kxtest {

class UpdateRunTest : public ConnectionSimTest {
protected:
    void SetUp() override {
        ConnectionSimTest::SetUp();
        oneclick::set_intermediate_updater_used(false);
        socket = (temp.path() / "kx.sock").string();
        partitionFolder = temp.path() / "partitions";
        std::filesystem::create_directories(partitionFolder);
        storage = temp.path() / "storage";
        std::filesystem::create_directories(storage);
    }
    void TearDown() override {
        // A failed run shows the engine's log, which says which step or wait ended it.
        if (HasFailure()) {
            std::printf("---- update log ----\n");
            for (const auto& line : log())
                std::printf("%s\n", line.c_str());
        }
        stopSimulator();
        connection.reset();
        server.reset();
        oneclick::set_intermediate_updater_used(false);
        ConnectionSimTest::TearDown();
    }

    // The device's partitions hold the images of `version` (as the server's tree makes
    // them) before the simulator starts.
    void installFirmware(const std::string& generation, const std::string& version,
                         size_t imageSize = 64 * 1024) {
        for (const auto& name : sim::FirmwareImageSet(generation)) {
            const auto bytes = sim::FirmwareImage(name, version, imageSize);
            std::ofstream(partitionFolder / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }

    // Starts kxsim with `args` (--set KEY=VALUE, --write-fault ...) and connects to it.
    void startSimulator(const std::string& profile, std::vector<std::string> args, bool readable = true) {
        std::vector<std::string> all{"--profile", profile, "--log", "--partitions", partitionFolder.string(),
                                     "--set", "reboot-delay-ms=50"};
        all.insert(all.end(), args.begin(), args.end());
        simulator = std::make_unique<KxsimProcess>(all, socket, (temp.path() / "kxsim.out").string());
        ASSERT_TRUE(simulator->Running());
        connection = std::make_unique<KXConnection>(usb::SimSocketBackendFactory(socket));
        // A simulator just started on a busy machine may not answer at once.
        connectWithin(std::chrono::seconds(5));
        const bool read = connection->getInfo();
        ASSERT_TRUE(read || !readable);
        watchRemovals();
    }
    // The main window closes the handle when the device leaves; here the test does.
    void watchRemovals() {
        notifier = usb::MakeSimSocketNotifier(socket, std::chrono::milliseconds(10));
        notifier->start([this](const platform::DeviceChange& change) {
            if (change.eventCode == platform::kDeviceRemoveComplete && connection)
                connection->device()->disconnect();
        });
    }
    // After a failed update the main window connects to the device again once it is
    // there, after the notices of its leaving: a watcher that a busy machine held back
    // would report a leave the test has seen already only now, and close the handle
    // opened since. The watch starts afresh from the device as it is then.
    void reconnect() {
        notifier->stop();
        connection->device()->disconnect();
        connectWithin(std::chrono::seconds(5));
        ASSERT_TRUE(connection->getInfo());
        watchRemovals();
    }
    void connectWithin(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        bool connected = false;
        while (!(connected = connection->device()->connect()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(connected);
    }
    // Pulls the cable; the simulator writes its partitions out.
    void stopSimulator() {
        if (notifier)
            notifier->stop();
        notifier.reset();
        if (simulator)
            simulator->Stop();
        simulator.reset();
    }

    // Power off and on: the device starts again from its partitions, in its updater
    // when `inUpdater`.
    void powerCycle(const std::string& profile, std::vector<std::string> args, bool inUpdater) {
        stopSimulator();
        connection.reset();
        if (inUpdater) {
            args.push_back("--set");
            args.push_back("updater-running=true");
        }
        startSimulator(profile, args);
    }

    // Serves the update tree of the connected device's model and generation.
    void serveTree(sim::servers::UpdateTreeLayout layout = {}) {
        layout.model = connection->partNumber();
        layout.generation = connection->generation();
        layout.v3Layout = connection->settings().boardType == 2;
        www = temp.path() / "www";
        sim::servers::WriteUpdateTree(www.string(), layout);
        server = std::make_unique<sim::servers::StaticUpdateServer>(www.string());
        base = server->baseUrl("support/kestrix/");
    }

    int run(bool force = false, const oneclick::RunHooks& hooks = {}, oneclick::InstalledFirmware* installed = nullptr) {
        return oneclick::run_update(&sink, *connection, connection->transferMode(), base, storage, false, cancel,
                                    force, hooks, installed);
    }

    // ---- what the simulator reports ----
    // Commands in the order the device received them.
    std::vector<uint8_t> commandLog() {
        std::vector<uint8_t> out;
        std::istringstream in(TempDir::read(temp.path() / "kxsim.out"));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("0x", 0) == 0)
                out.push_back(static_cast<uint8_t>(std::stoul(line.substr(2, 2), nullptr, 16)));
        return out;
    }
    // The simulator's log lines of one command ("0x16 flags ...").
    std::vector<std::string> requestsOf(uint8_t command) {
        char head[8];
        std::snprintf(head, sizeof head, "0x%02X ", command);
        std::vector<std::string> out;
        std::istringstream in(TempDir::read(temp.path() / "kxsim.out"));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(head, 0) == 0)
                out.push_back(line);
        return out;
    }
    size_t count(uint8_t command) { return requestsOf(command).size(); }
    // Commands received since the log held `mark` of them.
    std::vector<uint8_t> commandsSince(size_t mark) {
        auto all = commandLog();
        return std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
    }
    static size_t countIn(const std::vector<uint8_t>& log, uint8_t command) {
        return static_cast<size_t>(std::count(log.begin(), log.end(), command));
    }
    // After stopSimulator: "updater", "firmware" or "nothing".
    std::string bootOutcome() {
        std::string text = TempDir::read(partitionFolder / "boot-outcome.txt");
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    std::string tornPartitions() { return TempDir::read(partitionFolder / "torn.txt"); }
    std::vector<uint8_t> partitionBytes(const std::string& name) {
        const std::string text = TempDir::read(partitionFolder / name);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    std::string partitionVersion(const std::string& name) { return sim::FirmwareImageVersion(partitionBytes(name)); }
    bool kxinfoKept() { return std::filesystem::exists(storage / model() / "kxinfo.txt"); }
    std::string model() { return modelText.empty() ? (modelText = connection->partNumber()) : modelText; }

    kx_funcs::ScopedWaitTiming timing{FastTiming()};
    RecordingSink sink;
    std::atomic<bool> cancel{false};
    std::string socket;
    std::filesystem::path partitionFolder, storage, www;
    std::string base, modelText;
    std::unique_ptr<KxsimProcess> simulator;
    std::unique_ptr<platform::DeviceNotifier> notifier;
    std::unique_ptr<sim::servers::StaticUpdateServer> server;
};

} // namespace kxtest
