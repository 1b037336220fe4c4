#include "pkg/MapEn7er.h"

#include "pkg/detail/MapKey.h"

namespace pkg {
namespace {

// The map key provider is needed only while the base takes the key.
template <class T>
T& Temporary(T&& provider) {
    return provider;
}

} // namespace

MapEn7er::MapEn7er() : EncT(Temporary(detail::MapKey()), 16, -1) {}

MapEn7er::~MapEn7er() = default;

} // namespace pkg
