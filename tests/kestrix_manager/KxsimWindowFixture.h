#pragma once
// The main window in this process against the simulator process (kxsim) over its
// socket, with the program's update channel on a local server and the program's
// settings folder emptied before each test.
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/shell/ShellStorage.h"
#include "platform/DeviceNotifier.h"
#include "tests/kestrix_manager/ConnectFlowWaits.h"
#include "tests/kestrix_manager/ProgramChannel.h"
#include "tests/support/KxsimProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kxtest {

class KxsimWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        std::error_code ec;
        std::filesystem::remove_all(kxm::StorageFolderPath(), ec);
        socket = (temp.path() / "kx.sock").string();
        setenv("KX_SIM_SOCKET", socket.c_str(), 1);
        channel = std::make_unique<ProgramChannel>();
    }
    void TearDown() override {
        // A failed run shows the program's own log, which says where a flow stopped.
        if (HasFailure()) {
            std::ifstream log(std::filesystem::path(kxm::StorageFolderPath()) / kxm::kRunLogFileName);
            std::string line;
            std::printf("---- program log ----\n");
            while (std::getline(log, line))
                std::printf("%s\n", line.c_str());
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(temp.path(), ec)) {
                if (entry.path().extension() != ".out")
                    continue;
                std::printf("---- %s ----\n", entry.path().filename().c_str());
                std::ifstream out(entry.path());
                while (std::getline(out, line))
                    std::printf("%s\n", line.c_str());
            }
        }
        GuiTest::TearDown();
        frame = nullptr;
        simulator.reset();
        platform::SetDeviceNotifierFactory(nullptr);
        unsetenv("KX_SIM_SOCKET");
        channel.reset();
    }

    // Settings the program finds at start ("[Group]\nKey=value" lines).
    void WriteSettings(const std::string& text) {
        std::filesystem::create_directories(kxm::StorageFolderPath());
        std::ofstream(std::filesystem::path(kxm::StorageFolderPath()) / "KXMSettings.cfg") << text;
    }

    // The window on a desktop (a window manager of its own), connected to the simulator,
    // its start-up flows over and the window active, so that keys reach it.
    void StartConnectedOnDesktop() {
        ASSERT_TRUE(StartWindowManager());
        simulator = std::make_unique<KxsimProcess>(std::vector<std::string>{"--profile", "v3"}, socket);
        ASSERT_TRUE(simulator->Running());
        frame = new KXMFrame;
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
        ASSERT_TRUE(WaitForConnectFlows(frame));
        ASSERT_TRUE(PumpUntil([&] { return frame->IsActive(); }));
    }

    // The firmware check's version file answered only after `ms`.
    void SlowFirmwareCheck(int ms) {
        sim::servers::PathFaults slow;
        slow.delayMs = ms;
        channel->server->setFaults("support/kestrix/KX-XAA-007/version_v3.txt", slow);
    }

    TempDir temp;
    std::string socket;
    std::unique_ptr<ProgramChannel> channel;
    std::unique_ptr<KxsimProcess> simulator;
    KXMFrame* frame = nullptr;
};

} // namespace kxtest
