#pragma once
// The program's one connection to the Kestrix. It owns the device interface and keeps
// what getInfo read from the device: firmware version, settings, part number, texts,
// feature bits, maps in use and hardware generation. It has no thread of its own:
// workers call getInfo; pages and workers reach the device only through it.
//
// Threads: getInfo runs on a worker while the GUI and other workers read. What it read
// is published as one snapshot under a lock, so readers get whole copies; the flags are
// atomics. The public mutex is the connection's own (taken around the disconnect request
// and by a firmware update for its whole run); nothing here takes it.
#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/device/KXTaskOutput.h"
#include "usb/USBBackendFactory.h"
#include "usb/USBManagerHost.h"
#include "usb/records/DeviceSettings.h"
#include "usb/records/FirmwareVersion.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Device feature bits.
constexpr uint32_t KX_DEVICE_FEATURE_TASKS = 0x10;
constexpr uint32_t KX_DEVICE_FEATURE_DIAGNOSTIC_FILE = 0x100;
constexpr uint32_t KX_DEVICE_FEATURE_400 = 0x400;

// Transfer modes of the link.
constexpr int KX_TRANSFER_FRAMED = 1;
constexpr int KX_TRANSFER_PLAIN = 2;

// What getInfo read from the device, as one value.
struct KXDeviceInfo {
    uint32_t features = 0;         // 0 until read, and when the device does not report them
    std::string generation;        // "V2", "V2B", "V3" or "Unknown"; empty until read
    int generationIndex = -1;      // 0 V2, 1 V2B, 2 V3; -1 until read and for "Unknown"
    std::string vehicleName;
    FirmwareVersion firmwareVersion;
    kx::DeviceSettings settings;
    std::string infoString3;       // board revision
    std::string infoText;          // the device's multi-line information text
    std::string deviceInfoText;    // the text of the device information dialog
    std::string partNumber;        // the device model
    DeviceMapNames maps;           // maps in use when getInfo ran
};

class KXConnection {
public:
    // The device interface opens devices through the backend factory current at each
    // connect (the simulated device in tests), or always through `factory`.
    KXConnection();
    explicit KXConnection(std::shared_ptr<usb::USBBackendFactory> factory);
    ~KXConnection();
    KXConnection(const KXConnection&) = delete;
    KXConnection& operator=(const KXConnection&) = delete;

    // Reads everything from the device; true when the settings were read.
    bool getInfo();
    // The device interface's own answer.
    bool isConnected();

    std::string getEcuInstallState() const;
    std::string getTransInstallState() const;
    // Texts of the device's first and second information strings; empty when not
    // connected or when the command fails.
    std::string getInfoString1();
    std::string getInfoString2();
    // Name of the ECU / transmission reflash map when it is one of the maker's maps,
    // else empty. Each runs the show-current-map task.
    std::string getReflashMapInfo();
    std::string getTransMapInfo();
    // Whether the device's metadata of the map names the maker as its vendor.
    bool isVrexMap(const std::string& devicePath);
    // 1 or 2 for the part-number families, else 0.
    int getPartNumberFamily() const;
    // The device answers web challenges (board type 2 with feature bit 0x400).
    bool supportsFeature400() const;

    // ---- what getInfo read (copies) ----
    KXDeviceInfo info() const;
    uint32_t features() const;
    // The update engine writes the bits it read itself.
    void setFeatures(uint32_t features);
    std::string generation() const;
    int generationIndex() const;
    std::string vehicleName() const;
    FirmwareVersion firmwareVersion() const;
    kx::DeviceSettings settings() const;
    std::string infoString3() const;
    std::string infoText() const;
    std::string deviceInfoText() const;
    std::string partNumber() const;

    // ---- flags and values of the firmware update and online services ----
    // Set while a firmware update runs.
    bool updateInProgress() const { return updateInProgress_; }
    void setUpdateInProgress(bool on) { updateInProgress_ = on; }
    // The web API's device-token session belongs to this device; cleared by getInfo.
    bool webSessionActive() const { return webSessionActive_; }
    void setWebSessionActive(bool on) { webSessionActive_ = on; }
    // The newest firmware version found by the last firmware check.
    FirmwareVersion newestFirmwareVersion() const;
    void setNewestFirmwareVersion(const FirmwareVersion& version);
    // The link's transfer mode: 2 plain, 1 framed (early firmware). Every successful
    // connect starts plain again, as a fresh link does.
    std::atomic<int>& transferMode() { return *transferMode_; }

    // ---- the device ----
    std::shared_ptr<usb::USBManagerHost> device() const { return device_; }
    std::mutex& mutex() { return mutex_; }
    // The raw link a device task runs over.
    std::unique_ptr<KXTaskLink> taskLink();

    // ---- ending device tasks ----
    // Ends every task now running, and refuses new ones until the next connect (Eject,
    // removal). A task ends within one read of its device.
    void cancelTasks();
    // The same for good (the program ends): a later connect does not lift it.
    void stopTasks();
    // Set while tasks must end; every task run on this connection watches it.
    const std::atomic<bool>& taskCancelFlag() const { return *taskCancel_; }

private:
    void publish(const KXDeviceInfo& info);

    std::atomic<bool> updateInProgress_{false};
    std::atomic<bool> webSessionActive_{false};
    // Shared with the device interface, which may outlive the connection.
    std::shared_ptr<std::atomic<int>> transferMode_;
    // Shared with the device interface, whose connect lifts a cancel (not a stop).
    std::shared_ptr<std::atomic<bool>> taskCancel_;
    std::shared_ptr<std::atomic<bool>> tasksStopped_;
    std::shared_ptr<std::mutex> taskCancelMutex_;
    std::mutex mutex_;
    mutable std::mutex infoMutex_;  // guards info_ and newest_
    KXDeviceInfo info_;
    FirmwareVersion newest_;
    std::shared_ptr<usb::USBManagerHost> device_;
};
