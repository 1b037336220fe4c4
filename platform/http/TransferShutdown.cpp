#include "platform/http/TransferShutdown.h"

#include <atomic>

namespace platform {
namespace http {

namespace {
// A count, not a flag: two holders at once end only when both are gone.
std::atomic<int> g_holders{0};
} // namespace

AbortAllTransfers::AbortAllTransfers() { g_holders.fetch_add(1); }

AbortAllTransfers::~AbortAllTransfers() { g_holders.fetch_sub(1); }

bool AllTransfersAborted() { return g_holders.load() > 0; }

} // namespace http
} // namespace platform
