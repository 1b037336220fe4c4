// The real program against the simulator process: it starts, connects and shows the
// device; the device information dialog shows its texts; pulling the device out and
// putting it back (stopping and starting the simulator) are followed; a device that
// refuses its settings leaves a clear "not connected"; a stop request closes the
// program with its settings and run log written, also while a server trickles or holds
// its answer; a web API reply the JSON reader gives up on leaves the program running;
// the try-out of docs/simulator.md, followed step by step, updates the firmware through
// the static update channel.
#include "Util/Md5.h"
#include "kestrix_manager/shell/FrameRules.h"
#include "sim/FirmwareImages.h"
#include "sim/SimEcuBackup.h"
#include "sim/servers/FakeWebApi.h"
#include "tests/kestrix_manager/ProgramChannel.h"
#include "tests/support/ChildState.h"
#include "tests/support/EndWithParent.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/clipbrd.h>
#include <wx/uiaction.h>

#include <json/json.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

extern char** environ;

namespace {

const std::string kProgram = std::string(KX_BINARY_DIR) + "/bin/KXManager";
const std::string kSimulator = std::string(KX_BINARY_DIR) + "/sim/kxsim";
const std::string kServer = std::string(KX_BINARY_DIR) + "/sim/kxserve";

// How soon a stop request ends the program: a busy machine takes a second or two to close
// it; a program that waits for what hangs (a task that never ends, an open box, a server
// that trickles or holds its answer) takes ten seconds or more.
constexpr milliseconds kStopBound{5000};

// A child process with its own environment and its output in a file; it ends with the
// test's process.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& output) {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            const auto eq = kv.find('=');
            if (eq != std::string::npos)
                all[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : env)
            all[k] = v;
        std::vector<std::string> envText;
        for (const auto& [k, v] : all)
            envText.push_back(k + "=" + v);
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (auto& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            kxtest::EndWithParent(parent);
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    // Asked to stop, so that a simulator removes its files; killed when it does not.
    ~Child() {
        if (Running()) {
            kill(pid_, SIGTERM);
            if (!Wait(milliseconds(30000))) {
                kill(pid_, SIGKILL);
                Wait(milliseconds(30000));
            }
        }
    }
    bool Running() {
        if (pid_ <= 0 || exited_)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
            return false;
        }
        return true;
    }
    void Signal(int sig) {
        if (Running())
            kill(pid_, sig);
    }
    // True when it ended within limit.
    bool Wait(milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Running()) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return true;
    }
    int ExitStatus() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

struct XWindow {
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
};

// The named top-level windows on the display, as xwininfo lists them.
std::vector<XWindow> Windows() {
    std::vector<XWindow> out;
    FILE* p = popen("xwininfo -root -tree 2>/dev/null", "r");
    if (!p)
        return out;
    static const std::regex line(R"re(^\s+0x[0-9a-f]+ "(.*)": \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re");
    std::array<char, 1024> buffer{};
    while (fgets(buffer.data(), buffer.size(), p)) {
        std::cmatch m;
        if (std::regex_search(buffer.data(), m, line))
            out.push_back({m[1], std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[2]), std::stoi(m[3])});
    }
    pclose(p);
    return out;
}

bool FindWindow(const std::string& titleStart, XWindow* found = nullptr) {
    for (const auto& w : Windows())
        if (w.title.rfind(titleStart, 0) == 0 && w.width > 50) {
            if (found)
                *found = w;
            return true;
        }
    return false;
}

std::string MainTitle() {
    XWindow w;
    return FindWindow("Kestrix Manager 4.0.1 - ", &w) ? w.title : std::string();
}

bool WaitUntil(const std::function<bool()>& cond, milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        kxtest::GuiTest::Pump(milliseconds(20));
    }
    return true;
}

wxString Clipboard() {
    wxString text;
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data))
            text = data.GetText();
        wxTheClipboard->Close();
    }
    return text;
}

// Keys to the window under the pointer (the display has no window manager: the
// keyboard follows the pointer).
void KeysTo(const XWindow& w, int key, int modifiers) {
    wxUIActionSimulator sim;
    sim.MouseMove(w.x + w.width / 2, w.y + w.height / 2);
    kxtest::GuiTest::Pump(milliseconds(150));
    sim.Char(key, modifiers);
    kxtest::GuiTest::Pump(milliseconds(50));
}

// Keys pressed once the program's window is free, as a user sees it: nothing shows over
// it (its progress window, a box). Keys that met a flow beginning just then are refused,
// as they should be, and pressed again once the window is free again; false when they
// started nothing though pressed three times with the window free.
bool PressWhenFree(pid_t program, const XWindow& w, const std::vector<std::pair<int, int>>& keys,
                   const std::function<bool()>& started) {
    for (int pressed = 0; pressed < 3; ++pressed) {
        if (!WaitUntil([&] { return !kxtest::GuiTest::ShowsWindowOverItsOwn(program); }, milliseconds(90000)))
            return false;
        for (const auto& [key, modifiers] : keys)
            KeysTo(w, key, modifiers);
        if (WaitUntil(started, milliseconds(10000)))
            return true;
    }
    return false;
}

