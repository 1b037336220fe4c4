#pragma once
// The web API side of the firmware check: the install report, the device's token
// session with its device report, and the authenticated update check. It decides
// whether the check is answered through the web API or must fall back to the static
// update links, and keeps what the update worker needs to fetch the files later.
//
// It runs on the check worker and touches no window: what it needs of the settings and
// of the page comes as a snapshot taken on the GUI thread, and the cancel check point
// is the page's own (it posts the page's cancel events).
#include "kestrix_manager/device/KXConnection.h"
#include "usb/records/FirmwareVersion.h"
#include "webapi/WebApiRecords.h"

#include <cstdint>
#include <functional>
#include <string>

namespace update {

// What the check reads of the settings and the page, taken before the worker starts.
struct ApiCheckSettings {
    bool useAlternateUrl = false;  // /Updates/UseAlternateUpdateURL
    std::string alternateUrl;      // /Updates/AlternateUpdateURL
    bool beta = false;             // /Updates/CheckBetaFirmware
    bool forceChecked = false;     // the page's "Force firmware update" box
    std::string osName;            // /Globals/OSName
    std::string osVersion;         // /Globals/OSVersion
    // The revision this PC recorded for the device and firmware version; -1 when none.
    std::function<int(const std::string& deviceId, const std::string& versionText)> recordedRevision;
};

// What the last check learned through the web API; the update worker reads it.
struct ApiCheckState {
    bool apiCheckSucceeded = false;
    webapi::UpdateCheckResult updateCheckResult;
    webapi::FirmwareQuery firmwareQuery;
    int32_t offeredRevision = 0;
    webapi::DeviceReport deviceReport;  // empty unless the device session ran
};

enum class ApiCheckOutcome {
    Cancelled,  // a cancel check point ended the check (its events are posted)
    Static,     // the static update links must answer the check
    Answered,   // `result` and `found` hold the web API's answer
};

// The firmware query of the update check and the update fetch.
webapi::FirmwareQuery CheckUpdateWithApi(const webapi::DeviceReport& report, bool beta, bool force);

// Runs the check's web API steps: sets (or clears) the alternate base, sends the
// install report, opens the device's session and, when the session belongs to the
// device, asks the update check. `endIfCancelled` is the page's cancel check point
// (true: the check ends there). The state is reset first. On Answered the
// connection's newest firmware version is the version found.
ApiCheckOutcome RunApiCheck(KXConnection& connection, const ApiCheckSettings& settings,
                            const std::function<bool()>& endIfCancelled, ApiCheckState& state, int& result,
                            FirmwareVersion& found);

} // namespace update
