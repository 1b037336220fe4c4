#include "kestrix_manager/update/FirmwareChannel.h"
#include "kestrix_manager/update/StaticFirmwareChannel.h"

namespace update {

FirmwareChannels StandardFirmwareChannels() { return {std::make_shared<StaticFirmwareChannel>()}; }

} // namespace update
