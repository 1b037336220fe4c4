// The ECU data backup in the main window, against the simulator process (kxsim): the
// first backup on connect without a question, an unchanged backup without a box, a
// different one with Yes and with No, a lost one restored, the setting off, Eject
// while a device question is open, and the boxes as they look.
#include "tests/kestrix_manager/KXMFrameFixture.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEcuDataBackup.h"
#include "kestrix_manager/backup/EcuBackupFolder.h"
#include "kestrix_manager/backup/EcuBackupTexts.h"
#include "sim/SimEcuBackup.h"

#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

using namespace kxtest;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

namespace {

const std::string kSimulator = std::string(KX_BINARY_DIR) + "/sim/kxsim";

// kxsim as its own process, serving one socket.
class Kxsim {
public:
    Kxsim(const std::string& socket, const std::vector<std::string>& settings, const std::string& files) {
        std::vector<std::string> argv{kSimulator, "--profile", "v3", "--socket", socket};
        for (const auto& s : settings) {
            argv.push_back("--set");
            argv.push_back(s);
        }
        if (!files.empty()) {
            argv.push_back("--files");
            argv.push_back(files);
        }
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, kSimulator.c_str(), &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        GuiTest::PumpUntil([&] { return fs::exists(socket); }, std::chrono::seconds(5));
    }
    ~Kxsim() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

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

    void Simulator(std::vector<std::string> settings = {}, const std::string& files = "") {
        simulator.reset();
        std::error_code ec;
        fs::remove(socket, ec);
        simulator = std::make_unique<Kxsim>(socket, settings, files);
    }
    // A main window that connects and runs its backup to the end.
    void Run() {
        if (frame) {
            wxWeakRef<wxWindow> old(frame);
            frame->Destroy();
            ASSERT_TRUE(PumpUntil([&] { return !old; }));
            frame = nullptr;
        }
        busyTexts.clear();
        progressTexts.clear();
        updateChecked = false;
        Start(true);
        ASSERT_TRUE(frame->GetConnection()->isConnected());
        ASSERT_TRUE(WaitForFlowEnd());
    }
    bool WaitForFlowEnd() {
        return PumpUntil(
            [&] {
                auto* backup = frame->GetEcuDataBackup();
                wxTheApp->ProcessPendingEvents();
                return !frame->IsBusy() && backup && !(backup->slot().current() && backup->slot().current()->Active());
            },
            std::chrono::seconds(20));
    }
    // The device-ready event again, as the firmware check sends it.
    void DeviceReady() {
        PostUiEvent(frame, EVT_MAIN_AUTO_BACKUP, wxEmptyString, -1);
        ASSERT_TRUE(PumpUntil([&] { return frame->IsBusy(); }));
        ASSERT_TRUE(WaitForFlowEnd());
    }

