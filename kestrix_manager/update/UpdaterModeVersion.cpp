/*
 * Decides which firmware a device in updater mode is taken to run: the one kxinfo.txt records when
 * its model and serial both match, else one inferred from the updater's own version, after the
 * stale or unreadable record is removed.
 */
#include "kestrix_manager/update/UpdaterModeVersion.h"

#include "kestrix_manager/update/KxInfo.h"
#include "kestrix_manager/update/UpdateLog.h"

namespace update {

int32_t kxinfo_serial(const kx::DeviceSettings& settings) {
    return static_cast<int32_t>(settings.serial & (settings.boardType == 2 ? 0x1FFFFu : 0xFFFFFFu));
}

FirmwareVersion firmware_behind_updater(const std::filesystem::path& folder,
                                        const FirmwareVersion& updaterVersion,
                                        const std::string& model, int32_t serial) {
    FirmwareVersion remembered;
    std::string rememberedModel;
    int32_t rememberedSerial = 0;
    if (kx_funcs::load_kxinfo(folder, remembered, rememberedModel, rememberedSerial) &&
        rememberedModel == model && rememberedSerial == serial) {
        Log("last known firmware= " + remembered.text);
        return remembered;
    }
    Log("unknown firmware");
    kx_funcs::remove_kxinfo(folder);
    if (!(updaterVersion > FirmwareVersion("1.1.2.0-4297")))
        return FirmwareVersion("v1.0.0.3");
    if (!(updaterVersion > FirmwareVersion("1.3.1.0-8458")))
        return FirmwareVersion("v1.1.2.0-4297");
    return FirmwareVersion("v1.2.0.0");
}

} // namespace update
