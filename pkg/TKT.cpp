/*
 * prepare sets state_ to 1 and release sets it back to 0.
 */
#include "pkg/TKT.h"

namespace pkg {

void TKT::prepare() {
    state_ = 1;
}

void TKT::release() {
    state_ = 0;
}

} // namespace pkg
