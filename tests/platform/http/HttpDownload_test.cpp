// The download layer against real local servers, over http and https.
#include "Util/FileDownloadSink.h"
#include "platform/http/HttpDownload.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/TlsTrust.h"
#include "platform/http/TransferShutdown.h"
#include "Util/Security/SecureBufferSink.h"
#include "sim/servers/StaticUpdateServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace HttpDownload_test {

using namespace platform::http;
using sim::servers::PathFaults;
using sim::servers::Scheme;
using sim::servers::StaticUpdateServer;
using sim::servers::TestCertificates;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Rebuilds the server's generated content byte by byte, so a body can be compared with what was
// served without keeping a copy on disk.
std::string Generated(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = StaticUpdateServer::GeneratedByte(i);
    return s;
}

// Elapsed seconds on the steady clock, as a fraction.
double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Event sink that counts begin and end events, keeps every progress report and remembers the last
// end's status and success; each callback takes the mutex, so the test can read the fields once
// the transfer is over.
struct Recorder : DownloadEventSink {
    std::mutex m;
    std::vector<DownloadProgress> progress;
    int begins = 0;
    int ends = 0;
    bool lastOk = false;
    // Stays -1 until an end event arrives.
    long lastStatus = -1;
    void OnBegin(int, const std::string&) override {
        std::lock_guard<std::mutex> g(m);
        ++begins;
    }
    void OnProgress(const DownloadProgress& p) override {
        std::lock_guard<std::mutex> g(m);
        progress.push_back(p);
    }
    void OnEnd(int, const std::string&, long status, bool ok) override {
        std::lock_guard<std::mutex> g(m);
        ++ends;
        lastOk = ok;
        lastStatus = status;
    }
};

// Short limits so that every stall ends in about two seconds. libcurl judges the
// speed over its last few seconds, so after a fast start a limit of 1 byte/s would
// notice a stall only seconds later; on loopback 100 KiB/s is a stall.
TransferLimits Quick() {
    // Two seconds to connect, then any second below 100 KiB/s counts as a stall.
    TransferLimits l;
    l.connectTimeoutMs = 2000;
    l.lowSpeedBytes = 100 * 1024;
    l.lowSpeedSeconds = 1;
    return l;
}

// Each test runs once over http and once over https; SetUp points TLS trust at the test CA and
// TearDown clears it with an empty string.
class HttpDownloadTest : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override { SetTestCaFile(TestCertificates::Shared().trusted().caFile); }
    void TearDown() override { SetTestCaFile(std::string()); }

    // A fresh server per test, in the scheme of the current parameter.
    StaticUpdateServer server{std::string(), GetParam()};
    kxtest::TempDir dir;
};

TEST_P(HttpDownloadTest, FetchesTheSameBytesToMemoryFileAndProtectedBuffer) {
    // 3 MiB + 17 = 3145745 bytes, deliberately not a multiple of 16.
    const std::size_t size = 3 * 1024 * 1024 + 17;
    server.addGenerated("f/image.img", size);
    server.addGenerated("f/empty", 0);
    const std::string expected = Generated(size);
    // Base URL, no event sink, the file-download event id, no events and no cancel flag.
    HttpDownload dl(server.baseUrl("f/"), nullptr, kFileDownloadEventId, kNoEvents, nullptr);

    std::string text;
    ASSERT_TRUE(dl.Get("image.img", text)) << dl.ErrorText();
    EXPECT_EQ(text, expected);
    EXPECT_EQ(dl.GetResponseCode(), 200);
    EXPECT_EQ(dl.GetContentLength(), static_cast<double>(size));

    const auto file = dir / "image.img";
    ASSERT_TRUE(util::GetToFile(dl, "image.img", file.string())) << dl.ErrorText();
    EXPECT_EQ(kxtest::TempDir::read(file), expected);
    // Exactly one entry in the folder: the finished file, with no temporary beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left beside it";

    Util::Security::SecureBuffer buffer;
    // The buffer starts with three stale bytes; the full comparison below shows the download
    // replaced them rather than appending.
    buffer.Assign("old", 3);
    Util::Security::SecureBufferSink sink(buffer);
    ASSERT_TRUE(dl.Get("image.img", sink)) << dl.ErrorText();
    EXPECT_EQ(std::string(buffer.Data(), buffer.Size()), expected);
    // 3145745 rounded up to whole 16-byte blocks is 3145760, so the capacity shows one reservation
    // sized from the announced length.
    EXPECT_EQ(buffer.Capacity(), (size + 15) / 16 * 16) << "room reserved once for the announced length";

    // An empty body still yields a file of zero length.
    ASSERT_TRUE(util::GetToFile(dl, "empty", (dir / "empty").string()));
    EXPECT_TRUE(fs::exists(dir / "empty"));
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);

    ASSERT_TRUE(dl.Head("image.img"));
    EXPECT_EQ(dl.GetContentLength(), static_cast<double>(size));
    // One HEAD, and three GETs of the image: to text, to file and to the protected buffer.
    EXPECT_EQ(server.headCount("f/image.img"), 1);
    EXPECT_EQ(server.getCount("f/image.img"), 3);
}

