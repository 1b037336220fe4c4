#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMSettingsFile.h"
#include "kestrix_manager/KXMShellStorage.h"
#include "Util/ProductData.h"
#include "kestrix_manager/shell/ShellStorage.h"
#include "tests/support/KillAtSyscall.h"
#include "tests/support/PartFileSweepCases.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/datetime.h>
#include <wx/msgdlg.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace KXMShellStorage_guitest {

namespace fs = std::filesystem;

mode_t Mode(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A start and shut-down of the storage on a fresh home of its own.
class ShellStorageTest : public kxtest::GuiTest {
protected:
    kxtest::TempDir home;
    fs::path storage = home / "data/KXManager";
    std::vector<std::pair<std::string, std::string>> oldEnv;
    std::vector<wxString> boxes;

    void SetUp() override {
        GuiTest::SetUp();
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) {
            const char* v = std::getenv(name);
            oldEnv.emplace_back(name, v ? v : "");
        }
        setenv("HOME", home.str().c_str(), 1);
        setenv("XDG_DATA_HOME", (home.str() + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.str() + "/config").c_str(), 1);
        unsetenv("XDG_DOCUMENTS_DIR");  // the documents folder is the home's Documents
    }
    void TearDown() override {
        for (const auto& [name, value] : oldEnv)
            setenv(name.c_str(), value.c_str(), 1);
        GuiTest::TearDown();
    }
    KXMShellStorage::ErrorBox Box() {
        return [this](const wxString& text) { boxes.push_back(text); };
    }
    std::string Log() { return kxtest::TempDir::read(storage / "log.txt"); }
    std::string Settings() { return kxtest::TempDir::read(storage / "KXMSettings.cfg"); }
};

TEST_F(ShellStorageTest, AFirstRunCreatesThePrivateFolderSettingsAndLog) {
    {
        KXMShellStorage shell;
        shell.Start(Box());
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(shell.StorageFolder(), storage.string());
        EXPECT_EQ(Mode(storage), 0700u);
        EXPECT_EQ(Mode(storage / "log.txt"), 0600u);
        EXPECT_TRUE(fs::is_directory(storage / "temp"));
        EXPECT_TRUE(fs::is_directory(home / "Documents/KXMaps"));
        EXPECT_EQ(ReadConfigString("/Globals/AppStoragePath", ""), storage.string());
        EXPECT_EQ(ReadConfigString("/Manage/MapsLocation", ""), (home / "Documents/KXMaps").string());
        LogOSInformation("Linux", "Debian GNU/Linux 12 (bookworm)", "64-bit");
        EXPECT_EQ(ReadConfigString("/Globals/OSArchitecture", ""), "64-bit");
        WriteConfigInt("/KXM/Width", 640);
        shell.Finish();
    }
    std::string log = Log();
    std::string date = wxDateTime::Now().Format("%Y-%m-%d").utf8_string();
    std::size_t started = log.find(": *** session started ***\n");
    ASSERT_NE(started, std::string::npos) << log;
    EXPECT_EQ(log.find('\n'), started + std::string(": *** session started ***").size()) << "first line";
    EXPECT_TRUE(Contains(log, ": log start date: " + date + "\n")) << log;
    EXPECT_TRUE(Contains(log, ": Operating system name: Linux\n"));
    EXPECT_TRUE(Contains(log, ": Operating system architecture: 64-bit\n"));
    EXPECT_EQ(log.substr(log.size() - 27), ": *** session finished ***\n");
    EXPECT_FALSE(fs::exists(storage / "temp"));
    // Its temporary folder was empty: the end removed it, leaving nothing for the next
    // start to sweep (and to log as a leftover).
    for (const auto& entry : fs::directory_iterator(storage))
        EXPECT_NE(entry.path().filename().string().rfind("temp.old-", 0), 0u) << entry.path();
    std::string settings = Settings();
    EXPECT_TRUE(Contains(settings, "[KXM]\nWidth=640\n")) << settings;
    EXPECT_TRUE(Contains(settings, "MapsLocation="));
    EXPECT_FALSE(Contains(settings, "Globals"));
    EXPECT_EQ(Mode(storage / "KXMSettings.cfg") & 077, 0u);
    // After shut-down the accessors are harmless.
    EXPECT_EQ(ReadConfigInt("/KXM/Width", 500), 500);
}

