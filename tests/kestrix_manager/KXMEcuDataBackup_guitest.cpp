// The ECU data backup in the main window, against the simulator process (kxsim): the
// first backup on connect without a question, an unchanged backup without a box, a
// different one with Yes and with No, a lost one restored, the setting off, Eject
// while a device question is open, and the boxes as they look.
#include "tests/kestrix_manager/ConnectFlowWaits.h"
#include "tests/kestrix_manager/KXMFrameFixture.h"
#include "tests/support/KxsimProcess.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEcuDataBackup.h"
#include "kestrix_manager/backup/EcuBackupFolder.h"
#include "kestrix_manager/backup/EcuBackupTexts.h"
#include "sim/SimEcuBackup.h"

#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <fstream>
#include <sys/stat.h>

using namespace kxtest;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

namespace {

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
        CloseFrame();
        simulator.reset();
        std::error_code ec;
        fs::remove(socket, ec);
        std::vector<std::string> args{"--profile", "v3"};
        for (const auto& s : settings) {
            args.push_back("--set");
            args.push_back(s);
        }
        if (!files.empty()) {
            args.push_back("--files");
            args.push_back(files);
        }
        simulator = std::make_unique<KxsimProcess>(args, socket);
    }
    void CloseFrame() {
        if (!frame)
            return;
        wxWeakRef<wxWindow> old(frame);
        frame->Destroy();
        ASSERT_TRUE(PumpUntil([&] { return !old; }));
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

    // The next message box shows for real; once it is on the screen a screenshot is
    // taken and the box ends with `id`. (The toolkit's own message dialog passes the
    // modal hook twice, once for itself and once as a dialog: both are let through.)
    void ShowAndAnswer(int id, const std::string& shot) {
        AnswerModalLater(id, std::chrono::seconds(100));
        AnswerModalLater(id, std::chrono::seconds(100));
        shooter_.Bind(wxEVT_TIMER, [this, id, shot](wxTimerEvent&) {
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog->IsModal()) {
                    Pump(milliseconds(200));
                    shots.push_back(SaveScreenshot(shot));
                    if (onShown)
                        onShown();
                    dialog->EndModal(id);
                    return;
                }
            shooter_.StartOnce(50);
        });
        shooter_.StartOnce(50);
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

const std::string kRom = sim::kEcuBackupExposedName;
const std::string kSum = kRom + "_sum";

} // namespace

TEST_F(BackupWindow, FirstBackupWithoutAQuestionThenUnchangedWithoutABox) {
    Simulator();
    Run();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(Has(busyTexts, ecubackup::text::kChecking));
    EXPECT_TRUE(Has(progressTexts, ecubackup::text::kTransferringFrom));
    EXPECT_TRUE(Has(progressTexts, ecubackup::text::kSuccess));
    EXPECT_EQ((std::map<std::string, std::string>{{kRom, Rom("stock")}, {kSum, Sum("stock")}}), PcFolder());
    // The record is on disk at once, not only at exit.
    EXPECT_NE(std::string::npos, Record().find("=" + kRom)) << Record();

    progressTexts.clear();
    DeviceReady();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(Has(progressTexts, ecubackup::text::kTransferringFrom));
    EXPECT_EQ(2u, PcFolder().size());
}

TEST_F(BackupWindow, DifferentBackupAskedWithNoThenYes) {
    Simulator();
    Run();
    Simulator({"ecu-backup=second vehicle"});
    ShowAndAnswer(wxID_NO, "ecu_backup_replace_question");
    Run();
    EXPECT_EQ(1u, shots.size());
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ("ECU Data Backup", Boxes()[0].title);
    EXPECT_EQ(ecubackup::text::kDiffers, Boxes()[0].message.utf8_string());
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
    ShowAndAnswer(wxID_YES, "ecu_backup_restore_question");
    AnswerModal(wxID_OK);  // the device's own word on the import
    Run();
    EXPECT_EQ(1u, shots.size());
    ASSERT_EQ(2u, Boxes().size());
    EXPECT_EQ(ecubackup::text::kMissingOnKX, Boxes()[0].message.utf8_string());
    EXPECT_EQ("ECU Data", Boxes()[1].title);
    EXPECT_EQ("Successfully imported factory ECU data to Kestrix.", Boxes()[1].message.utf8_string());
    EXPECT_TRUE(Has(progressTexts, ecubackup::text::kTransferringTo));
    EXPECT_TRUE(Has(progressTexts, ecubackup::text::kSuccess));
    // The device reports its backup back: the next check finds the two the same.
    const size_t seen = SeenDialogs().size();
    DeviceReady();
    EXPECT_EQ(seen, SeenDialogs().size());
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
// connection: the box is on the GUI thread, and Eject (which ends the device's task)
// neither blocks the window nor deadlocks; the backup ends without a partial file and
// the device goes.
TEST_F(BackupWindow, EjectWhileADeviceQuestionIsOpen) {
    const fs::path files = temp / "device";
    fs::create_directories(files / "dump");
    std::ofstream(files / "dump" / kRom) << "an earlier exposed copy";
    Simulator({}, files.string());
    bool ejectReturned = false;
    onShown = [&] {
        // The device waits for this answer while its step holds the connection.
        Command(6000);
        ejectReturned = true;
        Pump(milliseconds(300));  // the window goes on working meanwhile
    };
    ShowAndAnswer(wxID_OK, "ecu_backup_device_question");
    Start(true);
    ASSERT_TRUE(PumpUntil([&] { return ejectReturned; }, std::chrono::seconds(20)));
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ("ECU Data", Boxes()[0].title);
    EXPECT_EQ("Stock ECU data backup from your vehicle already exists on the Kestrix. Do you want to replace it?",
              Boxes()[0].message.utf8_string());
    ASSERT_TRUE(WaitForBackupEnd(frame));
    for (const auto& [name, bytes] : PcFolder())
        EXPECT_TRUE(name == kRom ? bytes == Rom("stock") : name == kSum && bytes == Sum("stock")) << name;
    EXPECT_TRUE(PumpUntil([&] { return !frame->GetConnection()->isConnected(); }, std::chrono::seconds(10)));
    EXPECT_EQ(1u, shots.size());
}
