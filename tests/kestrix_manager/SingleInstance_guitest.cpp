// The real program in two processes: the single-instance hand-over, the agreements
// gate at start-up and the channel's protection, seen from outside.
#include "Util/Md5.h"
#include "kestrix_manager/shell/HandOverChannel.h"
#include "kestrix_manager/shell/SingleInstanceChannel.h"
#include "sim/MapFileWriter.h"
#include "sim/servers/StaticUpdateServer.h"
#include "sim/servers/UpdateTree.h"
#include "tests/support/EndWithParent.h"
#include "tests/support/KillAtSyscall.h"
#include "tests/support/KxsimProcess.h"
#include "tests/support/LockFileStandIns.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/uiaction.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace SingleInstance_guitest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProgram = std::string(KX_BINARY_DIR) + "/bin/KXManager";

// A second start ends by itself 1.5 s after it reaches the channel, answered or not; on a
// loaded machine its start-up (the toolkit, the display) can take seconds more. A second
// start that never ends still fails.
constexpr std::chrono::seconds kSecondStartLimit{10};

// One run of the program: a private HOME with its XDG folders, and its processes.
class ProgramRun {
public:
    ProgramRun() {
        for (const char* sub : {"home", "data", "config", "cache", "run", "work"})
            fs::create_directories(root.path() / sub);
        ::chmod((root / "run").c_str(), 0700);
        // The program update channel offers the running version: no update is offered.
        sim::servers::WriteUpdateTree((root / "tree").string(), {});
        channel = std::make_unique<sim::servers::StaticUpdateServer>((root / "tree").string(),
                                                                     sim::servers::Scheme::Https);
        fs::create_directories(Storage());
        std::ofstream(Settings()) << ProductSettings();
    }
    // Where the program finds its update channel and release notes.
    std::string ProductSettings() const {
        const std::string host = "127.0.0.1:" + std::to_string(channel->port());
        return "[Product]\nStaticDownloadHost=" + host + "\nReleaseNotesHost=" + host + "\n";
    }
    ~ProgramRun() {
        for (pid_t pid : started_)
            if (::kill(pid, 0) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
    }

    kxtest::TempDir root;
    // The runtime folder of the next start.
    fs::path runtime = root / "run";
    fs::path Storage() const { return root / "data" / "KXManager"; }
    fs::path Lock() const { return Storage() / (std::string("VREX_KXManager") + ::getpwuid(::geteuid())->pw_name); }
    fs::path Log() const { return Storage() / "log.txt"; }
    fs::path Settings() const { return Storage() / "KXMSettings.cfg"; }
    fs::path Socket() const { return root / "run" / "kxmanager" / kxm::kHandOverService; }
    std::string LogText() const { return kxtest::TempDir::read(Log()); }

    // Settings as if the installed agreements had been accepted before.
    void AcceptAgreements(const fs::path& document = fs::path(KX_BINARY_DIR) / "bin" / "EULA_KXM.htm") {
        std::string digest;
        ASSERT_TRUE(FileMd5Hex(document.c_str(), digest));
        fs::create_directories(Storage());
        std::ofstream(Settings()) << "[Updates]\nCurrentLicenseMD5=" << digest << "\n" << ProductSettings();
    }

    // Starts program with args in folder cwd.
    pid_t Start(const std::vector<std::string>& args, const fs::path& cwd, const std::string& program = kProgram) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            static const char* replaced[] = {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",
                                             "XDG_RUNTIME_DIR=", "TMPDIR=", "LANG=", "LC_ALL="};
            bool drop = false;
            for (const char* r : replaced)
                drop = drop || entry.rfind(r, 0) == 0;
            if (!drop)
                env.push_back(entry);
        }
        env.push_back("HOME=" + (root / "home").string());
        env.push_back("XDG_DATA_HOME=" + (root / "data").string());
        env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
        env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
        env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        env.push_back("LANG=C.UTF-8");
        env.push_back("GDK_BACKEND=x11");
        env.push_back("NO_AT_BRIDGE=1");
        env.push_back("KX_TEST_CA_FILE=" + sim::servers::TestCertificates::Shared().trusted().caFile);
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());

        std::vector<char*> envp, argp;
        for (auto& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& s : argv)
            argp.push_back(s.data());
        argp.push_back(nullptr);
        const std::string dir = cwd.string();
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid == 0) {
            kxtest::EndWithParent(parent);
            if (::chdir(dir.c_str()) != 0)
                ::_exit(126);
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
        started_.push_back(pid);
        return pid;
    }

    // The exit status, or -1 when the process still runs after timeout.
    static int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(10ms);
        }
    }

    bool SocketUp(std::chrono::milliseconds timeout = 15s) const {
        return kxtest::GuiTest::PumpUntil(
            [&] {
                struct stat st {};
                return ::lstat(Socket().c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
            },
            timeout);
    }
    bool LogHas(const std::string& text, std::chrono::milliseconds timeout = 5s) const {
        return kxtest::GuiTest::PumpUntil([&] { return LogText().find(text) != std::string::npos; }, timeout);
    }
    std::size_t LogCount(const std::string& text) const {
        const std::string log = LogText();
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

private:
    std::vector<pid_t> started_;
    std::unique_ptr<sim::servers::StaticUpdateServer> channel;
};

// Top-level windows of the X screen with their geometry (xwininfo's tree).
struct XWindow {
    std::string name;
    int x, y, w, h;
};
// What a command prints on its standard output.
std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    ::pclose(p);
    return out;
}

