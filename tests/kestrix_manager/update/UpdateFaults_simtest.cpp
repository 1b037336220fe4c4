// Faults injected into whole update runs against the simulator process and the local
// static server. Whatever fails, the device is left one that can still be updated: a
// fault before the device is touched leaves it alone; a fault on the device leaves it in
// its updater with kxinfo.txt kept, and the next run finishes the update; every wait
// ends within its limit.
#include "Util/Md5.h"
#include "Util/ProductData.h"
#include "tests/kestrix_manager/update/UpdateRunFixture.h"

#include <chrono>
#include <functional>
#include <thread>

namespace {

using kxtest::UpdateRunTest;
using sim::servers::PathFaults;
using Clock = std::chrono::steady_clock;

constexpr const char* kNewest = "1.5.0.0-12000";

// Limits short enough that a device that never goes or never comes back ends a wait in
// a fraction of a second (nominal milliseconds pass ten times faster).
kx_funcs::WaitTiming TightTiming() {
    auto t = kxtest::FastTiming();
    t.returnLimitMs = 6000;
    t.detachLimitMs = 2000;
    t.statusStallMs = 2000;
    return t;
}

class UpdateFaults : public UpdateRunTest {
protected:
    // A V3 device on v1.2.0.0 and the server's tree.
    void startOnV1200(std::vector<std::string> args = {}) {
        installFirmware("V3", "1.2.0.0");
        startSimulator("v3", std::move(args));
        serveTree();
        started = Clock::now();
    }
    std::string release(const std::string& file) {
        return "support/kestrix/" + model() + "/" + kNewest + "/" + file;
    }
    // Replaces a served file of the newest release and lists its new digest in the
    // version files, so the server's fault lies only in the file's content.
    void replaceServed(const std::string& file, const std::string& text) {
        const auto path = www / release(file);
        std::string oldMd5, newMd5;
        const std::string old = kxtest::TempDir::read(path);
        ASSERT_TRUE(Md5Hex(old.data(), old.size(), oldMd5));
        ASSERT_TRUE(Md5Hex(text.data(), text.size(), newMd5));
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        for (const auto& v : {www / "support/kestrix" / model() / "version_v3.txt",
                              www / release("version_v3.txt")}) {
            std::string listing = kxtest::TempDir::read(v);
            const auto at = listing.find(oldMd5);
            ASSERT_NE(std::string::npos, at) << v;
            listing.replace(at, oldMd5.size(), newMd5);
            std::ofstream(v, std::ios::binary | std::ios::trunc) << listing;
        }
    }
    // Far beyond what a run takes here, far below a hang; sanitizer builds are slower.
    void expectBounded(double seconds = 10.0) {
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), seconds);
    }
    size_t partitionWrites(const std::vector<uint8_t>& log) { return countIn(log, 0x16) + countIn(log, 0x2D); }

    kx_funcs::ScopedWaitTiming tight{TightTiming()};
    Clock::time_point started;
};