// Each fault must fail the file download within the time limits, report the expected error and
// status, and leave no file, text or buffer contents behind.
TEST_P(HttpDownloadTest, FailuresLeaveNothingThatCouldBeTakenForTheFile) {
    server.addGenerated("f/a", 200000);
    struct Case {
        const char* what;
        PathFaults faults;
        HttpError error;
        long status;
    };
    auto make = [](auto set) {
        PathFaults f;
        set(f);
        return f;
    };
    // Port 1 on localhost, a different origin from the test server.
    const std::string other = "http://localhost:1/elsewhere";
    const std::vector<Case> cases = {
        {"404 HTML page", make([](PathFaults& f) { f.failStatus = 404; }), HttpError::HttpStatus, 404},
        {"500 HTML page", make([](PathFaults& f) { f.failStatus = 500; }), HttpError::HttpStatus, 500},
        {"stalled body", make([](PathFaults& f) { f.stallAfter = 1000; }), HttpError::TimedOut, 200},
        {"stalled before the headers", make([](PathFaults& f) { f.delayMs = 5000; }), HttpError::TimedOut, 0},
        {"dropped connection", make([](PathFaults& f) { f.dropAfter = 70000; }), HttpError::Truncated, 200},
        {"redirect to another host", make([&](PathFaults& f) { f.redirectTo = other; }), HttpError::Redirect, 302},
        {"redirect to another scheme",
         make([&](PathFaults& f) {
             f.redirectTo = (GetParam() == Scheme::Https ? "http" : "https") + server.origin().substr(server.origin().find(':')) + "/f/a";
         }),
         HttpError::Redirect, 302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.setFaults("f/bad", c.faults);
        server.addGenerated("f/bad", 200000);
        HttpDownload dl(server.baseUrl("f/"), nullptr, kFileDownloadEventId, kNoEvents, nullptr);
        // Quick limits make both stall cases end within about two seconds.
        dl.SetLimits(Quick());

        const auto file = dir / "bad";
        // A complete older file already sits at the target; after the failure it must be gone, not
        // kept and not replaced by a partial body.
        dir.write("bad", "an older whole file");
        const auto start = Clock::now();
        EXPECT_FALSE(util::GetToFile(dl, "bad", file.string()));
        // Connect timeout plus the stall window, with some margin for a slow machine.
        EXPECT_LT(SecondsSince(start), 3.5);
        EXPECT_EQ(dl.GetError(), c.error) << dl.ErrorText();
        EXPECT_EQ(dl.GetResponseCode(), c.status);
        EXPECT_FALSE(fs::exists(file));
        // The folder must be empty: no temporary file survives the failure either.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);

        // Prefilled text must come back empty after a failed Get.
        std::string text = "stale";
        EXPECT_FALSE(dl.Get("bad", text));
        EXPECT_TRUE(text.empty());

        Util::Security::SecureBuffer buffer;
        // Likewise, a buffer holding 17 older bytes must be emptied on failure.
        buffer.Assign("an older download", 17);
        Util::Security::SecureBufferSink sink(buffer);
        EXPECT_FALSE(dl.Get("bad", sink));
        EXPECT_EQ(buffer.Size(), 0u);
        EXPECT_FALSE(dl.ErrorText().empty());
    }
}

TEST_P(HttpDownloadTest, SizeCapAndLengthsThatDoNotAddUp) {
    server.addGenerated("f/big", 100000);
    HttpDownload dl(server.baseUrl("f/"), nullptr, kFileDownloadEventId, kNoEvents, nullptr);
    TransferLimits limits = Quick();
    // One byte below the 100000-byte body, so the cap is exceeded by exactly one byte.
    limits.maxBytes = 99999;
    dl.SetLimits(limits);
    std::string text;
    EXPECT_FALSE(dl.Get("big", text));
    EXPECT_EQ(dl.GetError(), HttpError::TooLarge);
    EXPECT_TRUE(text.empty());

    // More bytes than announced: the announced body is the file, the rest is dropped
    // with the connection.
    PathFaults extra;
    extra.extraBytes = 5000;
    server.setFaults("f/big", extra);
    // Replaces the 99999 cap, so the full body fits.
    limits.maxBytes = 0;
    dl.SetLimits(limits);
    ASSERT_TRUE(dl.Get("big", text)) << dl.ErrorText();
    // Only the announced 100000 bytes count; the 5000 extra bytes are not part of the result.
    EXPECT_EQ(text, Generated(100000));

    // A HEAD without a length succeeds and says so with a negative length; the bytes
    // beyond the last reply do not spoil this next request.
    PathFaults noLength;
    noLength.headWithoutLength = true;
    server.setFaults("f/big", noLength);
    // Success with a negative content length means the server gave none.
    EXPECT_TRUE(dl.Head("big")) << dl.ErrorText();
    EXPECT_LT(dl.GetContentLength(), 0);
}

TEST_P(HttpDownloadTest, RedirectWithinTheServerIsFollowed) {
    server.addGenerated("f/new", 1000);
    PathFaults moved;
    // An absolute URL on the same server, which is followed rather than refused.
    moved.redirectTo = server.baseUrl("f/new");
    server.setFaults("f/old", moved);
    HttpDownload dl(server.baseUrl("f/"), nullptr, kFileDownloadEventId, kNoEvents, nullptr);
    std::string text;
    ASSERT_TRUE(dl.Get("old", text)) << dl.ErrorText();
    EXPECT_EQ(text, Generated(1000));
}

// In each phase, the cancel flag must end the file download within about a second of being set,
// with one begin event, one failing end event and no file left behind.
TEST_P(HttpDownloadTest, AbortFlagEndsTheTransferInEachPhaseWithinASecond) {
    server.addGenerated("f/slow", 10 * 1000 * 1000);
    struct Phase {
        const char* what;
        PathFaults faults;
        int setAfterMs;
    };
    auto make = [](auto set) {
        PathFaults f;
        set(f);
        return f;
    };
    // A negative delay means the flag is already true before the transfer starts.
    const std::vector<Phase> phases = {
        {"flag already set", PathFaults{}, -1},
        {"waiting for the reply", make([](PathFaults& f) { f.delayMs = 20000; }), 300},
        {"body flowing", make([](PathFaults& f) { f.bytesPerSecond = 200000; }), 300},
        {"body stalled", make([](PathFaults& f) { f.stallAfter = 1000; }), 300},
    };
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.what);
        server.setFaults("f/slow", p.faults);
        std::atomic<bool> cancel{p.setAfterMs < 0};
        Recorder events;
        HttpDownload dl(server.baseUrl("f/"), &events, kFileDownloadEventId, kAllEvents, &cancel);
        TransferLimits limits;
        // A 30-second stall window keeps the low-speed check from ending the stalled phase first,
        // so only the flag can end it in time.
        limits.lowSpeedSeconds = 30;
        dl.SetLimits(limits);
        std::thread setter;
        // For the pre-set case no setter thread runs, so lateness is measured from here.
        Clock::time_point setAt = Clock::now();
        if (p.setAfterMs >= 0)
            setter = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(p.setAfterMs));
                setAt = Clock::now();
                cancel = true;
            });
        const auto file = dir / "slow";
        EXPECT_FALSE(util::GetToFile(dl, "slow", file.string()));
        // Lateness is measured from the moment the flag was set, not from the start of the
        // transfer.
        const double late = SecondsSince(setAt);
        if (setter.joinable())
            setter.join();
        EXPECT_EQ(dl.GetError(), HttpError::Aborted) << dl.ErrorText();
        // Allows the one second the test promises, plus a little for scheduling.
        EXPECT_LT(late, 1.2);
        EXPECT_FALSE(fs::exists(file));
        // Even an aborted transfer reports exactly one begin and one end.
        EXPECT_EQ(events.begins, 1);
        EXPECT_EQ(events.ends, 1);
        EXPECT_FALSE(events.lastOk);
    }
}