TEST_F(ShellStorageTest, TheNextRunKeepsTheOldLogEndAndLogsTheLeftovers) {
    std::string old;
    for (int i = 1; i <= 351; ++i)
        old += "old line " + std::to_string(i) + "\n";
    home.write("data/KXManager/log.txt", old);
    home.write("data/KXManager/KXMUpdates/4.0.2/setup.exe", "x");
    home.write("data/KXManager/version_win.txt", "x");
    {
        KXMShellStorage shell;
        shell.Start(Box());
        shell.Finish();
    }
    std::string log = Log();
    EXPECT_EQ(log.rfind("*** truncated ***\nold line 2\n", 0), 0u) << log.substr(0, 80);
    std::size_t sessionStart = log.find("old line 351\n") + 13;
    EXPECT_TRUE(Contains(log.substr(sessionStart, 40), "*** session started ***")) << log.substr(sessionStart, 80);
    EXPECT_TRUE(Contains(log, "removed 2 leftover download(s) and cache file(s) from app storage"));
    EXPECT_FALSE(fs::exists(storage / "KXMUpdates"));
}

TEST_F(ShellStorageTest, AFileInTheFoldersPlaceIsKeptAndTheRunGoesOn) {
    home.write("data/KXManager", "a file of the user's");
    {
        KXMShellStorage shell;
        shell.Start(Box());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "Unable to create application storage folder.");
        EXPECT_EQ(shell.StorageFolder(), "");
        EXPECT_EQ(shell.RunLogFile(), nullptr);
        EXPECT_TRUE(WriteConfigInt("/KXM/Width", 1));  // settings work for this run
        EXPECT_EQ(ReadConfigInt("/KXM/Width", 500), 1);
        shell.Finish();
    }
    EXPECT_EQ(kxtest::TempDir::read(home / "data/KXManager"), "a file of the user's");
}

TEST_F(ShellStorageTest, TheErrorBoxIsAModalMessageBox) {
    home.write("data/KXManager", "x");
    AnswerModal(wxID_OK);
    KXMShellStorage shell;
    shell.Start(KXMShellStorage::MessageBoxOver(nullptr));
    ASSERT_EQ(SeenDialogs().size(), 1u);
    EXPECT_EQ(SeenDialogs()[0].message, "Unable to create application storage folder.");
    EXPECT_EQ(SeenDialogs()[0].title, "Kestrix Manager Error");
    shell.Finish();
}

TEST_F(ShellStorageTest, GarbageInTheSettingsFileIsKeptAndReported) {
    // The program runs with assertions off; the toolkit's parser asserts on an entry
    // without a name and then goes on, which is what this test is about.
    wxAssertHandler_t handler = wxSetAssertHandler(nullptr);
    const std::string garbage = "[Manage]\nAutoConnect=0\n=novalue\n[broken\n\x01\x02 junk\n[KXM]\nWidth=700\n";
    home.write("data/KXManager/KXMSettings.cfg", garbage);
    {
        KXMShellStorage shell;
        shell.Start(Box());
        EXPECT_FALSE(ReadConfigBool("/Manage/AutoConnect", true));
        EXPECT_EQ(ReadConfigInt("/KXM/Width", 500), 700);
        shell.Finish();
    }
    std::string settings = Settings();
    EXPECT_TRUE(Contains(settings, "[broken")) << settings;
    EXPECT_TRUE(Contains(settings, "\x01\x02 junk"));
    EXPECT_TRUE(Contains(settings, "AutoConnect=0"));
    // The settings file's complaints were logged before the run log opened; they are in it.
    std::string log = Log();
    EXPECT_TRUE(Contains(log, "KXMSettings.cfg")) << log;
    wxSetAssertHandler(handler);
}

