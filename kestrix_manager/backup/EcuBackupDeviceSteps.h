#pragma once
// The three steps against the device: each holds the connection's mutex for its whole
// run, device task included, and reports one event.
//
// Check fetches the device's checksum file and compares it with the one saved beside
// this device's last backup. TransferFromKX has the device expose its backup, fetches
// the backup and the checksum file to temporary files, puts the pair in place (an
// earlier different pair is kept), writes and flushes this device's record, and only
// then removes the exposed copy from the device. RestoreToKX sends the PC's backup and
// has the device import it; only a reported success removes the sent copy.
#include "kestrix_manager/backup/EcuBackupSteps.h"
#include "kestrix_manager/device/KXTaskWindow.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <string>

class KXConnection;

namespace ecubackup {

// The settings the steps read and write.
class EcuBackupRecords {
public:
    virtual ~EcuBackupRecords() = default;
    // "/Globals/AppStoragePath".
    virtual std::string StoragePath() = 0;
    // The value under `key` as stored; empty when absent.
    virtual std::string Read(const std::string& key) = 0;
    // Stores the value and writes the settings file at once; false when either failed.
    virtual bool WriteAndFlush(const std::string& key, const std::string& value) = 0;
};

class EcuBackupDeviceSteps : public EcuBackupSteps {
public:
    using Log = std::function<void(const std::string&)>;
    EcuBackupDeviceSteps(KXConnection& connection, KXTaskWindow* window, EcuBackupRecords& records, Log log = {},
                         std::function<std::time_t()> clock = {});

    EcuBackupDeviceFacts DeviceFacts() override;
    Event Check(EcuBackupContext& context) override;
    Event TransferFromKX(const EcuBackupContext& context, std::string& name) override;
    Event RestoreToKX(const EcuBackupContext& context) override;
    void Stop() override { stop_.store(true); }

    // The flag that ends a device task and a pending device question early.
    const std::atomic<bool>* stopFlag() const { return &stop_; }

private:
    void Note(const std::string& line) const;

    KXConnection& connection_;
    KXTaskWindow* window_;
    EcuBackupRecords& records_;
    Log log_;
    std::function<std::time_t()> clock_;
    std::atomic<bool> stop_{false};
};

} // namespace ecubackup
