// A first ECU data backup killed (as a kill -9 or a crash would stop it) at each of its
// file-system calls, every thread's counted, against the simulator process; then the
// vehicle tuned and the program started again with the default answer to every question
// (OK for the device's, Yes for the program's), once with the device's serial as it was
// and once changed. The stock data that had left the device is on this computer
// afterwards, its pair is whole there or the user was asked before another pair became
// the recorded one, and no note of the killed run is left that describes nothing.
#include "kestrix_manager/backup/EcuBackupDeviceSteps.h"
#include "kestrix_manager/backup/EcuBackupFolder.h"
#include "kestrix_manager/backup/EcuBackupSlot.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/DeviceUiMessages.h"
#include "sim/SimEcuBackup.h"
#include "tests/kestrix_manager/backup/BackupRecords.h"
#include "tests/kestrix_manager/backup/RecordingBackupUi.h"
#include "tests/kestrix_manager/device/RecordingTaskWindow.h"
#include "tests/support/KillAtSyscall.h"
#include "tests/support/KxsimProcess.h"
#include "tests/support/TempDir.h"
#include "usb/SpoolFile.h"
#include "usb/USBBackendFactory.h"
#include "Util/PartFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>

namespace KilledBackup_simtest {

using namespace ecubackup;
namespace fs = std::filesystem;

std::string Rom(const std::string& seed) {
    const auto b = sim::EcuBackupBytes(seed);
    return std::string(b.begin(), b.end());
}
std::string Sum(const std::string& seed) { return sim::EcuBackupChecksumText(sim::EcuBackupBytes(seed)); }

class KilledBackup : public ::testing::Test {
protected:
    void SetUp() override {
        StoreDeviceUiMessages();
        usb::SetSpoolFolder((temp / "spool").string());
        // The program finds the simulator process through its socket, as a test build does.
        usb::SetBackendFactory(nullptr);
        setenv("KX_SIM_SOCKET", socket.c_str(), 1);
    }
    void TearDown() override {
        simulator.reset();
        unsetenv("KX_SIM_SOCKET");
        usb::SetSpoolFolder("");
    }

    // A fresh simulator process over the device's files (`files`, else the first
    // device's), with `settings`.
    void Device(const std::vector<std::string>& settings, const fs::path& files = {}) {
        simulator.reset();
        std::vector<std::string> args{"--profile", "v3", "--files", (files.empty() ? device : files).string()};
        for (const auto& s : settings) {
            args.push_back("--set");
            args.push_back(s);
        }
        simulator = std::make_unique<kxtest::KxsimProcess>(args, socket);
        ASSERT_TRUE(simulator->Running());
    }

    // One flow from the device-ready event to its release against the simulator process,
    // every question answered with its default; the events it posted.
    std::vector<Event> Flow() {
        KXConnection connection;
        if (!connection.device()->connect() || !connection.getInfo())
            return {};
        key = BackupSettingsKey(connection.partNumber(), connection.settings().serial,
                                connection.settings().boardType);
        kxtest::RecordsOnDisk records(recordsFile, storage.string());
        kxtest::RecordingTaskWindow window{KX_ID_OK};
        ui.Reset();
        ui.answers = std::deque<bool>(8, true);
        EcuBackupSlot slot([&] {
            return std::make_unique<EcuDataBackup>(ui,
                                                   std::make_unique<EcuBackupDeviceSteps>(connection, &window, records),
                                                   kxtest::AsyncStep);
        });
        return kxtest::RunFlow(slot, ui);
    }

