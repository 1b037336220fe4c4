// The map-file codec on arbitrary bytes: decoding must fail cleanly or give at most
// the bytes given; what decodes encodes and decodes back.
#include "fuzz/support/Check.h"
#include "pkg/MapEn7er.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pkg::MapEn7er codec;
    std::vector<uint8_t> plain;
    const int rc = codec.decode(data, size, plain);
    Check(rc == 0 || rc == -1);
    if (rc == 0) {
        Check(size >= 13 && plain.size() <= size - 5);
        std::vector<uint8_t> enciphered, back;
        if (!plain.empty()) {
            Check(codec.encode(plain, enciphered) == 0 && codec.decode(enciphered, back) == 0 && back == plain);
        }
    } else {
        Check(size < 13);
    }
    return 0;
}
