/*
 * Checks the single-instance hand-over: a second start encodes a file path as a message and sends
 * it over a Unix socket, where the running instance's HandOverServer decodes it and reports it as
 * an event. The message tests fix the wire form, UTF-8 text followed by one zero byte, and show
 * that DecodeHandOver accepts only the agreed format number and well-formed text, leaving its
 * output untouched on refusal. Path tests cover how a relative argument becomes absolute and how
 * the socket path is bounded by the address size. One timed test shows a sender retrying until a
 * late server opens, and giving up at its limit.
 */
#include "kestrix_manager/shell/SingleInstanceChannel.h"
#include "kestrix_manager/shell/HandOverChannel.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using kxm::DecodeHandOver;

TEST(HandOverMessage, EncodedAsUtf8BytesAndOneZeroByte) {
    // The text's bytes followed by one zero byte; an empty text gives just that zero.
    const std::vector<char> bytes = kxm::EncodeHandOver("/tmp/a.ptm");
    // The explicit length 11 keeps the trailing zero inside the string.
    const std::string expected("/tmp/a.ptm\0", 11);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    EXPECT_EQ(kxm::EncodeHandOver("").size(), 1u);
}

TEST(HandOverMessage, DecodesWhatItEncodes) {
    // The round trip covers an empty text, non-ASCII UTF-8, the test mode option and a text of
    // exactly the maximum length.
    for (const std::string& text : {std::string(), std::string("/tmp/a.ptm"),
                                   std::string("/home/u/\xC3\x96" "ffne Datei \xE2\x9C\x93 caf\xC3\xA9.ptm"),
                                   std::string(kxm::kInternalTestModeOption),
                                   std::string(kxm::MaxHandOverTextBytes(), 'a')}) {
        const std::vector<char> bytes = kxm::EncodeHandOver(text);
        // decoded starts as a marker, so a call that returned true without writing would fail the
        // comparison.
        std::string decoded = "unchanged", why;
        ASSERT_TRUE(DecodeHandOver(bytes.data(), bytes.size(), kxm::kHandOverFormat, &decoded, &why))
            << why << " for a text of " << text.size() << " bytes";
        EXPECT_EQ(decoded, text);
    }
}

