// The lenient Base64 decoder on arbitrary text, and the round trip of its output.
#include "fuzz/support/Check.h"
#include "pkg/B8x8E7r.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pkg::B8x8E7r codec;
    std::vector<uint8_t> decoded;
    Check(codec.decode(data, size, decoded) == 0 && decoded.size() <= size * 3 / 4 + 1);
    // Whatever was decoded encodes and decodes back to itself.
    std::vector<uint8_t> text, again;
    codec.encode(decoded, text);
    codec.decode(text, again);
    Check(again == decoded);
    return 0;
}