TEST_F(ShellStorageTest, UnreadableSettingsAreNotOverwritten) {
    fs::create_directories(storage / "KXMSettings.cfg");
    {
        KXMShellStorage shell;
        shell.Start(Box());
        WriteConfigInt("/KXM/Width", 3);
        shell.Finish();
    }
    EXPECT_TRUE(fs::is_directory(storage / "KXMSettings.cfg"));
    EXPECT_TRUE(Contains(Log(), "settings of this run will not be saved"));
}

TEST_F(ShellStorageTest, AnExistingMapsFolderIsKeptAMissingOneReplaced) {
    fs::create_directories(home / "elsewhere");
    home.write("data/KXManager/KXMSettings.cfg", "[Manage]\nMapsLocation=" + (home / "elsewhere").string() + "\n");
    {
        KXMShellStorage shell;
        shell.Start(Box());
        EXPECT_EQ(ReadConfigString("/Manage/MapsLocation", ""), (home / "elsewhere").string());
        EXPECT_FALSE(fs::exists(home / "Documents/KXMaps"));
        shell.Finish();
    }
    fs::remove(home / "elsewhere");
    {
        KXMShellStorage shell;
        shell.Start(Box());
        EXPECT_EQ(ReadConfigString("/Manage/MapsLocation", ""), (home / "Documents/KXMaps").string());
        EXPECT_TRUE(fs::is_directory(home / "Documents/KXMaps"));
        shell.Finish();
    }
}

TEST_F(ShellStorageTest, ProductValuesFromTheSettingsFileReplaceTheDefaults) {
    // Set values are taken as stored ("$" is no reference here); malformed ones are
    // refused by name, never logged with their value.
    home.write("data/KXManager/KXMSettings.cfg",
               "[Product]\nVendorId=0x1234\nTransportKey=$bcdefghijklmnopqrstuvwxyz0123456\n"
               "MapKey=not-hex\n");
    const auto mapKey = product::MapKeyWords();
    {
        KXMShellStorage shell;
        shell.Start(Box());
        EXPECT_EQ(product::VendorId(), 0x1234);
        EXPECT_EQ(product::TransportKey(), "$bcdefghijklmnopqrstuvwxyz0123456");
        EXPECT_EQ(product::MapKeyWords(), mapKey);
        shell.Finish();
    }
    product::ClearOverrides();
    std::string log = Log();
    EXPECT_TRUE(Contains(log, "product setting MapKey refused")) << log;
    EXPECT_FALSE(Contains(log, "not-hex"));
    EXPECT_FALSE(Contains(log, "bcdefghijklmnop"));
}

// While a server host is a placeholder, the run log says so at start, naming it and the
// settings that hold the maker's hosts; hosts all set, no such line.
TEST_F(ShellStorageTest, TheRunLogNamesServerHostsLeftAtTheirPlaceholders) {
    const std::string settingsFile = (storage / "KXMSettings.cfg").string();
    const struct {
        const char* product;  // the settings file's [Product] group
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    } cases[] = {
        {"",
         {"server hosts are development placeholders", "StaticDownloadHost=downloads.kestrix.invalid",
          "WebApiHost=api.kestrix.invalid", "offline mode", "in the [Product] group of " + settingsFile + "\n"},
         {}},
        {"StaticDownloadHost=127.0.0.1:8443\nStaticUpdateHost=127.0.0.1:8443\n",
         {"(WebApiHost=api.kestrix.invalid, ReleaseNotesHost=www.kestrix.invalid); the maker's hosts are settings"},
         {"StaticDownloadHost=", "offline mode"}},
        {"StaticDownloadHost=127.0.0.1:8443\nStaticUpdateHost=127.0.0.1:8443\nWebApiHost=127.0.0.1:8444\n"
         "ReleaseNotesHost=127.0.0.1:8443\n",
         {},
         {"placeholders"}},
    };
    for (const auto& c : cases) {
        product::ClearOverrides();
        home.write("data/KXManager/KXMSettings.cfg", std::string("[Product]\n") + c.product);
        {
            KXMShellStorage shell;
            shell.Start(Box());
            shell.Finish();
        }
        product::ClearOverrides();
        // This run's lines only: the previous run's are kept above them.
        std::string log = Log();
        log = log.substr(log.rfind("*** session started ***"));
        for (const std::string& part : c.logged)
            EXPECT_TRUE(Contains(log, part)) << c.product << " wants " << part << " in\n" << log;
        for (const std::string& part : c.notLogged)
            EXPECT_FALSE(Contains(log, part)) << c.product << " does not want " << part << " in\n" << log;
    }
}

