#pragma once
// What the pending-operations question offers for an update-check result: the
// diagnostic upload when the web API asks for one (never on the static channel), and
// the firmware when newer firmware is offered.
#include "webapi/WebApiRecords.h"

#include <string>

namespace webapi {

constexpr const char* kGatherDiagnostics = "gather_diagnostics";

// True when an operation has exactly this type (case-sensitive, whole text).
bool HasPendingOperation(const UpdateCheckResult& result, const std::string& type);

struct PendingOpsOffer {
    bool diagnostics = false;
    bool firmware = false;
    std::string firmware_label;  // "Install firmware update  v" + version
};

PendingOpsOffer OfferFor(const UpdateCheckResult& result, bool firmware_only);

} // namespace webapi