class EndToEnd : public kxtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
        ASSERT_TRUE(fs::exists(kSimulator)) << kSimulator;
        for (const char* sub : {"home", "data", "config", "cache", "run"})
            fs::create_directories(root / sub);
        chmod((root / "run").c_str(), 0700);
        socket = (root / "run/kx.sock").string();
        env = {{"HOME", (root / "home").string()},        {"XDG_DATA_HOME", (root / "data").string()},
               {"XDG_CONFIG_HOME", (root / "config").string()}, {"XDG_CACHE_HOME", (root / "cache").string()},
               {"XDG_RUNTIME_DIR", (root / "run").string()},    {"KX_SIM_SOCKET", socket},
               {"LANG", "C.UTF-8"},                               {"GDK_BACKEND", "x11"},
               {"NO_AT_BRIDGE", "1"}};
        // The agreements were accepted before: start-up goes straight to the device.
        std::string digest;
        ASSERT_TRUE(FileMd5Hex((fs::path(kProgram).parent_path() / "EULA_KXM.htm").c_str(), digest));
        fs::create_directories(Storage());
        // The program update channel offers the running version: no update is offered.
        env["KX_TEST_CA_FILE"] = kxtest::ProgramChannel::CaFile();
        std::ofstream(Storage() / "KXMSettings.cfg") << "[Updates]\nCurrentLicenseMD5=" << digest << "\n"
                                                     << channel.ProductSettings();
    }

    fs::path Storage() const { return root / "data/KXManager"; }

    std::unique_ptr<Child> StartSimulator(const std::vector<std::string>& settings = {},
                                          const std::vector<std::string>& more = {}) {
        std::vector<std::string> argv{kSimulator, "--profile", "v3", "--socket", socket};
        for (const auto& s : settings) {
            argv.push_back("--set");
            argv.push_back(s);
        }
        argv.insert(argv.end(), more.begin(), more.end());
        auto child = std::make_unique<Child>(argv, env, (root / "kxsim.out").string());
        EXPECT_TRUE(kxtest::WaitForPathOrEnd(child->Pid(), socket)) << kxtest::TempDir::read(root / "kxsim.out");
        // Past its bind, into its listen.
        std::this_thread::sleep_for(milliseconds(50));
        return child;
    }
    void StopSimulator(std::unique_ptr<Child>& simulator) {
        simulator->Signal(SIGTERM);
        EXPECT_TRUE(simulator->Wait(milliseconds(30000)));
        simulator.reset();
        std::error_code ec;
        fs::remove(socket, ec);
    }
    std::unique_ptr<Child> StartProgram() {
        return std::make_unique<Child>(std::vector<std::string>{kProgram}, env, (root / "program.out").string());
    }
    // Waits for a window whose title starts with `title`, then shows it in a screenshot.
    bool AwaitWindow(const std::string& title, const std::string& shot, milliseconds limit, XWindow& window) {
        if (!WaitUntil([&] { return FindWindow(title, &window); }, limit))
            return false;
        Pump(milliseconds(300));
        SaveScreenshot(shot);
        return true;
    }
    // Proceed in the offer of pending operations (its boxes, then Skip All, then Proceed
    // take the focus in turn).
    // Return, as a user presses it at once: the dialog opens with the keyboard on Proceed.
    void Proceed(const XWindow& offer) { KeysTo(offer, WXK_RETURN, 0); }

    kxtest::TempDir temp;
    fs::path root = temp.path();
    std::string socket;
    std::map<std::string, std::string> env;
    kxtest::ProgramChannel channel;
};