// The settings file can hold the maker's keys: whatever mode it had, it is the owner's
// only after a run; a link in its place is replaced by a file, its target left alone.
TEST_F(ShellStorageTest, TheSettingsFileIsAlwaysTheOwnersOnly) {
    struct Case {
        const char* what;
        mode_t mode;  // 0: a symbolic link to another file
    };
    for (const Case& c : {Case{"0644", 0644}, Case{"0666", 0666}, Case{"link", 0}}) {
        fs::remove_all(storage);
        fs::create_directories(storage);
        fs::permissions(storage, fs::perms::owner_all, fs::perm_options::replace);
        const fs::path settings = storage / "KXMSettings.cfg";
        const fs::path target = home / (std::string("elsewhere-") + c.what + ".cfg");
        if (c.mode) {
            std::ofstream(settings) << "[KXM]\nWidth=700\n";
            ::chmod(settings.c_str(), c.mode);
        } else {
            std::ofstream(target) << "[KXM]\nWidth=700\n";
            ::chmod(target.c_str(), 0644);
            fs::create_symlink(target, settings);
        }
        {
            KXMShellStorage shell;
            shell.Start(Box());
            WriteConfigInt("/KXM/Height", 500);
            shell.Finish();
        }
        EXPECT_FALSE(fs::is_symlink(settings)) << c.what;
        EXPECT_EQ(Mode(settings), 0600u) << c.what;
        EXPECT_TRUE(Contains(Settings(), "Height=500")) << c.what << Settings();
        if (c.mode) {
            EXPECT_TRUE(Contains(Settings(), "Width=700")) << c.what;
        } else {
            EXPECT_EQ(kxtest::TempDir::read(target), "[KXM]\nWidth=700\n");
            EXPECT_EQ(Mode(target), 0644u);
            EXPECT_TRUE(Contains(Log(), "was a symbolic link")) << Log();
        }
    }
}

// The files of a folder; "temp", which every start makes again and a killed run leaves
// set aside for the sweep, left out.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names = kxtest::FolderNames(folder);
    for (auto it = names.begin(); it != names.end();)
        it = it->rfind("temp", 0) == 0 ? names.erase(it) : std::next(it);
    return names;
}

