#pragma once
// Base of the built-in key providers: keeps whether a key was prepared; the key
// itself comes from the derived provider.
#include "pkg/ITKT.h"

namespace pkg {

class TKT : public ITKT {
public:
    TKT() = default;
    void prepare() override;
    void release() override;

private:
    uint32_t state_ = 0;
};

} // namespace pkg
