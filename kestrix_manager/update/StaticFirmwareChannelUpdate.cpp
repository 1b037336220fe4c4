/*
 * Runs a firmware update over the static links. It refuses to run while the offline setting is on.
 * It derives force and beta from the device's ECU state and the settings, then hands everything to
 * run_update with dump-keeping hooks for the storage path.
 */
#include "kestrix_manager/update/StaticFirmwareChannel.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/DeviceDumpCopy.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/UpdateRun.h"

namespace update {

int StaticFirmwareChannel::update(FirmwareUpdateContext& context) {
    if (context.settings.readBool("/Globals/Offline", false)) {
        Log("offline; firmware updates need a connection to the update server");
        return -1;
    }
    KXConnection& connection = context.connection;
    // ECU install state 4 forces the update and turns beta off, so such a device gets the release
    // firmware.
    const bool mustUpdate = connection.settings().ecuInstallState == 4;
    const bool force = mustUpdate || context.revisionUpdate || context.forceUpdate;
    const bool beta = mustUpdate ? false : context.settings.readBool("/Updates/CheckBetaFirmware", false);
    const oneclick::RunHooks hooks = DumpKeepingHooks(context.storagePath);
    return oneclick::run_update(context.sink, connection, connection.transferMode(), context.staticBaseUrl,
                                context.storagePath, beta, context.cancel, force, hooks, &context.installed);
}

} // namespace update
