// Start-up of the program: from its start to its main window on the screen, beside a
// wx program that only shows a frame, and on to "connected" against the simulator
// process, beside its own time to the window, in the same run. The X display is an Xvfb of its own, even when DISPLAY names one.
#include "Util/Md5.h"
#include "bench/support/OwnXvfb.h"
#include "bench/support/Ratio.h"
#include "kestrix_manager/device/KXConnection.h"
#include "tests/kestrix_manager/ProgramChannel.h"
#include "tests/support/ChildState.h"
#include "tests/support/TempDir.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

const std::string kBin = KX_BINARY_DIR;

// The toolkit's environment, the same for both sides: the accessibility bridge, the
// backend and the locale change what GTK loads while it starts.
const std::map<std::string, std::string> kToolkitEnv = {
    {"LANG", "C.UTF-8"}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}};

pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (!env.count(kv.substr(0, kv.find('='))))
            envText.push_back(kv);
    }
    for (const auto& [k, v] : env)
        envText.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid) { kxtest::StopChild(pid); }

// The display of the environment, or an Xvfb of our own that lives as long as the bench.
class Display {
public:
    Display() {
        x_ = XOpenDisplay(nullptr);
        // A window looked at may be gone by the time the server answers (a closing
        // program's): that is no reason to end the bench.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    }
    ~Display() {
        if (x_)
            XCloseDisplay(x_);
    }
    ::Display* x() const { return x_; }

    // The title of a viewable top-level window that starts with prefix, or "".
    std::string Find(const std::string& prefix) const {
        ::Window root, parent, *children = nullptr;
        unsigned count = 0;
        std::string found;
        if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count && found.empty(); ++i)
            found = ViewableTitle(children[i], prefix);
        if (children)
            XFree(children);
        return found;
    }

    // Waits until a viewable top-level window's title starts with prefix; false after
    // limitSeconds. It sleeps on the display's events (windows mapped, titles changed)
    // instead of asking the server over and over: that asking costs the X server and
    // the CPUs the measured program needs, the more the more windows it makes.
    bool WaitFor(const std::string& prefix, Clock::time_point start, double limitSeconds) {
        XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
        // Windows that existed before the selection: their titles are watched too.
        WatchTopLevels();
        if (!Find(prefix).empty())
            return true;
        const int fd = ConnectionNumber(x_);
        for (;;) {
            while (XPending(x_)) {
                XEvent e;
                XNextEvent(x_, &e);
                ::Window w = 0;
                if (e.type == CreateNotify && e.xcreatewindow.parent == DefaultRootWindow(x_)) {
                    w = e.xcreatewindow.window;
                    XSelectInput(x_, w, PropertyChangeMask);
                } else if (e.type == MapNotify && e.xmap.event == DefaultRootWindow(x_)) {
                    w = e.xmap.window;
                } else if (e.type == PropertyNotify && e.xproperty.atom == XA_WM_NAME) {
                    w = e.xproperty.window;
                }
                if (w && !ViewableTitle(w, prefix).empty())
                    return Done();
            }
            const double left = limitSeconds - std::chrono::duration<double>(Clock::now() - start).count();
            if (left <= 0)
                return Done(false);
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left * 1000) + 1);
        }
    }

private:
    // The title of w when it is viewable and starts with prefix, else "". The window
    // may be gone already (an earlier start's): its errors are ignored.
    std::string ViewableTitle(::Window w, const std::string& prefix) const {
        std::string found;
        XWindowAttributes a;
        if (!XGetWindowAttributes(x_, w, &a) || a.map_state != IsViewable)
            return found;
        XTextProperty name;
        if (XGetWMName(x_, w, &name) && name.value) {
            std::string title(reinterpret_cast<char*>(name.value), name.nitems);
            if (title.rfind(prefix, 0) == 0)
                found = title;
            XFree(name.value);
        }
        return found;
    }

    void WatchTopLevels() {
        ::Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i)
            XSelectInput(x_, children[i], PropertyChangeMask);
        if (children)
            XFree(children);
    }

    // Stops listening, and drops what came meanwhile, so the next wait starts clean.
    bool Done(bool found = true) {
        XSelectInput(x_, DefaultRootWindow(x_), NoEventMask);
        XSync(x_, True);
        return found;
    }

    kxbench::OwnXvfb xvfb_;
    ::Display* x_ = nullptr;
};

Display& TheDisplay() {
    static Display display;
    return display;
}

