#pragma once
// The static update server as a firmware channel: the check reads the model's version
// file (and, for V3 boards, its revision folders); the update runs the update engine
// against the static links. It needs a device that runs firmware to check, and a
// connection to the server (never offline) to update.
#include "kestrix_manager/update/FirmwareChannel.h"

namespace update {

class StaticFirmwareChannel : public FirmwareChannel {
public:
    std::string name() const override { return "static update links"; }
    CheckAnswer check(FirmwareCheckContext& context, FirmwareCheckRecord& record) override;
    int update(FirmwareUpdateContext& context) override;
};

} // namespace update
