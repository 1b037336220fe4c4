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

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

    TempDir temp;
    std::string socket;
    std::unique_ptr<ProgramChannel> channel;
    std::unique_ptr<KxsimProcess> simulator;
    KXMFrame* frame = nullptr;
};

} // namespace kxtest
