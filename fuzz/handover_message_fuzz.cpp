// Messages on the single-instance channel from any bytes: an accepted message is
// exactly the encoding of its text, and the UTF-8 check agrees with the
// well-formed byte sequences table of the Unicode standard.
#include "fuzz/support/Check.h"
#include "kestrix_manager/shell/SingleInstanceChannel.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Table 3-7 of the Unicode standard, one sequence at a time.
bool WellFormed(const uint8_t* p, size_t n) {
    size_t i = 0;
    auto in = [&](size_t k, uint8_t lo, uint8_t hi) { return i + k < n && p[i + k] >= lo && p[i + k] <= hi; };
    while (i < n) {
        const uint8_t b = p[i];
        if (b <= 0x7F) {
            i += 1;
        } else if (b >= 0xC2 && b <= 0xDF && in(1, 0x80, 0xBF)) {
            i += 2;
        } else if (b == 0xE0 && in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF)) {
            i += 3;
        } else if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF)) {
            i += 3;
        } else if (b == 0xED && in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF)) {
            i += 3;
        } else if (b == 0xF0 && in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) {
            i += 4;
        } else if (b >= 0xF1 && b <= 0xF3 && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) {
            i += 4;
        } else if (b == 0xF4 && in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) {
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(kxm::IsValidUtf8(reinterpret_cast<const char*>(data), size) == WellFormed(data, size));
    if (size == 0)
        return 0;
    // The first byte picks the format: odd bytes the UTF-8 text format.
    const int format = (data[0] & 1) ? kxm::kHandOverFormat : data[0];
    std::string text = "unchanged";
    std::string why;
    const bool ok = kxm::DecodeHandOver(data + 1, size - 1, format, &text, &why);
    if (!ok) {
        Check(text == "unchanged" && !why.empty());
        return 0;
    }
    const std::vector<char> again = kxm::EncodeHandOver(text);
    Check(format == kxm::kHandOverFormat && again.size() == size - 1 &&
          std::equal(again.begin(), again.end(), reinterpret_cast<const char*>(data + 1)) &&
          text.size() <= kxm::MaxHandOverTextBytes() && text.find('\0') == std::string::npos);
    return 0;
}
