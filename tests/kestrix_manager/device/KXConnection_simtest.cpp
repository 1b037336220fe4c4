// The device connection against the simulated Kestrix: what getInfo asks and keeps, for
// every profile and broken reply that matters.
#include "kestrix_manager/device/KXConnection.h"

#include "Util/ProductData.h"
#include "Util/SharedConstants.h"
#include "kestrix_manager/device/KXProductCodes.h"
#include "kestrix_manager/device/KXUpdate_Funcs.h"
#include "tests/kestrix_manager/device/KXConnectionSim.h"

#include <atomic>
#include <thread>

namespace KXConnection_simtest {

using kxtest::Profile;

using Commands = std::vector<uint8_t>;

class KXConnectionSim : public kxtest::ConnectionSimTest {};

sim::CommandFault Fault(sim::CommandFault::Kind kind, uint8_t value = 2) {
    sim::CommandFault f;
    f.kind = kind;
    f.value = value;
    return f;
}

// A connection with no device has no features, generation index -1, an empty 'v' firmware text,
// plain transfer and board type -1. The update flag and the newest firmware are kept without any
// device.
TEST(KXConnection, StartsWithDefinedValues) {
    KXConnection c;
    const KXDeviceInfo info = c.info();
    EXPECT_EQ(0u, info.features);
    EXPECT_EQ(-1, info.generationIndex);
    EXPECT_EQ("", info.generation);
    EXPECT_EQ('v', info.firmwareVersion.type);
    EXPECT_EQ("", info.firmwareVersion.text);
    EXPECT_EQ(KX_TRANSFER_PLAIN, c.transferMode().load());
    EXPECT_FALSE(c.webSessionActive());
    EXPECT_FALSE(c.updateInProgress());
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ("", c.getInfoString1());
    EXPECT_EQ(-1, c.settings().boardType);

    c.setUpdateInProgress(true);
    FirmwareVersion newest("v1.9.0.0");
    c.setNewestFirmwareVersion(newest);
    EXPECT_TRUE(c.updateInProgress());
    EXPECT_EQ("v1.9.0.0", c.newestFirmwareVersion().text);
    EXPECT_TRUE(c.newestFirmwareVersion().valid);
}

// The web session is set beforehand to show that getInfo clears it. The maps come from one run of
// the show_cur task, and the empty transmission path reads back as "(null)".
TEST_F(KXConnectionSim, GetInfoReadsTheDeviceWithTheListedCommandsOnly) {
    auto p = Profile("v3");
    p.infoString3 = "rev-B";
    p.settings.platformText = PLATFORM_CODES[0];
    makeDevice(p);
    device->tasks().setCurrentMaps("maps/Reflash One.ptm", "maps/RT.ptm", "");
    connection->setWebSessionActive(true);
    kx().clearRequests();

    EXPECT_TRUE(connection->getInfo());
    // getInfo must send exactly these six commands in this order; an extra or missing request
    // fails here.
    EXPECT_EQ((Commands{0x04, 0x03, 0x28, 0x1F, 0x32, 0x1A}), kx().commandLog());
    EXPECT_EQ((std::vector<std::string>{"show_cur no_comms"}), device->tasks().started());

    const KXDeviceInfo info = connection->info();
    const std::string platform = PLATFORM_CODES[0];
    EXPECT_FALSE(connection->webSessionActive());
    EXPECT_EQ(p.firmwareVersion, info.firmwareVersion.text);
    EXPECT_TRUE(info.firmwareVersion.valid);
    EXPECT_EQ("KX-" + platform + "-007", info.partNumber);
    EXPECT_EQ(p.currentInfoText(), info.infoText);
    EXPECT_EQ("Sim Roadster 2.0T", info.vehicleName);
    EXPECT_EQ(p.features, info.features);
    EXPECT_EQ("rev-B", info.infoString3);
    EXPECT_EQ("V3", info.generation);
    EXPECT_EQ(2, info.generationIndex);
    EXPECT_EQ("Reflash One", info.maps.ecuReflash);
    EXPECT_EQ("RT", info.maps.ecuRealtime);
    EXPECT_EQ("(null)", info.maps.transReflash);
    EXPECT_EQ(2, info.settings.boardType);
    // With board type 2, the Serial line is the record's ID string: platform text, type 07 and
    // serial 74565.
    EXPECT_EQ("Board A Kestrix\r\nVehicle Name: Sim Roadster 2.0T\r\nVehicle ID: SIM-ECU-0001 (Installed)"
              "\r\nTransmission ID: SIM-TCM-0001 (Not installed)\r\nSerial: " + platform + "0774565"
              "\r\nECU Reflash map: Reflash One\r\nTransmission reflash map: (Uninstalled)",
              info.deviceInfoText);
    EXPECT_TRUE(logged("kx_funcs::get_version: version= " + p.firmwareVersion));
    EXPECT_TRUE(logged("KXConnection::getInfo: device model= KX-" + platform + "-007"));
    EXPECT_EQ("Installed", connection->getEcuInstallState());
    EXPECT_EQ("Not installed", connection->getTransInstallState());
    EXPECT_TRUE(connection->supportsFeature400());
    EXPECT_EQ(0, connection->getPartNumberFamily());
    EXPECT_EQ("SIM-INFO-1", connection->getInfoString1());
    EXPECT_EQ("SIM-INFO-2", connection->getInfoString2());
}

// Every built-in device says who it is the same way everywhere: a part number with its
// platform, and the serial of the title the same as the information dialog's.
TEST_F(KXConnectionSim, BuiltInDevicesHaveOneIdentity) {
    // The updater profile is skipped, and each other profile is read on a fresh device. An ID
    // string with no '-' means no field fell back to -1. Where a Serial line exists, it must hold
    // that ID string as a whole line.
    for (const std::string& name : sim::BuiltInProfileNames()) {
        if (name == "updater")
            continue;  // the updater reads no settings
        makeDevice(Profile(name.c_str()));
        connection->getInfo();
        const KXDeviceInfo info = connection->info();
        const std::string platform = kx::PlatformText(1);
        EXPECT_EQ("KX-" + platform + "-007", info.partNumber) << name;
        const std::string id = FormatDeviceIdString(info.settings);
        EXPECT_EQ(id.find('-'), std::string::npos) << name << ": " << id;
        if (info.deviceInfoText.find("\r\nSerial: ") != std::string::npos) {
            EXPECT_NE(info.deviceInfoText.find("\r\nSerial: " + id + "\r\n"), std::string::npos)
                << name << ": " << id << "\n" << info.deviceInfoText;
        }
    }
}

// The v2b device reads as V2B whether its board type is 1 or -1. The v3 device with board type 2
// reads as V3 with index 2.
TEST_F(KXConnectionSim, HardwareGenerationByProductIdAndBoardType) {
    const struct {
        const char* profile;
        int boardType;
        const char* generation;
        int index;
    } cases[] = {{"v2", -1, "V2", 0}, {"v2b", 1, "V2B", 1}, {"v2b", -1, "V2B", 1}, {"v3", 2, "V3", 2}};
    for (const auto& c : cases) {
        auto p = Profile(c.profile);
        p.settings.boardType = c.boardType;
        makeDevice(p);
        EXPECT_TRUE(connection->getInfo()) << c.profile;
        EXPECT_EQ(c.generation, connection->generation()) << c.profile << c.boardType;
        EXPECT_EQ(c.index, connection->generationIndex()) << c.profile << c.boardType;
    }
}

TEST_F(KXConnectionSim, UnknownProductIdIsUnknownGenerationWithoutAStaleIndex) {
    // Reading the known v3 device first leaves index 2 behind, so the later read of product 0x0077
    // must reset it rather than keep it.
    ASSERT_TRUE(product::SetOverride("ProductIds", "0x0001,0x0002,0x0077"));
    auto p = Profile("v3");
    p.productId = p.updaterProductId = 0x0077;
    // One connection that opens whatever device is plugged in at each connect.
    makeDevice(Profile("v3"), false);
    // This connection opens whatever the backend factory set below gives, so one object meets both
    // devices in turn.
    KXConnection same;
    usb::SetBackendFactory(device->factory());
    ASSERT_TRUE(same.device()->connect());
    ASSERT_TRUE(same.getInfo());
    ASSERT_EQ(2, same.generationIndex());
    same.device()->disconnect();

    // The same connection, now to a device of an unknown product.
    auto other = std::make_unique<sim::SimKestrixWithTasks>(p);
    usb::SetBackendFactory(other->factory());
    ASSERT_TRUE(same.device()->connect());
    EXPECT_TRUE(same.getInfo());
    EXPECT_EQ("Unknown", same.generation());
    EXPECT_EQ(-1, same.generationIndex());
    same.device()->disconnect();
    // Resetting the backend factory and the overrides keeps later tests from seeing this device or
    // the changed ID list.
    usb::SetBackendFactory(nullptr);
    product::ClearOverrides();
}

// An information text whose reply cannot be decoded leaves no text of the last read.
TEST_F(KXConnectionSim, UndecodableInformationTextLeavesNoOldText) {
    makeDevice(Profile("v3"));
    // The first read fills the text, so an empty text afterwards can only come from the failed
    // read clearing it.
    ASSERT_TRUE(connection->getInfo());
    ASSERT_FALSE(connection->infoText().empty());
    kx().injectFault(0x28, Fault(sim::CommandFault::Kind::Garbage));
    EXPECT_TRUE(connection->getInfo());
    EXPECT_EQ("", connection->infoText());
    EXPECT_EQ("Unable to determine", connection->vehicleName());
}

TEST_F(KXConnectionSim, StuckUpdaterIsClearedAndRebooted) {
    auto p = Profile("v3");
    // This exact version text makes getInfo fail after the two commands that follow the version
    // read. The version text is still kept.
    p.firmwareVersion = "u1.7.0.0-6242+zorb";
    makeDevice(p);
    kx().clearRequests();
    EXPECT_FALSE(connection->getInfo());
    EXPECT_EQ((Commands{0x04, 0x17, 0x18}), kx().commandLog());
    EXPECT_EQ("u1.7.0.0-6242+zorb", connection->firmwareVersion().text);

    // A text that only begins with it is ordinary firmware.
    p.firmwareVersion = "u1.7.0.0-6242+zorb2";
    makeDevice(p);
    kx().clearRequests();
    EXPECT_TRUE(connection->getInfo());
    // The second command is the one an ordinary read sends right after the version.
    EXPECT_EQ(0x03, kx().commandLog().at(1));
}

TEST_F(KXConnectionSim, UnreadableSettingsStillReadTheRest) {
    auto p = Profile("v3");
    // With the settings unavailable, getInfo returns false yet still reads the text, the features
    // and the maps. The extra command after the second one is the disconnect request.
    p.settingsAvailable = false;
    makeDevice(p);
    // A device that stays on the bus after the disconnect request.
    kx().injectFault(0x05, Fault(sim::CommandFault::Kind::ReplyCommand, 1));
    kx().clearRequests();
    EXPECT_FALSE(connection->getInfo());
    EXPECT_EQ((Commands{0x04, 0x03, 0x05, 0x28, 0x1F, 0x32, 0x1A}), kx().commandLog());
    EXPECT_TRUE(logged("KXConnection::getInfo: unknown model"));
    // No model line is logged for the part number built from the unread record.
    EXPECT_FALSE(logged("KXConnection::getInfo: device model= " + connection->partNumber()));
    EXPECT_EQ(p.currentInfoText(), connection->infoText());
    EXPECT_EQ(p.features, connection->features());
    // The second product id with the record's default board type.
    EXPECT_EQ("V2B", connection->generation());
    // The part number comes from the record as it stands (never read: its defaults).
    EXPECT_EQ(BuildPartNumber(kx::DeviceSettings()), connection->partNumber());
}

TEST_F(KXConnectionSim, UnreadableSettingsOnADeviceThatLeaves) {
    auto p = Profile("v3");
    p.settingsAvailable = false;
    makeDevice(p);
    // Without the fault, the device leaves after the disconnect request, so nothing more is read:
    // the text is empty and the features are 0.
    EXPECT_FALSE(connection->getInfo());
    EXPECT_TRUE(logged("KXConnection::getInfo: unknown model"));
    EXPECT_EQ("", connection->infoText());
    EXPECT_EQ(0u, connection->features());
}

TEST_F(KXConnectionSim, EverySettingsClassVersion) {
    // Old records give the same part number from their region and platform codes, and from version
    // 5 on from the platform text. The board type exists only from 6, so earlier records read -1
    // and V2B; the transmission install state exists only from 9.
    for (int v = 0; v <= 10; ++v) {
        auto p = Profile("v3");
        p.settings.classVersion = v;
        p.settings.regionCode = 2;  // JP
        p.settings.platformCode = 4;
        p.settings.platformText = PLATFORM_CODES[3];  // from version 5 on
        p.settings.deviceType = 3;
        makeDevice(p);
        EXPECT_TRUE(connection->getInfo()) << v;
        const kx::DeviceSettings s = connection->settings();
        EXPECT_EQ("KX-JP-" + PLATFORM_CODES[3] + "-003", connection->partNumber()) << v;
        EXPECT_EQ(v >= 6 ? 2 : -1, s.boardType) << v;
        EXPECT_EQ(v >= 6 ? "V3" : "V2B", connection->generation()) << v;
        EXPECT_EQ(v >= 9 ? p.settings.transInstallState : -1, s.transInstallState) << v;
    }
}

TEST_F(KXConnectionSim, PartNumberWithAnUnknownTag) {
    auto p = Profile("v2b");
    // An unknown tag is appended as its four characters, '!' included.
    p.settings.tag = kxcodes::TagWord("Q7Z!");
    p.settings.platformText = PLATFORM_CODES[0];
    makeDevice(p);
    EXPECT_TRUE(connection->getInfo());
    EXPECT_EQ("KX-" + PLATFORM_CODES[0] + "-007-Q7Z!", connection->partNumber());
}

TEST_F(KXConnectionSim, FailedReadsFallBackWithoutOldValues) {
    makeDevice(Profile("v3"));
    ASSERT_TRUE(connection->getInfo());
    ASSERT_FALSE(connection->infoText().empty());

    // Two error replies and one wrong reply still let getInfo return true. Each value falls back
    // to its empty default instead of the first read's value.
    kx().injectFault(0x28, Fault(sim::CommandFault::Kind::ErrorReply));
    kx().injectFault(0x1F, Fault(sim::CommandFault::Kind::ErrorReply));
    kx().injectFault(0x32, Fault(sim::CommandFault::Kind::ReplyCommand, 3));
    EXPECT_TRUE(connection->getInfo());
    EXPECT_EQ("", connection->infoText());
    EXPECT_EQ("Unable to determine", connection->vehicleName());
    EXPECT_EQ(0u, connection->features());
    EXPECT_EQ("", connection->infoString3());
    // Without the task bit the maps are not asked for.
    const Commands commands = kx().commandLog();
    // Only the last five commands are compared, since the log also holds the first read's
    // commands.
    EXPECT_EQ(Commands({0x04, 0x03, 0x28, 0x1F, 0x32}), Commands(commands.end() - 5, commands.end()));
}

TEST_F(KXConnectionSim, FourLineInformationTextNamesNoVehicle) {
    auto p = Profile("v3");
    // Four lines are too few for the layout, so the vehicle name falls back, and the device text
    // keeps only the firmware version and the reflash map line.
    p.infoText = "A\nB\nC\nD";
    p.settings.transInstallState = -1;  // no transmission line
    makeDevice(p);
    EXPECT_TRUE(connection->getInfo());
    EXPECT_EQ("Unable to determine", connection->vehicleName());
    EXPECT_EQ(p.firmwareVersion + "\r\nECU Reflash map: SimReflash", connection->deviceInfoText());
}

TEST_F(KXConnectionSim, OldFirmwareReadsAsFirstRelease) {
    makeDevice(Profile("old-firmware"));
    EXPECT_TRUE(connection->getInfo());
    EXPECT_EQ("v1.0.0.2", connection->firmwareVersion().text);
    EXPECT_EQ(KX_TRANSFER_PLAIN, connection->transferMode().load());
}

TEST_F(KXConnectionSim, OldCommsSwitchesToFramedAndEveryReconnectStartsPlain) {
    makeDevice(Profile("old-comms"));
    EXPECT_TRUE(connection->getInfo());
    EXPECT_EQ("v1.0.0.9", connection->firmwareVersion().text);
    EXPECT_EQ(KX_TRANSFER_FRAMED, connection->transferMode().load());
    EXPECT_TRUE(logged("kx_funcs::get_version: using old comms"));

    // A reconnect (a reboot during an update, a new plug-in) opens a plain link: the
    // mode learnt before must not stop the switch from happening again.
    ASSERT_TRUE(connection->device()->disconnect());
    ASSERT_TRUE(connection->device()->connect());
    // connect alone puts the mode back to plain, before any read.
    EXPECT_EQ(KX_TRANSFER_PLAIN, connection->transferMode().load());
    clearLog();
    EXPECT_TRUE(connection->getInfo());
    EXPECT_EQ("v1.0.0.9", connection->firmwareVersion().text);
    EXPECT_TRUE(logged("kx_funcs::get_version: using old comms"));
}

TEST_F(KXConnectionSim, GetVersionGivesUpAfterOneSwitch) {
    auto p = Profile("v3");
    makeDevice(p);
    // The fault covers two requests, so the plain attempt and the one after the switch both go
    // unanswered. get_version then fails with -116 and empties the version it was given.
    kx().injectFault(0x04, Fault(sim::CommandFault::Kind::Silent), 2);
    FirmwareVersion v("v9.9.9.9");
    EXPECT_FALSE(kx_funcs::get_version(*connection, v, connection->transferMode()));
    EXPECT_EQ("", v.text);
    EXPECT_TRUE(logged("kx_funcs::get_version: using old comms"));
    EXPECT_TRUE(logged("kx_funcs::get_version: request device version failed with code=-116"));
}

TEST_F(KXConnectionSim, NotConnected) {
    // Without connect, get_version fails with -1, no command reaches the device, and every getter
    // gives an empty or false result.
    makeDevice(Profile("v3"), false);
    EXPECT_FALSE(connection->getInfo());
    EXPECT_TRUE(logged("kx_funcs::get_version: request device version failed with code=-1"));
    EXPECT_TRUE(logged("KXConnection::getInfo: unable to retrieve version"));
    EXPECT_EQ("", connection->getInfoString1());
    EXPECT_FALSE(connection->isVrexMap("maps/a.ptm"));
    EXPECT_EQ("", connection->getReflashMapInfo());
    EXPECT_TRUE(kx().commandLog().empty());
}

TEST_F(KXConnectionSim, MapsOfTheMakerAreNamed) {
    makeDevice(Profile("v3"));
    ASSERT_TRUE(connection->getInfo());
    // isVrexMap accepts the vendor name "Vrex Tuning" in either case and the maker tag text. It
    // rejects any other vendor and a file that does not exist.
    kx().withFiles([](sim::VirtualFileSystem& fs) {
        fs.writeFile("maps/Ours.ptm", {1, 2, 3}, 0);
        fs.writeFile("maps/Theirs.ptm", {1, 2, 3}, 0);
        fs.writeFile("maps/Upper.ptm", {1}, 0);
        fs.writeFile("maps/Tagged.ptm", {1}, 0);
    });
    const std::pair<const char*, std::string> vendors[] = {
        {"maps/Ours.ptm", "Vrex Tuning"}, {"maps/Theirs.ptm", "Other Tuning"},
        {"maps/Upper.ptm", "VREX Tuning"}, {"maps/Tagged.ptm", kxcodes::MakerTagText()}};
    for (const auto& [path, vendor] : vendors) {
        KXMapMetaData meta;
        meta.header.vendorName = vendor;
        kx().setMapMetaData(path, meta);
    }
    EXPECT_TRUE(connection->isVrexMap("maps/Ours.ptm"));
    EXPECT_FALSE(connection->isVrexMap("maps/Theirs.ptm"));
    EXPECT_TRUE(connection->isVrexMap("maps/Upper.ptm"));
    EXPECT_TRUE(connection->isVrexMap("maps/Tagged.ptm"));
    EXPECT_FALSE(connection->isVrexMap("maps/Missing.ptm"));

    // The map info getters name a current map only when it is the maker's. Theirs gives an empty
    // text, Tagged gives its name, and no current map gives an empty text.
    device->tasks().setCurrentMaps("maps/Ours.ptm", "", "maps/Theirs.ptm");
    EXPECT_EQ("Ours", connection->getReflashMapInfo());
    EXPECT_EQ("", connection->getTransMapInfo());
    device->tasks().setCurrentMaps("maps/Upper.ptm", "", "maps/Tagged.ptm");
    EXPECT_EQ("Tagged", connection->getTransMapInfo());
    device->tasks().setCurrentMaps("", "", "");
    EXPECT_EQ("", connection->getReflashMapInfo());
}

TEST_F(KXConnectionSim, ReadersSeeWholeValuesWhileGetInfoRuns) {
    makeDevice(Profile("v3"));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // A reader takes snapshots while getInfo runs five times. Each snapshot must be empty or
    // whole, never half-written.
    std::thread reader([&] {
        while (!stop) {
            const KXDeviceInfo info = connection->info();
            const std::string text = connection->deviceInfoText();
            EXPECT_TRUE(text.empty() || text.find("Vehicle Name") != std::string::npos);
            EXPECT_TRUE(info.generation.empty() || info.generation == "V3");
            (void)connection->features();
            ++reads;
        }
    });
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(connection->getInfo());
    // Waiting for a first read keeps the test from ending before the reader ever ran.
    while (reads.load() == 0)
        std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
}

}  // namespace KXConnection_simtest
