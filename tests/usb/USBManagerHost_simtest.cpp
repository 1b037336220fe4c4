// The device interface's connection handling and the behaviours of single operations,
// against the simulated Kestrix.
#include "Util/ProductData.h"
#include "sim/MapFileWriter.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/usb/HostSim.h"
#include "usb/records/RecordArchive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

namespace {

using kxtest::HostSimTest;
using kxtest::QuickProfile;
using kxtest::ToBytes;
using sim::CommandFault;

class DeviceInterface : public HostSimTest {};

uint16_t SecondPid() {
    return product::ProductIds().at(1);
}

TEST_F(DeviceInterface, ConnectTriesEachProductIdAndRemembersTheOneThatOpened) {
    makeDevice(QuickProfile("v3"));  // enumerates under the second product id
    EXPECT_EQ(host->getProductId(), 0);
    EXPECT_FALSE(host->isConnected());
    ASSERT_TRUE(host->connect());
    EXPECT_TRUE(host->isConnected());
    EXPECT_EQ(host->getProductId(), SecondPid());
    EXPECT_EQ(simulation->transport().openCount(), 1);

    EXPECT_TRUE(host->disconnect());
    EXPECT_FALSE(host->isConnected());
    EXPECT_EQ(host->getProductId(), SecondPid());  // kept after disconnect
    EXPECT_TRUE(host->disconnect());                // nothing left to close

    simulation->unplug();
    EXPECT_FALSE(host->connect());
    EXPECT_FALSE(host->isConnected());
    std::string version;
    EXPECT_EQ(host->getVersion(version), -1);
}

TEST_F(DeviceInterface, TransferModeOneIsFramedAnyOtherPlain) {
    makeDevice();
    EXPECT_FALSE(host->setTransferMode(1));  // not connected
    ASSERT_TRUE(host->connect());
    std::string version;
    for (int mode : {1, 0, 2, 1}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(host->setTransferMode(mode));
        ASSERT_EQ(host->getVersion(version), 0);
        EXPECT_EQ(simulation->transport().requests().back().framed, mode == 1);
        // A modern device answers with mode byte 2, which puts the host back in plain mode.
        ASSERT_EQ(host->getVersion(version), 0);
        EXPECT_FALSE(simulation->transport().requests().back().framed);
    }
}

TEST_F(DeviceInterface, OldDevicesAnswerAsTheyDo) {
    auto oldComms = QuickProfile("old-comms");
    connectDevice(oldComms);
    std::string version;
    EXPECT_EQ(host->getVersion(version), -116);  // plain packets go unheard
    ASSERT_TRUE(host->setTransferMode(1));
    EXPECT_EQ(host->getVersion(version), 0);
    EXPECT_EQ(version, "v1.0.0.9");
    EXPECT_EQ(host->getVersion(version), 0);  // the reply kept framed mode

    connectDevice(QuickProfile("old-firmware"));
    EXPECT_EQ(host->getVersion(version), 1);
    kx::DeviceSettings settings;
    ASSERT_TRUE(host->getDeviceSettings(settings));
    EXPECT_EQ(settings.transmissionId, "?");  // a class-version-0 record
}

TEST_F(DeviceInterface, TextAndNumberReplies) {
    connectDevice();
    std::string text;
    EXPECT_EQ(host->getInfoText(text), 1);
    EXPECT_EQ(text, kx().profile().currentInfoText());
    uint32_t features = 0;
    ASSERT_TRUE(host->getFeatures(features));
    EXPECT_EQ(features, kx().profile().features);

    int status = 7;
    CommandFault reply{CommandFault::Kind::Garbage};
    reply.payload = ToBytes(" \t42");
    kx().injectFault(0x19, reply);
    ASSERT_TRUE(host->getStatus(status));
    EXPECT_EQ(status, 42);
    for (const char* bad : {"", "abc", "99999999999"}) {
        reply.payload = ToBytes(bad);
        kx().injectFault(0x19, reply);
        EXPECT_FALSE(host->getStatus(status)) << bad;
        EXPECT_EQ(status, 42) << bad;
    }

    // A reply archive that does not decode fails the operation and leaves the output.
    reply.payload = ToBytes("not an archive");
    kx().injectFault(0x26, reply);
    std::vector<update::FileInfo2> list(3);
    EXPECT_FALSE(host->listDirectory("maps", list));
    EXPECT_EQ(list.size(), 3u);
    kx().injectFault(0x27, reply);
    std::string md5 = "kept";
    EXPECT_EQ(host->getPartitionMd5("kx-app.img", 0, md5), -1);
    EXPECT_EQ(md5, "kept");

    std::string answer = "stale";
    kx().injectFault(0x34, CommandFault{CommandFault::Kind::Silent});
    EXPECT_FALSE(host->answerChallenge("0123456789abcdef0123456789abcdef", answer));
    EXPECT_EQ(answer, "");
    ASSERT_TRUE(host->answerChallenge("0123456789abcdef0123456789abcdef", answer));
    EXPECT_NE(answer.find("\"tag\""), std::string::npos);
}

TEST_F(DeviceInterface, MapMetaDataIsNamedAfterThePathAskedFor) {
    connectDevice();
    KXMapMetaData stored;
    stored.header.vendorName = "Vrex Tuning";
    kx().withFiles([](sim::VirtualFileSystem& fs) { fs.writeFile("maps/mine.ptm", ToBytes("m"), 0); });
    kx().setMapMetaData("maps/mine.ptm", stored);
    KXMapMetaData meta;
    ASSERT_TRUE(host->getMapMetaData("maps/mine.ptm", meta));
    EXPECT_EQ(meta.name, "mine.ptm");
    EXPECT_EQ(meta.header.vendorName, "Vrex Tuning");

    KXMapMetaData missing;
    EXPECT_FALSE(host->getMapMetaData("maps/absent.ptm", missing));
    EXPECT_EQ(missing.name, "absent.ptm");
    host->disconnect();
    KXMapMetaData offline;
    EXPECT_FALSE(host->getMapMetaData("maps/other.ptm", offline));
    EXPECT_EQ(offline.name, "other.ptm");
}

// A map the device holds answers with its own header when no metadata was set for it;
// a file that is no map answers with an empty header.
TEST_F(DeviceInterface, MapMetaDataComesFromTheMapItself) {
    connectDevice();
    Maps::MapHeader header;
    header.shortDesc = "Stage 2";
    header.vehicleName = "WRX";
    header.vendorName = "Vrex Tuning";
    header.revision = 2.5f;
    const sim::Bytes map = sim::EncipherMap(sim::MapXml(header, Maps::MapEcuData{}, {1}));
    kx().withFiles([&](sim::VirtualFileSystem& fs) {
        fs.writeFile("maps/real.ptm", map, 0);
        fs.writeFile("maps/junk.ptm", ToBytes("junk"), 0);
    });
    KXMapMetaData meta;
    ASSERT_TRUE(host->getMapMetaData("maps/real.ptm", meta));
    EXPECT_EQ(meta.header.shortDesc, "Stage 2");
    EXPECT_EQ(meta.header.vehicleName, "WRX");
    EXPECT_EQ(meta.header.vendorName, "Vrex Tuning");
    EXPECT_EQ(meta.header.revision, 2.5f);
    KXMapMetaData junk;
    ASSERT_TRUE(host->getMapMetaData("maps/junk.ptm", junk));
    EXPECT_EQ(junk.header.shortDesc, "");
}

TEST_F(DeviceInterface, FilesTravelBothWaysWhateverTheirSize) {
    connectDevice();
    // Empty, small, and larger than the large-reply threshold (spooled on the way back).
    for (size_t size : {size_t(0), size_t(100), size_t(0x80001) + 3000}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>(i * 7 + i / 251);
        const auto local = temp.write("send.bin", content);
        ASSERT_TRUE(host->sendFile(local.string(), "maps/big.ptm"));
        kx().withFiles([&](sim::VirtualFileSystem& fs) {
            EXPECT_EQ(*fs.readFile("maps/big.ptm"), ToBytes(content));
        });

        const auto out = temp / "back.bin";
        std::filesystem::remove(out);
        ASSERT_TRUE(host->getFile(out.string(), "maps/big.ptm"));
        EXPECT_EQ(kxtest::TempDir::read(out), content);

        std::vector<uint8_t> received{1};
        size_t calls = 0;
        ASSERT_TRUE(host->getFileWithProgress("maps/big.ptm", [&](const uint8_t* p, size_t n) {
            ++calls;
            received.assign(p, p + n);
            if (n == 0) {
                EXPECT_EQ(p, nullptr);
            }
        }));
        EXPECT_EQ(calls, 1u);
        EXPECT_EQ(received, ToBytes(content));

        ASSERT_TRUE(host->sendFileFromMemory("maps/mem.ptm",
                                             reinterpret_cast<const uint8_t*>(content.data()),
                                             content.size()));
        kx().withFiles([&](sim::VirtualFileSystem& fs) {
            EXPECT_EQ(fs.readFile("maps/mem.ptm")->size(), size);
        });
    }
    std::vector<update::FileInfo2> list;
    ASSERT_TRUE(host->listDirectory("maps", list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].getName(), "big.ptm");
    EXPECT_EQ(list[0].Size, 0x80001u + 3000);
    EXPECT_TRUE(host->deleteFile("maps/big.ptm"));
    EXPECT_FALSE(host->deleteFile("maps/big.ptm"));
}

TEST_F(DeviceInterface, FailedTransfersLeaveNoHalfResults) {
    connectDevice();
    // A missing local file: the record still goes out, the data step fails.
    EXPECT_FALSE(host->sendFile((temp / "absent.bin").string(), "maps/x.ptm"));
    const auto sent = simulation->transport().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x22);

