/*
 * Tests the desktop-launch helpers: FileUri's percent-encoding, and ShowItemInFileManager,
 * OpenWithDefaultApplication and RunCommand passing each value as its own argv element. Recorder
 * takes the place of the command runner, capturing each argv and answering with queued exit codes.
 * That lets the tests check exact commands and steer the fallback from the gdbus call to xdg-open.
 */
#include "platform/DesktopLaunch.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using platform::Argv;

struct Recorder {
    std::vector<Argv> calls;
    std::vector<int> results;  // answered in order; 0 when exhausted
    platform::CommandRunner runner() {
        // The lambda captures this, so the Recorder must outlive any runner it hands out.
        return [this](const Argv& argv) {
            calls.push_back(argv);
            std::size_t i = calls.size() - 1;
            return i < results.size() ? results[i] : 0;
        };
    }
};

TEST(FileUri, EncodesEverythingThatCouldEndAQuoteOrSplitAnArgument) {
    EXPECT_EQ(platform::FileUri("/home/u/KXManager/log.txt"), "file:///home/u/KXManager/log.txt");
    // Space, quotes, comma, semicolon, dollar, parentheses and backslash get percent codes, and é
    // becomes its two UTF-8 bytes C3 A9. Slashes stay as they are.
    EXPECT_EQ(platform::FileUri("/a b/it's,\"x\";$(rm -rf)\\é"),
              "file:///a%20b/it%27s%2C%22x%22%3B%24%28rm%20-rf%29%5C%C3%A9");
}

TEST(ShowItemInFileManager, AsksTheFileManagerOverDBusWithOneArgumentPerValue) {
    Recorder r;
    const std::string path = "/home/u/My Maps/it's; rm -rf ~.ptm";
    EXPECT_TRUE(platform::ShowItemInFileManager(path, r.runner()));
    ASSERT_EQ(r.calls.size(), 1u);
    const Argv& a = r.calls[0];
    ASSERT_GE(a.size(), 3u);
    EXPECT_EQ(a[0], "gdbus");
    EXPECT_NE(std::find(a.begin(), a.end(), "org.freedesktop.FileManager1.ShowItems"), a.end());
    // The URI goes inside a one-item list literal as one argument, and the last argument is an
    // empty-string literal.
    EXPECT_EQ(a[a.size() - 2], "['" + platform::FileUri(path) + "']");
    EXPECT_EQ(a.back(), "''");
}

TEST(ShowItemInFileManager, FallsBackToOpeningTheFolder) {
    Recorder r;
    // The gdbus call returns 1, so a second call opens the parent folder. When that second call
    // returns 4 the result is false, and the parent of "/x" is "/".
    r.results = {1, 0};
    EXPECT_TRUE(platform::ShowItemInFileManager("/data/a b/diag.tar.gz", r.runner()));
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[1], (Argv{"xdg-open", "/data/a b"}));

    Recorder fails;
    fails.results = {1, 4};
    EXPECT_FALSE(platform::ShowItemInFileManager("/x", fails.runner()));
    EXPECT_EQ(fails.calls[1], (Argv{"xdg-open", "/"}));
}

TEST(OpenWithDefaultApplication, HandsThePathAsOneOperand) {
    Recorder r;
    EXPECT_TRUE(platform::OpenWithDefaultApplication("/s/log.txt", r.runner()));
    EXPECT_EQ(r.calls, (std::vector<Argv>{{"xdg-open", "/s/log.txt"}}));
    // A relative path that looks like an option is not read as one.
    EXPECT_TRUE(platform::OpenWithDefaultApplication("-x.txt", r.runner()));
    // The ./ prefix keeps the leading dash from reaching xdg-open as an option.
    EXPECT_EQ(r.calls.back(), (Argv{"xdg-open", "./-x.txt"}));
}

TEST(RunCommand, RunsWithoutAShellAndReportsTheExitStatus) {
    kxtest::TempDir dir;
    auto marker = dir / "made; touch pwned";
    // The marker name with a semicolon is created as one file, and no "pwned" appears. Exit 3
    // comes back as is, while a missing program or an empty argv gives -1.
    EXPECT_EQ(platform::RunCommand({"touch", marker.string()}), 0);
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    EXPECT_EQ(platform::RunCommand({"sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(platform::RunCommand({"kx-no-such-program-here"}), -1);
    EXPECT_EQ(platform::RunCommand({}), -1);
}

} // namespace
