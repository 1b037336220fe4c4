/*
 * Sets the two limits a transformation's output is held to: a size cap of kMaxExpansionRatio times
 * the input, and a share of the disk's capacity that must stay free. OutputBound::check applies
 * the cap first, then the free-space test, and keeps the margin it used for margin(). Both
 * free-space tests share FitsKeeping and differ only in how the margin comes from capacity.
 */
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
    // The standard library reports a field it cannot determine as the all-ones value, so such an
    // answer counts as none.
    if (ec || info.capacity == static_cast<std::uintmax_t>(-1) ||
        info.available == static_cast<std::uintmax_t>(-1))
        return std::nullopt;
    return DiskSpace{static_cast<uint64_t>(info.available), static_cast<uint64_t>(info.capacity)};
}

uint64_t MaxTransformedSize(uint64_t inputSize) {
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    // Comparing against max / ratio before multiplying keeps the product from wrapping: 1,000
    // bytes give 1,000,000; anything above max / 1000 gives max.
    return inputSize > most / kMaxExpansionRatio ? most : inputSize * kMaxExpansionRatio;
}

uint64_t FreeSpaceMargin(uint64_t capacity) {
    // A 100 GB disk would keep 5 GB but is capped at 1 GiB; a 10 GiB disk keeps 512 MiB.
    return std::min<uint64_t>(capacity / 20, uint64_t(1) << 30);
}

namespace {

// Whether `length` more bytes fit in `folder` with the margin `keep` gives for its disk's
// capacity left free (told through `kept`: 0 when the probe has no answer, which lets
// the bytes through).
bool FitsKeeping(const std::string& folder, uint64_t length, const DiskSpaceProbe& probe,
                 uint64_t (*keep)(uint64_t capacity), uint64_t* kept) {
    const std::optional<DiskSpace> space = probe ? probe(folder) : std::nullopt;
    const uint64_t margin = space ? keep(space->capacity) : 0;
    if (kept)
        *kept = margin;
    // Testing available >= margin first keeps the subtraction from wrapping.
    return !space || (space->available >= margin && space->available - margin >= length);
}

} // namespace

bool LeavesFreeSpace(const std::string& folder, uint64_t length, const DiskSpaceProbe& probe,
                     uint64_t* margin) {
    return FitsKeeping(folder, length, probe, FreeSpaceMargin, margin);
}

bool FitsWithPlainMargin(const std::string& folder, uint64_t length, const DiskSpaceProbe& probe) {
    return FitsKeeping(folder, length, probe, [](uint64_t) { return kPlainCopyMargin; }, nullptr);
}

OutputBound::OutputBound(std::string folder, uint64_t inputSize, DiskSpaceProbe probe)
    : folder_(std::move(folder)), maxSize_(MaxTransformedSize(inputSize)), probe_(std::move(probe)) {}

OutputStop OutputBound::check(uint64_t written, uint64_t length) {
    // Testing written first keeps maxSize_ - written from wrapping; with maxSize_ 1000 and written
    // 900, a length of 200 is TooLarge.
    if (written > maxSize_ || length > maxSize_ - written)
        return OutputStop::TooLarge;
    if (!LeavesFreeSpace(folder_, length, probe_, &margin_))
        return OutputStop::DiskSpace;
    return OutputStop::None;
}

} // namespace File
} // namespace KXMUtil