    std::map<std::string, std::string> PcFolder() {
        std::map<std::string, std::string> out;
        if (fs::is_directory(Storage() / "backup"))
            for (const auto& e : fs::directory_iterator(Storage() / "backup"))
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

    // A screenshot of the next dialog once it shows.
    void ShotOfNextDialog(const std::string& name) {
        const size_t before = SeenDialogs().size();
        shooter_.Bind(wxEVT_TIMER, [this, before, name](wxTimerEvent&) {
            if (SeenDialogs().size() > before) {
                Pump(milliseconds(200));
                shots.push_back(SaveScreenshot(name));
            } else {
                shooter_.StartOnce(50);
            }
        });
        shooter_.StartOnce(50);
    }

    TempDir temp;
    std::vector<std::string> shots;
    wxTimer shooter_;
    std::string socket;
    std::unique_ptr<Kxsim> simulator;
};

const std::string kRom = sim::kEcuBackupExposedName;
const std::string kSum = kRom + "_sum";

} // namespace

TEST_F(BackupWindow, FirstBackupWithoutAQuestionThenUnchangedWithoutABox) {
    Simulator();
    Run();
    EXPECT_TRUE(SeenDialogs().empty());
    EXPECT_TRUE(Has(busyTexts, ecubackup::text::kChecking));
    EXPECT_TRUE(Has(progressTexts, ecubackup::text::kTransferringFrom));
    EXPECT_TRUE(Has(progressTexts, ecubackup::text::kSuccess));
    EXPECT_EQ((std::map<std::string, std::string>{{kRom, Rom("stock")}, {kSum, Sum("stock")}}), PcFolder());
    // The record is on disk at once, not only at exit.
    EXPECT_NE(std::string::npos, Record().find("=" + kRom)) << Record();

    progressTexts.clear();
    DeviceReady();
    EXPECT_TRUE(SeenDialogs().empty());
    EXPECT_FALSE(Has(progressTexts, ecubackup::text::kTransferringFrom));
    EXPECT_EQ(2u, PcFolder().size());
}

TEST_F(BackupWindow, DifferentBackupAskedWithNoThenYes) {
    Simulator();
    Run();
    Simulator({"ecu-backup=second vehicle"});
    AnswerModalLater(wxID_NO, milliseconds(1200));
    ShotOfNextDialog("ecu_backup_replace_question");
    Run();
    EXPECT_EQ(1u, shots.size());
    ASSERT_EQ(1u, SeenDialogs().size());
    EXPECT_EQ("ECU Data Backup", SeenDialogs()[0].title);
    EXPECT_EQ(ecubackup::text::kDiffers, SeenDialogs()[0].message.utf8_string());
    EXPECT_EQ((std::map<std::string, std::string>{{kRom, Rom("stock")}, {kSum, Sum("stock")}}), PcFolder());

    AnswerModal(wxID_YES);
    DeviceReady();
    const std::string kept = ecubackup::EcuBackupFolder::KeptName(kRom, 0).substr(0, kRom.size() + 1);
    auto folder = PcFolder();
    EXPECT_EQ(Rom("second vehicle"), folder[kRom]);
    EXPECT_EQ(Sum("second vehicle"), folder[kSum]);
    int keptPairs = 0;
    for (const auto& [name, bytes] : folder)
        if (name.rfind(kept, 0) == 0 && name.size() > kSum.size() && name.substr(name.size() - 4) == "_sum") {
            ++keptPairs;
            EXPECT_EQ(Sum("stock"), bytes);
            EXPECT_EQ(Rom("stock"), folder[name.substr(0, name.size() - 4)]);
        }
    EXPECT_EQ(1, keptPairs) << "the first vehicle's backup is kept";
}

TEST_F(BackupWindow, LostBackupRestoredToTheDevice) {
    Simulator();
    Run();
    Simulator({"ecu-backup=none"});
    AnswerModalLater(wxID_YES, milliseconds(1200));
    ShotOfNextDialog("ecu_backup_restore_question");
    Run();
    EXPECT_EQ(1u, shots.size());
    ASSERT_EQ(1u, SeenDialogs().size());
    EXPECT_EQ(ecubackup::text::kMissingOnKX, SeenDialogs()[0].message.utf8_string());
    EXPECT_TRUE(Has(progressTexts, ecubackup::text::kTransferringTo));
    EXPECT_TRUE(Has(progressTexts, ecubackup::text::kSuccess));
    // The device reports its backup back: the next check finds the two the same.
    DeviceReady();
    EXPECT_EQ(1u, SeenDialogs().size());
    EXPECT_EQ(2u, PcFolder().size());
}

TEST_F(BackupWindow, SettingOffStartsNothing) {
    Simulator();
    fs::create_directories(Storage());
    std::ofstream(Storage() / "KXMSettings.cfg") << "[Manage]\nAutoBackupECUData=0\n";
    Start(true);
    Pump(milliseconds(500));
    EXPECT_FALSE(Has(busyTexts, ecubackup::text::kChecking));
    EXPECT_FALSE(fs::exists(Storage() / "backup"));
    EXPECT_EQ(nullptr, frame->GetEcuDataBackup()->slot().current());
}

// The device asks whether to replace its exposed copy while the step holds the
// connection: the box is on the GUI thread, Eject neither blocks the window nor
// deadlocks, and once answered the backup ends and the device goes.
TEST_F(BackupWindow, EjectWhileADeviceQuestionIsOpen) {
    const fs::path files = temp / "device";
    fs::create_directories(files / "dump");
    std::ofstream(files / "dump" / kRom) << "an earlier exposed copy";
    Simulator({}, files.string());
    AnswerModalLater(wxID_OK, milliseconds(1500));
    bool ejectReturned = false;
    std::string shot;
    wxTimer eject;
    eject.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (SeenDialogs().empty()) {
            eject.StartOnce(50);
            return;
        }
        shot = SaveScreenshot("ecu_backup_device_question");
        Command(6000);
        ejectReturned = true;
    });
    eject.StartOnce(50);
    Start(true);
    ASSERT_TRUE(PumpUntil([&] { return ejectReturned; }, std::chrono::seconds(20)));
    ASSERT_EQ(1u, SeenDialogs().size());
    EXPECT_EQ("ECU Data", SeenDialogs()[0].title);
    EXPECT_EQ("Stock ECU data backup from your vehicle already exists on the Kestrix. Do you want to replace it?",
              SeenDialogs()[0].message.utf8_string());
    ASSERT_TRUE(WaitForFlowEnd());
    EXPECT_EQ(Rom("stock"), PcFolder()[kRom]);
    EXPECT_TRUE(PumpUntil([&] { return !frame->GetConnection()->isConnected(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(shot.empty());
}
