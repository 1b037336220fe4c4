/*
 * Runs the web API half of a firmware check on the worker thread. RunApiCheck resets the state,
 * applies the alternate base URL and sends the install report. For a connected third-generation
 * board it then opens the device's token session, and it asks the update check only when that
 * session is active. Each network step is followed by a cancel check point. The outcome tells the
 * caller whether the web API answered or the static links must answer.
 */
#include "kestrix_manager/update/ApiFirmwareCheck.h"

#include "data_collection/MachineGuid.h"
#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/device/KXConnectionOnline.h"
#include "kestrix_manager/shell/ProgramIdentity.h"
#include "kestrix_manager/update/FirmwareCheckWorker.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "webapi/FirmwareRequests.h"
#include "webapi/Reports.h"
#include "webapi/TokenSession.h"

#include <algorithm>
#include <cstdint>

namespace update {

namespace {

constexpr int kEcuRequiresFirmwareUpdate = 4;
constexpr int kThirdGenerationBoard = 2;

void SendInstallReport(const ApiCheckSettings& settings) {
    bool found = false;
    std::string guid;
    // The report needs the machine's GUID; when none is found, nothing is sent and the check goes
    // on.
    kxm_data_collection::GetMachineGuid(found, guid);
    if (!found)
        return;
    webapi::InstallReport report;
    report.guid = guid;
    report.application_name = kxm::kProgramName;
    report.application_version = kxm::ReleaseVersionText();
    report.os_name = settings.osName;
    report.os_version = settings.osVersion;
    report.alternate_update = settings.useAlternateUrl;
    webapi::send_install_report(report);
}

// The device's token session; the device report goes out when the server does not
// know the device's answer (or the device cannot give one).
void OpenDeviceSession(KXConnection& connection, webapi::DeviceReport& report) {
    kxm_data_collection::BuildDeviceReport(report, connection);
    // Both are cleared first, so a token or renewal hook left from another device cannot serve
    // this one.
    webapi::clear_device_token();
    webapi::clear_authenticator();
    bool sendReport = false;
    // A device without this feature cannot take part in the session handshake, so only its report
    // is sent.
    if (!connection.supportsFeature400()) {
        Log("VREX API Authentication: Kestrix firmware cannot answer a challenge; using the static update links");
        sendReport = true;
    } else {
        const webapi::AuthResult outcome = kxm_data_collection::EstablishSusSession(connection);
        if (outcome == webapi::kAuthIssued) {
            // The connection lives as long as the program; renewals ask the same device.
            KXConnection* device = &connection;
            // Installed only when a token was issued. Each renewal repeats the handshake with the
            // same connection and fails once the device is gone.
            webapi::set_authenticator([device] {
                return device->isConnected() &&
                       kxm_data_collection::EstablishSusSession(*device) == webapi::kAuthIssued;
            });
        }
        // Other outcomes send no report; an invalid handshake does, so the server learns of the
        // device.
        sendReport = outcome == webapi::kAuthInvalidHandshake;
    }
    if (sendReport)
        webapi::send_device_report(report);
    // The session counts only when the token session matches the report's serial; RunApiCheck
    // tests this flag before asking the update check.
    connection.setWebSessionActive(webapi::session_is_for_serial(report));
}

} // namespace

webapi::FirmwareQuery CheckUpdateWithApi(const webapi::DeviceReport& report, bool beta, bool force) {
    webapi::FirmwareQuery query;
    query.original_serial = report.original_serial;
    query.part_number = report.part_number;
    query.installed_vehicle_id = report.vehicle;
    query.beta = beta;
    query.current_firmware_version = report.active_fw_version;
    query.board_revision = report.board_revision;
    query.kernel_version.clear();
    // The query always names the USB updater and an empty kernel version; the other fields come
    // from the device report.
    query.updater_type = "usb";
    query.force_update = force;
    return query;
}

ApiCheckOutcome RunApiCheck(KXConnection& connection, const ApiCheckSettings& settings,
                            const std::function<bool()>& endIfCancelled, ApiCheckState& state, int& result,
                            FirmwareVersion& found) {
    // Reset so nothing from an earlier check survives a Static or Cancelled return.
    state = ApiCheckState();
    // Applied on every run: when the box is unchecked, the empty string clears any alternate base
    // an earlier check set.
    webapi::set_alternate_base_url(settings.useAlternateUrl ? settings.alternateUrl : std::string());
    SendInstallReport(settings);
    if (endIfCancelled())
        return ApiCheckOutcome::Cancelled;

    const kx::DeviceSettings deviceSettings = connection.settings();
    // Only these boards get a new session here. Any other board reaches the update check only if
    // the connection already marks a web session active.
    if (connection.isConnected() && deviceSettings.boardType == kThirdGenerationBoard) {
        OpenDeviceSession(connection, state.deviceReport);
        if (endIfCancelled())
            return ApiCheckOutcome::Cancelled;
    }
    if (!connection.isConnected() || !connection.webSessionActive())
        return ApiCheckOutcome::Static;

    // Either the device's ECU install state or the page's box forces the update.
    const bool force = deviceSettings.ecuInstallState == kEcuRequiresFirmwareUpdate || settings.forceChecked;
    state.firmwareQuery = CheckUpdateWithApi(state.deviceReport, settings.beta, force);
    const webapi::FirmwareQuery& query = state.firmwareQuery;
    Log("VREX API Update Operation: checking for update, serial=" + query.original_serial + " part=" +
        query.part_number + " fw=" + query.current_firmware_version + (query.beta ? " (beta)" : ""));
    state.apiCheckSucceeded = webapi::firmware_update_check(query, state.updateCheckResult);
    if (endIfCancelled())
        return ApiCheckOutcome::Cancelled;
    const webapi::UpdateCheckResult& reply = state.updateCheckResult;
    if (!state.apiCheckSucceeded) {
        Log("VREX API Update Operation: update check failed" + (reply.error.empty() ? "" : ": " + reply.error) +
            "; falling back to the static update links");
        return ApiCheckOutcome::Static;
    }
    Log("VREX API Update Operation: update_available=" + std::to_string(reply.update_available ? 1 : 0) + ", " +
        std::to_string(reply.pending_operations.size()) + " pending operations");
    // A revision beyond what the record holds cannot be one this PC recorded.
    state.offeredRevision = static_cast<int32_t>(std::min<uint32_t>(reply.revision, INT32_MAX));
    if (reply.update_available) {
        found = FirmwareVersion(reply.version);
        result = 1;
    } else {
        found = FirmwareVersion(query.current_firmware_version);
        // The stored revision is looked up only when the server offered one and a lookup was
        // given; otherwise -1 goes to the rule.
        const int recorded = state.offeredRevision != 0 && settings.recordedRevision
                                 ? settings.recordedRevision(FormatDeviceIdString(deviceSettings), found.text)
                                 : -1;
        // With no new version, the result comes from the revision rule, which receives 0, the
        // offered revision and the recorded one.
        result = ApplyRevisionRule(0, state.offeredRevision, recorded);
    }
    // Set only on Answered, so a failed or cancelled check leaves the connection's newest version
    // as it was.
    connection.setNewestFirmwareVersion(found);
    return ApiCheckOutcome::Answered;
}

} // namespace update
