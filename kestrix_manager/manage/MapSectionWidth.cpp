/*
 * Widen records a cut when the doubled width had to be capped, so that the next Narrow can return
 * to the width from before it instead of halving; every Narrow clears that record.
 */
#include "kestrix_manager/manage/MapSectionWidth.h"

#include <algorithm>

namespace manage {

int MapSectionWidth::Widen(int clientWidth, int maxClientWidth) {
    const long long wanted = 2LL * clientWidth;
    // clientWidth 800, max 1200: wanted 1600, width 1200, cut 800→1200. With clientWidth 1300, the
    // window keeps 1300.
    const int width = static_cast<int>(std::max<long long>(clientWidth, std::min<long long>(wanted, maxClientWidth)));
    if (width < wanted) {
        cutFrom_ = clientWidth;
        cutTo_ = width;
    } else {
        cutFrom_ = cutTo_ = -1;
    }
    return width;
}

int MapSectionWidth::Narrow(int clientWidth) {
    const bool undoCut = cutTo_ >= 0 && clientWidth == cutTo_;
    const int width = undoCut ? cutFrom_ : clientWidth / 2;
    cutFrom_ = cutTo_ = -1;
    return width;
}

int KeepInsideArea(int x, int width, int areaX, int areaWidth) {
    // long long keeps the sums from overflowing int.
    const long long right = static_cast<long long>(areaX) + areaWidth;
    if (static_cast<long long>(x) + width > right)
        x = static_cast<int>(right - width);
    return std::max(x, areaX);
}

} // namespace manage
