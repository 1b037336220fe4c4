// The bound of a transformation's output: the ratio to the compressed size and the free
// space the disk keeps, at their edges.
#include "kxm_util/file/OutputBound.h"

#include <gtest/gtest.h>

#include <limits>

namespace OutputBound_test {

using namespace KXMUtil::File;

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kGiB = uint64_t(1) << 30;

DiskSpaceProbe Fixed(std::optional<DiskSpace> space) {
    return [space](const std::string&) { return space; };
}

TEST(OutputBound, LimitsFollowTheRatioAndTheDiskSize) {
    EXPECT_EQ(MaxTransformedSize(0), 0u);
    EXPECT_EQ(MaxTransformedSize(1'000'000), 1'000'000'000u);
    // No wrap-around for sizes no disk holds.
    EXPECT_EQ(MaxTransformedSize(std::numeric_limits<uint64_t>::max() / 10),
              std::numeric_limits<uint64_t>::max());

    const struct {
        uint64_t capacity, margin;
    } margins[] = {
        {0, 0},
        {100 * kMiB, 5 * kMiB},
        {10 * kGiB, 512 * kMiB},
        {20 * kGiB, kGiB},
        {4000 * kGiB, kGiB},  // a large disk is never asked for more than 1 GiB
    };
    for (const auto& m : margins)
        EXPECT_EQ(FreeSpaceMargin(m.capacity), m.margin) << m.capacity;
}

TEST(OutputBound, FreeSpaceKeepsTheMarginAtEveryWrite) {
    const uint64_t margin = 512 * kMiB;  // of 10 GiB
    const struct {
        std::optional<DiskSpace> space;
        uint64_t length;
        bool leaves;
    } cases[] = {
        {DiskSpace{margin + kMiB, 10 * kGiB}, kMiB, true},
        {DiskSpace{margin + kMiB, 10 * kGiB}, kMiB + 1, false},
        {DiskSpace{margin - 1, 10 * kGiB}, 0, false},  // already below it
        {DiskSpace{0, 0}, 0, true},
        {std::nullopt, 100 * kGiB, true},  // a disk that cannot tell: the write decides
    };
    for (const auto& c : cases) {
        uint64_t told = 99;
        EXPECT_EQ(LeavesFreeSpace("/x", c.length, Fixed(c.space), &told), c.leaves)
            << (c.space ? c.space->available : 0) << " " << c.length;
        EXPECT_EQ(told, c.space ? FreeSpaceMargin(c.space->capacity) : 0);
    }
}

TEST(OutputBound, AWriteThatGoesPastEitherLimitIsStopped) {
    OutputBound roomy("/x", 4096, Fixed(DiskSpace{100 * kGiB, 200 * kGiB}));
    EXPECT_EQ(MaxTransformedSize(4096), 4'096'000u);
    EXPECT_EQ(roomy.check(0, 4'096'000), OutputStop::None);
    EXPECT_EQ(roomy.check(4'000'000, 96'000), OutputStop::None);
    EXPECT_EQ(roomy.check(4'000'000, 96'001), OutputStop::TooLarge);
    EXPECT_EQ(roomy.check(5'000'000, 0), OutputStop::TooLarge);

    OutputBound tight("/x", 4096, Fixed(DiskSpace{kGiB + 1000, 200 * kGiB}));
    EXPECT_EQ(tight.check(0, 1000), OutputStop::None);
    EXPECT_EQ(tight.check(1000, 1001), OutputStop::DiskSpace);
    EXPECT_EQ(tight.margin(), kGiB);
}

}  // namespace OutputBound_test