// A run killed at any step of writing the settings at its end leaves the old settings or
// the new ones whole, and the next start clears what the write left (the toolkit's own
// write deleted the old file before renaming the new one in).
TEST_F(ShellStorageTest, AKillAtAnyStepOfTheSettingsWriteLeavesOldOrNewSettings) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    const std::string old = "[KXM]\nWidth=700\n";
    const fs::path settings = storage / "KXMSettings.cfg";
    auto reset = [&] {
        fs::create_directories(storage);
        std::ofstream(settings, std::ios::trunc) << old;
        ::chmod(settings.c_str(), 0600);
    };
    auto exitRun = [] {
        KXMShellStorage shell;
        shell.Start(nullptr);
        WriteConfigString("/Test/Value", "new");
        shell.Finish();
    };
    reset();
    exitRun();
    const std::string fresh = Settings();
    ASSERT_TRUE(Contains(fresh, "Value=new") && Contains(fresh, "Width=700")) << fresh;
    const std::set<std::string> names = Names(storage);

    for (const char* calls : {"rename,renameat,renameat2", "write", "fsync", "fchmod", "unlink,unlinkat"}) {
        reset();
        const int kills = kxtest::KillAtEachSyscall(exitRun, calls, [&](int when) {
            SCOPED_TRACE(std::string(calls) + " #" + std::to_string(when));
            ASSERT_TRUE(fs::exists(settings)) << "no settings file";
            const std::string now = Settings();
            EXPECT_TRUE(now == old || now == fresh) << now;
            // What the next start finds of the interrupted write is cleared.
            kxm::RemoveSettingsLeftovers(storage.string());
            EXPECT_EQ(Names(storage), names);
            EXPECT_EQ(Settings(), now);
            reset();
        });
        ASSERT_GE(kills, 0) << "strace could not attach";
        if (std::string(calls) != "unlink,unlinkat") {
            EXPECT_GT(kills, 0) << calls;
        }
    }
}

// The toolkit's write of earlier builds, killed between deleting the old file and
// renaming the new one in, left the settings under its temporary name only: the next
// start takes the newest back as a copy, since a file of that form may as well be the
// user's own.
TEST_F(ShellStorageTest, SettingsLeftByAnInterruptedToolkitWriteAreTakenBack) {
    fs::create_directories(storage);
    std::ofstream(storage / "KXMSettingsAb12Cd") << "[Updates]\nCurrentLicenseMD5=older\n";
    fs::last_write_time(storage / "KXMSettingsAb12Cd", fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::ofstream(storage / "KXMSettingsHNnAsG") << "[Updates]\nCurrentLicenseMD5=abc\n";
    std::ofstream(storage / "KXMSettingsNotOurs") << "kept";
    {
        KXMShellStorage shell;
        shell.Start(Box());
        EXPECT_EQ(ReadConfigString("/Updates/CurrentLicenseMD5", ""), "abc");
        shell.Finish();
    }
    EXPECT_TRUE(Contains(Log(), "recovered it from a copy of " + (storage / "KXMSettingsHNnAsG").string())) << Log();
    EXPECT_EQ(kxtest::TempDir::read(storage / "KXMSettingsAb12Cd"), "[Updates]\nCurrentLicenseMD5=older\n");
    EXPECT_EQ(kxtest::TempDir::read(storage / "KXMSettingsHNnAsG"), "[Updates]\nCurrentLicenseMD5=abc\n");
    EXPECT_EQ(kxtest::TempDir::read(storage / "KXMSettingsNotOurs"), "kept");
    EXPECT_EQ(Mode(storage / "KXMSettings.cfg"), 0600u);
}

// What the user keeps in the storage folder under names that only look like the
// program's leftovers survives a start: copies of the settings file beside it, and
// folders named like a set-aside temporary folder. The program's own goes.
TEST_F(ShellStorageTest, TheUsersLookAlikeCopiesAndFoldersSurviveAStart) {
    home.write("data/KXManager/KXMSettings.cfg", "[KXM]\nWidth=700\n");
    const std::vector<std::string> copies = {"KXMSettingsBackup", "KXMSettingsCopy01", "KXMSettingsOld12x"};
    for (const std::string& name : copies)
        home.write("data/KXManager/" + name, "[KXM]\nWidth=" + name + "\n");
    const std::vector<std::string> folders = {"backup.old-2024-06", "backup.old-1-1", "maps.old-2023-12",
                                              "KX-XAA-007.old-4-5"};
    for (const std::string& name : folders)
        home.write("data/KXManager/" + name + "/ecu_backup.rom", "rom");
    home.write("data/KXManager/temp.old-1-1/a.log", "x");
    {
        KXMShellStorage shell;
        shell.Start(Box());
        // The sweep reports once it has gone through everything set aside.
        ASSERT_TRUE(PumpUntil([&] { return Contains(Log(), "temporary file(s)"); })) << Log();
        EXPECT_EQ(ReadConfigInt("/KXM/Width", 500), 700);
        shell.Finish();
    }
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "removed 2 temporary file(s) set aside by an earlier run")) << log;
    EXPECT_FALSE(Contains(log, "left by a run that did not end")) << log;
    EXPECT_FALSE(Contains(log, "interrupted write")) << log;
    EXPECT_FALSE(fs::exists(storage / "temp.old-1-1"));
    for (const std::string& name : copies)
        EXPECT_EQ(kxtest::TempDir::read(storage / name), "[KXM]\nWidth=" + name + "\n") << name;
    for (const std::string& name : folders)
        EXPECT_EQ(kxtest::TempDir::read(storage / name / "ecu_backup.rom"), "rom") << name;
    EXPECT_TRUE(Contains(Settings(), "Width=700")) << Settings();
}

