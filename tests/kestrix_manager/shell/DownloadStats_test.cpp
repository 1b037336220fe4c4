/*
 * Tests how DownloadStats turns per-file byte reports into overall and per-file figures after
 * Start announces an overall total. Each Update takes the current file's size, its bytes done and
 * an index (-1 when none is given), and fills a Figures record. It returns false for a report it
 * rejects. The free function Percent is checked on its own for edge values.
 */
#include "kestrix_manager/shell/DownloadStats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace DownloadStats_test {

using namespace kxm;

TEST(DownloadStats, TwoFilesAddUpToTheAnnouncedTotal) {
    DownloadStats stats;
    stats.Start(4000);
    DownloadStats::Figures f;
    ASSERT_TRUE(stats.Update(1000, 400, -1, f));
    EXPECT_EQ(f.overallDone, 400);
    // primaryValue is the overall share, 400 * 100 / 4000 = 10, while secondaryValue is this
    // file's share, 400 / 1000 = 40%.
    EXPECT_EQ(f.primaryValue, 10);
    EXPECT_EQ(f.secondaryValue, 40);
    ASSERT_TRUE(stats.Update(1000, 1000, -1, f));
    EXPECT_EQ(f.overallDone, 1000);
    EXPECT_EQ(f.primaryValue, 25);
    EXPECT_EQ(f.secondaryValue, 100);
    // The second file: its own gauge starts again.
    ASSERT_TRUE(stats.Update(3000, 0, -1, f));
    // The first file's 1000 finished bytes are kept, and the new file adds its own 0 of 3000.
    EXPECT_EQ(f.overallDone, 1000);
    EXPECT_EQ(f.secondaryValue, 0);
    ASSERT_TRUE(stats.Update(3000, 3000, -1, f));
    EXPECT_EQ(f.overallDone, 4000);
    EXPECT_EQ(f.primaryValue, 100);
}

TEST(DownloadStats, FilesOfEqualSizeAreToldApartByTheirIndex) {
    DownloadStats stats;
    stats.Start(2000);
    DownloadStats::Figures f;
    // With indexes 0 and 1, the second report of a same-sized file counts as a new file: 1000 +
    // 200 = 1200 done, and 1200 * 100 / 2000 = 60%.
    ASSERT_TRUE(stats.Update(1000, 1000, 0, f));
    ASSERT_TRUE(stats.Update(1000, 200, 1, f));
    EXPECT_EQ(f.overallDone, 1200);
    EXPECT_EQ(f.primaryValue, 60);
}

TEST(DownloadStats, DownloadsBeyondFourGibibytesKeepCounting) {
    DownloadStats stats;
    const int64_t total = 6LL * 1024 * 1024 * 1024;
    stats.Start(total);
    DownloadStats::Figures f;
    ASSERT_TRUE(stats.Update(static_cast<double>(total), 5.0 * 1024 * 1024 * 1024, 0, f));
    EXPECT_EQ(f.overallDone, 5LL * 1024 * 1024 * 1024);
    EXPECT_EQ(f.fileTotal, total);
    // 5 GiB of 6 GiB is 83.3%, truncated to 83; the byte counts pass the 32-bit range and must
    // stay exact.
    EXPECT_EQ(f.primaryValue, 83);
    EXPECT_EQ(f.secondaryValue, 83);
}

TEST(DownloadStats, UnknownTotalsAndBrokenReports) {
    DownloadStats stats;
    stats.Start(0);  // no overall total announced
    DownloadStats::Figures f;
    ASSERT_TRUE(stats.Update(1000, 500, -1, f));
    EXPECT_FALSE(f.overallKnown);
    EXPECT_EQ(f.primaryValue, 0);
    EXPECT_EQ(f.secondaryValue, 50);

    // A file size of zero, NaN or a negative number is rejected, but an infinite size is accepted
    // and its share is capped at 100.
    EXPECT_FALSE(stats.Update(0, 10, -1, f));
    EXPECT_FALSE(stats.Update(std::nan(""), 10, -1, f));
    EXPECT_FALSE(stats.Update(-5, 10, -1, f));
    ASSERT_TRUE(stats.Update(std::numeric_limits<double>::infinity(), 1e300, -1, f));
    EXPECT_EQ(f.secondaryValue, 100);

    EXPECT_EQ(Percent(1, 0), 0);
    EXPECT_EQ(Percent(5, 4), 100);
    EXPECT_EQ(Percent(-5, 4), 0);
    // The naive product 2^60 * 100 would not fit in int64_t, yet the expected answer is 50.
    EXPECT_EQ(Percent((int64_t(1) << 60), (int64_t(1) << 61)), 50);
}

}  // namespace DownloadStats_test
