// Firmware version texts: parsing never fails loudly, the suffix stays inside the
// record's own text, and the comparisons stay consistent. The input is split at its
// first zero byte into two texts.
#include "fuzz/support/Check.h"
#include "usb/records/FirmwareVersion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void CheckOne(const FirmwareVersion& v) {
    if (auto s = v.suffix()) {
        Check(!s->empty());
        Check(s->data() >= v.text.data() && s->data() + s->size() == v.text.data() + v.text.size());
    }
    Check(v == v);
    Check(!(v > v));
    FirmwareVersion copy = v;
    Check(copy == v);
    FirmwareVersion reparsed = v;
    Check(reparsed.parse() == v.valid);
    Check(reparsed == v && reparsed.type == v.type);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = size ? std::memchr(text, 0, size) : nullptr;
    const size_t firstLength = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size;
    const std::string first(text, firstLength);
    const std::string second = zero ? std::string(text + firstLength + 1, size - firstLength - 1)
                                    : std::string();

    FirmwareVersion a{first};
    FirmwareVersion b{second};
    CheckOne(a);
    CheckOne(b);
    Check(!(a > b && b > a));
    Check(!(a == b && (a > b || b > a)));
    Check((a == b) == (b == a));
    return 0;
}
