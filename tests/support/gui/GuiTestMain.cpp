// main of the GUI test programs: starts a wx application on the X display and runs
// the tests inside it. Listing the tests (--gtest_list_tests, as test discovery
// does) needs no display and starts no toolkit.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/uilocale.h>

#include <dlfcn.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kxtest {
void InstallModalAnswers();
}

namespace {

class HarnessApp : public wxApp {
public:
    // The base would parse the command line, which belongs to gtest here.
    bool OnInit() override { return true; }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wx assertion failed in " << func.utf8_string() << ": " << cond.utf8_string() << " "
        << msg.utf8_string();
}

// HOME and the XDG folders of the tests: a private tree, removed when the program
// ends by any exit, so no test reads or writes the real user's files.
std::string& PrivateRoot() {
    static std::string root;
    return root;
}

void RemovePrivateHome() {
    if (PrivateRoot().empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(PrivateRoot(), ec);
    PrivateRoot().clear();
}

void MakePrivateHome() {
    char pattern[] = "/tmp/kx-guitest-XXXXXX";
    const char* root = mkdtemp(pattern);
    if (!root)
        return;
    PrivateRoot() = root;
    std::atexit(RemovePrivateHome);
    const std::pair<const char*, const char*> vars[] = {
        {"HOME", "/home"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/config"},
        {"XDG_CACHE_HOME", "/cache"}, {"XDG_RUNTIME_DIR", "/run"}};
    for (const auto& [name, sub] : vars) {
        std::string dir = PrivateRoot() + sub;
        mkdir(dir.c_str(), 0700);
        setenv(name, dir.c_str(), 1);
    }
}

// One start of an X server of this program's own: on `display` (":N"), or, when it is
// empty, on the first number the server finds free. The number it listens on, with its
// pid in `pid`; empty when it did not start (it is then gone).
std::string TryOwnDisplay(const std::string& display, pid_t& pid) {
    int fds[2];
    if (pipe(fds) != 0)
        return std::string();
    pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::string();
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        std::string fd = std::to_string(fds[1]);
        // KX_GUI_SCREEN (as "1024x768x24") tries the windows on another screen size;
        // KX_GUI_XVFB names the server program (the harness's own test gives one).
        const char* screen = std::getenv("KX_GUI_SCREEN");
        const char* server = std::getenv("KX_GUI_XVFB");
        if (!server || !*server)
            server = "Xvfb";
        std::vector<const char*> args{server};
        if (!display.empty())
            args.push_back(display.c_str());
        for (const char* arg : {"-displayfd", fd.c_str(), "-screen", "0", screen && *screen ? screen : "1280x1024x24",
                                "-nolisten", "tcp"})
            args.push_back(arg);
        args.push_back(nullptr);
        execvp(server, const_cast<char* const*>(args.data()));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    // Ready once it has written its number; a server that stops first closes the pipe.
    // A loaded machine takes seconds to start one.
    pollfd p{fds[0], POLLIN, 0};
    bool complete = false;
    while (poll(&p, 1, 30000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1)
            break;
        if (c == '\n') {
            complete = true;
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (!complete || number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return std::string();
    }
    return number;
}

// Each test program gets an X server of its own, so ctest may run them side by side
// without their windows, pointer moves and clicks meeting. Started before any thread
// exists; the server dies with this process. Returns its pid, or -1 (then the
// display from the environment is shared, see LockDisplay).
pid_t StartOwnDisplay() {
    if (std::getenv("KX_GUI_SHARED_DISPLAY"))
        return -1;
    pid_t pid = -1;
    std::string number = TryOwnDisplay(std::string(), pid);
    // The number the server picked may be held by an X server it cannot see (another
    // namespace's, or one that started at the same moment): other numbers are tried, in
    // an order of this process's own, until a server of its own starts. Numbers whose
    // lock file another server holds are passed over.
    constexpr int kFirst = 100, kNumbers = 900, kTries = 24;
    const int from = static_cast<int>(getpid()) % kNumbers;
    for (int i = 0, tried = 0; number.empty() && i < kNumbers && tried < kTries; ++i) {
        const int candidate = kFirst + (from + i * 37) % kNumbers;
        struct stat lock {};
        if (lstat(("/tmp/.X" + std::to_string(candidate) + "-lock").c_str(), &lock) == 0)
            continue;
        ++tried;
        number = TryOwnDisplay(":" + std::to_string(candidate), pid);
    }
    if (number.empty())
        return -1;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("XAUTHORITY");  // the shared display's cookie is not this server's
    return pid;
}

void StopOwnDisplay(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// GUI test programs that share one X display take turns: ctest runs tests in
// parallel, and two programs' windows, pointer moves and clicks must not mix.
int LockDisplay(const std::string& display) {
    std::string name = "/tmp/kx-guitest-display";
    for (char c : display)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    name += ".lock";
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    return fd;
}

// Opening the display now and then fails under a loaded X server; the toolkit would
// take that as final, so it is tried a few times before the toolkit starts.
// GTK is loaded with the toolkit; its start is looked up rather than linked, so
// the harness needs no GTK headers.
bool OpenDisplay(int argc, char** argv) {
    using InitCheck = int (*)(int*, char***);
    auto initCheck = reinterpret_cast<InitCheck>(dlsym(RTLD_DEFAULT, "gtk_init_check"));
    if (!initCheck)
        return true;  // not GTK: the toolkit opens the display itself
    // As the toolkit does before it starts GTK: the locale stays the toolkit's to set.
    if (auto keepLocale = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "gtk_disable_setlocale")))
        keepLocale();
    for (int i = 0; i < 50; ++i) {
        int n = argc;
        if (initCheck(&n, &argv))
            return true;
        usleep(100 * 1000);
    }
    return false;
}

bool Listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Before gtest takes its own flags out of argv.
    bool listing = Listing(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (listing)
        return RUN_ALL_TESTS();

    pid_t ownDisplay = StartOwnDisplay();
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X display: no Xvfb of this program's own started (is it installed?), and none is "
                             "given in DISPLAY (xvfb-run gives one)\n");
        return 1;
    }
    int displayLock = ownDisplay > 0 ? -1 : LockDisplay(std::getenv("DISPLAY"));
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    MakePrivateHome();

    if (!OpenDisplay(argc, argv)) {
        std::fprintf(stderr, "cannot connect to X display %s\n", std::getenv("DISPLAY"));
        return 1;
    }
    // Until the application runs, the toolkit's complaints go to stderr as well.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxApp::SetInstance(new HarnessApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot start the wx application on display %s\n", std::getenv("DISPLAY"));
        return 1;
    }
    // wx GTK starts in the C locale, where narrow non-ASCII texts convert to nothing.
    wxUILocale::UseDefault();
    wxSetAssertHandler(FailOnAssert);
    // The default GUI log target shows dialogs; the tests want text.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxTheApp->SetExitOnFrameDelete(false);
    kxtest::InstallModalAnswers();

    int rc = 0;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        rc = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    RemovePrivateHome();
    if (displayLock >= 0)
        close(displayLock);
    StopOwnDisplay(ownDisplay);
    return rc;
}
