/*
 * Builds the map key from product::MapKeyWords, writing each word's four bytes most significant
 * first, the order in which EncT reads key words.
 */
#include "pkg/detail/MapKey.h"

#include "Util/ProductData.h"

namespace pkg {
namespace detail {

std::vector<uint8_t> MapKey::key() {
    std::vector<uint8_t> bytes;
    bytes.reserve(16);
    for (uint32_t word : product::MapKeyWords())
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(word >> shift));
    return bytes;
}

} // namespace detail
} // namespace pkg
