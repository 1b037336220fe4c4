#pragma once
// A map vendor code: 4 characters and a terminating zero; all zero bytes mean none.
#include <cstring>
#include <string>

namespace Maps {

class VendorId {
public:
    VendorId() = default;

    // The four stored bytes, always exactly 4 characters.
    std::string ToString() const { return std::string(code_, 4); }
    // Stores the text only when it is exactly 4 characters long; otherwise the code
    // keeps its value.
    void Assign(const std::string& text) {
        if (text.size() == 4)
            std::memcpy(code_, text.data(), 4);
    }

    bool operator==(const VendorId& o) const { return std::memcmp(code_, o.code_, 4) == 0; }
    bool operator!=(const VendorId& o) const { return !(*this == o); }

private:
    char code_[5] = {0, 0, 0, 0, 0};
};

} // namespace Maps
