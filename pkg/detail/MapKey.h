#pragma once
// The 16-byte key of map files, assembled from its four words at each request so
// that it is never kept as one piece.
#include "pkg/TKT.h"

namespace pkg {
namespace detail {

class MapKey : public TKT {
public:
    std::vector<uint8_t> key() override;
};

} // namespace detail
} // namespace pkg
