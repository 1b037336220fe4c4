#pragma once
// The main window against the simulator process (kxsim) for the ECU data backup: a fresh
// simulator per setting, a window that connects and runs its backup, the PC's backup
// folder and record, and message boxes shown for real (with a screenshot) before they
// are answered.
#include "tests/kestrix_manager/ConnectFlowWaits.h"
#include "tests/kestrix_manager/KXMFrameFixture.h"
#include "tests/support/KxsimProcess.h"

#include "kestrix_manager/backup/EcuBackupTexts.h"
#include "sim/SimEcuBackup.h"

#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kxtest {

class BackupWindow : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        socket = (temp / "kx.sock").string();
        // The program finds the simulator process through the socket, as a test build does.
        usb::SetBackendFactory(nullptr);
        setenv("KX_SIM_SOCKET", socket.c_str(), 1);
    }
    void TearDown() override {
        FrameTest::TearDown();
        simulator.reset();
        unsetenv("KX_SIM_SOCKET");
    }

    // A fresh simulator process: settings (--set), a files folder, and any further
    // arguments (faults).
    void Simulator(std::vector<std::string> settings = {}, const std::string& files = "",
                   const std::vector<std::string>& more = {}) {
        CloseFrame();
        simulator.reset();
        std::error_code ec;
        std::filesystem::remove(socket, ec);
        std::vector<std::string> args{"--profile", "v3"};
        for (const auto& s : settings) {
            args.push_back("--set");
            args.push_back(s);
        }
        if (!files.empty()) {
            args.push_back("--files");
            args.push_back(files);
        }
        args.insert(args.end(), more.begin(), more.end());
        simulator = std::make_unique<KxsimProcess>(args, socket);
    }
    void CloseFrame() {
        if (!frame)
            return;
        ASSERT_TRUE(DestroyAndWait(frame));
        frame = nullptr;
    }
    // A main window that connects and runs its backup to the end.
    void Run() {
        CloseFrame();
        busyTexts.clear();
        progressTexts.clear();
        updateChecked = false;
        Start(true);
        ASSERT_TRUE(frame->GetConnection()->isConnected());
        // The backup follows the firmware check that finds the device up to date.
        ASSERT_TRUE(WaitForConnectFlows(frame));
    }
    // The device-ready event again, as the firmware check sends it.
    void DeviceReady() {
        const auto checks = std::count(busyTexts.begin(), busyTexts.end(), ecubackup::text::kChecking);
        PostUiEvent(frame, EVT_MAIN_AUTO_BACKUP, wxEmptyString, -1);
        ASSERT_TRUE(PumpUntil(
            [&] { return std::count(busyTexts.begin(), busyTexts.end(), ecubackup::text::kChecking) > checks; }));
        ASSERT_TRUE(WaitForBackupEnd(frame));
    }

    std::map<std::string, std::string> PcFolder() {
        std::map<std::string, std::string> out;
        if (std::filesystem::is_directory(Storage() / "backup"))
            for (const auto& e : std::filesystem::directory_iterator(Storage() / "backup"))
                out[e.path().filename().string()] = TempDir::read(e.path());
        return out;
    }
    static std::string Rom(const std::string& seed) {
        const auto b = sim::EcuBackupBytes(seed);
        return std::string(b.begin(), b.end());
    }
    static std::string Sum(const std::string& seed) { return sim::EcuBackupChecksumText(sim::EcuBackupBytes(seed)); }
    static bool Has(const std::vector<std::string>& list, const char* item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
    std::string Record() {
        const std::string settings = TempDir::read(Storage() / "KXMSettings.cfg");
        const auto at = settings.find("Backup-");
        return at == std::string::npos ? std::string() : settings.substr(at, settings.find('\n', at) - at);
    }

    // The next message box shows for real; once it is on the screen a screenshot is
    // taken and the box ends with `id`.
    void ShowAndAnswer(int id, const std::string& shot) {
        AnswerModalShown(id, [this, shot](wxDialog*) {
            Pump(std::chrono::milliseconds(200));
            shots.push_back(SaveScreenshot(shot));
            if (onShown)
                onShown();
        });
    }
    // The boxes seen, each once.
    static std::vector<SeenDialog> Boxes() {
        std::vector<SeenDialog> out;
        for (const auto& d : SeenDialogs())
            if (out.empty() || out.back().title != d.title || out.back().message != d.message)
                out.push_back(d);
        return out;
    }

    std::function<void()> onShown;
    TempDir temp;
    std::vector<std::string> shots;
    wxTimer shooter_;
    std::string socket;
    std::unique_ptr<KxsimProcess> simulator;
};

} // namespace kxtest
