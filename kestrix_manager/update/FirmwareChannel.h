#pragma once
// The ways a firmware check and a firmware update reach a server. The check worker asks
// each channel in turn until one answers; the update worker lets each run until one
// gives a final result. The static update server is one channel, the web API another;
// the workers know only this interface. Channels run on the workers' threads and never
// touch a window: they report through the progress sink and read and write settings
// through UpdateSettings.
#include "kestrix_manager/update/UpdateProgress.h"
#include "kestrix_manager/update/UpdateRun.h"
#include "usb/records/FirmwareVersion.h"
#include "webapi/WebApiRecords.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KXConnection;

namespace update {

// The program's settings as the workers see them (the window side serialises them).
class UpdateSettings {
public:
    virtual ~UpdateSettings() = default;
    virtual bool readBool(const std::string& key, bool defaultValue) = 0;
    virtual int readInt(const std::string& key, int defaultValue) = 0;
    virtual std::string readString(const std::string& key, const std::string& defaultValue) = 0;
    virtual void writeInt(const std::string& key, int value) = 0;
    virtual void deleteGroup(const std::string& key) = 0;
    virtual void flush() = 0;
};

// What the last check found. The update worker and the page's outcome handlers read it
// only after the check's result event arrived.
struct FirmwareCheckRecord {
    // 1 newer firmware, 2 same version with a newer revision, 0 up to date, -1 no result.
    int result = -1;
    // The version the server offers (type 'v', numbers 0 and empty text until found).
    FirmwareVersion found;
    int offeredRevision = 0;
    // Set by the web API channel when its update check succeeded; the update worker
    // then tries that channel first.
    bool apiCheckSucceeded = false;
    webapi::UpdateCheckResult updateCheckResult;
    webapi::FirmwareQuery firmwareQuery;
    // The folder (ending in '/') below which the found version's folder holds the
    // release notes; empty when the channel offers none.
    std::string releaseNotesBase;
};

// Everything a channel's check may use; read on the GUI thread when the check started,
// except the connection, the settings and the cancel flag.
struct FirmwareCheckContext {
    KXConnection& connection;
    UpdateSettings& settings;
    // Set by the progress window's Cancel; channels pass it to their transfers.
    std::atomic<bool>& cancel;
    // The static update base (ends in '/').
    std::string staticBaseUrl;
    // The "Force firmware update" box.
    bool forceUpdate = false;
    // A cancel check point: true when the check was cancelled, its end already reported;
    // the channel then returns CheckAnswer::Cancelled at once.
    std::function<bool()> cancelled;
};

enum class CheckAnswer {
    Answered,     // the record holds the result
    NextChannel,  // this channel cannot tell; ask the next one
    Cancelled,    // a cancel check point ended the check
};

// Everything a channel's update run may use.
struct FirmwareUpdateContext {
    KXConnection& connection;
    UpdateSettings& settings;
    ProgressSink* sink;  // the main window's progress handler
    std::atomic<bool>& cancel;
    std::string staticBaseUrl;  // ends in '/'
    std::filesystem::path storagePath;
    // The last check asked only for a verification (result 2).
    bool revisionUpdate = false;
    // The "Force firmware update" box, read on the GUI thread when the update started.
    bool forceUpdate = false;
    const FirmwareCheckRecord& check;
    // Set by the channel whose run installed firmware (result 2).
    oneclick::InstalledFirmware installed;
};

// The run's result when a channel could not be used; the next channel then runs.
constexpr int kChannelNotUsed = -1;

class FirmwareChannel {
public:
    virtual ~FirmwareChannel() = default;
    // A short name for the log.
    virtual std::string name() const = 0;
    virtual CheckAnswer check(FirmwareCheckContext& context, FirmwareCheckRecord& record) = 0;
    // The update result codes: 2 updated, 1 must run again, 0 nothing to do, -1 failed
    // (or kChannelNotUsed), -2 the device must be uninstalled, -3 the device token
    // expired. Any result other than kChannelNotUsed is final.
    virtual int update(FirmwareUpdateContext& context) = 0;
};

// In the order they are asked.
using FirmwareChannels = std::vector<std::shared_ptr<FirmwareChannel>>;

// The channels the Updates page uses, in order (the web API's before the static one).
FirmwareChannels StandardFirmwareChannels();

} // namespace update
