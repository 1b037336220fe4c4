/*
 * Holds the connection's device interface and the snapshot of what getInfo read. ConnectionHost
 * wraps the USB interface so each successful connect resets the shared transfer mode to plain and,
 * through TaskGate, lifts a task cancel unless tasks were stopped for good. ConnectionTaskLink
 * gives a device task the raw link and frees the device when it is destroyed. getInfo builds a new
 * KXDeviceInfo from the last snapshot, reads the device step by step and publishes it under
 * infoMutex_ at several points; every getter returns a copy taken under that lock. The cancel and
 * stop flags change only under taskCancelMutex_, which the gate shares.
 */
#include "kestrix_manager/device/KXConnection.h"

#include "Util/ProductData.h"
#include "Util/StringUtil/StringUtil.h"
#include "kestrix_manager/device/KXDeviceLog.h"
#include "kestrix_manager/device/KXMTaskShowCurMap.h"
#include "kestrix_manager/device/KXProductCodes.h"
#include "kestrix_manager/device/KXUpdate_Funcs.h"
#include "usb/records/KXMapMetaData.h"

#include <vector>

namespace {

// The updater version whose devices are cleared and rebooted at once.
constexpr const char* kStuckUpdaterVersion = "u1.7.0.0-6242+zorb";
constexpr const char* kGetInfo = "KXConnection::getInfo";
// Kept as the vehicle name when the device text has fewer than five lines.
constexpr const char* kUnknownVehicle = "Unable to determine";

// The device interface of a connection: each successful connect starts the link plain
// again and says so to the connection, so a transfer mode learnt from an earlier device
// never outlives its connection.
// Tasks cancelled by an Eject or a removal may run again on the next device; tasks
// stopped for the program's end never do.
struct TaskGate {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> stopped;
    std::shared_ptr<std::mutex> mutex;
    // Under the mutex shared with cancelTasks and stopTasks, so a stop cannot land between reading
    // stopped and writing cancel and be undone: after a stop cancel stays true, after a mere
    // cancel it returns to false.
    void lift() const {
        std::lock_guard<std::mutex> lock(*mutex);
        *cancel = stopped->load();
    }
};

class ConnectionHost : public usb::USBManagerHost {
public:
    using Mode = std::shared_ptr<std::atomic<int>>;
    ConnectionHost(Mode mode, TaskGate gate, std::shared_ptr<usb::USBBackendFactory> factory)
        : usb::USBManagerHost(std::move(factory)), mode_(std::move(mode)), gate_(std::move(gate)) {}
    ConnectionHost(Mode mode, TaskGate gate) : mode_(std::move(mode)), gate_(std::move(gate)) {}

    bool connect() override {
        // A failed connect leaves the mode and the cancel flag as they were.
        if (!usb::USBManagerHost::connect())
            return false;
        *mode_ = KX_TRANSFER_PLAIN;
        usb::USBManagerHost::setTransferMode(KX_TRANSFER_PLAIN);
        // Lifted last, after the link is plain, so a task allowed to run again starts on a plain
        // link.
        gate_.lift();
        return true;
    }

private:
    Mode mode_;
    TaskGate gate_;
};

class ConnectionTaskLink : public KXTaskLink {
public:
    ConnectionTaskLink(KXConnection& connection, std::shared_ptr<usb::USBManagerHost> device)
        : connection_(connection), device_(std::move(device)) {}
    // However the run ended, the device is free for other work again.
    ~ConnectionTaskLink() override {
        if (device_)
            device_->endTask();
    }

    // Reads the feature bits from the published snapshot, so this is false until getInfo has
    // published them.
    bool tasksSupported() override { return (connection_.features() & KX_DEVICE_FEATURE_TASKS) != 0; }
    bool connected() override { return device_ && device_->isConnected(); }
    bool startTask(const std::string& command) override { return device_ && device_->startTask(command); }
    // Without a device interface reads yield 0 bytes and writes fail, instead of dereferencing
    // null.
    int read(uint8_t* buffer, int length) override {
        return device_ ? device_->readRaw(buffer, length) : 0;
    }
    bool write(const uint8_t* data, size_t length) override {
        return device_ && device_->writeRaw(data, static_cast<int>(length));
    }

private:
    // Held by reference, so tasksSupported needs the connection to still exist while the link is
    // used.
    KXConnection& connection_;
    // A shared copy keeps the interface alive for endTask even if the connection goes first.
    std::shared_ptr<usb::USBManagerHost> device_;
};

} // namespace

