/*
 * Checks for firmware on the static update server. A device that is not running firmware gets -1,
 * and so does a model that cannot name a server folder. Otherwise check_for_update is asked about
 * the model's folder, and the version it finds is stored on the connection. For V3 boards that are
 * offered a revision, the revision recorded for this device and version then decides the result
 * through ApplyRevisionRule.
 */
#include "kestrix_manager/update/StaticFirmwareChannel.h"

#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/FirmwareCheckWorker.h"
#include "kestrix_manager/update/KXUpdate_Web.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/VersionFile.h"

#include <vector>

namespace update {

CheckAnswer StaticFirmwareChannel::check(FirmwareCheckContext& context, FirmwareCheckRecord& record) {
    KXConnection& connection = context.connection;
    const FirmwareVersion running = connection.firmwareVersion();
    // The updater's version says nothing about the firmware to offer.
    if (running.type != 'v') {
        record.result = -1;
        return CheckAnswer::Answered;
    }
    const std::string model = connection.partNumber();
    if (!webupdate::is_safe_name(model)) {
        Log("the device model cannot name a folder on the update server");
        record.result = -1;
        return CheckAnswer::Answered;
    }
    const std::string base = context.staticBaseUrl + model + "/";
    const kx::DeviceSettings settings = connection.settings();
    // boardType 2 marks a V3 board. Only such boards pass a revision slot to the check and go
    // through the revision rule.
    const bool v3 = settings.boardType == 2;
    const bool beta = context.settings.readBool("/Updates/CheckBetaFirmware", false);
    std::vector<webupdate::VersionFileEntry> entries;
    // The last argument tells the check that the ECU install state is 4, the state in which the
    // update path forces release firmware.
    int result = webupdate::check_for_update(base, running, beta, context.cancel, record.found, entries,
                                             context.forceUpdate, v3, v3 ? &record.offeredRevision : nullptr,
                                             settings.ecuInstallState == 4);
    // This is stored whether or not the check succeeded, with whatever record.found holds at that
    // point.
    connection.setNewestFirmwareVersion(record.found);
    if (result == 0 && v3 && record.offeredRevision != 0) {
        // This is the revision stored for this device and offered version, or -1 when the settings
        // hold none.
        const int recorded =
            context.settings.readInt(RevisionKey(FormatDeviceIdString(settings), record.found.text), -1);
        result = ApplyRevisionRule(result, record.offeredRevision, recorded);
    }
    record.result = result;
    // The model's folder URL is kept as the base for the release notes.
    record.releaseNotesBase = base;
    return CheckAnswer::Answered;
}

} // namespace update
