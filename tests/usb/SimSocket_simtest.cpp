// The simulated Kestrix served over its Unix socket, reached through the program's socket
// backend: in this process (a server thread) and as the kxsim executable.
#include "sim/SocketServer.h"
#include "tests/support/ChildState.h"
#include "tests/support/EndWithParent.h"
#include "tests/support/TempDir.h"
#include "usb/SimSocketDevice.h"
#include "usb/SimSocketProtocol.h"
#include "usb/SpoolFile.h"
#include "usb/USBManagerHost.h"
#include "usb/records/FileInfo2.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Copies the named built-in profile and returns it with a longer reboot delay. The optional is
// dereferenced without a check, so the name must be one that exists.
sim::SimProfile Profile(const char* name) {
    auto p = *sim::BuiltInProfile(name);
    // Long enough that a slow (sanitizer) build still looks while the device is away.
    p.rebootDelayMs = 500;
    return p;
}

// Points the spool folder into the test's temporary directory for each test and clears it
// afterwards. The server and its thread exist only once serve() has run, so TearDown stops and
// joins them only then.
class SimSocket : public ::testing::Test {
protected:
    void SetUp() override { usb::SetSpoolFolder((temp.path() / "spool").string()); }
    void TearDown() override {
        if (server) {
            // stop() comes before join(), so that run() on the server thread returns and the join
            // can finish.
            server->stop();
            thread.join();
        }
        usb::SetSpoolFolder("");
    }

    // The simulation is made before the server, which is built over a reference to it. The thread
    // starts only once listen has succeeded. A failed ASSERT here returns from serve alone, not
    // from the calling test.
    void serve(sim::SimProfile profile) {
        simulation = std::make_unique<sim::KestrixSimulation>(std::move(profile));
        server = std::make_unique<sim::SocketServer>(*simulation);
        std::string error;
        socket = (temp / "kx.sock").string();
        ASSERT_TRUE(server->listen(socket, &error)) << error;
        thread = std::thread([this] { server->run(); });
    }

    kxtest::TempDir temp;
    std::string socket;
    // Members are destroyed in reverse order, so the server goes before the simulation it refers
    // to.
    std::unique_ptr<sim::KestrixSimulation> simulation;
    std::unique_ptr<sim::SocketServer> server;
    std::thread thread;
};

