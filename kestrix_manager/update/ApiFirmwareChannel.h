#pragma once
// The web API as a firmware channel: the check asks the web API when the connected
// device earned a token of its own (and otherwise lets the static links answer); the
// update fetches and writes the files of the firmware that check found, and is not
// used when that check did not succeed.
#include "kestrix_manager/update/ApiFirmwareUpdate.h"
#include "kestrix_manager/update/FirmwareChannel.h"

#include <functional>
#include <memory>

namespace update {

// Writes the fetched files to the device with the update context's connection, sink
// and cancel flag; returns 1 when the device was updated, else the engine's result.
using ApiChannelWriter = std::function<int(FirmwareUpdateContext& context, ApiUpdateFiles& files)>;

class ApiFirmwareChannel : public FirmwareChannel {
public:
    explicit ApiFirmwareChannel(ApiChannelWriter writer);

    std::string name() const override { return "web API"; }
    CheckAnswer check(FirmwareCheckContext& context, FirmwareCheckRecord& record) override;
    int update(FirmwareUpdateContext& context) override;

private:
    ApiChannelWriter writer_;
};

// The channel that writes with the update engine's firmware step.
std::shared_ptr<FirmwareChannel> MakeApiFirmwareChannel();

} // namespace update
