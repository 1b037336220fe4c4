#include "pkg/UpdateStream.h"

#include "Util/ProductData.h"

namespace pkg {
namespace {

constexpr size_t kTransportKeyBytes = 32;  // the 33rd character is not part of the key

} // namespace

UpdateStream::UpdateStream(uint32_t startCounter)
    : UpdateStream(startCounter, product::TransportKey()) {}

UpdateStream::UpdateStream(uint32_t startCounter, const std::string& transportKey)
    : BlowfishStream(startCounter, reinterpret_cast<const uint8_t*>(transportKey.data()),
                     transportKey.size() < kTransportKeyBytes ? transportKey.size()
                                                              : kTransportKeyBytes) {}

} // namespace pkg