std::vector<XWindow> ScreenWindows() {
    std::vector<XWindow> windows;
    const std::string out = CommandOutput("xwininfo -root -children 2>/dev/null");
    // 0x1a00007 "Kestrix Manager": ("KXManager" "KXManager")  500x400+390+312  +390+312
    static const std::regex line(R"re(0x[0-9a-f]+ "([^"]*)".*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s)re");
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l)) {
        std::smatch m;
        if (std::regex_search(l, m, line))
            windows.push_back({m[1], std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[2]), std::stoi(m[3])});
    }
    return windows;
}

// The agreements dialog of another process: the 500 by 400 window.
std::optional<XWindow> AgreementsWindow() {
    for (const XWindow& w : ScreenWindows())
        if (w.name == "Kestrix Manager" && w.w == 500 && w.h == 400)
            return w;
    return std::nullopt;
}

// The title of the window that holds the keyboard, as the window manager tells it.
std::string ActiveWindowName() {
    // "_NET_ACTIVE_WINDOW: window id # 0x1a00007"
    const std::string active = CommandOutput("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null");
    const std::size_t at = active.find("# 0x");
    if (at == std::string::npos)
        return {};
    const std::string id = active.substr(at + 2, active.find_first_of(" ,\n", at + 2) - (at + 2));
    // _NET_WM_NAME(UTF8_STRING) = "Kestrix Manager Error"
    const std::string name = CommandOutput("xprop -id " + id + " _NET_WM_NAME 2>/dev/null");
    const std::size_t open = name.find('"'), close = name.rfind('"');
    return open == std::string::npos || close <= open ? std::string() : name.substr(open + 1, close - open - 1);
}

// The box of another process that says why it could not start.
std::optional<XWindow> ErrorWindow() {
    for (const XWindow& w : ScreenWindows())
        if (w.name == "Kestrix Manager Error")
            return w;
    return std::nullopt;
}

// How many pixels of the box, on a screenshot, are the red of its error icon.
int ErrorIconPixels(const std::string& shot, const XWindow& box) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxImage picture;
    if (shot.empty() || !picture.LoadFile(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG))
        return 0;
    int red = 0;
    for (int y = std::max(box.y, 0); y < std::min(box.y + box.h, picture.GetHeight()); ++y)
        for (int x = std::max(box.x, 0); x < std::min(box.x + box.w, picture.GetWidth()); ++x)
            red += picture.GetRed(x, y) > 160 && picture.GetGreen(x, y) < 100 && picture.GetBlue(x, y) < 100;
    return red;
}

class SingleInstanceTest : public kxtest::GuiTest {
protected:
    ProgramRun run;

    // A first instance that has accepted the agreements and serves the channel.
    pid_t StartFirst(const std::vector<std::string>& args = {}) {
        run.AcceptAgreements();
        pid_t pid = run.Start(args, run.root / "work");
        EXPECT_TRUE(run.SocketUp()) << "the first instance did not open its channel";
        EXPECT_TRUE(run.LogHas("*** session started ***"));
        return pid;
    }

    // Stops a first instance as the session's end does, and waits for it.
    static int Stop(pid_t pid) {
        ::kill(pid, SIGTERM);
        return ProgramRun::WaitExit(pid, 10s);
    }
};

TEST_F(SingleInstanceTest, SecondStartHandsItsFileOverAsAnAbsolutePathAndEnds) {
    // A first instance ignores a file path it is started with.
    pid_t first = StartFirst({"/tmp/ignored.ptm"});
    const fs::path other = run.root / "work" / "other";
    fs::create_directories(other / "maps");
    const std::string name = "maps/\xC3\x9C" "bergabe caf\xC3\xA9.ptm";
    std::ofstream(other / name) << "x";

    const auto began = std::chrono::steady_clock::now();
    pid_t second = run.Start({name}, other);
    EXPECT_EQ(ProgramRun::WaitExit(second, kSecondStartLimit), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, kSecondStartLimit);

    const std::string expected = "file to copy to the Kestrix: " + (other / name).string();
    EXPECT_TRUE(run.LogHas(expected)) << run.LogText();
    EXPECT_EQ(run.LogCount("file to copy to the Kestrix: "), 1u);
    EXPECT_EQ(::kill(first, 0), 0) << "the first instance ended";

    // Without an argument the running window is only raised.
    pid_t third = run.Start({}, other);
    EXPECT_EQ(ProgramRun::WaitExit(third, kSecondStartLimit), 0);

    EXPECT_EQ(Stop(first), 0);
    EXPECT_FALSE(fs::exists(run.Socket()));
    EXPECT_TRUE(run.LogHas("*** session finished ***"));
    // The session's log is whole now: the start without a file handed none over.
    EXPECT_EQ(run.LogCount("file to copy to the Kestrix: "), 1u);
}