// Seconds from the start of the process until a window whose title starts with
// prefix is on the screen (negative when it never came).
double TimeTo(Clock::time_point start, const std::string& prefix, double limitSeconds = 20) {
    if (!TheDisplay().WaitFor(prefix, start, limitSeconds))
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_MinimalFrameShown(benchmark::State& state) {
    if (!TheDisplay().x()) {
        state.SkipWithError("no X display");
        return;
    }
    {
        // Warm: the first start reads the libraries from disk; every later one finds
        // them cached, as the program's starts below do after their own warm start.
        const auto start = Clock::now();
        const pid_t pid = Spawn({kBin + "/bench/kx_minimal_frame"}, kToolkitEnv);
        TimeTo(start, "minimal wx frame");
        Stop(pid);
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        const pid_t pid = Spawn({kBin + "/bench/kx_minimal_frame"}, kToolkitEnv);
        const double t = TimeTo(start, "minimal wx frame");
        Stop(pid);
        if (t < 0) {
            state.SkipWithError("no window");
            return;
        }
        state.SetIterationTime(t);
    }
}

// A program stopped a moment ago may not have let go of the simulated device yet: a
// start before then finds it taken and stays unconnected. Waits until the device opens
// again, and lets it go.
bool WaitForDeviceFree(const std::string& socket) {
    setenv("KX_SIM_SOCKET", socket.c_str(), 1);
    KXConnection probe;
    for (int i = 0; i < 500; ++i) {
        probe.device()->connect();
        if (probe.isConnected()) {
            probe.device()->disconnect();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A private home with the agreements accepted, and the simulator process serving.
struct ProgramSetup {
    kxtest::TempDir temp;
    std::map<std::string, std::string> env;
    kxtest::ProgramChannel channel;
    pid_t simulator = -1;
    std::string socket;

    ProgramSetup() {
        const fs::path root = temp.path();
        for (const char* sub : {"home", "data/KXManager", "config", "run"})
            fs::create_directories(root / sub);
        chmod((root / "run").c_str(), 0700);
        socket = (root / "run/kx.sock").string();
        env = kToolkitEnv;
        env.insert({{"HOME", (root / "home").string()},
                    {"XDG_DATA_HOME", (root / "data").string()},
                    {"XDG_CONFIG_HOME", (root / "config").string()},
                    {"XDG_RUNTIME_DIR", (root / "run").string()},
                    {"KX_SIM_SOCKET", socket}});
        std::string digest;
        FileMd5Hex((kBin + "/bin/EULA_KXM.htm").c_str(), digest);
        // The program checks its update channel first; this one offers the running version.
        env["KX_TEST_CA_FILE"] = kxtest::ProgramChannel::CaFile();
        std::ofstream(root / "data/KXManager/KXMSettings.cfg")
            << "[Updates]\nCurrentLicenseMD5=" << digest << "\n" << channel.ProductSettings();
        simulator = Spawn({kBin + "/sim/kxsim", "--profile", "v3", "--socket", socket}, env);
        kxtest::WaitForPathOrEnd(simulator, socket);
    }
    ~ProgramSetup() { Stop(simulator); }
};

void ProgramStartUp(benchmark::State& state, bool toConnected) {
    if (!TheDisplay().x()) {
        state.SkipWithError("no X display");
        return;
    }
    ProgramSetup setup;
    {
        const auto start = Clock::now();
        const pid_t pid = Spawn({kBin + "/bin/KXManager"}, setup.env);
        TimeTo(start, toConnected ? "Kestrix Manager 4.0.1 - Connected (" : "Kestrix Manager 4.0.1 - ");
        Stop(pid);
    }
    for (auto _ : state) {
        if (toConnected && !WaitForDeviceFree(setup.socket)) {
            state.SkipWithError("the simulated device stayed taken");
            return;
        }
        const auto start = Clock::now();
        const pid_t pid = Spawn({kBin + "/bin/KXManager"}, setup.env);
        const double t = TimeTo(start,
                                toConnected ? "Kestrix Manager 4.0.1 - Connected (" : "Kestrix Manager 4.0.1 - ");
        Stop(pid);
        if (t < 0) {
            state.SkipWithError("no window");
            return;
        }
        state.SetIterationTime(t);
    }
}

void BM_KXManagerShown(benchmark::State& state) { ProgramStartUp(state, false); }
void BM_KXManagerConnected(benchmark::State& state) { ProgramStartUp(state, true); }

} // namespace

BENCHMARK(BM_MinimalFrameShown)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KXManagerShown)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KXManagerConnected)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Until the connection begins the program stays within two and a half times the minimal
// start-up. It builds a whole page (two lists, text fields, a toolbar) where the anchor
// shows an empty frame, and measures about twice the anchor's time; a process lands
// on whichever core is free, and the cores here differ by up to 1.6 times, so single
// runs give 0.46 to 0.58: the bound sits below that spread, and a start-up a third
// slower than today's fails it.
KX_BENCH_RATIO("start-up to the shown window / minimal wx", "BM_KXManagerShown", "BM_MinimalFrameShown", 0.4);
// The connection on top of the shown window: the program-update check against the local
// server (three requests), the pages built for the device, the device's answers over the
// simulator's socket and the "Connected!" line held for a tenth of a second. It may at
// most treble the time to the window. On two cores, which the program shares with the
// simulator, the X server and the update server, the window takes about 90 ms and the
// connection about 165 ms more, of which the tenth of a second is fixed (0.35).
KX_BENCH_RATIO("start-up to connected / to the shown window", "BM_KXManagerConnected", "BM_KXManagerShown", 0.33);
