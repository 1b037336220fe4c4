#include "kxm_util/file/OutputBound.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace KXMUtil {
namespace File {

std::optional<DiskSpace> QueryDiskSpace(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::space_info info = std::filesystem::space(folder, ec);
    if (ec || info.capacity == static_cast<std::uintmax_t>(-1) ||
        info.available == static_cast<std::uintmax_t>(-1))
        return std::nullopt;
    return DiskSpace{static_cast<uint64_t>(info.available), static_cast<uint64_t>(info.capacity)};
}

uint64_t MaxTransformedSize(uint64_t inputSize) {
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    return inputSize > most / kMaxExpansionRatio ? most : inputSize * kMaxExpansionRatio;
}

uint64_t FreeSpaceMargin(uint64_t capacity) {
    return std::min<uint64_t>(capacity / 20, uint64_t(1) << 30);
}

bool LeavesFreeSpace(const std::string& folder, uint64_t length, const DiskSpaceProbe& probe,
                     uint64_t* margin) {
    const std::optional<DiskSpace> space = probe ? probe(folder) : std::nullopt;
    const uint64_t keep = space ? FreeSpaceMargin(space->capacity) : 0;
    if (margin)
        *margin = keep;
    return !space || (space->available >= keep && space->available - keep >= length);
}

bool FitsWithPlainMargin(const std::string& folder, uint64_t length, const DiskSpaceProbe& probe) {
    const std::optional<DiskSpace> space = probe ? probe(folder) : std::nullopt;
    return !space || (space->available >= kPlainCopyMargin && space->available - kPlainCopyMargin >= length);
}

OutputBound::OutputBound(std::string folder, uint64_t inputSize, DiskSpaceProbe probe)
    : folder_(std::move(folder)), maxSize_(MaxTransformedSize(inputSize)), probe_(std::move(probe)) {}

OutputStop OutputBound::check(uint64_t written, uint64_t length) {
    if (written > maxSize_ || length > maxSize_ - written)
        return OutputStop::TooLarge;
    if (!LeavesFreeSpace(folder_, length, probe_, &margin_))
        return OutputStop::DiskSpace;
    return OutputStop::None;
}

} // namespace File
} // namespace KXMUtil