TEST_F(EndToEnd, ConnectsShowsTheDeviceFollowsItOutAndBackAndEndsCleanly) {
    auto simulator = StartSimulator();
    auto program = StartProgram();

    // Start-up: the window, then the connection.
    ASSERT_TRUE(WaitUntil([] { return !MainTitle().empty(); }, milliseconds(15000)))
        << kxtest::TempDir::read(root / "program.out");
    ASSERT_TRUE(WaitUntil([] { return MainTitle().find("Connected (") != std::string::npos; }, milliseconds(15000)))
        << MainTitle();
    const std::string connected = MainTitle();
    EXPECT_TRUE(std::regex_match(connected, std::regex(R"(Kestrix Manager 4\.0\.1 - Connected \(V3, Serial: .+\))")))
        << connected;
    Pump(milliseconds(300));
    SaveScreenshot("e2e_main_window_connected");

    // The device information dialog (Ctrl+N), its text copied with Ctrl+C.
    XWindow main;
    ASSERT_TRUE(FindWindow("Kestrix Manager 4.0.1 - ", &main));
    XWindow info;
    ASSERT_TRUE(PressWhenFree(program->Pid(), main, {{'n', wxMOD_CONTROL}},
                              [&] { return FindWindow("Kestrix Info", &info); }));
    Pump(milliseconds(300));
    SaveScreenshot("e2e_device_information_dialog");
    KeysTo(info, 'c', wxMOD_CONTROL);
    wxString copied;
    ASSERT_TRUE(WaitUntil(
        [&] {
            copied = Clipboard();
            return !copied.empty();
        },
        milliseconds(3000)));
    EXPECT_NE(copied.Find("Vehicle Name: "), wxNOT_FOUND) << copied.utf8_string();
    // The title and the dialog name the same serial.
    std::smatch serial;
    ASSERT_TRUE(std::regex_search(connected, serial, std::regex(R"(Serial: (.+)\))")));
    EXPECT_NE(copied.Find("Serial: " + wxString::FromUTF8(serial[1].str())), wxNOT_FOUND) << copied.utf8_string();
    KeysTo(info, WXK_RETURN, 0);
    ASSERT_TRUE(WaitUntil([&] { return !FindWindow("Kestrix Info"); }, milliseconds(3000)));

    // Pulled out.
    StopSimulator(simulator);
    ASSERT_TRUE(WaitUntil([] { return MainTitle() == "Kestrix Manager 4.0.1 - Not connected"; }, milliseconds(5000)))
        << MainTitle();
    const auto removed = Clock::now();

    // Put back after the quiet time that follows a removal: connected again.
    while (Clock::now() - removed < milliseconds(5300))
        Pump(milliseconds(50));
    simulator = StartSimulator();
    ASSERT_TRUE(WaitUntil([&] { return MainTitle() == connected; }, milliseconds(10000))) << MainTitle();

    // A device that refuses its settings: a clear "not connected", and the next good
    // one connects.
    StopSimulator(simulator);
    ASSERT_TRUE(WaitUntil([] { return MainTitle() == "Kestrix Manager 4.0.1 - Not connected"; }, milliseconds(5000)));
    const auto removedAgain = Clock::now();
    while (Clock::now() - removedAgain < milliseconds(5300))
        Pump(milliseconds(50));
    simulator = StartSimulator({"settings-available=false"}, {"--log"});
    // The program was refused the settings (0x03) and asked the device to drop it (0x05).
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string requests = kxtest::TempDir::read(root / "kxsim.out");
            const auto refused = requests.find("\n0x03 ");
            return refused != std::string::npos && requests.find("\n0x05 ", refused) != std::string::npos;
        },
        milliseconds(20000)))
        << kxtest::TempDir::read(root / "kxsim.out");
    const auto refused = Clock::now();
    EXPECT_EQ(MainTitle(), "Kestrix Manager 4.0.1 - Not connected");
    StopSimulator(simulator);
    // Put back after the quiet time, as above: the failed connect has ended by then.
    while (Clock::now() - refused < milliseconds(5300))
        Pump(milliseconds(50));
    simulator = StartSimulator();
    ASSERT_TRUE(WaitUntil([&] { return MainTitle() == connected; }, milliseconds(10000))) << MainTitle();

    // A stop request closes it; the settings keep the geometry, the log its end.
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->Wait(milliseconds(10000)));
    EXPECT_EQ(program->ExitStatus(), 0);
    const std::string settings = kxtest::TempDir::read(Storage() / "KXMSettings.cfg");
    EXPECT_NE(settings.find("[KXM]"), std::string::npos) << settings;
    EXPECT_NE(settings.find("Width="), std::string::npos) << settings;
    EXPECT_NE(settings.find("X="), std::string::npos) << settings;
    EXPECT_EQ(settings.find("[Globals]"), std::string::npos) << settings;
    const std::string log = kxtest::TempDir::read(Storage() / "log.txt");
    ASSERT_GE(log.size(), 27u);
    EXPECT_EQ(log.substr(log.size() - 27), ": *** session finished ***\n") << log;
    StopSimulator(simulator);
}

// Eject: the device leaves on its own request and the simulator reports it gone, so the
// window says so; the device is back on the bus a moment later, which within the quiet
// time after a removal connects nothing (long after start-up, so the quiet time is the
// removal's and not the start's).
TEST_F(EndToEnd, EjectShowsNotConnectedAndTheDeviceComingStraightBackIsLeftAlone) {
    auto simulator = StartSimulator({}, {"--log"});
    const auto started = Clock::now();
    auto program = StartProgram();
    ASSERT_TRUE(WaitUntil([] { return MainTitle().find("Connected (") != std::string::npos; }, milliseconds(20000)))
        << MainTitle() << kxtest::TempDir::read(root / "program.out");
    while (Clock::now() - started < milliseconds(6000))
        Pump(milliseconds(50));

    // Ctrl+E until the device has been asked to leave (command 0x05): while the connect's
    // flows still hold the window (a loaded machine takes its time over them), commands
    // wait. Never once it has been asked: the key would then connect the device again.
    XWindow main;
    ASSERT_TRUE(FindWindow("Kestrix Manager 4.0.1 - ", &main));
    auto askedToLeave = [&] { return kxtest::TempDir::read(root / "kxsim.out").find("0x05 ") != std::string::npos; };
    ASSERT_TRUE(WaitUntil(
        [&] {
            wxUIActionSimulator keys;
            keys.MouseMove(main.x + main.width / 2, main.y + main.height / 2);
            Pump(milliseconds(150));
            if (askedToLeave())
                return true;
            keys.Char('e', wxMOD_CONTROL);
            return WaitUntil(askedToLeave, milliseconds(3000));
        },
        milliseconds(60000)))
        << MainTitle();
    // A window that did not follow the device's leaving would never say so.
    ASSERT_TRUE(WaitUntil([] { return MainTitle() == "Kestrix Manager 4.0.1 - Not connected"; }, milliseconds(15000)))
        << MainTitle();
    Pump(milliseconds(300));
    SaveScreenshot("e2e_after_eject");
    Pump(milliseconds(2000));
    EXPECT_EQ(MainTitle(), "Kestrix Manager 4.0.1 - Not connected");

    program->Signal(SIGTERM);
    EXPECT_TRUE(program->Wait(milliseconds(5000)));
    StopSimulator(simulator);
}