TEST_F(SingleInstanceTest, ChannelRefusesOtherTopicsAndMalformedMessages) {
    pid_t first = StartFirst();
    const std::string socket = run.Socket().string();
    auto send = [&](const std::string& topic, int format, const std::string& bytes) {
        return kxm::SendHandOverBytes(socket,
                                      kxm::HandOverWireMessage(topic, format, std::vector<char>(bytes.begin(), bytes.end())),
                                      2s);
    };
    const std::string good("/tmp/x.ptm\0", 11);
    for (const char* topic : {"vrex_kxm_cmd", "VREX_KXM", ""})
        EXPECT_FALSE(send(topic, kxm::kHandOverFormat, good)) << topic;

    const std::string bad[] = {
        std::string("/tmp/no-zero.ptm"),
        std::string("/tmp/a.ptm\0/tmp/b.ptm\0", 22),
        std::string("/tmp/caf\xE9.ptm\0", 15),
        std::string(kxm::MaxHandOverTextBytes() + 1, 'a') + '\0',
    };
    for (const std::string& bytes : bad)
        EXPECT_FALSE(send(kxm::kHandOverTopic, kxm::kHandOverFormat, bytes));
    EXPECT_FALSE(send(kxm::kHandOverTopic, 1, std::string("/tmp/plain.ptm\0", 15)));
    EXPECT_TRUE(PumpUntil([&] { return run.LogCount("refused a file handed over by another instance") == 5; }))
        << run.LogText();
    EXPECT_EQ(run.LogCount("refused a hand-over connection for another topic"), 3u);
    EXPECT_EQ(run.LogCount("file to copy to the Kestrix: "), 0u);

    // Still serving: a good message after the bad ones arrives.
    pid_t second = run.Start({"/tmp/good.ptm"}, run.root / "work");
    EXPECT_EQ(ProgramRun::WaitExit(second, kSecondStartLimit), 0);
    EXPECT_TRUE(run.LogHas("file to copy to the Kestrix: /tmp/good.ptm"));
    EXPECT_EQ(Stop(first), 0);
}

