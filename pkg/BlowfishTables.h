#pragma once
#include <cstdint>

namespace pkg {
namespace blowfish {

extern const uint32_t kInitialP[18];
extern const uint32_t kInitialS[4][256];

} // namespace blowfish
} // namespace pkg