// The device hangs in the task that the connect runs (it never finishes): a stop
// request still ends the program at once, with its log closed.
TEST_F(EndToEnd, ClosingWhileTheDeviceHangsInATaskEndsPromptly) {
    auto simulator = StartSimulator({}, {"--task-fault", "never-finish", "--log"});
    auto program = StartProgram();
    // The task start (command 0x1A) went out and was accepted.
    ASSERT_TRUE(WaitUntil([&] { return kxtest::TempDir::read(root / "kxsim.out").find("0x1A ") != std::string::npos; },
                          milliseconds(20000)))
        << kxtest::TempDir::read(root / "kxsim.out");
    Pump(milliseconds(500));
    EXPECT_EQ(MainTitle().find("Connected ("), std::string::npos) << MainTitle();

    const auto asked = Clock::now();
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->Wait(milliseconds(10000)));
    EXPECT_LT(Clock::now() - asked, kStopBound);
    EXPECT_EQ(program->ExitStatus(), 0);
    const std::string log = kxtest::TempDir::read(Storage() / "log.txt");
    EXPECT_NE(log.find("*** session finished ***"), std::string::npos) << log;
    StopSimulator(simulator);
}

// The update server cannot be reached: the program's warning box is open when a stop
// request comes, and the program still ends at once (a box of GTK's own would wait
// for an answer).
TEST_F(EndToEnd, ClosingWhileTheOfflineWarningIsOpenEndsPromptly) {
    const fs::path settings = Storage() / "KXMSettings.cfg";
    std::string text = kxtest::TempDir::read(settings);
    const std::string reachable = "StaticDownloadHost=" + channel.host;
    ASSERT_NE(text.find(reachable), std::string::npos) << text;
    text.replace(text.find(reachable), reachable.size(), "StaticDownloadHost=127.0.0.1:1");
    std::ofstream(settings, std::ios::trunc) << text;
    auto program = StartProgram();
    ASSERT_TRUE(WaitUntil([] { return FindWindow("Warning"); }, milliseconds(20000)))
        << kxtest::TempDir::read(root / "program.out");
    const auto asked = Clock::now();
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->Wait(milliseconds(10000)));
    EXPECT_LT(Clock::now() - asked, kStopBound);
    EXPECT_EQ(program->ExitStatus(), 0);
}

// A stop request while boxes are open one over another, in each way the program comes
// to nest them: the boxes end innermost first, each flow below them returns, and only
// then does the main window go. The program ends with status 0 (a window destroyed
// under a dialog's loop that still runs aborts it), its run log closed and its
// settings file whole.
const char* const kGate = "Kestrix Manager";
const char* const kProgramUpdateOffer = "Kestrix Manager Update";
const char* const kFolderChooser = "Please choose a location to search for maps:";
const char* const kFirmwareOffer = "Kestrix Pending Operations";
const char* const kDeviceQuestion = "ECU Data";

struct NestedBoxes {
    const char* name;
    // The window open first: the agreements not accepted yet, a newer program on the
    // update channel, or the Manage page's maps folder chooser (Ctrl+P, Ctrl+B).
    const char* under;
    // The box over it, once the device arrives: the check of its older firmware offers
    // the newer, or the ECU data backup that follows the check of current firmware asks
    // about the copy the device will not send (a worker's question).
    const char* over;
};

void PrintTo(const NestedBoxes& row, std::ostream* out) { *out << row.name; }

const NestedBoxes kNestedBoxes[] = {
    {"FirmwareOfferOverTheGate", kGate, kFirmwareOffer},
    {"DeviceQuestionOverTheGate", kGate, kDeviceQuestion},
    {"FirmwareOfferOverTheProgramUpdateOffer", kProgramUpdateOffer, kFirmwareOffer},
    {"DeviceQuestionOverTheFolderChooser", kFolderChooser, kDeviceQuestion},
};

// Whether a window of exactly this title is on the display.
bool WindowTitled(const std::string& title) {
    for (const auto& w : Windows())
        if (w.title == title && w.width > 50)
            return true;
    return false;
}

std::string WindowList() {
    std::string list;
    for (const auto& w : Windows())
        list += "\n  \"" + w.title + "\" " + std::to_string(w.width) + "x" + std::to_string(w.height);
    return list;
}

// A group of a settings file: its lines up to the next group.
std::string Group(const std::string& settings, const std::string& name) {
    const std::string head = "[" + name + "]\n";
    const auto at = settings.find(head);
    if (at == std::string::npos)
        return {};
    const auto next = settings.find("\n[", at + head.size() - 1);
    return settings.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
}

class StopRequestWithBoxesOpen : public EndToEnd, public ::testing::WithParamInterface<NestedBoxes> {};