// A peer of the same user cannot make the program allocate what it announces, nor hold
// the channel or the window by going silent: the lengths are checked before anything is
// kept, and a silent peer is dropped after a short time while others are served.
TEST_F(SingleInstanceTest, ChannelBoundsWhatAPeerSendsAndDropsSilentPeers) {
    pid_t first = StartFirst();
    const std::string socket = run.Socket().string();
    auto rawPeer = [&](const std::vector<char>& bytes) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        if (!bytes.empty()) {
            EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        }
        return fd;
    };
    auto rss = [&] {
        std::ifstream status("/proc/" + std::to_string(first) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stol(line.substr(6));
        return 0L;
    };
    const long before = rss();

    // Announced lengths far beyond a path: a topic of 256 MiB, data of almost 4 GiB.
    std::vector<char> hugeTopic{0, 0, 0, 0x10};
    std::vector<char> hugeData = kxm::HandOverWireMessage(kxm::kHandOverTopic, kxm::kHandOverFormat, {});
    hugeData.resize(hugeData.size() - 4);
    for (char c : {'\xF0', '\xFF', '\xFF', '\xFF'})
        hugeData.push_back(c);
    const int silent = rawPeer({});
    const int slow = rawPeer(std::vector<char>(hugeData.begin(), hugeData.begin() + 6));
    const int topic = rawPeer(hugeTopic);
    const int data = rawPeer(hugeData);

    // While the silent peers wait, a second start hands its file over in its time.
    pid_t second = run.Start({"/tmp/meanwhile.ptm"}, run.root / "work");
    EXPECT_EQ(ProgramRun::WaitExit(second, kSecondStartLimit), 0);
    EXPECT_TRUE(run.LogHas("file to copy to the Kestrix: /tmp/meanwhile.ptm")) << run.LogText();
    EXPECT_TRUE(run.LogHas("refused a hand-over connection whose topic is too long"));
    EXPECT_TRUE(run.LogHas("refused a file handed over by another instance: longer than a path"));
    EXPECT_TRUE(run.LogHas("dropped a hand-over connection that did not send its message in time", 6s));
    EXPECT_TRUE(PumpUntil(
        [&] { return run.LogCount("dropped a hand-over connection that did not send its message in time") == 2; }, 6s));
    EXPECT_LT(rss() - before, 64 * 1024) << "kB grown";
    for (int fd : {silent, slow, topic, data})
        ::close(fd);

    // A peer that stays connected does not hold up the end either.
    const int another = rawPeer({});
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(Stop(first), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    ::close(another);
}

TEST_F(SingleInstanceTest, OnlyThisUserCanReachTheSocket) {
    pid_t first = StartFirst();
    struct stat st {};
    ASSERT_EQ(::lstat(run.Socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    ASSERT_EQ(::lstat(run.Socket().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    if (::geteuid() != 0) {
        EXPECT_EQ(Stop(first), 0);
        GTEST_SKIP() << "another user's view needs root to switch users";
    }
    // Another user connects to the socket's path, from a child process.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, run.Socket().c_str(), sizeof addr.sun_path - 1);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            ::_exit(0);
        ::_exit(errno == EACCES ? 1 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: connected; 2: could not switch user; 3: other error";
    EXPECT_EQ(Stop(first), 0);
}

TEST_F(SingleInstanceTest, RuntimeFolderOpenToOthersMeansNoChannel) {
    fs::create_directories(run.root / "run" / "kxmanager");
    ::chmod((run.root / "run" / "kxmanager").c_str(), 0755);
    run.AcceptAgreements();
    pid_t first = run.Start({}, run.root / "work");
    ASSERT_TRUE(run.LogHas("unable to start server", 15s)) << run.LogText();
    EXPECT_FALSE(fs::exists(run.Socket()));
    // A second start still finds the first one; it cannot hand its file over, and says so.
    pid_t second = run.Start({"/tmp/nowhere.ptm"}, run.root / "work");
    EXPECT_TRUE(PumpUntil([] { return ErrorWindow().has_value(); }, 15s)) << "the second start said nothing";
    SaveScreenshot("second_start_without_channel");
    ::kill(second, SIGTERM);
    EXPECT_NE(ProgramRun::WaitExit(second, kSecondStartLimit), -1);
    EXPECT_EQ(run.LogCount("file to copy to the Kestrix: "), 0u);
    EXPECT_EQ(Stop(first), 0);
}

// A killed instance's lock holds nothing: a start after it is the instance even when
// another live process now has the killed one's id (the lock file still names it).
TEST_F(SingleInstanceTest, AStartAfterAKillIsTheInstanceWhateverProcessHasTheDeadOnesId) {
    pid_t first = StartFirst();
    ::kill(first, SIGKILL);
    ProgramRun::WaitExit(first, 5s);
    const fs::path lock = run.Lock();
    ASSERT_TRUE(fs::exists(lock));
    // A live process of this user under the id the file names: this test.
    std::ofstream(lock, std::ios::trunc) << ::getpid() << "\n";
    ::chmod(lock.c_str(), 0600);

    pid_t again = run.Start({}, run.root / "work");
    EXPECT_TRUE(PumpUntil([&] { return run.LogCount("*** session started ***") == 2; }, 15s))
        << "the start did not open its window";
    // It serves the channel: the next start hands its file over to it.
    pid_t second = run.Start({"/tmp/after-reuse.ptm"}, run.root / "work");
    EXPECT_EQ(ProgramRun::WaitExit(second, kSecondStartLimit), 0);
    EXPECT_TRUE(run.LogHas("file to copy to the Kestrix: /tmp/after-reuse.ptm")) << run.LogText();
    EXPECT_EQ(::kill(again, 0), 0);
    EXPECT_EQ(Stop(again), 0);
}

TEST_F(SingleInstanceTest, KilledInstanceLeavesNothingThatBlocksTheNextStart) {
    pid_t first = StartFirst();
    ::kill(first, SIGKILL);
    ProgramRun::WaitExit(first, 5s);
    ASSERT_TRUE(fs::exists(run.Socket())) << "a killed instance leaves its socket";

    pid_t again = run.Start({}, run.root / "work");
    EXPECT_EQ(ProgramRun::WaitExit(again, 1s), -1) << "the new start should be a first instance";
    EXPECT_TRUE(PumpUntil([&] { return run.LogCount("*** session started ***") == 2; }, 10s));
    pid_t second = run.Start({"/tmp/after-kill.ptm"}, run.root / "work");
    EXPECT_EQ(ProgramRun::WaitExit(second, kSecondStartLimit), 0);
    EXPECT_TRUE(run.LogHas("file to copy to the Kestrix: /tmp/after-kill.ptm")) << run.LogText();
    EXPECT_EQ(Stop(again), 0);
}

// A start killed after it bound its socket and before the socket took its path leaves
// the socket's staging folder behind; the next start, once the dead one's lock shows it
// gone, removes it and serves the channel.
TEST_F(SingleInstanceTest, AStartKilledBeforeItsSocketTookItsPathLeavesNothingBehind) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    run.AcceptAgreements();
    const std::string renames = "rename,renameat,renameat2";
    const fs::path trace = run.root / "renames.txt";
    const pid_t killed = run.Start({"-qq", "-o", trace.string(), "-f", "-e", "trace=" + renames, "-e",
                                    "inject=" + renames + ":signal=SIGKILL", "-P", run.Socket().string(), "--",
                                    kProgram},
                                   run.root / "work", "/usr/bin/strace");
    ASSERT_EQ(ProgramRun::WaitExit(killed, 30s), 128 + SIGKILL)
        << "the kill did not land; its renames:\n" << kxtest::TempDir::read(trace) << "\nlog:\n" << run.LogText();
    auto staged = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(run.Socket().parent_path()))
            if (e.path().filename().string().rfind(".listen-", 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    };
    ASSERT_EQ(staged().size(), 1u) << "the start was not killed between the bind and the rename";

    const pid_t again = run.Start({}, run.root / "work");
    ASSERT_TRUE(run.SocketUp());
    const pid_t second = run.Start({"/tmp/after-kill.ptm"}, run.root / "work");
    EXPECT_EQ(ProgramRun::WaitExit(second, kSecondStartLimit), 0);
    EXPECT_TRUE(run.LogHas("file to copy to the Kestrix: /tmp/after-kill.ptm")) << run.LogText();
    EXPECT_EQ(staged(), std::vector<std::string>{});
    EXPECT_EQ(Stop(again), 0);
}

// Closing the window writes the settings; a kill at the moment the new file takes the
// name (the toolkit's own write had deleted the old file just before) keeps them whole:
// the next start does not ask for the agreements again, and nothing is left over.
TEST_F(SingleInstanceTest, AKillWhileClosingWritesTheSettingsKeepsThem) {
    pid_t first = StartFirst();
    // It serves the channel: up and idle.
    pid_t second = run.Start({"/tmp/before.ptm"}, run.root / "work");
    ASSERT_EQ(ProgramRun::WaitExit(second, kSecondStartLimit), 0);
    ASSERT_TRUE(run.LogHas("file to copy to the Kestrix: /tmp/before.ptm")) << run.LogText();
    const std::string before = kxtest::TempDir::read(run.Settings());

    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    const pid_t tracer = kxtest::AttachKiller(first, "rename,renameat,renameat2", 1);
    if (tracer < 0)
        GTEST_SKIP() << "this system lets no tracer attach to the program";
    ::kill(first, SIGTERM);
    EXPECT_EQ(ProgramRun::WaitExit(first, 10s), 128 + SIGKILL) << "the kill did not land";
    ::waitpid(tracer, nullptr, 0);
    ASSERT_TRUE(fs::exists(run.Settings())) << "the settings file is gone";
    const std::string after = kxtest::TempDir::read(run.Settings());
    EXPECT_NE(after.find("CurrentLicenseMD5="), std::string::npos) << after;
    EXPECT_NE(after.find("StaticDownloadHost="), std::string::npos) << after;

    // The agreements hold: a file handed over reaches the page at once.
    pid_t next = run.Start({}, run.root / "work");
    ASSERT_TRUE(PumpUntil([&] { return run.LogCount("*** session started ***") == 2; }, 15s)) << run.LogText();
    pid_t third = run.Start({"/tmp/after.ptm"}, run.root / "work");
    EXPECT_EQ(ProgramRun::WaitExit(third, kSecondStartLimit), 0);
    EXPECT_TRUE(run.LogHas("file to copy to the Kestrix: /tmp/after.ptm")) << run.LogText();
    for (const auto& e : fs::directory_iterator(run.Storage()))
        EXPECT_EQ(e.path().filename().string().rfind(".kxpart-", 0), std::string::npos) << e.path();
    EXPECT_EQ(Stop(next), 0);
}

// The agreements gate of the real program: held hand-over, accept, next start.
TEST_F(SingleInstanceTest, GateHoldsHandOverUntilAcceptedAndIsRememberedUntilTheDocumentChanges) {
    pid_t first = run.Start({}, run.root / "work");
    ASSERT_TRUE(PumpUntil([] { return AgreementsWindow().has_value(); }, 15s)) << "no agreements dialog";
    SaveScreenshot("agreements_gate_at_start");

    // A path handed over before the agreements are accepted waits.
    ASSERT_TRUE(run.SocketUp());
    pid_t second = run.Start({"early.ptm"}, run.root / "work");
    EXPECT_EQ(ProgramRun::WaitExit(second, kSecondStartLimit), 0);
    Pump(300ms);
    EXPECT_EQ(run.LogCount("file to copy to the Kestrix: "), 0u);

    // Click Accept (the left of the two buttons at the bottom centre).
    const XWindow dialog = *AgreementsWindow();
    wxUIActionSimulator sim;
    sim.MouseMove(dialog.x + dialog.w / 2 - 45, dialog.y + dialog.h - 28);
    Pump(100ms);
    sim.MouseClick();
    EXPECT_TRUE(PumpUntil([] { return !AgreementsWindow(); }, 5s));
    EXPECT_TRUE(run.LogHas("file to copy to the Kestrix: " + (run.root / "work" / "early.ptm").string()))
        << run.LogText();
    EXPECT_EQ(Stop(first), 0);
    std::string digest;
    ASSERT_TRUE(FileMd5Hex((fs::path(KX_BINARY_DIR) / "bin" / "EULA_KXM.htm").c_str(), digest));
    EXPECT_NE(kxtest::TempDir::read(run.Settings()).find("CurrentLicenseMD5=" + digest), std::string::npos);

    // The next start shows nothing.
    pid_t next = run.Start({}, run.root / "work");
    ASSERT_TRUE(PumpUntil([&] { return run.LogCount("*** session started ***") == 2; }, 15s));
    // Past the agreements' check: the start-up's program update check, which follows it,
    // has asked its server.
    ASSERT_TRUE(PumpUntil([&] { return run.LogCount("KestrixManager/version_win.txt") == 2; }, 15s)) << run.LogText();
    EXPECT_FALSE(AgreementsWindow());
    EXPECT_EQ(Stop(next), 0);

    // The same program beside a document changed in one byte asks again.
    kxtest::TempDir bin;
    fs::copy_file(kProgram, bin / "KXManager");
    std::string document = kxtest::TempDir::read(fs::path(KX_BINARY_DIR) / "bin" / "EULA_KXM.htm");
    document[document.size() / 2] ^= 1;
    bin.write("EULA_KXM.htm", document);
    pid_t changed = run.Start({}, run.root / "work", (bin / "KXManager").string());
    EXPECT_TRUE(PumpUntil([] { return AgreementsWindow().has_value(); }, 15s)) << "no agreements dialog";
    ::kill(changed, SIGKILL);
    ProgramRun::WaitExit(changed, 5s);
}

TEST_F(SingleInstanceTest, DecliningTheAgreementsEndsTheProgram) {
    pid_t first = run.Start({}, run.root / "work");
    ASSERT_TRUE(PumpUntil([] { return AgreementsWindow().has_value(); }, 15s)) << "no agreements dialog";
    const XWindow dialog = *AgreementsWindow();
    // Exit: the right of the two buttons.
    wxUIActionSimulator sim;
    sim.MouseMove(dialog.x + dialog.w / 2 + 45, dialog.y + dialog.h - 28);
    Pump(100ms);
    sim.MouseClick();
    EXPECT_EQ(ProgramRun::WaitExit(first, 5s), 0);
    const std::string log = run.LogText();
    EXPECT_NE(log.find("*** session finished ***"), std::string::npos) << log;
    EXPECT_EQ(kxtest::TempDir::read(run.Settings()).find("CurrentLicenseMD5"), std::string::npos);
}

TEST_F(SingleInstanceTest, StopRequestDuringTheGateEndsCleanlyWithoutAccepting) {
    pid_t first = run.Start({}, run.root / "work");
    ASSERT_TRUE(PumpUntil([] { return AgreementsWindow().has_value(); }, 15s)) << "no agreements dialog";
    ::kill(first, SIGTERM);
    EXPECT_EQ(ProgramRun::WaitExit(first, 5s), 0);
    EXPECT_NE(run.LogText().find("*** session finished ***"), std::string::npos);
    EXPECT_EQ(kxtest::TempDir::read(run.Settings()).find("CurrentLicenseMD5"), std::string::npos);
    EXPECT_FALSE(fs::exists(run.Socket()));
}

// The lock guards the storage folder: a start with another runtime folder (a terminal
// without the desktop's session, su, ssh) and the same storage folder cannot hand over;
// it is told that another Kestrix Manager uses the folder, and the running one keeps
// everything it has there.
TEST_F(SingleInstanceTest, AStartWithAnotherRuntimeFolderIsToldAndTouchesNothing) {
    pid_t first = StartFirst();
    ASSERT_TRUE(fs::is_directory(run.Storage() / "temp"));
    std::ofstream(run.Storage() / "temp" / "backupcksum") << "sum";
    run.runtime = run.root / "run2";
    fs::create_directories(run.runtime);
    ::chmod(run.runtime.c_str(), 0700);

    pid_t second = run.Start({"/tmp/other.ptm"}, run.root / "work");
    EXPECT_TRUE(PumpUntil([] { return ErrorWindow().has_value(); }, 20s)) << "the second start said nothing";
    SaveScreenshot("second_start_with_another_runtime_folder");
    ::kill(second, SIGTERM);
    EXPECT_NE(ProgramRun::WaitExit(second, kSecondStartLimit), -1);

    EXPECT_EQ(kxtest::TempDir::read(run.Storage() / "temp" / "backupcksum"), "sum");
    for (const std::string& name : kxtest::FolderNames(run.Storage()))
        EXPECT_EQ(name.rfind("temp.old-", 0), std::string::npos) << name;
    EXPECT_EQ(run.LogCount("*** session started ***"), 1u);
    EXPECT_EQ(run.LogCount("file to copy to the Kestrix: "), 0u);
    EXPECT_FALSE(fs::exists(run.root / "run2" / "kxmanager" / kxm::kHandOverService));
    EXPECT_EQ(::kill(first, 0), 0) << "the first instance ended";
    EXPECT_EQ(Stop(first), 0);
}

// The lock needs no write access and never follows a link: whatever stands in the lock
// file's place, the first start is the instance and the next hands its file over.
TEST_F(SingleInstanceTest, OneInstanceWhateverStandsInTheLockFilesPlace) {
    for (const kxtest::LockFileStandIn& c : kxtest::LockFileStandIns()) {
        SCOPED_TRACE(c.what);
        ProgramRun one;
        kxtest::TempDir outside;
        one.AcceptAgreements();
        if (!c.make(one.Lock(), outside.path())) {
            std::printf("skipped \"%s\": this file system or user cannot make it\n", c.what);
            continue;
        }
        pid_t first = one.Start({}, one.root / "work");
        EXPECT_TRUE(one.SocketUp()) << "the first start is not the instance";
        EXPECT_TRUE(one.LogHas("*** session started ***"));
        pid_t second = one.Start({"/tmp/handed.ptm"}, one.root / "work");
        EXPECT_EQ(ProgramRun::WaitExit(second, kSecondStartLimit), 0);
        EXPECT_TRUE(one.LogHas("file to copy to the Kestrix: /tmp/handed.ptm")) << one.LogText();
        EXPECT_EQ(one.LogCount("*** session started ***"), 1u);
        EXPECT_EQ(Stop(first), 0);
        kxtest::SetImmutable(one.Lock().string(), false);
        EXPECT_TRUE(kxtest::OutsideUntouched(outside.path()));
    }
}

// What is not a file (a pipe, a folder) in the lock file's place keeps the start from
// running, with a box that says why, its error icon shown; what stands there stays.
TEST_F(SingleInstanceTest, ALockThatCannotBeUsedIsToldAndNoInstanceRuns) {
    const struct {
        const char* what;
        std::function<bool(const fs::path&)> make;
    } cases[] = {
        {"pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"folder", [](const fs::path& p) { return fs::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun one;
        one.AcceptAgreements();
        ASSERT_TRUE(c.make(one.Lock()));
        pid_t start = one.Start({}, one.root / "work");
        EXPECT_TRUE(PumpUntil([] { return ErrorWindow().has_value(); }, 15s)) << "the start said nothing";
        // The box shows its error icon (the X server draws in its own time).
        std::string shot;
        EXPECT_TRUE(PumpUntil(
            [&] {
                const auto box = ErrorWindow();
                shot = SaveScreenshot(std::string("instance_lock_cannot_be_used_") + c.what);
                return box && ErrorIconPixels(shot, *box) > 100;
            },
            10s))
            << shot << ": no error icon in the box";
        EXPECT_FALSE(fs::exists(one.Log()));
        EXPECT_FALSE(fs::exists(one.Socket()));
        ::kill(start, SIGTERM);
        EXPECT_NE(ProgramRun::WaitExit(start, kSecondStartLimit), -1);
        EXPECT_EQ(fs::symlink_status(one.Lock()).type(),
                  std::string(c.what) == "pipe" ? fs::file_type::fifo : fs::file_type::directory);
    }
}

// The box that says the lock cannot be used (a folder stands at its path), closed with
// Escape or with its title bar's close button: the start ends as after OK, and the
// folder, what it holds and the storage folder stay as they were.
TEST_F(SingleInstanceTest, TheUnusableLockBoxClosedByEscapeOrItsCloseButtonEndsTheStartAsOkDoes) {
    ASSERT_TRUE(StartWindowManager());
    const std::pair<const char*, std::function<void()>> users[] = {
        {"Escape", [] { PressKey(WXK_ESCAPE, wxMOD_NONE); }},
        {"close button", [] { EXPECT_TRUE(CloseWindowTitled("Kestrix Manager Error")); }},
    };
    for (const auto& [how, user] : users) {
        SCOPED_TRACE(how);
        ProgramRun one;
        one.AcceptAgreements();
        ASSERT_TRUE(fs::create_directory(one.Lock()));
        std::ofstream(one.Lock() / "inside") << "kept";
        const auto before = kxtest::FolderNames(one.Storage());
        const std::string settings = kxtest::TempDir::read(one.Settings());
        const pid_t start = one.Start({}, one.root / "work");
        ASSERT_TRUE(PumpUntil([] { return ActiveWindowName() == "Kestrix Manager Error"; }, 20s))
            << "the box did not take the keyboard";
        user();
        EXPECT_EQ(ProgramRun::WaitExit(start, 20s), 1) << "the start did not end as OK ends it";
        EXPECT_EQ(kxtest::FolderNames(one.Storage()), before);
        EXPECT_EQ(kxtest::TempDir::read(one.Settings()), settings);
        EXPECT_EQ(kxtest::TempDir::read(one.Lock() / "inside"), "kept");
        EXPECT_FALSE(fs::exists(one.Socket()));
    }
}

// A start finds the lock held, and the holder ends while the start hands its request
// over (the hand-over fails): the start takes the lock after all and is the instance.
TEST_F(SingleInstanceTest, AStartWhoseHolderEndsDuringTheHandOverIsTheInstance) {
    run.AcceptAgreements();
    // A stand-in for an instance that is ending: it holds the lock and serves the channel.
    const int lock = ::open(run.Lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    fs::create_directories(run.Socket().parent_path());
    ::chmod(run.Socket().parent_path().c_str(), 0700);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, run.Socket().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, 4), 0);

    pid_t start = run.Start({"/tmp/late.ptm"}, run.root / "work");
    pollfd waiting{server, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 20000), 1) << "the start did not try to hand over";
    const int peer = ::accept(server, nullptr, nullptr);
    // It ends: the channel goes, the lock is let go, the request is left unanswered.
    ::unlink(run.Socket().c_str());
    ::close(server);
    ::close(lock);
    ::close(peer);

    EXPECT_TRUE(PumpUntil([&] { return run.LogCount("*** session started ***") == 1; }, 15s))
        << "the start did not become the instance";
    EXPECT_TRUE(run.SocketUp());
    EXPECT_EQ(::kill(start, 0), 0);
    EXPECT_EQ(Stop(start), 0);
}

// Settings that cannot be saved when the program ends (a full disk) are told in a box,
// with what failed and why, once the window has gone; the settings file keeps what it had.
TEST_F(SingleInstanceTest, SettingsThatCannotBeSavedAtTheEndAreToldInABox) {
    pid_t first = StartFirst();
    const std::string before = kxtest::TempDir::read(run.Settings());
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    // The window's thread is told that its file writes found no space where a full disk
    // tells it at the latest: at the sync. Its other writes (the toolkit's wake-ups) go on.
    const pid_t tracer = kxtest::AttachInjector(first, "fsync,fdatasync", "error=ENOSPC");
    if (tracer < 0)
        GTEST_SKIP() << "this system lets no tracer attach to the program";
    ::kill(first, SIGTERM);
    EXPECT_TRUE(PumpUntil([] { return ErrorWindow().has_value(); }, 15s)) << "nothing told";
    SaveScreenshot("settings_not_saved_at_the_end");
    EXPECT_EQ(kxtest::TempDir::read(run.Settings()), before);
    for (const std::string& name : kxtest::FolderNames(run.Storage()))
        EXPECT_EQ(name.rfind(".kxpart-", 0), std::string::npos) << name;
    // The box holds no stop request.
    ::kill(first, SIGTERM);
    const int status = ProgramRun::WaitExit(first, 10s);
    EXPECT_EQ(status, 128 + SIGTERM);
    if (status == -1)
        ::kill(first, SIGKILL);
    ::waitpid(tracer, nullptr, 0);
}

TEST_F(SingleInstanceTest, TestModeOptionOfASecondStartIsHandedOverLikeAPath) {
    pid_t first = StartFirst();
    pid_t second = run.Start({kxm::kInternalTestModeOption}, run.root / "work");
    EXPECT_EQ(ProgramRun::WaitExit(second, kSecondStartLimit), 0);
    // Handed over like a path, and then refused as no kind of file the Kestrix takes.
    EXPECT_TRUE(run.LogHas("not a kind the Kestrix takes: " +
                           (run.root / "work" / kxm::kInternalTestModeOption).string()));
    EXPECT_EQ(Stop(first), 0);
}

// What the run log says once the program has connected to the device.
const char* const kConnectedLine = "KXConnection::getInfo: device model=";

TEST_F(SingleInstanceTest, SecondStartWithAMapSendsItToTheConnectedKestrix) {
    const fs::path files = run.root / "device";
    const std::string socket = (run.root / "run" / "kx.sock").string();
    kxtest::KxsimProcess simulator({"--files", files.string()}, socket);
    ASSERT_TRUE(simulator.Running());
    run.AcceptAgreements();
    std::ofstream(run.Settings(), std::ios::app) << "[Manage]\nConfirmImportingMapsToKX=0\n";
    setenv("KX_SIM_SOCKET", socket.c_str(), 1);
    pid_t first = run.Start({}, run.root / "work");
    unsetenv("KX_SIM_SOCKET");
    ASSERT_TRUE(run.SocketUp());
    // Connected: the send request finds the device.
    ASSERT_TRUE(run.LogHas(kConnectedLine, 20s)) << run.LogText();

    const fs::path other = run.root / "work" / "other";
    fs::create_directories(other);
    const sim::Bytes map = sim::EncipherMap(sim::MapXml({}, {}, sim::Bytes(300, 7)));
    std::ofstream(other / "Handed Over.ptm", std::ios::binary).write(reinterpret_cast<const char*>(map.data()),
                                                                     static_cast<std::streamsize>(map.size()));
    pid_t second = run.Start({"Handed Over.ptm"}, other);
    EXPECT_EQ(ProgramRun::WaitExit(second, kSecondStartLimit), 0);
    const fs::path arrived = files / "maps" / "Handed Over.ptm";
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!(fs::exists(arrived) && fs::file_size(arrived) == map.size()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(kxtest::TempDir::read(arrived), std::string(map.begin(), map.end())) << run.LogText();
    EXPECT_EQ(Stop(first), 0);
}

}  // namespace SingleInstance_guitest
