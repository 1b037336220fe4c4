/*
 * Drives SimKestrix directly through handle(), building each RequestPacket with Req and archived
 * payloads and reading the Response's command, flags, payload, file, silent and leaveAfter. A
 * reply command of 1 is taken as acceptance and 2 as refusal. The tests cover paired
 * record-and-data transfers, staging and flashing images with polled status ramps, reboots and
 * plug events driven by replyRead and plugIn, identity commands under old-device profiles,
 * injected faults, and the request log and its observer. Profile zeroes rebootDelayMs, so a reboot
 * only needs waiting out where a test sets its own delay.
 */
#include "sim/SimKestrix.h"
#include "usb/records/RecordArchive.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace ar = usb::archive;
using sim::CommandFault;
using sim::RequestPacket;
using sim::Response;
using sim::SimKestrix;

// Copies a built-in profile by name; the dereference assumes the name exists.
sim::SimProfile Profile(const char* name = "v3") {
    auto p = *sim::BuiltInProfile(name);
    p.rebootDelayMs = 0;
    return p;
}

RequestPacket Req(uint8_t command, std::vector<uint8_t> payload = {}, uint8_t flags = 0) {
    RequestPacket r;
    r.command = command;
    r.flags = flags;
    r.payload = std::move(payload);
    return r;
}

// Name is the text after the last slash, or the whole path when there is none, because npos + 1
// wraps to 0.
update::FileInfo2 Fi2(const std::string& path, uint64_t size = 0, uint32_t date = 0) {
    update::FileInfo2 f;
    f.Path = path;
    f.Name = path.substr(path.rfind('/') + 1);
    f.Size = size;
    f.Date = date;
    return f;
}

// Decodes the reply payload as a single archived string.
std::string Text(const Response& r) {
    std::string t;
    ar::ReadArchive(r.payload, t);
    return t;
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(SimKestrix, TwoPhaseFileTransfersNeedTheirRecordCommand) {
    SimKestrix kx(Profile());
    // A data command on its own is refused.
    EXPECT_EQ(kx.handle(Req(0x23, Bytes("orphan"))).command, 2);

    // Record 0x22 announces maps/a.ptm with size 3 and date 77, and the next 0x23 supplies its
    // bytes; the listing below shows both values kept.
    ASSERT_EQ(kx.handle(Req(0x22, ar::WriteArchive(Fi2("maps/a.ptm", 3, 77)))).command, 1);
    ASSERT_EQ(kx.handle(Req(0x23, Bytes("abc"))).command, 1);
    // Any other command in between breaks the pair.
    ASSERT_EQ(kx.handle(Req(0x22, ar::WriteArchive(Fi2("maps/b.ptm")))).command, 1);
    // 0x19, the status poll, between 0x22 and 0x23 leaves b.ptm without data, and the listing
    // below still shows only a.ptm.
    ASSERT_EQ(kx.handle(Req(0x19)).command, 1);
    EXPECT_EQ(kx.handle(Req(0x23, Bytes("x"))).command, 2);

    const Response rec = kx.handle(Req(0x20, ar::WriteArchive(Fi2("maps/a.ptm"))));
    ASSERT_EQ(rec.command, 1);
    update::FileInfo2 back;
    ar::ReadArchive(rec.payload, back);
    EXPECT_EQ(back.Name, "a.ptm");
    EXPECT_EQ(back.Size, 3u);
    // 0x21 follows the 0x20 record and returns a file object, read on demand, in place of a
    // payload.
    const Response data = kx.handle(Req(0x21, ar::WriteArchive(std::string("maps/a.ptm"))));
    ASSERT_TRUE(data.file);  // the file streams out as the host reads it
    std::vector<uint8_t> sent(static_cast<size_t>(data.file->size()));
    data.file->read(0, sent.data(), sent.size());
    EXPECT_EQ(sent, Bytes("abc"));

    const Response listing = kx.handle(Req(0x26, ar::WriteArchive(std::string("maps"))));
    std::vector<update::FileInfo2> list;
    ar::ReadArchive(listing.payload, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Name, "a.ptm");
    EXPECT_EQ(list[0].Date, 77u);

    // Entries are in request order: entry 0 is the orphan 0x23 refused with 2, and entry 1 is the
    // first 0x22 with its path and record size.
    const auto log = kx.requests();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].texts, std::vector<std::string>{"maps/a.ptm"});
    EXPECT_EQ(*log[1].recordSize, 3u);
    EXPECT_EQ(log[0].replyCommand, 2);

    // Paths that leave the device's root are refused.
    EXPECT_EQ(kx.handle(Req(0x22, ar::WriteArchive(Fi2("../x")))).command, 2);
    EXPECT_EQ(kx.handle(Req(0x26, ar::WriteArchive(std::string("maps/../..")))).command, 2);
}