TEST_P(StopRequestWithBoxesOpen, EndsTheBoxesInnermostFirstAndThenTheProgramCleanly) {
    const NestedBoxes& row = GetParam();
    const std::string under = row.under;
    const fs::path settingsFile = Storage() / "KXMSettings.cfg";
    std::string settings = kxtest::TempDir::read(settingsFile);
    if (under == kGate)
        settings = std::regex_replace(settings, std::regex("CurrentLicenseMD5=[^\n]*\n"), "");
    std::unique_ptr<kxtest::ProgramChannel> newerProgram;
    if (under == kProgramUpdateOffer) {
        sim::servers::UpdateTreeLayout layout = kxtest::ProgramChannel::DeviceLayout();
        layout.programVersion = "4.0.2";
        newerProgram = std::make_unique<kxtest::ProgramChannel>(layout);
        settings = std::regex_replace(settings, std::regex("\\[Product\\][^\\[]*"), newerProgram->ProductSettings());
    }
    std::ofstream(settingsFile, std::ios::trunc) << settings;

    auto program = StartProgram();
    if (under == kFolderChooser) {
        // Commands wait while the start-up checks hold the window: pressed once it is
        // free. The map section widens the window.
        XWindow main;
        ASSERT_TRUE(WaitUntil([&] { return FindWindow("Kestrix Manager 4.0.1 - ", &main); }, milliseconds(20000)))
            << kxtest::TempDir::read(root / "program.out");
        const int narrow = main.width;
        ASSERT_TRUE(PressWhenFree(program->Pid(), main, {{'p', wxMOD_CONTROL}}, [&] {
            return FindWindow("Kestrix Manager 4.0.1 - ", &main) && main.width > narrow;
        })) << WindowList();
        ASSERT_TRUE(PressWhenFree(program->Pid(), main, {{'b', wxMOD_CONTROL}}, [] { return WindowTitled(kFolderChooser); }))
            << WindowList();
    }
    ASSERT_TRUE(WaitUntil([&] { return WindowTitled(under); }, milliseconds(20000)))
        << WindowList() << kxtest::TempDir::read(root / "program.out");
    // A device that arrives within the quiet time after the start is left alone: it
    // arrives after it, with the first window up.
    const auto shown = Clock::now();
    while (Clock::now() - shown < milliseconds(static_cast<int>(kxm::kArrivalQuietMs) + 300))
        Pump(milliseconds(50));
    std::vector<std::string> settingsOfDevice, more;
    if (std::string(row.over) == kDeviceQuestion) {
        const fs::path files = root / "device";
        fs::create_directories(files / "dump");
        std::ofstream(files / "dump" / sim::kEcuBackupExposedName) << "an earlier exposed copy";
        more = {"--files", files.string(), "--refuse", std::string("dump/") + sim::kEcuBackupExposedName};
    } else {
        settingsOfDevice = {"firmware=v1.2.0.0"};
    }
    auto simulator = StartSimulator(settingsOfDevice, more);
    ASSERT_TRUE(WaitUntil([&] { return WindowTitled(row.over) && WindowTitled(under); }, milliseconds(30000)))
        << WindowList() << "\n" << kxtest::TempDir::read(Storage() / "log.txt") << "\n---- kxsim ----\n"
        << kxtest::TempDir::read(root / "kxsim.out");
    Pump(milliseconds(300));
    SaveScreenshot(std::string("e2e_stop_with_") + row.name);

    program->Signal(SIGTERM);
    ASSERT_TRUE(program->Wait(milliseconds(15000))) << "the program did not end" << WindowList();
    EXPECT_EQ(program->ExitStatus(), 0) << kxtest::TempDir::read(root / "program.out");
    const std::string log = kxtest::TempDir::read(Storage() / "log.txt");
    ASSERT_GE(log.size(), 27u);
    EXPECT_EQ(log.substr(log.size() - 27), ": *** session finished ***\n") << log;
    const std::string written = kxtest::TempDir::read(settingsFile);
    EXPECT_EQ(Group(written, "Product"), Group(settings, "Product")) << written;
    EXPECT_NE(written.find("[KXM]\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("[Globals]"), std::string::npos) << written;
    EXPECT_EQ(written.find("CurrentLicenseMD5=") != std::string::npos, under != kGate) << written;
    StopSimulator(simulator);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, StopRequestWithBoxesOpen, ::testing::ValuesIn(kNestedBoxes),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop request while Save's folder chooser is open, the device's files copied for it:
// the chooser ends, and the copies it did not save go before the program does, so no
// set-aside folder of them (nor a temporary folder holding one) is left for the next
// start. Many files, so that a removal cut short at the close would leave some.
TEST_F(EndToEnd, AStopRequestWhileSavesFolderChooserIsOpenLeavesNoCopiesBehind) {
    constexpr int kLogs = 300;
    // A point in the device file list, from the main window's top left corner.
    const struct {
        int x, y;
    } kDeviceListAt{150, 300};
    const fs::path files = root / "device";
    fs::create_directories(files / "datalog");
    for (int i = 0; i < kLogs; ++i)
        std::ofstream(files / "datalog" / ("log" + std::to_string(i) + ".csv")) << "a log " << i;
    std::ofstream(Storage() / "KXMSettings.cfg", std::ios::app) << "[Manage]\nShowKXFilesSection=Datalogs\n";
    auto simulator = StartSimulator({}, {"--files", files.string()});
    auto program = StartProgram();
    XWindow main;
    ASSERT_TRUE(WaitUntil([&] { return FindWindow("Kestrix Manager 4.0.1 - Connected (", &main); },
                          milliseconds(20000)))
        << MainTitle() << kxtest::TempDir::read(root / "program.out");
    Pump(milliseconds(300));
    SaveScreenshot("e2e_save_connected");
    // Every log selected (a click in the list, Home, Shift+End) and saved (Ctrl+S): pressed
    // until taken, as the connect's flows may still hold the window.
    const std::string chooser = "Please choose the location to save these files to:";
    ASSERT_TRUE(WaitUntil(
        [&] {
            wxUIActionSimulator sim;
            sim.MouseMove(main.x + kDeviceListAt.x, main.y + kDeviceListAt.y);
            Pump(milliseconds(150));
            sim.MouseClick();
            Pump(milliseconds(50));
            sim.Char(WXK_HOME, 0);
            Pump(milliseconds(50));
            sim.Char(WXK_END, wxMOD_SHIFT);
            Pump(milliseconds(50));
            sim.Char('s', wxMOD_CONTROL);
            return WaitUntil([&] { return WindowTitled(chooser); }, milliseconds(5000));
        },
        milliseconds(60000)))
        << WindowList();
    Pump(milliseconds(300));
    SaveScreenshot("e2e_stop_with_the_save_folder_chooser");
    std::size_t copies = 0;
    for (const auto& e : fs::recursive_directory_iterator(Storage() / "temp"))
        copies += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(copies, std::size_t(kLogs)) << "not every log was copied for the save";

    program->Signal(SIGTERM);
    ASSERT_TRUE(program->Wait(milliseconds(15000))) << "the program did not end" << WindowList();
    EXPECT_EQ(program->ExitStatus(), 0) << kxtest::TempDir::read(root / "program.out");
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(Storage()))
        if (e.path().filename().string().rfind("temp", 0) == 0)
            left.push_back(fs::relative(e.path(), Storage()).string());
    EXPECT_TRUE(left.empty()) << left.size() << " left, the first: " << (left.empty() ? "" : left.front());
    StopSimulator(simulator);
}

// The program update channel trickles its version file a byte a second: a stop
// request during the start-up check still ends the program at once.
TEST_F(EndToEnd, ClosingDuringATricklingUpdateCheckEndsPromptly) {
    const std::string versionFile = "Update/KestrixManager/version_win.txt";
    sim::servers::PathFaults trickle;
    trickle.bytesPerSecond = 1;
    channel.server->setFaults(versionFile, trickle);
    auto program = StartProgram();
    ASSERT_TRUE(WaitUntil([&] { return channel.server->getCount(versionFile) > 0; }, milliseconds(20000)))
        << kxtest::TempDir::read(root / "program.out");
    Pump(milliseconds(500));
    ASSERT_TRUE(program->Running());
    const auto asked = Clock::now();
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->Wait(milliseconds(10000))) << "the program waits for the version file";
    EXPECT_LT(Clock::now() - asked, kStopBound);
    EXPECT_EQ(program->ExitStatus(), 0);
}

// The web API answers the device's challenge with JSON nested beyond the reader's
// limit, or holds its answer back: the first is a refused challenge (the check goes on
// through the update server), the second does not keep a stop request waiting.
TEST_F(EndToEnd, AWebApiThatAnswersBadlyOrNotAtAllNeitherEndsNorHoldsTheProgram) {
    struct Case {
        const char* what;
        sim::servers::ScriptedReply challenge;
        bool staysUp;  // the program is still there a while after the answer
    };
    const std::vector<Case> cases = {
        {"nested 100000 deep", {200, std::string(100000, '[') + std::string(100000, ']'), 0, false, ""}, true},
        {"held back", {200, "{}", 60000, false, ""}, false},
    };
    const std::string settings = kxtest::TempDir::read(Storage() / "KXMSettings.cfg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::servers::FakeWebApi api(sim::servers::Scheme::Https);
        api.script("GET", "api/v1/challenge", c.challenge, 0);
        std::ofstream(Storage() / "KXMSettings.cfg", std::ios::trunc)
            << std::regex_replace(settings, std::regex("\nWebApiHost=[^\n]*"),
                                  "\nWebApiHost=127.0.0.1:" + std::to_string(api.port()));
        auto simulator = StartSimulator();
        auto program = StartProgram();
        ASSERT_TRUE(WaitUntil([&] { return api.count("GET", "api/v1/challenge") > 0; }, milliseconds(20000)))
            << kxtest::TempDir::read(root / "program.out");
        if (c.staysUp) {
            // The answer read and refused (the run log says so), the program goes on
            // connected; a reader that gave way would have ended it first.
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return !program->Running() ||
                           (kxtest::TempDir::read(Storage() / "log.txt").find("unable to get a challenge") !=
                                std::string::npos &&
                            MainTitle().find("Connected (") != std::string::npos);
                },
                milliseconds(20000)))
                << MainTitle();
            ASSERT_TRUE(program->Running()) << kxtest::TempDir::read(root / "program.out");
        } else {
            Pump(milliseconds(500));
        }
        const auto asked = Clock::now();
        program->Signal(SIGTERM);
        ASSERT_TRUE(program->Wait(milliseconds(15000)));
        EXPECT_LT(Clock::now() - asked, kStopBound);
        EXPECT_EQ(program->ExitStatus(), 0);
        if (c.staysUp) {
            const std::string log = kxtest::TempDir::read(Storage() / "log.txt");
            EXPECT_NE(log.find("VREX API Authentication: unable to get a challenge"), std::string::npos) << log;
        }
        StopSimulator(simulator);
    }
}