// The updater profile answers with a version that begins with 'u'. Once the updater is cleared and
// the device rebooted, the firmware's version begins with 'v'.
TEST_F(SimSocket, TheProgramWorksAgainstTheServedDevice) {
    serve(Profile("updater"));
    usb::USBManagerHost host(usb::SimSocketBackendFactory(socket));
    ASSERT_TRUE(host.connect());
    EXPECT_EQ(host.getProductId(), simulation->kestrix().productId());
    std::string version;
    ASSERT_EQ(host.getVersion(version), 0);
    EXPECT_EQ(version[0], 'u');

    // A file there and back, large enough to be spooled on its way back.
    std::string content(0x90000, 'k');
    // One differing byte in the 0x90000 (589,824) bytes means a copy that is shifted, truncated or
    // refilled fails the comparison.
    content[12345] = 'x';
    const auto local = temp.write("map.ptm", content);
    ASSERT_TRUE(host.sendFile(local.string(), "maps/map.ptm"));
    std::vector<update::FileInfo2> list;
    ASSERT_TRUE(host.listDirectory("maps", list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].getName(), "map.ptm");
    ASSERT_TRUE(host.getFile((temp / "back.ptm").string(), "maps/map.ptm"));
    EXPECT_EQ(kxtest::TempDir::read(temp / "back.ptm"), content);

    // Leaving the bus closes the connection: the program sees the device gone, and it is
    // back, as the firmware, after its delay.
    ASSERT_TRUE(host.clearUpdater());
    ASSERT_TRUE(host.reboot());
    // Right after the reboot the connection is closed, so a request gives a negative code. A
    // connect at once also fails while the profile's 500 ms delay runs.
    EXPECT_LT(host.getVersion(version), 0);
    EXPECT_FALSE(host.connect());
    bool back = false;
    // This tries up to 100 times, 50 ms apart, which gives the device about 5 s to come back.
    for (int i = 0; i < 100 && !(back = host.connect()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(back);
    ASSERT_EQ(host.getVersion(version), 0);
    EXPECT_EQ(version[0], 'v');
    EXPECT_TRUE(host.disconnect());
}

// The host is default-constructed, so it takes its backend from the environment. The variable is
// removed right after connect and before any assertion, so a failure can't leave it set for later
// tests.
TEST_F(SimSocket, TestBuildsSelectTheSocketByEnvironment) {
    serve(Profile("v2"));
    ::setenv(usb::simsocket::kSocketEnv, socket.c_str(), 1);
    usb::USBManagerHost host;  // the current backend factory
    const bool connected = host.connect();
    ::unsetenv(usb::simsocket::kSocketEnv);
    ASSERT_TRUE(connected);
    std::string text;
    EXPECT_EQ(host.getInfoText(text), 1);
    EXPECT_FALSE(usb::SimSocketDevice(std::string(200, 'x')).isAvailable());  // too long
}

// listen must not take over a path that holds a regular file: its content stays "data". A
// 120-character path is also refused, since it is longer than a Unix socket address can hold.
TEST_F(SimSocket, ServerRefusesToReplaceWhatIsNotItsSocket) {
    simulation = std::make_unique<sim::KestrixSimulation>(Profile("v3"));
    sim::SocketServer s(*simulation);
    const auto file = temp.write("taken", "data");
    std::string error;
    EXPECT_FALSE(s.listen(file.string(), &error));
    EXPECT_EQ(kxtest::TempDir::read(file), "data");
    EXPECT_FALSE(s.listen(std::string(120, 'a'), &error));
}

// Runs the kxsim executable in a child process over a seeded files folder. The parent's pid is
// taken before fork so that the child can end when this process does. _exit(127) is used only if
// execl fails, and it skips the exit handlers the child inherited.
TEST_F(SimSocket, KxsimServesAProfileAndAFolder) {
    const std::string exe = std::string(KX_BINARY_DIR) + "/sim/kxsim";
    ASSERT_EQ(::access(exe.c_str(), X_OK), 0) << exe;
    temp.write("files/maps/seed.ptm", "seeded");
    socket = (temp / "kxsim.sock").string();
    const std::string files = (temp / "files").string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        kxtest::EndWithParent(parent);
        ::execl(exe.c_str(), exe.c_str(), "--profile", "v2", "--files", files.c_str(), "--socket",
                socket.c_str(), "--set", "info1=from-kxsim", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // This waits until the socket path appears, or gives up once the child has ended, so that a
    // failed exec can't hang the test.
    ASSERT_TRUE(kxtest::WaitForPathOrEnd(pid, socket));

    {
        usb::USBManagerHost host(usb::SimSocketBackendFactory(socket));
        ASSERT_TRUE(host.connect());
        std::string text;
        ASSERT_TRUE(host.getInfoString1(text));
        EXPECT_EQ(text, "from-kxsim");
        ASSERT_TRUE(host.getFile((temp / "seed.ptm").string(), "maps/seed.ptm"));
        EXPECT_EQ(kxtest::TempDir::read(temp / "seed.ptm"), "seeded");
        const auto up = temp.write("up.ptm", "uploaded");
        ASSERT_TRUE(host.sendFile(up.string(), "maps/up.ptm"));
        // An upload lands as a plain file under the --files folder that was given to kxsim.
        EXPECT_EQ(kxtest::TempDir::read(temp / "files/maps/up.ptm"), "uploaded");
        host.disconnect();
    }
    ::kill(pid, SIGTERM);
    // On SIGTERM the child must exit with status 0 and remove its socket file.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(::access(socket.c_str(), F_OK), 0);  // removed on the way out
}

} // namespace
