// A first ECU data backup killed (as a kill -9 or a crash would stop it) at each of its
// file-system calls, every thread's counted, against the simulator process; then the
// vehicle tuned and the program started again with the default answer to every question
// (OK for the device's, Yes for the program's), once with the device's serial as it was
// and once changed. The stock data that had left the device is on this computer
// afterwards, its pair is whole there or the user was asked before another pair became
// the recorded one, and no note of the killed run is left that describes nothing.
// Killed so, then another device connected whose "dump/" holds a read, and the same
// device again after a later read: each device's record names only what it gave, and a
// restore puts those bytes back on each. A part file a killed run left goes at the next
// check only while its name leads to it.
#include "kestrix_manager/backup/EcuBackupDeviceSteps.h"
#include "kestrix_manager/backup/EcuBackupFolder.h"
#include "kestrix_manager/backup/EcuBackupSlot.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/DeviceUiMessages.h"
#include "sim/SimEcuBackup.h"
#include "tests/kestrix_manager/backup/BackupRecords.h"
#include "tests/kestrix_manager/backup/GonePartFile.h"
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
#include <string>
#include <thread>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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
    std::vector<Event> Flow(EcuDataBackup::Launcher launcher = kxtest::AsyncStep) {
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
                                                   launcher);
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
                for (const auto& entry : folder) {
                    const std::string& name = entry.first;
                    const auto& bytes = entry.second;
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

// Whether the process `pid` is stopped: by a signal, or for its tracer.
bool Stopped(pid_t pid) {
    const std::string stat = kxtest::TempDir::read("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'T' || stat[close + 2] == 't');
}

// Whether the process `pid` holds the file `path` open.
bool Holding(pid_t pid, const fs::path& path) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (fs::read_symlink(fd.path(), ec) == path)
            return true;
    return false;
}

// A part file a killed run left in the backup folder goes at the next check, but only
// while its name leads to the file the sweep opened: a live writer's file put under that
// name meanwhile stays. The check is held (stopped) at a lock call of its own thread,
// the sweep's among them, while the name changes.
TEST_F(KilledBackup, TheSweepRemovesAPartFileOnlyWhileItsNameLeadsToIt) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    const fs::path backup = storage / "backup";
    bool held = false;
    for (int when = 1; when <= 8 && !held; ++when) {
        fs::remove_all(storage);
        fs::create_directories(storage / "temp");
        const std::string left = kxtest::GonePartFile(backup);
        ASSERT_TRUE(util::IsPartFileName(left)) << left;
        Device({});
        int go[2];
        ASSERT_EQ(0, ::pipe(go));
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(go[1]);
            ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1)
                ::_exit(3);
            Flow(kxtest::InlineStep);  // every step on this thread, which the tracer holds
            ::_exit(0);
        }
        ::close(go[0]);
        const pid_t tracer = kxtest::AttachInjector(child, "flock", "signal=STOP:when=" + std::to_string(when));
        ASSERT_GT(tracer, 0) << "strace could not attach";
        ASSERT_EQ(1, ::write(go[1], "g", 1));
        ::close(go[1]);
        int status = -1;
        int liveWriter = -1;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < until && ::waitpid(child, &status, WNOHANG) != child;) {
            if (!Stopped(child)) {
                std::this_thread::yield();
                continue;
            }
            // A live writer's file takes the name while the sweep holds the old one open.
            std::error_code ec;
            if (!held && Holding(child, backup / left) && (fs::rename(backup / left, temp / "moved", ec), !ec)) {
                held = true;
                liveWriter = ::open((backup / left).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                ASSERT_GE(liveWriter, 0);
                ASSERT_EQ(0, ::flock(liveWriter, LOCK_EX));
                ASSERT_EQ(4, ::write(liveWriter, "live", 4));
            }
            // Held at a lock call (or only at a traced one): it goes on.
            ::kill(child, SIGCONT);
        }
        if (!WIFEXITED(status) && !WIFSIGNALED(status)) {  // a bound only a fault reaches
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ::waitpid(tracer, nullptr, 0);
        if (!held)
            continue;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ("live", kxtest::TempDir::read(backup / left)) << "the live writer's file was removed";
        ::close(liveWriter);
    }
    EXPECT_TRUE(held) << "the check never held the left part file open at a lock call";
}

}  // namespace KilledBackup_simtest