// The ECU data backup of the real program: closed by a stop request while the device
// waits for an answer to its question, it ends cleanly and leaves no partial file;
// started again, it takes the device's backup on connect and keeps its record.
TEST_F(EndToEnd, TakesTheEcuDataBackupOnConnectAndClosesCleanlyDuringIt) {
    const fs::path files = root / "device";
    fs::create_directories(files / "dump");
    std::ofstream(files / "dump/ecu_backup.rom") << "an earlier exposed copy";
    // One this computer cannot keep (the device will not send it): the device asks.
    auto simulator = StartSimulator({}, {"--files", files.string(), "--refuse", "dump/ecu_backup.rom"});
    auto program = StartProgram();
    XWindow question;
    ASSERT_TRUE(WaitUntil([&] { return FindWindow("ECU Data", &question); }, milliseconds(20000)))
        << kxtest::TempDir::read(root / "program.out");
    Pump(milliseconds(300));
    SaveScreenshot("e2e_ecu_data_device_question");
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->Wait(milliseconds(10000))) << "the program hangs on the device's question";
    EXPECT_EQ(program->ExitStatus(), 0);
    if (fs::exists(Storage() / "backup"))
        for (const auto& e : fs::directory_iterator(Storage() / "backup"))
            ADD_FAILURE() << "left in the backup folder: " << e.path();
    const std::string log = kxtest::TempDir::read(Storage() / "log.txt");
    EXPECT_EQ(log.substr(log.size() - 27), ": *** session finished ***\n");
    StopSimulator(simulator);

    simulator = StartSimulator();
    program = StartProgram();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Storage() / "backup/ecu_backup.rom_sum"); }, milliseconds(20000)))
        << kxtest::TempDir::read(root / "program.out");
    ASSERT_TRUE(WaitUntil(
        [&] { return kxtest::TempDir::read(Storage() / "KXMSettings.cfg").find("=ecu_backup.rom") != std::string::npos; },
        milliseconds(5000)))
        << "the record is written at once";
    EXPECT_FALSE(FindWindow("ECU Data"));
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->Wait(milliseconds(10000)));
    StopSimulator(simulator);
}

