// A Kestrix running its firmware is brought into updater mode with files from the local
// static server: every file is downloaded and verified first, then the updater is sent,
// and the device comes back running it. Faults in the downloads leave the device alone.
#include "kestrix_manager/update/ImageSetCheck.h"
#include "kestrix_manager/update/KXUpdate_Web.h"
#include "kestrix_manager/update/SendUpdater.h"
#include "kestrix_manager/update/UpdaterSelection.h"
#include "sim/servers/StaticUpdateServer.h"
#include "sim/servers/UpdateTree.h"
#include "tests/kestrix_manager/update/UpdateSimFixture.h"

namespace {

using kxtest::UpdateSimTest;
using sim::servers::PathFaults;

class UpdaterEndToEnd : public UpdateSimTest {
protected:
    void SetUp() override {
        UpdateSimTest::SetUp();
        auto profile = RebootingProfile("v3");
        profile.firmwareVersion = "v1.2.0.0";
        makeDevice(profile);
        ASSERT_TRUE(connection->getInfo());
        followRemovals();

        sim::servers::UpdateTreeLayout spec;
        spec.model = connection->partNumber();
        spec.generation = connection->generation();
        spec.v3Layout = v3();
        sim::servers::WriteUpdateTree((temp.path() / "www").string(), spec);
        server = std::make_unique<sim::servers::StaticUpdateServer>((temp.path() / "www").string());
        base = server->baseUrl("support/kestrix/");
        kx().clearRequests();
    }

    bool v3() { return connection->settings().boardType == 2; }

    // The download half of an update cycle: the firmware the server offers and the
    // updater the device needs, each file verified; false when any of it fails.
    bool downloadEverything() {
        newest = FirmwareVersion();
        const FirmwareVersion device = connection->firmwareVersion();
        std::string url = base + connection->partNumber() + "/";
        std::vector<webupdate::VersionFileEntry> entries;
        if (webupdate::check_for_update(url, device, false, cancel, newest, entries, false, v3(), nullptr,
                                        false) != 1 ||
            !is_valid_update_for_device(connection->generation(), entries))
            return false;
        url += newest.text + "/";
        return webupdate::get_download_sizes(&sink, url, cancel, entries) != -1 &&
               webupdate::download_update(&sink, url, entries, cancel, firmware) &&
               download_updater(&sink, base, false, cancel, device, updater, v3());
    }

    std::string served(const std::string& path) {
        return kxtest::TempDir::read(temp.path() / "www" / "support/kestrix" / path);
    }

    std::unique_ptr<sim::servers::StaticUpdateServer> server;
    std::string base;
    std::atomic<bool> cancel{false};
    FirmwareVersion newest;
    webupdate::DownloadMap firmware, updater;
};

TEST_F(UpdaterEndToEnd, FirmwareModeDeviceReceivesTheUpdaterAndComesBackInUpdaterMode) {
    ASSERT_TRUE(downloadEverything());
    EXPECT_TRUE(commands().empty()) << "nothing goes to the device while files download";
    EXPECT_EQ(5u, firmware.size());
    EXPECT_EQ(3u, updater.size());

    ASSERT_TRUE(update::send_updater(&sink, *connection, connection->transferMode(), updater, cancel));

    // Version, the one updater file (record and data), the manifest; after the reboot the
    // updater's version and its status.
    const std::vector<uint8_t> expected = {0x04, 0x09, 0x0A, 0x06, 0x04, 0x19};
    EXPECT_EQ(expected, commands());
    const auto requests = kx().requests();
    ASSERT_EQ(expected.size(), requests.size());
    EXPECT_EQ(std::vector<std::string>{"updater.bin"}, requests[1].texts);
    const std::string manifest = served("updater/1.7.0.0-6242/manifest");
    EXPECT_EQ(std::vector<uint8_t>(manifest.begin(), manifest.end()), requests[3].payload);

    const std::string bin = served("updater/1.7.0.0-6242/updater.bin");
    EXPECT_EQ(std::vector<uint8_t>(bin.begin(), bin.end()), kx().staged("updater.bin"));
    EXPECT_EQ((std::vector<std::string>{"firmware", "updater"}), kx().bootHistory());
    EXPECT_EQ("u1.7.0.0-6242", kx().profile().currentVersion());
    EXPECT_TRUE(kx().profile().updaterRunning);
    EXPECT_TRUE(logged("updater is running"));
}

// A firmware image that never verifies, or an updater file that is bad or missing: the
// download fails, nothing at all reaches the device, and it stays in its firmware.
TEST_F(UpdaterEndToEnd, AFailedDownloadLeavesTheDeviceUntouched) {
    const std::string model = connection->partNumber();
    const struct {
        const char* what;
        std::string path;
        PathFaults faults;
    } cases[] = {
        {"firmware image always bad", "support/kestrix/" + model + "/1.5.0.0-12000/kx-app.img",
         [] { PathFaults f; f.corruptFirstGets = 100; return f; }()},
        {"updater file bad", "support/kestrix/updater/1.7.0.0-6242/updater.bin",
         [] { PathFaults f; f.corruptFirstGets = 100; return f; }()},
        {"updater file missing", "support/kestrix/updater/1.7.0.0-6242/manifest",
         [] { PathFaults f; f.failStatus = 404; return f; }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server->clearFaults();
        server->setFaults(c.path, c.faults);
        EXPECT_FALSE(downloadEverything());
        EXPECT_TRUE(commands().empty());
        EXPECT_EQ((std::vector<std::string>{"firmware"}), kx().bootHistory());
        EXPECT_TRUE(updater.empty());
    }
    EXPECT_TRUE(logged("failed to download kx-app.img"));
    EXPECT_TRUE(logged("failed to download updater"));
}

} // namespace