    std::map<std::string, std::string> PcFolder() const {
        std::map<std::string, std::string> out;
        if (fs::is_directory(storage / "backup"))
            for (const auto& e : fs::directory_iterator(storage / "backup"))
                out[e.path().filename().string()] = kxtest::TempDir::read(e.path());
        return out;
    }
    // A name the PC keeps `rom` under with `sum` beside it; empty when there is none.
    std::string PairOf(const std::string& rom, const std::string& sum) const {
        const auto folder = PcFolder();
        for (const auto& [name, bytes] : folder)
            if (bytes == rom && folder.count(name + "_sum") && folder.at(name + "_sum") == sum)
                return name;
        return std::string();
    }
    bool PcHolds(const std::string& bytes) const {
        for (const auto& [name, held] : PcFolder())
            if (held == bytes)
                return true;
        return false;
    }
    bool DumpHolds(const std::string& bytes) const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(device / "dump", ec))
            if (kxtest::TempDir::read(e.path()) == bytes)
                return true;
        return false;
    }
    // Copies of what the killed run left: this computer's and the device's files.
    void Save(const fs::path& to) const {
        fs::remove_all(to);
        fs::create_directories(to);
        for (const auto& from : {storage, device, fs::path(recordsFile)})
            if (fs::exists(from))
                fs::copy(from, to / from.filename(), fs::copy_options::recursive);
    }
    void Restore(const fs::path& from) const {
        for (const auto& to : {storage, device, fs::path(recordsFile)}) {
            fs::remove_all(to);
            if (fs::exists(from / to.filename()))
                fs::copy(from / to.filename(), to, fs::copy_options::recursive);
        }
    }

    kxtest::TempDir temp;
    // Writes a device file (a read the device made) into its files before it starts.
    static void DeviceFile(const fs::path& files, const std::string& path, const std::string& bytes) {
        fs::create_directories((files / path).parent_path());
        std::ofstream(files / path, std::ios::binary) << bytes;
    }

    const std::string socket = (temp / "kx.sock").string();
    const fs::path storage = temp / "storage";
    const fs::path device = temp / "device";
    const std::string recordsFile = (temp / "records").string();
    std::unique_ptr<kxtest::KxsimProcess> simulator;
    kxtest::RecordingBackupUi ui;
    std::string key;
};

TEST_F(KilledBackup, AFirstBackupKilledAtEachCallThenTheVehicleTunedKeepsTheStockData) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    const std::string stock = Rom("stock"), stockSum = Sum("stock");
    const std::string tuned = Rom("after-a-tune"), tunedSum = Sum("after-a-tune");
    auto fresh = [&] {
        for (const auto& p : {storage, device, fs::path(recordsFile)})
            fs::remove_all(p);
        fs::create_directories(storage / "temp");
        Device({});
    };
    const char* killPoints[] = {"rename,renameat,renameat2", "link,linkat", "unlink,unlinkat", "fsync,fdatasync"};
    for (const char* calls : killPoints) {
        fresh();
        int stockOutAt = 0;  // the first kill after which stock data had left the device
        const int kills = kxtest::KillAtEachSyscall(
            [&] { Flow(); }, calls,
            [&](int when) {
                const bool stockOut = PcHolds(stock) || DumpHolds(stock);
                if (stockOut && stockOutAt == 0)
                    stockOutAt = when;
                Save(temp / "killed");
                for (const bool serialChanged : {false, true}) {
                    SCOPED_TRACE(std::string("killed at ") + calls + " #" + std::to_string(when) +
                                 (serialChanged ? ", serial changed" : ""));
                    Restore(temp / "killed");
                    // The next start clears the scratch folder; the vehicle has been tuned.
                    fs::remove_all(storage / "temp");
                    fs::create_directories(storage / "temp");
                    std::vector<std::string> settings{"ecu-backup=after-a-tune"};
                    if (serialChanged)
                        settings.push_back("serial=774999");
                    Device(settings);
                    const auto events = Flow();
                    ASSERT_FALSE(events.empty());
                    EXPECT_EQ(Event::Release, events.back());
                    if (stockOut) {
                        EXPECT_TRUE(PcHolds(stock)) << "the stock data is gone";
                        // A copy the device had not yet named for its stage proves
                        // nothing: it is kept apart from the checksum staged for it, and
                        // the user is asked before the tuned backup is recorded.
                        const bool asked = std::count(ui.seen.begin(), ui.seen.end(), "ask: replace") > 0;
                        EXPECT_TRUE(PairOf(stock, stockSum) != "" || (asked && PcHolds(stockSum)))
                            << "the stock data lost its checksum file without a question";
                    }
                    // The defaults end with the tuned backup recorded, whole.
                    kxtest::RecordsOnDisk records(recordsFile, storage.string());
                    const std::string recorded = records.Read(key);
                    const auto folder = PcFolder();
                    EXPECT_TRUE(!recorded.empty() && folder.count(recorded) && folder.at(recorded) == tuned &&
                                folder.count(recorded + "_sum") && folder.at(recorded + "_sum") == tunedSum)
                        << "recorded: " << recorded;
                    for (const auto& [name, bytes] : folder)
                        EXPECT_FALSE(util::IsPartFileName(name)) << name;
                    EXPECT_TRUE(records.KeysWithPrefix(kExposedBackupPrefix).empty());
                    for (const std::string& note : records.KeysWithPrefix(kStagedBackupPrefix)) {
                        const StagedNote staged = ParseStagedNote(records.Read(note));
                        EXPECT_TRUE(folder.count(staged.stage) || folder.count(staged.stage + "_sum"))
                            << note << " describes nothing";
                    }
                }
                fresh();
            },
            true);
        ASSERT_GE(kills, 0) << "strace could not attach";
        EXPECT_GT(kills, 0) << calls;
        // Kill points after the stock data left the device were met.
        EXPECT_GT(stockOutAt, 0) << calls;
    }
}