TEST(HandOverMessage, RefusesMalformedMessages) {
    struct Case {
        const char* name;
        std::string bytes;
        int format;
    };
    // One byte over the maximum text, plus its terminator.
    const std::string tooLong = std::string(kxm::MaxHandOverTextBytes() + 1, 'a') + '\0';
    // Each case is refused for one reason: a format number other than kHandOverFormat, a missing
    // or extra zero byte, too many bytes, or text that is not well-formed UTF-8.
    const Case cases[] = {
        {"other format (text)", std::string("/tmp/a\0", 7), 1},
        {"other format (private)", std::string("/tmp/a\0", 7), 20},
        {"no bytes", std::string(), kxm::kHandOverFormat},
        {"no terminating zero", "/tmp/a", kxm::kHandOverFormat},
        {"zero inside", std::string("/tmp/a\0/etc/passwd\0", 19), kxm::kHandOverFormat},
        {"longer than a path", tooLong, kxm::kHandOverFormat},
        {"Latin-1 byte", std::string("/tmp/caf\xE9\0", 10), kxm::kHandOverFormat},
        {"lone continuation byte", std::string("\x80\0", 2), kxm::kHandOverFormat},
        {"truncated sequence", std::string("\xE2\x9C\0", 3), kxm::kHandOverFormat},
        {"overlong slash", std::string("\xC0\xAF\0", 3), kxm::kHandOverFormat},
        {"surrogate", std::string("\xED\xA0\x80\0", 4), kxm::kHandOverFormat},
        {"above U+10FFFF", std::string("\xF4\x90\x80\x80\0", 5), kxm::kHandOverFormat},
    };
    for (const Case& c : cases) {
        std::string text = "unchanged", why;
        EXPECT_FALSE(DecodeHandOver(c.bytes.data(), c.bytes.size(), c.format, &text, &why)) << c.name;
        // A refused message leaves the output text as it was and always gives a reason.
        EXPECT_EQ(text, "unchanged") << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
    std::string text;
    // A null buffer is refused even with a nonzero size, and the reason pointer may be null.
    EXPECT_FALSE(DecodeHandOver(nullptr, 5, kxm::kHandOverFormat, &text, nullptr));
}

TEST(HandOverPath, RelativeArgumentsBecomeAbsoluteAgainstTheSendersFolder) {
    // The relative argument is joined to the sender's working folder with one slash.
    EXPECT_EQ(kxm::HandOverPath("maps/x.ptm", "/home/u"), "/home/u/maps/x.ptm");
    // A root folder does not give a doubled slash.
    EXPECT_EQ(kxm::HandOverPath("x.ptm", "/"), "/x.ptm");
    // The two dots are kept as written; the path is not normalized.
    EXPECT_EQ(kxm::HandOverPath("../x.ptm", "/home/u/a"), "/home/u/a/../x.ptm");
    EXPECT_EQ(kxm::HandOverPath("/abs/x.ptm", "/home/u"), "/abs/x.ptm");
    // An empty argument stays empty instead of becoming the folder.
    EXPECT_EQ(kxm::HandOverPath("", "/home/u"), "");
}

TEST(HandOverSocket, PathMustFitASocketAddress) {
    // The socket lies in the given folder under the service name; no folder gives no path.
    EXPECT_EQ(kxm::HandOverSocketPath("/run/user/1000/kxmanager"), "/run/user/1000/kxmanager/VREX_KXM");
    EXPECT_EQ(kxm::HandOverSocketPath(""), "");
    // 107 bytes in all is the longest that fits with its terminator.
    const std::string service = std::string("/") + kxm::kHandOverService;
    // With the nine-byte "/VREX_KXM" suffix this is 98 bytes of folder, so the whole path is
    // exactly 107; one byte more and HandOverSocketPath returns an empty path.
    const std::string fits(107 - service.size(), 'd');
    EXPECT_EQ(kxm::HandOverSocketPath(fits).size(), 107u);
    EXPECT_EQ(kxm::HandOverSocketPath(fits + "d"), "");
}

// A start while the running instance has the lock but not yet its channel (no socket
// yet, or a killed instance's that refuses) still hands its file over once the channel
// opens within the time limit; with no channel ever, it gives up at the limit.
TEST(HandOverSocket, ReachesAChannelThatOpensWhileItWaits) {
    using namespace std::chrono;
    // The full wire message is built once and sent unchanged in every round.
    const auto wire = kxm::HandOverWireMessage(kxm::kHandOverTopic, kxm::kHandOverFormat,
                                               kxm::EncodeHandOver("/tmp/late.ptm"));
    // With stale false no socket file exists until the server starts; with stale true a socket
    // file exists but nothing listens on it.
    for (const bool stale : {false, true}) {
        kxtest::TempDir dir;
        const std::string path = (dir.path() / kxm::kHandOverService).string();
        if (stale) {
            // Bound and closed without listening: what a killed instance leaves.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // addr is zeroed and at most sizeof sun_path - 1 bytes are copied, so the path stays
            // terminated.
            path.copy(addr.sun_path, sizeof addr.sun_path - 1);
            ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
            ::close(fd);
        }
        std::atomic<bool> taken{false};
        // taken becomes true only if the server reports this exact text as taken.
        kxm::HandOverServer server([&](const kxm::HandOverEvent& e) { taken = e.taken && e.text == "/tmp/late.ptm"; });
        // Starts the server 300 ms after the send begins, well inside the sender's 1400 ms limit.
        std::thread opener([&] {
            std::this_thread::sleep_for(milliseconds(300));
            EXPECT_TRUE(server.Start(path));
        });
        std::string why;
        // The send must keep retrying through a missing or refusing socket until the server
        // listens.
        EXPECT_TRUE(kxm::SendHandOverBytes(path, wire, milliseconds(1400), &why)) << (stale ? "stale: " : "") << why;
        opener.join();
        EXPECT_TRUE(taken) << stale;
    }
    kxtest::TempDir dir;
    const auto began = steady_clock::now();
    // No socket ever appears at this path, so the send must fail once its 300 ms are spent.
    EXPECT_FALSE(kxm::SendHandOverBytes((dir.path() / "none").string(), wire, milliseconds(300)));
    // Within its 300 ms and a busy machine's delays, never waiting on for a server.
    EXPECT_LT(steady_clock::now() - began, milliseconds(3000));
}

TEST(HandOverNames, AreTheAgreedTexts) {
    // These texts and the format number must match what the other side uses.
    EXPECT_STREQ(kxm::kInstanceCheckerPrefix, "VREX_KXManager");
    EXPECT_STREQ(kxm::kHandOverService, "VREX_KXM");
    EXPECT_STREQ(kxm::kHandOverTopic, "VREX_KXM_CMD");
    EXPECT_EQ(kxm::kHandOverFormat, 17);
}

} // namespace
