/*
 * Builds the firmware channel list, with the web API channel first and the static update server
 * channel second.
 */
#include "kestrix_manager/update/ApiFirmwareChannel.h"
#include "kestrix_manager/update/FirmwareChannel.h"
#include "kestrix_manager/update/StaticFirmwareChannel.h"

namespace update {

FirmwareChannels StandardFirmwareChannels() {
    return {MakeApiFirmwareChannel(), std::make_shared<StaticFirmwareChannel>()};
}

} // namespace update