    // A device file that is not there leaves no local file behind.
    const auto out = temp / "never.bin";
    EXPECT_FALSE(host->getFile(out.string(), "maps/absent.ptm"));
    EXPECT_FALSE(std::filesystem::exists(out));
    bool called = false;
    EXPECT_FALSE(host->getFileWithProgress("maps/absent.ptm",
                                           [&](const uint8_t*, size_t) { called = true; }));
    EXPECT_FALSE(called);

    // The data request names the device file, never a path of this computer.
    kx().withFiles([](sim::VirtualFileSystem& fs) { fs.writeFile("maps/a.ptm", ToBytes("a"), 0); });
    ASSERT_TRUE(host->getFile(out.string(), "maps/a.ptm"));
    const auto log = kx().requests();
    EXPECT_EQ(log.back().command, 0x21);
    EXPECT_EQ(log.back().texts, std::vector<std::string>{"maps/a.ptm"});
}

// A failed fetch tells its side and reason: this computer's file (the file itself, or
// the spool file of a large reply) with the system's error number, else the device's
// result; a success clears it.
TEST_F(DeviceInterface, AFailedFetchTellsWhichSideFailedAndWhy) {
    connectDevice();
    kx().withFiles([](sim::VirtualFileSystem& fs) {
        fs.writeFile("maps/small.ptm", std::vector<uint8_t>(5000, 's'), 0);
        fs.writeFile("maps/large.ptm", std::vector<uint8_t>(0x80001 + 3000, 'l'), 0);
    });
    const auto out = (temp / "out.bin").string();
    for (const char* file : {"maps/small.ptm", "maps/large.ptm"}) {
        SCOPED_TRACE(file);
        std::filesystem::remove(out);
        {
            kxtest::FileSizeLimit full(1000);
            EXPECT_FALSE(host->getFile(out, file));
        }
        EXPECT_TRUE(host->lastTransferFailure().local);
        EXPECT_EQ(EFBIG, host->lastTransferFailure().code);
        EXPECT_FALSE(std::filesystem::exists(out));
        ASSERT_TRUE(host->getFile(out, file));
        EXPECT_FALSE(host->lastTransferFailure().local);
        EXPECT_EQ(0, host->lastTransferFailure().code);
    }
    EXPECT_FALSE(host->getFile(out, "maps/absent.ptm"));
    EXPECT_FALSE(host->lastTransferFailure().local);
    EXPECT_EQ(1, host->lastTransferFailure().code) << "the device refused";
    CommandFault error;
    error.kind = CommandFault::Kind::ErrorReply;
    kx().injectFault(0x21, error);
    EXPECT_FALSE(host->getFile(out, "maps/small.ptm"));
    EXPECT_FALSE(host->lastTransferFailure().local);
    EXPECT_EQ(-1, host->lastTransferFailure().code) << "an unreadable reply";
}