// A firmware update through the web API: the device earns its token, the check asks the
// web API, which offers newer firmware; the user proceeds, agrees, and the files the web
// API links to are written to the device, which comes back with the new firmware. The
// run log holds no token, challenge or device answer.
TEST_F(EndToEnd, UpdatesTheFirmwareThroughTheWebApi) {
    sim::servers::UpdateTreeLayout layout;
    layout.releases = {sim::servers::FirmwareRelease{"1.6.0.0-13000"}};
    kxtest::TempDir tree;
    sim::servers::WriteUpdateTree(tree.str(), layout);
    sim::servers::StaticUpdateServer files(tree.str(), sim::servers::Scheme::Https);
    sim::servers::FakeWebApi api(sim::servers::Scheme::Https);
    api.offerFirmware("1.6.0.0-13000", 0, sim::servers::ApiFetchReply(layout, files.baseUrl()));
    // The web API and the firmware links are these servers'; the user is asked first.
    std::string settings = kxtest::TempDir::read(Storage() / "KXMSettings.cfg");
    settings = std::regex_replace(settings, std::regex("\nWebApiHost=[^\n]*"), "\nWebApiHost=127.0.0.1:" + std::to_string(api.port()));
    settings = std::regex_replace(settings, std::regex("\nStaticUpdateHost=[^\n]*"),
                                  "\nStaticUpdateHost=127.0.0.1:" + std::to_string(files.port()));
    settings = std::regex_replace(settings, std::regex("\\[Updates\\]\n"), "[Updates]\nWhenNewFirmwareIsAvailable=ask\n");
    std::ofstream(Storage() / "KXMSettings.cfg", std::ios::trunc) << settings;

    auto simulator = StartSimulator({"reboot-delay-ms=120"});
    auto program = StartProgram();
    // The check through the web API offers the firmware: proceed.
    XWindow offer;
    ASSERT_TRUE(AwaitWindow("Kestrix Pending Operations", "e2e_api_pending_operations", milliseconds(20000), offer))
        << kxtest::TempDir::read(root / "program.out");
    Proceed(offer);
    XWindow question;
    ASSERT_TRUE(AwaitWindow("Kestrix Firmware Update", "e2e_api_update_question", milliseconds(5000), question));
    KeysTo(question, WXK_RETURN, 0);

    XWindow done;
    ASSERT_TRUE(AwaitWindow("Update result", "e2e_api_update_result", milliseconds(60000), done))
        << kxtest::TempDir::read(Storage() / "log.txt");
    KeysTo(done, WXK_RETURN, 0);
    // Connected again, the device runs the new firmware and the web API finds it current.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto requests = api.requests();
            return requests.size() > 2 && requests.back().path == "api/v1/firmware/update_check" &&
                   api.count("POST", "api/v1/firmware/update_fetch") == 1 &&
                   api.count("POST", "api/v1/firmware/update_check") == 2;
        },
        milliseconds(20000)));
    Pump(milliseconds(500));
    SaveScreenshot("e2e_api_after_update");

    const std::string log = kxtest::TempDir::read(Storage() / "log.txt");
    EXPECT_NE(log.find("VREX API Update Operation: update_available=1, 0 pending operations"), std::string::npos) << log;
    EXPECT_NE(log.find("update success"), std::string::npos) << log;
    EXPECT_NE(log.find("VREX API Update Operation: update_available=0, 0 pending operations"), std::string::npos) << log;
    std::cout << "fake web API request log:\n";
    for (const auto& r : api.requests()) {
        std::cout << "  " << r.method << " /" << r.path << (r.hasHeader("Authorization") ? "  [bearer token]" : "")
                  << "\n";
        // Nothing secret of the session reaches the run log.
        const std::string auth = r.header("Authorization");
        if (!auth.empty()) {
            EXPECT_EQ(log.find(auth.substr(7)), std::string::npos) << "token logged";
        }
        Json::Value body;
        if (!Json::Reader().parse(r.body, body) || !body.isObject())
            continue;
        for (const char* secret : {"challenge", "tag"}) {
            if (body[secret].isString() && !body[secret].asString().empty()) {
                EXPECT_EQ(log.find(body[secret].asString()), std::string::npos) << secret << " logged";
            }
        }
    }
    for (const auto& name : sim::FirmwareImageSet("V3"))
        EXPECT_EQ(files.getCount("support/kestrix/" + layout.model + "/1.6.0.0-13000/" + name), 1) << name;

    program->Signal(SIGTERM);
    ASSERT_TRUE(program->Wait(milliseconds(10000)));
    StopSimulator(simulator);
}

