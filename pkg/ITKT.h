#pragma once
// A key provider. Its consumer calls prepare, then key, then release.
#include <cstdint>
#include <vector>

namespace pkg {

class ITKT {
public:
    virtual std::vector<uint8_t> key() = 0;
    virtual void prepare() = 0;
    virtual void release() = 0;

protected:
    ~ITKT() = default;  // never owned through this interface
};

} // namespace pkg