// A start removes from the storage folder the part files that a killed write left there,
// and nothing that only looks like one.
TEST_F(ShellStorageTest, AStartRemovesAGoneWritersPartFileAndNoLookAlike) {
    home.write("data/KXManager/KXMSettings.cfg", "[KXM]\nWidth=700\n");
    const auto cases = kxtest::PartFileSweepCases();
    ASSERT_NO_FATAL_FAILURE(kxtest::WriteSweepCases(storage, cases));
    {
        KXMShellStorage shell;
        shell.Start(Box());
        shell.Finish();
    }
    kxtest::ExpectSweptAsCases(storage, cases);
    EXPECT_TRUE(Contains(Log(), "removed 1 unfinished file(s) of an interrupted write")) << Log();
}

// A flush with nothing new leaves the settings file as it is: the same file, not a
// rewrite of it, since every rewrite is a new file put in the old one's place.
TEST_F(ShellStorageTest, TheSettingsFileIsWrittenOnlyWhenItsTextChanges) {
    const fs::path path = home.write("data/KXManager/KXMSettings.cfg", "[KXM]\nWidth=700\n");
    auto file = [&] {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    };
    KXMSettingsFile settings(path.string());
    const ino_t read = file();
    EXPECT_TRUE(settings.Flush());
    EXPECT_EQ(file(), read) << "written without a change";
    ASSERT_TRUE(settings.Write("/KXM/Height", 460L));
    EXPECT_TRUE(settings.Flush());
    const ino_t changed = file();
    EXPECT_NE(changed, read) << "a change was not written";
    EXPECT_TRUE(Contains(Settings(), "Height=460")) << Settings();
    EXPECT_TRUE(settings.Flush());
    EXPECT_EQ(file(), changed) << "written again without a change";
}

// Settings that cannot be written at the end (a full disk) are not lost silently: the
// end says what failed and why, for the box the program shows once its window has gone,
// and the file keeps the settings it had.
TEST_F(ShellStorageTest, ADiskFullAtTheEndIsToldWithWhatFailedAndWhy) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    const std::string old = "[KXM]\nWidth=700\n";
    home.write("data/KXManager/KXMSettings.cfg", old);
    const std::string path = (storage / "KXMSettings.cfg").string();
    // The whole run in a child whose writes all fail, as on a full disk.
    const int status = kxtest::RunInjected(
        [&] {
            KXMShellStorage shell;
            shell.Start(nullptr);
            WriteConfigBool("/Manage/AutoConnect", false);
            shell.Finish();
            const std::string note = KXMShellStorage::TakeUnsavedSettingsNote().utf8_string();
            if (note.empty())
                return 1;
            return Contains(note, path + " (No space left on device)") ? 0 : 2;
        },
        "write", "error=ENOSPC");
    ASSERT_NE(status, -1) << "strace could not attach";
    EXPECT_EQ(status, 0) << "1: the end told nothing; 2: not what failed and why";
    EXPECT_EQ(Settings(), old);
    EXPECT_TRUE(KXMShellStorage::TakeUnsavedSettingsNote().empty());
}

}  // namespace KXMShellStorage_guitest