// The try-out of docs/simulator.md as a newcomer follows it: the simulated Kestrix with
// older firmware, kxserve on a fixed port serving the static server alone and pointing
// the program's settings at it, the program with the two variables. The check on
// connect offers the newer firmware, Proceed and then the update (Ctrl+F on the
// Updates page) install it through the static channel, and the check after the
// update finds the device up to date. (The agreements were accepted before.)
TEST_F(EndToEnd, TheDocumentedTryOutUpdatesTheFirmwareThroughTheStaticChannel) {
    // A free port, as the documented 8443 may be taken on a machine running tests.
    int port = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
        port = ntohs(addr.sin_port);
        ::close(fd);
    }
    const fs::path serve = root / "serve";
    Child server({kServer, "--folder", serve.string(), "--port", std::to_string(port), "--static-only", "--settings",
                  (Storage() / "KXMSettings.cfg").string()},
                 env, (root / "kxserve.out").string());
    ASSERT_TRUE(WaitUntil([&] { return kxtest::TempDir::read(root / "kxserve.out").find("test CA") != std::string::npos; },
                          milliseconds(20000)))
        << kxtest::TempDir::read(root / "kxserve.out");
    env["KX_TEST_CA_FILE"] = (serve / "certs/ca.pem").string();
    auto simulator = StartSimulator({"firmware=v1.2.0.0"},
                                    {"--files", (root / "device").string(), "--seed", "sample", "--seed", "readable-maps:3"});
    auto program = StartProgram();

    XWindow offer;
    ASSERT_TRUE(AwaitWindow("Kestrix Pending Operations", "e2e_static_pending_operations", milliseconds(30000), offer))
        << kxtest::TempDir::read(Storage() / "log.txt");
    Proceed(offer);
    ASSERT_TRUE(WaitUntil([] { return !FindWindow("Kestrix Pending Operations"); }, milliseconds(5000)));

    // The Updates page's action, with the shortcut the button shows, pressed once the
    // window is free: the connect's ECU data backup check holds it a while after Proceed
    // (a loaded machine takes its time over it).
    XWindow main;
    ASSERT_TRUE(FindWindow("Kestrix Manager 4.0.1 - Connected (", &main)) << MainTitle();
    const auto logHas = [&](const char* text) {
        return kxtest::TempDir::read(Storage() / "log.txt").find(text) != std::string::npos;
    };
    ASSERT_TRUE(WaitUntil([&] { return logHas("ECU data backup check requested"); }, milliseconds(60000)))
        << kxtest::TempDir::read(Storage() / "log.txt");
    ASSERT_TRUE(PressWhenFree(program->Pid(), main, {{'u', wxMOD_CONTROL}, {'f', wxMOD_CONTROL}},
                              [&] { return logHas("downloading firmware version"); }))
        << kxtest::TempDir::read(Storage() / "log.txt");
    XWindow done;
    ASSERT_TRUE(AwaitWindow("Update result", "e2e_static_update_result", milliseconds(90000), done))
        << kxtest::TempDir::read(Storage() / "log.txt");
    KeysTo(done, WXK_RETURN, 0);

    // Back with the new firmware, which the check after the update finds current.
    const std::string newest = "client-side version= v1.5.0.0-12000";
    ASSERT_TRUE(WaitUntil([&] { return kxtest::TempDir::read(Storage() / "log.txt").find(newest) != std::string::npos; },
                          milliseconds(30000)))
        << kxtest::TempDir::read(Storage() / "log.txt");
    Pump(milliseconds(500));
    SaveScreenshot("e2e_static_after_update");
    const std::string log = kxtest::TempDir::read(Storage() / "log.txt");
    EXPECT_NE(log.find("update success"), std::string::npos) << log;
    EXPECT_EQ(log.find("VREX API Update Operation: update_available"), std::string::npos) << "the web API answered";
    const std::string served = kxtest::TempDir::read(root / "kxserve.out");
    for (const auto& name : sim::FirmwareImageSet("V3"))
        EXPECT_NE(served.find("static GET /support/kestrix/KX-XAA-007/1.5.0.0-12000/" + name + " -> 200"),
                  std::string::npos)
            << name << "\n" << served;

    program->Signal(SIGTERM);
    ASSERT_TRUE(program->Wait(milliseconds(10000)));
    StopSimulator(simulator);
    server.Signal(SIGTERM);
    ASSERT_TRUE(server.Wait(milliseconds(5000)));
    EXPECT_FALSE(fs::exists(serve / "certs"));
}

} // namespace
