// Planning against the simulated Kestrix in its updater: which images differ from what
// its partitions hold, by either digest method.
#include "Util/Md5.h"
#include "kestrix_manager/update/PartitionPlan.h"
#include "sim/FirmwareImages.h"
#include "tests/kestrix_manager/update/UpdateSimFixture.h"

namespace PartitionPlan_simtest {

using kxtest::UpdateSimTest;
using update::ProgressEvent;

std::string Md5OfImage(const std::vector<uint8_t>& bytes) {
    std::string out;
    Md5Hex(reinterpret_cast<const char*>(bytes.data()), bytes.size(), out);
    return out;
}

class PartitionPlan : public UpdateSimTest {
protected:
    // An updater-mode V3 whose partitions hold kx-app.img and rootfs.img of the new
    // firmware, kx-data.img of an old one and no boot stream.
    void startDevice(uint32_t updaterFeatures) {
        auto profile = kxtest::Profile("updater");
        profile.updaterFeatures = updaterFeatures;
        makeDevice(profile);
        ASSERT_TRUE(connection->getInfo());
        ASSERT_EQ("V3", connection->generation());
        for (const char* name : {"kx-app.img", "rootfs.img"})
            kx().setPartition(name, image(name));
        kx().setPartition("kx-data.img", sim::FirmwareImage("kx-data.img", "1.2.0.0"));
    }
    static std::vector<uint8_t> image(const std::string& name) { return sim::FirmwareImage(name, "1.5.0.0"); }
    static std::string line(const std::string& name) { return Md5OfImage(image(name)) + "  " + name + "\n"; }

    bool plan(const std::string& md5sums) {
        firmware.clear();
        firmware["MD5SUMS"].Append(md5sums.data(), md5sums.size());
        queue.clear();
        return update::plan_partition_updates(&sink, *connection, firmware, queue, data2Failures);
    }
    std::vector<std::string> queued() {
        std::vector<std::string> names;
        for (const auto& e : queue)
            names.push_back(e.name);
        return names;
    }

    webupdate::DownloadMap firmware;
    std::vector<webupdate::VersionFileEntry> queue;
    int data2Failures = 0;
};

TEST_F(PartitionPlan, QueuesWhatDiffersByEitherDigestMethod) {
    const std::string set = line("kx-app.img") + line("kx-data.img") + line("bootstream.img") + line("rootfs.img");
    std::string upper = line("kx-app.img");
    for (size_t i = 0; i < 32; ++i)
        upper[i] = static_cast<char>(toupper(upper[i]));
    struct Case {
        const char* what;
        std::string md5sums;
        bool ok;
        std::vector<std::string> queued;
    };
    const Case cases[] = {
        {"old data, missing boot stream (all-zero digest)", set, true, {"kx-data.img", "bootstream.img"}},
        {"an image outside the set that the device lacks is skipped", set + line("notes.img"), true,
         {"kx-data.img", "bootstream.img"}},
        {"a digest differing only in case counts as different",
         upper + line("kx-data.img") + line("bootstream.img") + line("rootfs.img"), true,
         {"kx-app.img", "kx-data.img", "bootstream.img"}},
        {"a listed all-zero digest matches an empty partition",
         line("kx-app.img") + line("kx-data.img") + std::string(32, '0') + "  bootstream.img\n" + line("rootfs.img"),
         true, {"kx-data.img"}},
        {"fewer than four known digests", line("kx-app.img") + line("rootfs.img") + line("notes.img"), false, {}},
    };
    for (uint32_t features : {0x20u | 0x40u, 0u}) {
        startDevice(features);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (features ? " (device check)" : " (digest request)"));
            EXPECT_EQ(c.ok, plan(c.md5sums));
            if (c.ok) {
                EXPECT_EQ(c.queued, queued());
            }
        }
        const auto log = commands();
        EXPECT_EQ(0, std::count(log.begin(), log.end(), features ? 0x27 : 0x2A));
        for (uint8_t write : {0x09, 0x16, 0x2C, 0x2D})
            EXPECT_EQ(0, std::count(log.begin(), log.end(), write)) << "planning writes nothing";
    }
}

// A device that leaves the bus after its first digest: the reads that fail give no
// digest, and a partition whose digest could not be read is not one whose content is
// known, so planning stops here rather than at the first write.
TEST_F(PartitionPlan, DigestsThatCouldNotBeReadAreNotKnown) {
    const std::string set = line("kx-app.img") + line("kx-data.img") + line("bootstream.img") + line("rootfs.img");
    for (uint32_t features : {0x20u | 0x40u, 0u}) {
        SCOPED_TRACE(features ? "device check" : "digest request");
        startDevice(features);
        sim::CommandFault leave;
        leave.kind = sim::CommandFault::Kind::Leave;
        kx().injectFault(features ? 0x2B : 0x27, leave);
        clearLog();
        EXPECT_FALSE(plan(set));
        EXPECT_TRUE(logged("firmware folder did not contain enough images to flash KX"));
    }
}

// A file without any line feed has no step count: the progress reads 100, never a
// division by zero.
TEST_F(PartitionPlan, SingleLineWithoutLineFeedShowsFullProgress) {
    startDevice(0x20 | 0x40);
    std::string single = line("kx-app.img");
    single.pop_back();
    EXPECT_FALSE(plan(single));
    const auto progress = sink.of(ProgressEvent::Progress);
    ASSERT_EQ(1u, progress.size());
    EXPECT_EQ("Step 1 of 0", progress[0].text);
    EXPECT_EQ(100, progress[0].value);
    EXPECT_TRUE(logged("firmware folder did not contain enough images to flash KX"));
}

}  // namespace PartitionPlan_simtest