TEST_F(DeviceInterface, TransportFaultsReachTheRepliesOfOneCommand) {
    connectDevice();
    const std::string content(5000, 'e');
    kx().withFiles([&](sim::VirtualFileSystem& fs) { fs.writeFile("maps/e.ptm", ToBytes(content), 0); });

    // An enciphered reply arrives deciphered.
    simulation->injectReplyFault(0x21, [](sim::ReplySpec& r) { r.enciphered = true; });
    ASSERT_TRUE(host->getFile((temp / "e.ptm").string(), "maps/e.ptm"));
    EXPECT_EQ(kxtest::TempDir::read(temp / "e.ptm"), content);

    // A reply cut short times out; the output stays and the next command is fine.
    simulation->injectReplyFault(0x26, [](sim::ReplySpec& r) { r.truncateAfter = 20; });
    std::vector<update::FileInfo2> list(2);
    EXPECT_FALSE(host->listDirectory("maps", list));
    EXPECT_EQ(list.size(), 2u);
    ASSERT_TRUE(host->listDirectory("maps", list));
    EXPECT_EQ(list.size(), 1u);

    // A wrong trailer is only logged; a length field too short for a payload is malformed.
    simulation->injectReplyFault(0x30, [](sim::ReplySpec& r) { r.corruptTrailer = true; });
    std::string text;
    EXPECT_TRUE(host->getInfoString1(text));
    EXPECT_EQ(text, kx().profile().infoString1);
    simulation->injectReplyFault(0x28, [](sim::ReplySpec& r) { r.lengthField = 2; });
    EXPECT_EQ(host->getInfoText(text), 0);

    // Five time-outs in a row are survived, six are not.
    simulation->transport().pushReadFault(sim::ReadFault{sim::ReadFault::Kind::Timeout}, 5);
    std::string version;
    EXPECT_EQ(host->getVersion(version), 0);
    simulation->transport().pushReadFault(sim::ReadFault{sim::ReadFault::Kind::Timeout}, 6);
    EXPECT_EQ(host->getVersion(version), -116);
}

