#pragma once
// Repeatable pseudo-random bytes for tests: the same seed gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kxtest {

inline std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

} // namespace kxtest
