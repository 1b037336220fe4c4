/*
 * Turns an update-check result into an offer. The firmware label is built even when no update is
 * available.
 */
#include "webapi/PendingOperations.h"

namespace webapi {

bool HasPendingOperation(const UpdateCheckResult& result, const std::string& type) {
    for (const PendingOperation& op : result.pending_operations)
        if (op.operation_type == type)
            return true;
    return false;
}

PendingOpsOffer OfferFor(const UpdateCheckResult& result, bool firmware_only) {
    PendingOpsOffer offer;
    // firmware_only suppresses the diagnostic offer whatever the web API asks.
    offer.diagnostics = !firmware_only && HasPendingOperation(result, kGatherDiagnostics);
    offer.firmware = result.update_available;
    offer.firmware_label = "Install firmware update  v" + result.version;  // two blanks, as the product has it
    return offer;
}

} // namespace webapi