// device_ is declared after the shared flags, so they already exist when the host receives them;
// the host holds the very same objects the connection keeps.
KXConnection::KXConnection()
    : transferMode_(std::make_shared<std::atomic<int>>(KX_TRANSFER_PLAIN)),
      taskCancel_(std::make_shared<std::atomic<bool>>(false)),
      tasksStopped_(std::make_shared<std::atomic<bool>>(false)),
      taskCancelMutex_(std::make_shared<std::mutex>()),
      device_(std::make_shared<ConnectionHost>(transferMode_,
                                               TaskGate{taskCancel_, tasksStopped_, taskCancelMutex_})) {}

KXConnection::KXConnection(std::shared_ptr<usb::USBBackendFactory> factory)
    : transferMode_(std::make_shared<std::atomic<int>>(KX_TRANSFER_PLAIN)),
      taskCancel_(std::make_shared<std::atomic<bool>>(false)),
      tasksStopped_(std::make_shared<std::atomic<bool>>(false)),
      taskCancelMutex_(std::make_shared<std::mutex>()),
      device_(std::make_shared<ConnectionHost>(
          transferMode_, TaskGate{taskCancel_, tasksStopped_, taskCancelMutex_}, std::move(factory))) {}

// Takes the gate's mutex so it is ordered against a concurrent connect lifting the flag.
void KXConnection::cancelTasks() {
    std::lock_guard<std::mutex> lock(*taskCancelMutex_);
    *taskCancel_ = true;
}

// Both flags change inside the lock, so a lift that follows sees the stop and keeps the cancel
// set.
void KXConnection::stopTasks() {
    std::lock_guard<std::mutex> lock(*taskCancelMutex_);
    *tasksStopped_ = true;
    *taskCancel_ = true;
}

KXConnection::~KXConnection() = default;

// Each call gives a new link sharing device_; destroying it ends the task on the device.
std::unique_ptr<KXTaskLink> KXConnection::taskLink() {
    return std::make_unique<ConnectionTaskLink>(*this, device_);
}

bool KXConnection::isConnected() {
    return device_ && device_->isConnected();
}

void KXConnection::publish(const KXDeviceInfo& info) {
    std::lock_guard<std::mutex> lock(infoMutex_);
    info_ = info;
}

bool KXConnection::getInfo() {
    // Any web session belonged to the device read before, so it ends before anything is read.
    webSessionActive_ = false;
    // Starts from the last snapshot, so a field this run does not set keeps its earlier value.
    KXDeviceInfo next = info();

    if (!kx_funcs::get_version(*this, next.firmwareVersion, *transferMode_)) {
        KXDeviceLog(kGetInfo, "unable to retrieve version");
        // Whatever was gathered so far is still published before returning false.
        publish(next);
        return false;
    }
    // Exact match only; this call then returns false and the device is read again after it
    // reconnects.
    if (next.firmwareVersion.text == kStuckUpdaterVersion) {
        publish(next);
        device_->clearUpdater();
        device_->reboot();
        return false;
    }

    const bool haveSettings = device_->getDeviceSettings(next.settings);
    // Built even when the read failed, from whatever the record then holds.
    next.partNumber = BuildPartNumber(next.settings);
    if (haveSettings) {
        KXDeviceLog(kGetInfo, "device model= " + next.partNumber);
    } else {
        KXDeviceLog(kGetInfo, "unknown model");
        // The reads go on after asking to disconnect, so the snapshot is still completed and
        // published.
        device_->requestDisconnect();
    }

    // A failed read must not leave a partial text behind.
    if (device_->getInfoText(next.infoText) <= 0)
        next.infoText.clear();
    if (!device_->getFeatures(next.features))
        next.features = 0;
    if (!device_->getInfoString3(next.infoString3))
        next.infoString3.clear();

    next.vehicleName = kUnknownVehicle;
    std::vector<std::string> lines;
    StringUtil::Split(lines, next.infoText, '\n', true);
    if (lines.size() >= 5)
        next.vehicleName = StringUtil::PrintableText(lines[4]);

    // The task reads the feature bits just read.
    publish(next);
    {
        KXMTaskShowCurMap maps(this);
        next.maps.ecuRealtime = maps.ecuRealtimeMapName();
        next.maps.ecuReflash = maps.ecuReflashMapName();
        next.maps.transReflash = maps.transReflashMapName();
    }
    // next.maps converts to an optional that always holds a value, so the map lines always appear
    // in this text.
    next.deviceInfoText = BuildDeviceInfoText(next.settings, next.infoText,
                                              next.firmwareVersion.text, next.partNumber, next.maps);

    next.generation = "Unknown";
    const uint16_t pid = device_->getProductId();
    const auto pids = product::ProductIds();
    // A match on the first product id means V2; on the second, board type 2 picks V3 (index 2)
    // over V2B (index 1); an empty or one-entry list falls through to Unknown.
    if (!pids.empty() && pid == pids[0]) {
        next.generation = "V2";
        next.generationIndex = 0;
    } else if (pids.size() > 1 && pid == pids[1]) {
        const bool v3 = next.settings.boardType == 2;
        next.generation = v3 ? "V3" : "V2B";
        next.generationIndex = v3 ? 2 : 1;
    } else {
        // An index left from an earlier device would contradict "Unknown".
        next.generationIndex = -1;
    }

    publish(next);
    // The result reflects only the settings read: a failed info text, feature or string read still
    // returns true.
    return haveSettings;
}

