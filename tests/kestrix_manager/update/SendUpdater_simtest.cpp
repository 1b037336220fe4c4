// Sending the updater package to the simulated Kestrix, which checks the package,
// reboots and comes back running its updater (or refuses, or plays the fake updater).
#include "kestrix_manager/update/SendUpdater.h"
#include "sim/SimUpdaterPackage.h"
#include "tests/kestrix_manager/update/UpdateSimFixture.h"

#include <algorithm>

namespace {

using kxtest::Profile;
using kxtest::UpdateSimTest;
using update::ProgressEvent;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

sim::CommandFault ErrorReply() {
    sim::CommandFault f;
    f.kind = sim::CommandFault::Kind::ErrorReply;
    return f;
}

class SendUpdater : public UpdateSimTest {
protected:
    void SetUp() override {
        UpdateSimTest::SetUp();
        files = {{"kxupdater.bin", Bytes("updater image")}, {"kxupdater.cfg", Bytes("config")}};
    }

    // The package as the download leaves it: every file protected.
    void add(const std::string& name, const std::vector<uint8_t>& bytes) {
        downloads.erase(name);
        auto& b = downloads[name];
        b.Assign(bytes.data(), bytes.size());
        ASSERT_TRUE(b.Protect());
    }
    void package(const std::string& list = "kxupdater.bin\nkxupdater.cfg\nmanifest\n") {
        downloads.clear();
        for (const auto& [name, bytes] : files)
            add(name, bytes);
        add("manifest", sim::BuildSimManifest("1.6.0.0-13000", files));
        add("manifest2", Bytes(list));
    }
    void start(sim::SimProfile profile) {
        stopFollowing();  // it watches the device about to go
        makeDevice(profile);
        followRemovals();
        kx().clearRequests();
    }
    bool send() {
        return update::send_updater(&sink, *connection, connection->transferMode(), downloads, cancel);
    }
    long count(uint8_t command) {
        const auto log = commands();
        return std::count(log.begin(), log.end(), command);
    }

    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    webupdate::DownloadMap downloads;
    std::atomic<bool> cancel{false};
};

// The device in firmware mode takes the package file by file, then the manifest, reboots
// and comes back running the updater, whose status is finished.
TEST_F(SendUpdater, FirmwareModeDeviceComesBackRunningTheUpdater) {
    start(RebootingProfile());
    package();
    ASSERT_TRUE(send());

    const std::vector<uint8_t> expected = {0x04, 0x09, 0x0A, 0x09, 0x0A, 0x06, 0x04, 0x19};
    EXPECT_EQ(expected, commands());
    EXPECT_EQ((std::vector<std::string>{"firmware", "updater"}), kx().bootHistory());
    EXPECT_EQ("u1.6.0.0-13000", kx().profile().currentVersion());
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(bytes, kx().staged(name)) << name;
    // Every data packet of the package carries the enciphered flag.
    for (const auto& r : kx().requests()) {
        if (r.command == 0x0A || r.command == 0x06) {
            EXPECT_NE(0, r.flags & 0x04) << int(r.command);
        }
    }
    EXPECT_EQ(KX_TRANSFER_PLAIN, connection->transferMode().load());

    const auto steps = sink.of(ProgressEvent::Progress);
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ("Step 1 of 3", steps[0].text);
    EXPECT_EQ(33, steps[0].value);
    EXPECT_EQ("Step 2 of 3", steps[1].text);
    EXPECT_EQ(66, steps[1].value);
    EXPECT_TRUE(logged("booting updater"));
    EXPECT_TRUE(logged("updater is running"));
    // The package stays in the map, protected.
    EXPECT_EQ(4u, downloads.size());
    EXPECT_TRUE(downloads.at("manifest").IsProtected());
}

// A package that is not whole goes nowhere: nothing at all is sent to the device.
TEST_F(SendUpdater, NothingIsSentBeforeThePackageIsComplete) {
    const struct {
        const char* what;
        std::string list;
        const char* dropped;  // a file missing from the download
    } cases[] = {
        {"listed file missing", "kxupdater.bin\nkxupdater.cfg\nmanifest\n", "kxupdater.cfg"},
        {"manifest missing", "kxupdater.bin\nkxupdater.cfg\nmanifest\n", "manifest"},
        {"manifest not listed", "kxupdater.bin\nkxupdater.cfg\n", nullptr},
        {"manifest listed after the end of the list", "kxupdater.bin\n\nmanifest\n", nullptr},
        {"nothing besides the manifest", "manifest\n", nullptr},
        {"empty list", "", nullptr},
        {"no list", "", "manifest2"},
        {"name with a path", "../kxupdater.bin\nmanifest\n", nullptr},
        {"unknown name", "kxupdater.bin\nother.bin\nmanifest\n", nullptr},
    };
    start(RebootingProfile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        package(c.list);
        if (c.dropped)
            downloads.erase(c.dropped);
        clearLog();
        EXPECT_FALSE(send());
        const auto log = commands();
        EXPECT_TRUE(std::all_of(log.begin(), log.end(), [](uint8_t c) { return c == 0x04; }));
        EXPECT_EQ((std::vector<std::string>{"firmware"}), kx().bootHistory());
    }
}

// A device that keeps running its firmware after the manifest (it ignores it, or finds
// the package damaged and restarts its firmware) gets the package at most three times.
TEST_F(SendUpdater, ARefusedPackageIsSentAtMostThreeTimes) {
    auto t = kxtest::FastTiming();
    t.detachLimitMs = 1000;
    kx_funcs::ScopedWaitTiming shortDetach(t);
    for (const char* how : {"ignore", "damaged"}) {
        SCOPED_TRACE(how);
        auto p = RebootingProfile();
        if (std::string(how) == "ignore")
            p.manifestAction = sim::ManifestAction::Ignore;
        start(p);
        package();
        if (std::string(how) == "damaged")  // the manifest names other bytes
            add("manifest", sim::BuildSimManifest("1.6.0.0", {{"kxupdater.bin", Bytes("other")}}));
        clearLog();
        EXPECT_FALSE(send());
        EXPECT_EQ(update::kMaxUpdaterSends, count(0x06));
        EXPECT_TRUE(logged("failed to send updater"));
        EXPECT_EQ("firmware", kx().bootHistory().back());
    }
}

// A device that goes on answering for a while after the manifest before it reboots.
TEST_F(SendUpdater, ALateRebootIsWaitedFor) {
    auto p = RebootingProfile();
    p.manifestDetachDelayMs = 400;
    start(p);
    package();
    ASSERT_TRUE(send());
    EXPECT_EQ(1, count(0x06));
    EXPECT_EQ("updater", kx().bootHistory().back());
}

TEST_F(SendUpdater, TheFakeUpdaterCountsAsRunning) {
    auto p = RebootingProfile();
    p.manifestAction = sim::ManifestAction::FakeUpdater;
    start(p);
    package();
    EXPECT_TRUE(send());
    EXPECT_TRUE(logged("fake updater is running"));
    EXPECT_EQ(1, count(0x06));
}

// A failed upload ends the send; the manifest goes once more, unlocked, to clean up.
TEST_F(SendUpdater, AFailedUploadCleansUpWithTheManifest) {
    start(RebootingProfile());
    package();
    kx().injectFault(0x0A, ErrorReply());
    EXPECT_FALSE(send());
    EXPECT_TRUE(logged("failed to send kxupdater.bin file"));
    EXPECT_TRUE(logged("failed to send updater"));
    EXPECT_EQ(1, count(0x06));
    EXPECT_EQ(1, count(0x09));
    const auto busy = sink.of(ProgressEvent::BeginBusy);
    ASSERT_FALSE(busy.empty());
    EXPECT_EQ("Failed to send, cleaning up... (this may take a few seconds)", busy.back().text);
}

// Early firmware that only hears framed transfers: the link switches once, the package
// goes framed, and the link is plain again once the manifest is sent.
TEST_F(SendUpdater, OldCommsFirmwareTakesThePackageFramed) {
    auto p = RebootingProfile("old-comms");
    start(p);
    package();
    ASSERT_TRUE(send());
    const auto lines = log();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "kx_funcs::get_version: using old comms"));
    for (const auto& r : kx().requests()) {
        if (r.command == 0x09 || r.command == 0x0A || r.command == 0x06) {
            EXPECT_EQ(1, r.mode) << int(r.command);
        }
        if (r.command == 0x19) {
            EXPECT_EQ(2, r.mode);
        }
    }
    EXPECT_EQ(KX_TRANSFER_PLAIN, connection->transferMode().load());
    EXPECT_EQ("updater", kx().bootHistory().back());
}

// A device that never comes back after the manifest: the wait ends at its limit.
TEST_F(SendUpdater, ADeviceThatNeverComesBackFails) {
    auto t = kxtest::FastTiming();
    t.returnLimitMs = 3000;
    kx_funcs::ScopedWaitTiming shortReturn(t);
    auto p = RebootingProfile();
    p.staysAway = true;
    start(p);
    package();
    EXPECT_FALSE(send());
    EXPECT_TRUE(logged("failed to boot updater"));
}

TEST_F(SendUpdater, CancelBeforeACycleEndsIt) {
    start(RebootingProfile());
    package();
    cancel = true;
    EXPECT_FALSE(send());
    EXPECT_TRUE(logged("user cancelled"));
    EXPECT_TRUE(commands().empty());
}

} // namespace