// The poll reply is decimal text, so stoi also reads the -1 given for a failed flash.
int Poll(SimKestrix& kx) {
    const auto p = kx.handle(Req(0x19)).payload;
    return std::stoi(std::string(p.begin(), p.end()));
}

// Successive polls after a flash return statusRamp's values in order, then stay at its last value.
TEST(SimKestrix, UpdatesPartitionsAndReportsStatusRamps) {
    auto profile = Profile("updater");
    profile.statusRamp = {0, 50, 100};
    SimKestrix kx(profile);
    EXPECT_EQ(Poll(kx), 100);  // idle after boot

    update::FileInfo rec;
    rec.Name = "kx-app.img";
    ASSERT_EQ(kx.handle(Req(0x09, ar::WriteArchive(rec))).command, 1);
    ASSERT_EQ(kx.handle(Req(0x0A, Bytes("IMAGE"), 0x04)).command, 1);
    EXPECT_EQ(*kx.staged("kx-app.img"), Bytes("IMAGE"));

    ar::ArchiveWriter flash;
    flash.writeText("kx-app.img");
    flash.writeText("23a12f67f614b5518c7f1c2465bf95e3");
    // The flash names a staged image and its digest text; afterwards the partition holds the
    // staged bytes and the ramp starts again from 0.
    ASSERT_EQ(kx.handle(Req(0x16, flash.release())).command, 1);
    EXPECT_EQ(*kx.partition("kx-app.img"), Bytes("IMAGE"));
    EXPECT_EQ(Poll(kx), 0);
    EXPECT_EQ(Poll(kx), 50);
    EXPECT_EQ(Poll(kx), 100);
    EXPECT_EQ(Poll(kx), 100);

    auto partitionRequest = [](const std::string& name, uint32_t size) {
        ar::ArchiveWriter out;
        out.writeText(name);
        out.writeU32(size);
        return out.release();
    };
    // 0x27 returns the recorded digest for a flashed partition and an empty string for a name
    // never flashed.
    EXPECT_EQ(Text(kx.handle(Req(0x27, partitionRequest("kx-app.img", 0)))),
              "23a12f67f614b5518c7f1c2465bf95e3");
    EXPECT_EQ(Text(kx.handle(Req(0x27, partitionRequest("unknown.img", 0)))), "");
    // The 5 in this 0x2A request is logged as number, which the check two entries from the end
    // reads back.
    ASSERT_EQ(kx.handle(Req(0x2A, partitionRequest("kx-app.img", 5))).command, 1);
    EXPECT_EQ(Text(kx.handle(Req(0x2B))), "23a12f67f614b5518c7f1c2465bf95e3");
    EXPECT_TRUE(kx.requests().back().texts.empty());  // 0x2B carries nothing
    EXPECT_EQ(kx.requests()[kx.requests().size() - 2].number, 5u);

    // A flash whose digest does not match the image ends in a failed status.
    ar::ArchiveWriter bad;
    bad.writeText("kx-app.img");
    bad.writeText("00000000000000000000000000000000");
    ASSERT_EQ(kx.handle(Req(0x16, bad.release())).command, 1);
    // A mismatched digest is still accepted with command 1; the failure shows only in the next
    // poll, as -1.
    EXPECT_EQ(Poll(kx), -1);
    // Nothing staged under that name: refused.
    ar::ArchiveWriter none;
    none.writeText("kx-data2.img");
    none.writeText("");
    EXPECT_EQ(kx.handle(Req(0x16, none.release())).command, 2);
}