std::string KXConnection::getEcuInstallState() const {
    return InstallStateText(settings().ecuInstallState);
}

std::string KXConnection::getTransInstallState() const {
    return InstallStateText(settings().transInstallState);
}

std::string KXConnection::getInfoString1() {
    std::string text;
    // A failed command returns empty even if it had written part of the text.
    if (!isConnected() || !device_->getInfoString1(text))
        return std::string();
    return text;
}

std::string KXConnection::getInfoString2() {
    std::string text;
    if (!isConnected() || !device_->getInfoString2(text))
        return std::string();
    return text;
}

// False when disconnected or when the metadata cannot be read; otherwise the vendor name must
// match one of three texts exactly.
bool KXConnection::isVrexMap(const std::string& devicePath) {
    if (!isConnected())
        return false;
    KXMapMetaData meta;
    if (!device_->getMapMetaData(devicePath, meta))
        return false;
    const std::string& vendor = meta.header.vendorName;
    return vendor == kxcodes::MakerTagText() || vendor == "Vrex Tuning" || vendor == "VREX Tuning";
}

std::string KXConnection::getReflashMapInfo() {
    // Runs the device task on every call, then reads the map's metadata; an empty result covers
    // both another vendor's map and a failed read.
    KXMTaskShowCurMap maps(this);
    const std::string path = maps.ecuReflashPath();
    return isVrexMap(path) ? MapNameFromDevicePath(path) : std::string();
}

std::string KXConnection::getTransMapInfo() {
    KXMTaskShowCurMap maps(this);
    const std::string path = maps.transReflashPath();
    return isVrexMap(path) ? MapNameFromDevicePath(path) : std::string();
}

int KXConnection::getPartNumberFamily() const {
    return PartNumberFamily(partNumber());
}

// Both fields come from one locked read of the same snapshot; calling settings() and features()
// separately could mix two snapshots.
bool KXConnection::supportsFeature400() const {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return info_.settings.boardType == 2 && (info_.features & KX_DEVICE_FEATURE_400) != 0;
}

KXDeviceInfo KXConnection::info() const {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return info_;
}

uint32_t KXConnection::features() const {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return info_.features;
}

// Lasts until the next getInfo, which re-reads the bits or sets them to 0.
void KXConnection::setFeatures(uint32_t features) {
    std::lock_guard<std::mutex> lock(infoMutex_);
    info_.features = features;
}

std::string KXConnection::generation() const {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return info_.generation;
}

int KXConnection::generationIndex() const {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return info_.generationIndex;
}

std::string KXConnection::vehicleName() const {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return info_.vehicleName;
}

FirmwareVersion KXConnection::firmwareVersion() const {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return info_.firmwareVersion;
}

kx::DeviceSettings KXConnection::settings() const {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return info_.settings;
}

std::string KXConnection::infoString3() const {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return info_.infoString3;
}

std::string KXConnection::infoText() const {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return info_.infoText;
}

std::string KXConnection::deviceInfoText() const {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return info_.deviceInfoText;
}

std::string KXConnection::partNumber() const {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return info_.partNumber;
}

FirmwareVersion KXConnection::newestFirmwareVersion() const {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return newest_;
}

// newest_ shares infoMutex_ but getInfo never publishes over it, so it survives re-reads.
void KXConnection::setNewestFirmwareVersion(const FirmwareVersion& version) {
    std::lock_guard<std::mutex> lock(infoMutex_);
    newest_ = version;
}