// D2-D5: whatever is wrong with the downloads is found before anything reaches the
// device: no folder emptied, nothing uploaded, no updater booted, nothing flashed.
TEST_F(UpdateFaults, BadDownloadsFailBeforeTheDeviceIsTouched) {
    struct Case {
        const char* row;
        std::function<void()> inject;
        const char* line;
    };
    const Case cases[] = {
        {"D2 an image always bad",
         [this] {
             PathFaults f;
             f.corruptFirstGets = 100;
             server->setFaults(release("kx-app.img"), f);
         },
         "failed to download firmware"},
        {"D3 an updater file missing",
         [this] {
             PathFaults f;
             f.failFirstGets = 100;
             f.failStatus = 404;
             server->setFaults("support/kestrix/updater/1.7.0.0-6242/updater.bin", f);
         },
         "failed to download updater"},
        {"D4 MD5SUMS lists another digest for an image",
         [this] {
             std::string sums = kxtest::TempDir::read(www / release("MD5SUMS"));
             const auto at = sums.find("  kx-data.img");
             ASSERT_NE(std::string::npos, at);
             sums.replace(at - 32, 32, std::string(32, 'a'));
             replaceServed("MD5SUMS", sums);
         },
         "kx-data.img does not match its MD5SUMS digest"},
        {"D5 MD5SUMS names a file that is not downloaded",
         [this] {
             replaceServed("MD5SUMS", kxtest::TempDir::read(www / release("MD5SUMS")) +
                                            std::string(32, 'b') + "  extra.img\n");
         },
         "extra.img is missing from the download"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        startOnV1200();
        c.inject();
        EXPECT_EQ(-1, run());
        EXPECT_TRUE(logged(c.line)) << c.line;
        expectBounded();
        for (uint8_t command : {0x26, 0x25, 0x09, 0x06, 0x16, 0x2C, 0x17, 0x18})
            EXPECT_EQ(0u, count(command)) << "command " << int(command);
        EXPECT_EQ("v1.2.0.0", connection->firmwareVersion().text);
        stopSimulator();
        EXPECT_EQ("firmware", bootOutcome());
        EXPECT_EQ("1.2.0.0", partitionVersion("kx-app.img"));
        clearLog();
        connection.reset();
    }
}

// D6, D7, D10, D11: the device fails while the updater writes. The run stops, the
// device stays in its updater with kxinfo.txt kept and would start the updater on
// power-up; the next run resumes from kxinfo.txt without sending the updater again,
// writes only what differs and boots the newest firmware.
TEST_F(UpdateFaults, FaultsWhileWritingLeaveAResumableDevice) {
    // No device here fails to go or to come back: those waits get the room a busy
    // machine needs (the device's leaving is learnt from a watcher that polls it). A
    // stuck status still ends its wait at once.
    auto roomy = kxtest::FastTiming();
    roomy.statusStallMs = TightTiming().statusStallMs;
    kx_funcs::ScopedWaitTiming waits(roomy);
    struct Case {
        const char* row;
        const char* fault;
        const char* line;
        bool someAlreadyWritten;  // the resume skips partitions written before the fault
        bool powerCycled;         // the user turns a hung device off and on before resuming
    };
    const Case cases[] = {
        {"D6 gone mid stream-write", "vanish=rootfs.img:1000", "failed to stream flash rootfs.img", true, false},
        {"D6 gone mid flash", "vanish=bootstream.img:1000", "failed to flash bootstream.img", true, false},
        {"D7 gone while planning", "vanish-check=kx-data.img", nullptr, false, false},
        {"D10 status stuck after a flash", "status=bootstream.img:50", "failed to flash bootstream.img", true, true},
        {"D11 negative status", "status=bootstream.img:-3", "status= -3", true, true},
        {"D11 bad write", "corrupt=kx-app.img", "kx-app.img partition failed final md5sum check", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        startOnV1200({"--write-fault", c.fault});
        EXPECT_EQ(-1, run());
        if (c.line) {
            EXPECT_TRUE(logged(c.line)) << c.line;
        }
        expectBounded();
        EXPECT_TRUE(kxinfoKept());
        EXPECT_EQ(0u, count(0x17)) << "the updater is never left after a failure";

        if (c.powerCycled)
            powerCycle("v3", {}, true);
        reconnect();
        const size_t mark = commandLog().size();
        started = Clock::now();
        EXPECT_EQ(2, run());
        expectBounded();
        const auto resumed = commandsSince(mark);
        EXPECT_EQ(0u, countIn(resumed, 0x06)) << "the updater was running already";
        if (c.someAlreadyWritten) {
            EXPECT_LT(partitionWrites(resumed), 4u);
        }
        EXPECT_EQ("v" + std::string(kNewest), connection->firmwareVersion().text);
        stopSimulator();
        EXPECT_EQ("firmware", bootOutcome());
        EXPECT_EQ("", tornPartitions());
        for (const auto& name : sim::FirmwareImageSet("V3"))
            EXPECT_EQ(kNewest, partitionVersion(name)) << name;
        clearLog();
        connection.reset();
        std::filesystem::remove_all(partitionFolder);
        std::filesystem::create_directories(partitionFolder);
    }
}

} // namespace

namespace {

// D8, D9: a device that never comes back, or never goes when it should, ends its wait
// at the limit: the run fails instead of hanging, and the device can still be updated.
TEST_F(UpdateFaults, LostDevicesEndTheirWaitsAtTheLimit) {
    struct Case {
        const char* row;
        std::vector<std::string> args;
        const char* line;
        const char* outcome;  // what a power-up would start
        bool resumes;         // the next run finishes the update
    };
    const Case cases[] = {
        {"D8 never back after the updater was sent", {"--set", "stays-away=true"}, "failed to boot updater",
         "updater", false},
        {"D9 never leaves after the updater was sent", {"--set", "manifest-action=ignore"},
         "failed to send updater", "firmware", false},
        {"D9 never leaves after the final reboot", {"--write-fault", "ignore-reboot=any:1"},
         "failed to boot firmware", "firmware", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        startOnV1200(c.args);
        EXPECT_EQ(-1, run());
        EXPECT_TRUE(logged(c.line)) << c.line;
        expectBounded();
        EXPECT_TRUE(kxinfoKept());
        EXPECT_LE(count(0x06), 3u);
        if (c.resumes) {
            reconnect();
            started = Clock::now();
            EXPECT_EQ(2, run());
            expectBounded();
            EXPECT_EQ("v" + std::string(kNewest), connection->firmwareVersion().text);
        }
        stopSimulator();
        EXPECT_EQ(c.outcome, bootOutcome());
        EXPECT_EQ("", tornPartitions());
        clearLog();
        connection.reset();
        std::filesystem::remove_all(partitionFolder);
        std::filesystem::create_directories(partitionFolder);
    }
}

// The last reboot of a run, into the new firmware or in the final step owed after an
// intermediate updater (a run that ended before that step leaves it to a later one). A
// device that ignores the reboot has not restarted, and the step stays owed. Cancel while
// the device is away ends the wait for it (the device is not waited for in vain), the
// reboot done: kxinfo.txt stays until the device is seen back.
TEST_F(UpdateFaults, LastRebootThatFailsOrIsCancelled) {
    const struct {
        const char* what;
        const char* version;
        bool owed;  // the final step is owed from an earlier run
        std::vector<std::string> args;
        bool cancelWhileAway;
    } cases[] = {
        {"final step, reboot ignored", kNewest, true, {"--write-fault", "ignore-reboot=any:1"}, false},
        // Away for 50 ms, but found again only by the re-open of the second cycle.
        {"final step, cancelled while away", kNewest, true, {}, true},
        {"new firmware, cancelled while away", "1.2.0.0", false, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installFirmware("V3", c.version);
        startSimulator("v3", c.args);
        serveTree();
        oneclick::set_intermediate_updater_used(c.owed);
        std::atomic<bool> stop{false};
        std::thread canceller([&] {
            if (!c.cancelWhileAway)
                return;
            while (!stop && !logged("booting firmware"))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            while (!stop && connection->isConnected())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancel = true;
        });
        started = Clock::now();
        EXPECT_EQ(-1, run());
        stop = true;
        canceller.join();
        expectBounded();
        EXPECT_EQ(c.owed, logged("performing final update step"));
        EXPECT_TRUE(logged("failed to boot firmware"));
        EXPECT_EQ(!c.cancelWhileAway, logged("Kestrix did not restart"));
        EXPECT_FALSE(logged("device did not come back")) << "the wait ended by Cancel, not by its limit";
        EXPECT_EQ(c.owed && !c.cancelWhileAway, oneclick::intermediate_updater_used());
        if (!c.owed) {
            EXPECT_TRUE(kxinfoKept());
        }
        oneclick::set_intermediate_updater_used(false);
        cancel = false;
        stopSimulator();
        clearLog();
        connection.reset();
        std::filesystem::remove_all(partitionFolder);
        std::filesystem::create_directories(partitionFolder);
    }
}

// D15: Cancel during the firmware download ends the run before the device is touched.
TEST_F(UpdateFaults, CancelDuringTheDownloadLeavesTheDeviceAlone) {
    startOnV1200();
    PathFaults slow;
    slow.bytesPerSecond = 16 * 1024;
    server->setFaults(release("kx-app.img"), slow);
    std::thread canceller([this] {
        while (server->getCount(release("kx-app.img")) == 0 && Clock::now() - started < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    EXPECT_EQ(-1, run());
    canceller.join();
    EXPECT_TRUE(logged("failed to download firmware"));
    expectBounded();
    for (uint8_t command : {0x26, 0x25, 0x09, 0x06})
        EXPECT_EQ(0u, count(command)) << "command " << int(command);
    stopSimulator();
    EXPECT_EQ("firmware", bootOutcome());
}

// D18: in its updater the device shows another product id, so its generation is
// unknown and no image set suits it. Booting the firmware from there could start a
// half-written one: the device stays in its updater and the run fails.
TEST_F(UpdateFaults, UnsuitableImagesInUpdaterModeKeepTheUpdater) {
    // This program also opens a third product id, of no known generation.
    ASSERT_TRUE(product::SetOverride("ProductIds", "1,2,3"));
    struct Restore {
        ~Restore() { product::ClearOverrides(); }
    } restore;
    installFirmware("V3", "1.2.0.0");
    startSimulator("v3", {"--set", "updater-running=true", "--set", "updater-pid=3"});
    ASSERT_EQ("Unknown", connection->generation());
    serveTree();
    EXPECT_EQ(-1, run());
    EXPECT_EQ(0u, count(0x17));
    EXPECT_EQ(0u, count(0x18));
    stopSimulator();
    EXPECT_EQ("updater", bootOutcome());
}

// An interrupted re-install of the newest firmware leaves the device in its updater
// with the newest remembered; the next run installs it again and boots it, where
// nothing else would take the device out of its updater.
TEST_F(UpdateFaults, InterruptedReinstallOfTheNewestIsFinished) {
    installFirmware("V3", kNewest);
    // One partition is damaged (an older image), so the forced re-install writes it.
    const auto old = sim::FirmwareImage("rootfs.img", "1.2.0.0");
    std::ofstream(partitionFolder / "rootfs.img", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
    startSimulator("v3", {"--write-fault", "vanish=rootfs.img:1000"});
    serveTree();
    EXPECT_EQ(-1, run(true));
    ASSERT_TRUE(kxinfoKept());
    reconnect();
    EXPECT_EQ(2, run());
    EXPECT_EQ("v" + std::string(kNewest), connection->firmwareVersion().text);
    stopSimulator();
    EXPECT_EQ("firmware", bootOutcome());
    EXPECT_EQ("", tornPartitions());
}

} // namespace