TEST_F(DeviceInterface, RebootLeavesTheBusAndTheDeviceReturnsAsItBoots) {
    auto profile = QuickProfile("updater");
    profile.rebootDelayMs = 20;
    profile.productId = product::ProductIds().at(0);  // the firmware enumerates differently
    connectDevice(profile);
    EXPECT_EQ(host->getProductId(), SecondPid());
    std::string version;
    ASSERT_EQ(host->getVersion(version), 0);
    EXPECT_EQ(version[0], 'u');

    ASSERT_TRUE(host->clearUpdater());
    ASSERT_TRUE(host->reboot());
    EXPECT_FALSE(simulation->transport().present());
    EXPECT_EQ(host->getVersion(version), -1);  // the device has gone: the send fails
    EXPECT_FALSE(host->connect());             // still rebooting
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(host->connect());
    EXPECT_EQ(host->getProductId(), product::ProductIds().at(0));
    ASSERT_EQ(host->getVersion(version), 0);
    EXPECT_EQ(version, profile.firmwareVersion);

    // A requested disconnect: gone, then back in the same mode.
    ASSERT_TRUE(host->requestDisconnect());
    EXPECT_FALSE(simulation->transport().present());
    simulation->plugIn();
    ASSERT_TRUE(host->connect());
    ASSERT_EQ(host->getVersion(version), 0);
    EXPECT_EQ(version, profile.firmwareVersion);
    EXPECT_EQ(kx().bootHistory(), (std::vector<std::string>{"updater", "firmware", "firmware"}));
}

} // namespace
