#pragma once
// The map-file codec: an EncT keyed with the map key, its nonce from the tick count.
#include "pkg/EncT.h"

namespace pkg {

class MapEn7er : public EncT {
public:
    MapEn7er();
    ~MapEn7er() override;
};

} // namespace pkg
