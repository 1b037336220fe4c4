#pragma once
// Which certificate authorities HTTPS transfers trust: the system store, always with
// peer and host verification on. Test builds can add the test CA the local servers'
// certificates come from, instead of the system store; release builds cannot.
#include <string>

namespace platform {
namespace http {

#ifdef KX_TEST_BUILD
// Trusts only the CA certificates in this PEM file from now on; an empty path goes
// back to the system store. When never called, the KX_TEST_CA_FILE environment
// variable, read once, gives the file.
void SetTestCaFile(const std::string& pemPath);
#endif

// The CA file in force; empty for the system store.
std::string TrustedCaFile();

} // namespace http
} // namespace platform