TEST(SimKestrix, RebootsLeaveTheBusAndComeBackInTheBootMode) {
    auto profile = Profile("v3");
    profile.rebootDelayMs = 30;
    SimKestrix kx(profile);
    // Baseline that lets the reboot be detected through attachCount.
    const uint64_t first = kx.attachCount();

    // The manifest boots the updater once its reply has been read.
    const Response manifest = kx.handle(Req(0x06, Bytes("manifest"), 0x04));
    EXPECT_TRUE(manifest.leaveAfter);
    EXPECT_TRUE(kx.present());
    kx.replyRead();
    EXPECT_FALSE(kx.present());
    EXPECT_NE(kx.attachCount(), first);
    // 40 ms is longer than the 30 ms rebootDelayMs set above, so the updater is back on the bus
    // before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_TRUE(kx.present());
    EXPECT_EQ(Text(kx.handle(Req(0x04))), profile.updaterVersion);
    // lastRawData keeps the manifest bytes that arrived with 0x06.
    EXPECT_EQ(kx.lastRawData(), Bytes("manifest"));

    // A reboot without clearing the updater comes back as the updater...
    kx.handle(Req(0x18));
    // The device leaves only once its reply is read, so each reboot here is followed by replyRead
    // and then plugIn.
    kx.replyRead();
    kx.plugIn();
    EXPECT_EQ(Text(kx.handle(Req(0x04))), profile.updaterVersion);
    // ...after clear-updater as the firmware, possibly under another product id.
    auto p = kx.profile();
    p.productId = 0x0001;
    kx.setProfile(p);
    // 0x17 clears the updater, so the next reboot comes back as firmware under the productId set
    // just before.
    kx.handle(Req(0x17));
    kx.handle(Req(0x18));
    kx.replyRead();
    kx.plugIn();
    EXPECT_EQ(Text(kx.handle(Req(0x04))), profile.firmwareVersion);
    EXPECT_EQ(kx.productId(), 0x0001);
    // One entry per boot: the starting firmware, the updater after the manifest, the updater again
    // after the plain reboot, then firmware.
    EXPECT_EQ(kx.bootHistory(),
              (std::vector<std::string>{"firmware", "updater", "updater", "firmware"}));

    // A requested disconnect comes back in the same mode.
    kx.handle(Req(0x05));
    kx.replyRead();
    EXPECT_FALSE(kx.present());
    kx.plugIn();
    EXPECT_EQ(kx.bootHistory().back(), "firmware");

    // Unplugged for good until plugged in.
    kx.unplug();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(kx.present());
    kx.plugIn();
    EXPECT_TRUE(kx.present());
}