// A first backup of one device killed at each call, then another device connected whose
// "dump/" holds a read of its own, then the first device again after a later read
// appeared in its "dump/": each device's record names only the backup that device gave,
// with its own checksum file, and a restore puts back on each device the bytes recorded
// for it.
TEST_F(KilledBackup, AFirstBackupKilledAtEachCallRecordsForEachDeviceOnlyWhatItGave) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    struct Kestrix {
        fs::path files;
        std::vector<std::string> settings;
        std::string seed;
        std::string read;  // a file of its "dump/" that is no backup
        std::string key;
    };
    Kestrix a{device, {}, "stock", "dump/ECU_read_0002.rom", ""};
    Kestrix b{temp / "deviceB", {"serial=774999", "ecu-backup=stockB"}, "stockB", "dump/B_read.rom", ""};
    auto fresh = [&] {
        for (const auto& p : {storage, a.files, b.files, fs::path(recordsFile)})
            fs::remove_all(p);
        fs::create_directories(storage / "temp");
        Device(a.settings, a.files);
    };
    for (const char* calls : {"rename,renameat,renameat2", "link,linkat", "unlink,unlinkat", "fsync,fdatasync"}) {
        fresh();
        const int kills = kxtest::KillAtEachSyscall(
            [&] { Flow(); },
            calls,
            [&](int when) {
                SCOPED_TRACE(std::string("killed at ") + calls + " #" + std::to_string(when));
                fs::remove_all(storage / "temp");
                fs::create_directories(storage / "temp");
                // Another device whose "dump/" holds a read; then the first, after a read.
                DeviceFile(b.files, b.read, std::string(5000, 'b'));
                Device(b.settings, b.files);
                ASSERT_FALSE(Flow().empty());
                b.key = key;
                DeviceFile(a.files, a.read, std::string(7000, 'r'));
                Device(a.settings, a.files);
                ASSERT_FALSE(Flow().empty());
                a.key = key;
                ASSERT_NE(a.key, b.key);
                for (Kestrix* k : {&a, &b}) {
                    kxtest::RecordsOnDisk records(recordsFile, storage.string());
                    const std::string recorded = records.Read(k->key);
                    const auto folder = PcFolder();
                    EXPECT_TRUE(!recorded.empty() && folder.count(recorded) && folder.at(recorded) == Rom(k->seed) &&
                                folder.count(recorded + "_sum") && folder.at(recorded + "_sum") == Sum(k->seed))
                        << k->seed << " recorded as " << recorded;
                }
                // A checksum file the killed run staged goes once a later backup holds
                // its bytes; one that is the only copy of its bytes stays.
                const auto folder = PcFolder();
                for (const auto& [name, bytes] : folder) {
                    const bool lone = name.size() > 4 && name.substr(name.size() - 4) == "_sum" &&
                                      !folder.count(name.substr(0, name.size() - 4));
                    const auto copies = std::count_if(folder.begin(), folder.end(),
                                                      [&](const auto& f) { return f.second == bytes; });
                    EXPECT_FALSE(lone && copies > 1) << name << " is left without a backup beside it";
                }
                // Each device lost its backup and takes back what was recorded for it.
                for (Kestrix* k : {&a, &b}) {
                    auto settings = k->settings;
                    settings.push_back("ecu-backup=none");
                    Device(settings, k->files);
                    Flow();
                    simulator.reset();
                    EXPECT_EQ(Rom(k->seed), kxtest::TempDir::read(k->files / sim::kEcuBackupStorePath))
                        << k->seed << " after its restore";
                }
                fresh();
            },
            true);
        ASSERT_GE(kills, 0) << "strace could not attach";
        EXPECT_GT(kills, 0) << calls;
    }
}

}  // namespace KilledBackup_simtest
