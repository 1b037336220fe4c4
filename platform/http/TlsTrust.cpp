/*
 * Test builds keep the CA file behind one lock: a SetTestCaFile call wins, otherwise the first
 * query reads KX_TEST_CA_FILE once; release builds always return empty, the system store.
 */
#include "platform/http/TlsTrust.h"

#include <cstdlib>
#include <mutex>

namespace platform {
namespace http {

#ifdef KX_TEST_BUILD
namespace {
std::mutex& TrustLock() {
    static std::mutex m;
    return m;
}
bool g_set = false;
std::string g_caFile;
} // namespace

void SetTestCaFile(const std::string& pemPath) {
    std::lock_guard<std::mutex> g(TrustLock());
    g_set = true;
    g_caFile = pemPath;
}

std::string TrustedCaFile() {
    std::lock_guard<std::mutex> g(TrustLock());
    if (!g_set) {
        // Marking it set before reading means a later change to the variable is never seen; an
        // unset variable gives an empty path.
        g_set = true;
        const char* env = std::getenv("KX_TEST_CA_FILE");
        g_caFile = env ? env : "";
    }
    return g_caFile;
}
#else
std::string TrustedCaFile() { return std::string(); }
#endif

} // namespace http
} // namespace platform