TEST(SimKestrix, IdentityAndOldDeviceBehaviours) {
    SimKestrix modern(Profile("v3"));
    EXPECT_EQ(Text(modern.handle(Req(0x28))), modern.profile().currentInfoText());
    EXPECT_EQ(Text(modern.handle(Req(0x33))), modern.profile().deviceId);
    const Response features = modern.handle(Req(0x1F));
    // The reply is 39 bytes; only its leading 32-bit features word is compared.
    ASSERT_EQ(features.payload.size(), 35u + 4u);
    ar::ArchiveReader in(features.payload);
    EXPECT_EQ(in.readU32(), modern.profile().features);
    kx::DeviceSettings s;
    ar::ReadArchive(modern.handle(Req(0x03)).payload, s);
    EXPECT_EQ(s.boardType, 2);
    const std::string challenge = "0123456789abcdef0123456789abcdef";
    // The handshake reply text must contain the challenge it was sent.
    EXPECT_NE(Text(modern.handle(Req(0x34, ar::WriteArchive(challenge)))).find(challenge),
              std::string::npos);

    SimKestrix oldComms(Profile("old-comms"));
    EXPECT_TRUE(oldComms.handle(Req(0x04)).silent);  // plain mode is not heard
    RequestPacket framed = Req(0x04);
    // Mode 1 is the only mode old-comms answers in, and its reply carries the same mode.
    framed.mode = 1;
    const Response r = oldComms.handle(framed);
    EXPECT_FALSE(r.silent);
    EXPECT_EQ(r.mode, 1);
    EXPECT_EQ(Text(r), "v1.0.0.9");

    SimKestrix oldFirmware(Profile("old-firmware"));
    EXPECT_EQ(oldFirmware.handle(Req(0x04)).command, 2);

    // Unknown commands and malformed payloads get the error flag.
    EXPECT_EQ(modern.handle(Req(0x77)).flags & 0x01, 0x01);
    EXPECT_EQ(modern.handle(Req(0x26, Bytes("garbage"))).flags & 0x01, 0x01);
    // The garbage 0x26 is still logged, marked malformed.
    EXPECT_TRUE(modern.requests().back().malformed);
}

TEST(SimKestrix, InjectedFaultsHitTheNamedCommandOnly) {
    SimKestrix kx(Profile());
    // The last argument is how many times the fault fires: once for Silent on 0x28 and twice for
    // the reply command 2 on 0x30. The faults given no count keep firing within these calls.
    kx.injectFault(0x28, CommandFault{CommandFault::Kind::Silent}, 1);
    kx.injectFault(0x30, CommandFault{CommandFault::Kind::ReplyCommand, 2}, 2);
    CommandFault garbage{CommandFault::Kind::Garbage};
    garbage.payload = Bytes("xx");
    kx.injectFault(0x31, garbage);

    // 0x32 has no fault and is answered normally.
    EXPECT_EQ(kx.handle(Req(0x32)).command, 1);
    EXPECT_TRUE(kx.handle(Req(0x28)).silent);
    EXPECT_FALSE(kx.handle(Req(0x28)).silent);
    EXPECT_EQ(kx.handle(Req(0x30)).command, 2);
    EXPECT_EQ(kx.handle(Req(0x30)).command, 2);
    EXPECT_EQ(kx.handle(Req(0x30)).command, 1);
    EXPECT_EQ(kx.handle(Req(0x31)).payload, Bytes("xx"));

    kx.injectFault(0x25, CommandFault{CommandFault::Kind::Leave});
    // Leave sets leaveAfter even though no file exists at maps/none.
    const Response leaving = kx.handle(Req(0x25, ar::WriteArchive(Fi2("maps/none"))));
    EXPECT_TRUE(leaving.leaveAfter);
}

} // namespace

namespace {

TEST(SimKestrixLog, ObserverSeesEveryRequestAndTheLogStaysBounded) {
    SimKestrix kx(Profile());
    std::vector<uint8_t> seen;
    kx.setRequestObserver([&](const sim::LoggedRequest& r) {
        seen.push_back(r.command);
        EXPECT_EQ(r.replyCommand, 1);
    });
    // The log keeps only the newest three commands, while the observer still sees all five.
    kx.setLogLimit(3);
    for (uint8_t c : {0x04, 0x19, 0x1F, 0x28, 0x30})
        kx.handle(Req(c));
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x04, 0x19, 0x1F, 0x28, 0x30}));
    EXPECT_EQ(kx.commandLog(), (std::vector<uint8_t>{0x1F, 0x28, 0x30}));
}

} // namespace
