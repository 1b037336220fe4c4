// main of the GUI test programs: starts a wx application on the X display and runs
// the tests inside it. Listing the tests (--gtest_list_tests, as test discovery
// does) needs no display and starts no toolkit.
#include "tests/support/OwnDisplay.h"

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

    pid_t ownDisplay = kxtest::StartOwnDisplay();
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
    kxtest::StopOwnDisplay(ownDisplay);
    return rc;
}