// The flag is already set, but with no events requested it is never read, so the transfer
// completes.
TEST_P(HttpDownloadTest, WithoutProgressEventsTheFlagIsNotConsulted) {
    server.addGenerated("f/a", 50000);
    std::atomic<bool> cancel{true};
    HttpDownload dl(server.baseUrl("f/"), nullptr, kFileDownloadEventId, kNoEvents, &cancel);
    std::string text;
    EXPECT_TRUE(dl.Get("a", text)) << dl.ErrorText();
    EXPECT_EQ(text.size(), 50000u);
}

// Two concurrent downloads, each with its own flag; setting one must stop only that one.
TEST_P(HttpDownloadTest, TwoDownloadsAtOnceReadOnlyTheirOwnFlag) {
    server.addGenerated("f/a", 600000);
    PathFaults throttled;
    // 600000 bytes at 1000000 bytes/s take about 0.6 s, so the flag set at 150 ms lands
    // mid-transfer.
    throttled.bytesPerSecond = 1000000;
    server.setFaults("f/a", throttled);
    std::atomic<bool> flagA{false}, flagB{false};
    Recorder eventsA, eventsB;
    std::string textA, textB;
    // Each starts at the opposite of the expected result, so a thread that never stored its
    // outcome fails the checks.
    bool okA = true, okB = false;
    HttpError errA = HttpError::None;
    std::thread a([&] {
        HttpDownload dl(server.baseUrl("f/"), &eventsA, kFileDownloadEventId, kAllEvents, &flagA);
        okA = dl.Get("a", textA);
        errA = dl.GetError();
    });
    std::thread b([&] {
        HttpDownload dl(server.baseUrl("f/"), &eventsB, kFileDownloadEventId, kAllEvents, &flagB);
        okB = dl.Get("a", textB);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    flagA = true;
    a.join();
    b.join();
    EXPECT_FALSE(okA);
    EXPECT_EQ(errA, HttpError::Aborted);
    EXPECT_TRUE(okB);
    EXPECT_EQ(textB, Generated(600000));
}

TEST_P(HttpDownloadTest, ProgressIsThrottledAndEndsAtTheWholeLength) {
    const std::size_t size = 400000;
    server.addGenerated("f/a", size);
    PathFaults throttled;
    // The file downloads for about a second, leaving room for roughly ten throttled reports.
    throttled.bytesPerSecond = 400000;  // about a second, in pieces every 50 ms
    server.setFaults("f/a", throttled);
    Recorder events;
    std::atomic<bool> cancel{false};
    HttpDownload dl(server.baseUrl("f/"), &events, kSizeQueryEventId, kAllEvents, &cancel);
    // The index passed here must come back in every progress report.
    dl.SetFileIndex(2);
    std::string text;
    const auto start = Clock::now();
    ASSERT_TRUE(dl.Get("a", text));
    const double secs = SecondsSince(start);
    ASSERT_FALSE(events.progress.empty());
    // About ten reports a second plus a few extra: a 1.0 s transfer allows at most 13.
    EXPECT_LE(events.progress.size(), static_cast<std::size_t>(secs * 10 + 3));
    const DownloadProgress& last = events.progress.back();
    EXPECT_EQ(last.id, kSizeQueryEventId);
    // The final report shows the whole body done, against the announced total.
    EXPECT_EQ(last.doneBytes, static_cast<double>(size));
    EXPECT_EQ(last.totalBytes, static_cast<double>(size));
    EXPECT_EQ(last.fileIndex, 2);
    EXPECT_GT(last.bytesPerSecond, 0);
    EXPECT_EQ(events.begins, 1);
    EXPECT_EQ(events.ends, 1);
    EXPECT_TRUE(events.lastOk);
    EXPECT_EQ(events.lastStatus, 200);
}

// Small transfers (a HEAD, a text into memory) end at their time limit however the
// server dribbles; a file download of the same pace is not cut off by it.
TEST_P(HttpDownloadTest, SmallTransfersEndAtTheirTimeLimitAndFilesDoNot) {
    test::SetSmallTransferTimeLimit(1000);
    struct Case {
        const char* what;
        PathFaults faults;
        std::function<bool(HttpDownload&)> transfer;
        bool small;
    };
    auto make = [](auto set) {
        PathFaults f;
        set(f);
        return f;
    };
    std::string text;
    const auto file = dir / "file";
    const std::vector<Case> cases = {
        {"HEAD with the headers held back", make([](PathFaults& f) { f.delayMs = 20000; }),
         [](HttpDownload& dl) { return dl.Head("slow"); }, true},
        {"text trickling a byte a second", make([](PathFaults& f) { f.bytesPerSecond = 1; }),
         [&](HttpDownload& dl) { return dl.Get("slow", text); }, true},
        {"file of 40 bytes at 20 a second", make([](PathFaults& f) { f.bytesPerSecond = 20; }),
         [&](HttpDownload& dl) { return util::GetToFile(dl, "slow", file.string()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Forty bytes each: a file at 20 bytes/s takes about two seconds, past the shortened
        // one-second limit.
        server.addGenerated("f/slow", 40);
        server.setFaults("f/slow", c.faults);
        HttpDownload dl(server.baseUrl("f/"), nullptr, kFileDownloadEventId, kNoEvents, nullptr);
        const auto start = Clock::now();
        const bool ok = c.transfer(dl);
        const double took = SecondsSince(start);
        if (c.small) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(dl.GetError(), HttpError::TimedOut) << dl.ErrorText();
            // No earlier than about the one-second limit, and far earlier than the server would
            // finish.
            EXPECT_GE(took, 0.9);
            EXPECT_LT(took, 10.0);  // far short of the 20 s held back or the 40 s trickled
        } else {
            EXPECT_TRUE(ok) << dl.ErrorText();
            // Taking over 1.5 s shows the file download ran past the small-transfer limit without
            // being cut off.
            EXPECT_GT(took, 1.5);
        }
    }
    test::SetSmallTransferTimeLimit(0);
}

// Shut-down: every transfer ends within about a second, whether it was given a flag
// or events or neither, downloads and requests alike; one started meanwhile sends
// nothing; afterwards transfers work again.
TEST_P(HttpDownloadTest, AbortAllTransfersEndsEveryTransferAtOnce) {
    server.addGenerated("f/slow", 1000);
    server.addGenerated("f/held", 1000);
    PathFaults trickle;
    // One byte a second for 1000 bytes, so this transfer would otherwise run far longer than the
    // test.
    trickle.bytesPerSecond = 1;
    server.setFaults("f/slow", trickle);
    PathFaults held;
    held.delayMs = 20000;
    server.setFaults("f/held", held);
    std::atomic<bool> neverSet{false};
    // Four kinds of transfer: a file download with neither flag nor events, a text with progress
    // events and a flag that is never set, a HEAD, and a bare request through Perform.
    std::vector<std::function<HttpError()>> transfers = {
        [&] {
            HttpDownload dl(server.baseUrl("f/"), nullptr, 0, kNoEvents, nullptr);
            util::GetToFile(dl, "slow", (dir / "a").string());
            return dl.GetError();
        },
        [&] {
            HttpDownload dl(server.baseUrl("f/"), nullptr, 0, kProgressEvents, &neverSet);
            std::string text;
            dl.Get("held", text);
            return dl.GetError();
        },
        [&] {
            HttpDownload dl(server.baseUrl("f/"), nullptr, 0, kNoEvents, nullptr);
            dl.Head("held");
            return dl.GetError();
        },
        [&] {
            HttpRequest request;
            request.url = server.baseUrl("f/held");
            return platform::http::Perform(request).error;
        },
    };
    std::vector<HttpError> errors(transfers.size(), HttpError::None);
    std::vector<double> late(transfers.size(), 0);
    std::vector<std::thread> threads;
    // Written before AbortAllTransfers is constructed; each thread reads it only after its
    // transfer has been cut short.
    Clock::time_point abortedAt;
    {
        std::atomic<int> started{0};
        for (std::size_t i = 0; i < transfers.size(); ++i)
            threads.emplace_back([&, i] {
                // Counted before the transfer starts, so the wait loop below knows every thread is
                // running.
                ++started;
                errors[i] = transfers[i]();
                late[i] = SecondsSince(abortedAt);
            });
        while (started < static_cast<int>(transfers.size()))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Gives each transfer time to get under way before the abort.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        abortedAt = Clock::now();
        // While this object lives, running transfers end and new ones fail; it lasts until the
        // closing brace of this block.
        const AbortAllTransfers abort;
        for (auto& t : threads)
            t.join();
        // Resets the counts so the check below sees only requests made while the abort is in
        // force.
        server.resetCounts();
        HttpDownload meanwhile(server.baseUrl("f/"), nullptr, 0, kNoEvents, nullptr);
        EXPECT_FALSE(meanwhile.Head("slow"));
        EXPECT_EQ(meanwhile.GetError(), HttpError::Aborted);
        // The server never saw the HEAD, so nothing was sent.
        EXPECT_EQ(server.headCount("f/slow"), 0);
    }
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errors[i], HttpError::Aborted) << HttpErrorName(errors[i]);
        EXPECT_LT(late[i], 1.5);
    }
    HttpDownload after(server.baseUrl("f/"), nullptr, 0, kNoEvents, nullptr);
    // With the abort object gone, a new transfer works again.
    EXPECT_TRUE(after.Head("slow")) << after.ErrorText();
}

// A body that never ends (no length, chunk after chunk) stops at the cap the caller
// took from the announced length; nothing of it is left on disk.
TEST_P(HttpDownloadTest, AnEndlessBodyStopsAtTheAnnouncedLength) {
    // HEAD reports 5000 bytes, but the GET keeps sending chunks with no end.
    server.addGenerated("f/endless", 5000);
    PathFaults endless;
    endless.endlessBody = true;
    server.setFaults("f/endless", endless);
    HttpDownload dl(server.baseUrl("f/"), nullptr, kFileDownloadEventId, kNoEvents, nullptr);
    ASSERT_TRUE(dl.Head("endless"));
    TransferLimits limits;
    // The cap is taken from the announced length: 5000 here.
    limits.maxBytes = BodyCap(static_cast<long long>(dl.GetContentLength()));
    EXPECT_EQ(limits.maxBytes, 5000);
    dl.SetLimits(limits);
    const auto start = Clock::now();
    EXPECT_FALSE(util::GetToFile(dl, "endless", (dir / "endless").string()));
    EXPECT_LT(SecondsSince(start), 5.0);
    // Running past the cap ends the body with TooLarge well within the time limit, leaving the
    // folder empty.
    EXPECT_EQ(dl.GetError(), HttpError::TooLarge) << dl.ErrorText();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);

    // No length, or none but 0: the fixed maximum.
    for (long long announced : {-1LL, 0LL, kMaxBodyBytes + 1})
        EXPECT_EQ(BodyCap(announced), kMaxBodyBytes) << announced;
    // Default limits already carry the fixed maximum.
    EXPECT_EQ(TransferLimits().maxBytes, kMaxBodyBytes);
}

// Names the two instances "http" and "https" in test output.
INSTANTIATE_TEST_SUITE_P(Schemes, HttpDownloadTest, ::testing::Values(Scheme::Http, Scheme::Https),
                         [](const auto& info) { return info.param == Scheme::Http ? "http" : "https"; });

// TLS is verified against the trusted store only: another CA's certificate, or the
// test CA while the system store is in force, fails the transfer; nothing turns the
// check off, whatever the scheme's spelling.
// The time a transfer is given in all: a small one (a HEAD, a text into memory) twenty
// seconds at most, whatever longer limit or none it was given; a file download its own.
// The test above runs the same rule with the limit shortened.
TEST(HttpDownloadLimits, SmallTransfersHaveTwentySecondsAtMost) {
    // A small transfer gets the given limit if it is shorter than twenty seconds, otherwise twenty
    // seconds; 0 means no limit was set and also gives twenty seconds. A file download keeps
    // whatever it was given, 0 included.
    const struct {
        long total;
        bool small;
        long given;
    } cases[] = {
        {0, true, 20000}, {60000, true, 20000}, {20000, true, 20000}, {5000, true, 5000},
        {0, false, 0},    {60000, false, 60000},
    };
    for (const auto& c : cases) {
        TransferLimits limits;
        limits.totalTimeoutMs = c.total;
        EXPECT_EQ(TotalTimeLimitMs(limits, c.small), c.given) << c.total << (c.small ? " small" : " file");
    }
    // The shortened limit of the tests is put back whole.
    test::SetSmallTransferTimeLimit(1000);
    // Under the test override, a small transfer with no limit set gets 1000 ms.
    EXPECT_EQ(TotalTimeLimitMs(TransferLimits{}, true), 1000);
    test::SetSmallTransferTimeLimit(0);
    EXPECT_EQ(TotalTimeLimitMs(TransferLimits{}, true), 20000);
}

TEST(HttpDownloadTls, CertificatesFromAnUntrustedCaAreRefused) {
    const auto& certs = TestCertificates::Shared();
    StaticUpdateServer other(std::string(), Scheme::Https, &certs.untrusted());
    StaticUpdateServer ours(std::string(), Scheme::Https, &certs.trusted());
    other.addGenerated("a", 10);
    ours.addGenerated("a", 10);
    std::string text;

    // Trusts only the test CA for the first three requests.
    SetTestCaFile(certs.trusted().caFile);
    HttpDownload toOther(other.baseUrl(), nullptr, 0, kNoEvents, nullptr);
    EXPECT_FALSE(toOther.Get("a", text));
    EXPECT_EQ(toOther.GetError(), HttpError::Tls) << toOther.ErrorText();
    // A count of zero shows the request never reached the server, so the refusal came during the
    // handshake.
    EXPECT_EQ(other.getCount("a"), 0);

    // The first five characters, "https", are replaced by capitals; the check must still apply.
    HttpDownload capitals("HTTPS" + other.baseUrl().substr(5), nullptr, 0, kNoEvents, nullptr);
    EXPECT_FALSE(capitals.Get("a", text));
    EXPECT_EQ(capitals.GetError(), HttpError::Tls) << capitals.ErrorText();

    HttpDownload toOurs(ours.baseUrl(), nullptr, 0, kNoEvents, nullptr);
    EXPECT_TRUE(toOurs.Get("a", text)) << toOurs.ErrorText();

    // With the system store back in force, even the server trusted a moment ago is refused.
    SetTestCaFile(std::string());  // the system store does not know the test CA
    EXPECT_FALSE(toOurs.Get("a", text));
    EXPECT_EQ(toOurs.GetError(), HttpError::Tls);
}

TEST(HttpDownloadUrls, OnlyHttpAndHttpsAreSpoken) {
    kxtest::TempDir dir;
    // A real local file, so a file URL would have something to read if it were allowed.
    const auto secret = dir.write("secret", "local bytes");
    for (const std::string& base : {"file://" + dir.str() + "/", std::string("ftp://127.0.0.1:1/"),
                                   std::string("not a url/")}) {
        SCOPED_TRACE(base);
        HttpDownload dl(base, nullptr, 0, kNoEvents, nullptr);
        std::string text;
        EXPECT_FALSE(dl.Get("secret", text));
        EXPECT_EQ(dl.GetError(), HttpError::BadUrl) << dl.ErrorText();
        EXPECT_TRUE(text.empty());
    }
}

TEST(HttpDownloadUrls, RefusedConnectionIsAConnectError) {
    int port = 0;
    {
        // The server exists only in this scope, so its port has no listener once the scope ends.
        StaticUpdateServer gone(std::string(), Scheme::Http);
        port = gone.port();
    }
    HttpDownload dl("http://127.0.0.1:" + std::to_string(port) + "/", nullptr, 0, kNoEvents, nullptr);
    EXPECT_FALSE(dl.Head("a"));
    EXPECT_EQ(dl.GetError(), HttpError::Connect);
    EXPECT_EQ(dl.GetResponseCode(), 0);
    // With no reply at all, the status is 0 and the length negative.
    EXPECT_LT(dl.GetContentLength(), 0);
}

}  // namespace HttpDownload_test
