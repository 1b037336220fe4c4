#include "kestrix_manager/manage/NameCut.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace manage {

namespace {

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Bytes two texts share at their start, and at their end, a word at a time first.
std::size_t SharedHeadBytes(std::string_view a, std::string_view b) {
    const std::size_t most = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (std::uint64_t x, y; i + 8 <= most; i += 8) {
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y)
            break;
    }
    while (i < most && a[i] == b[i])
        ++i;
    return i;
}

std::size_t SharedTailBytes(std::string_view a, std::string_view b) {
    const std::size_t most = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (std::uint64_t x, y; i + 8 <= most; i += 8) {
        std::memcpy(&x, a.data() + a.size() - i - 8, 8);
        std::memcpy(&y, b.data() + b.size() - i - 8, 8);
        if (x != y)
            break;
    }
    while (i < most && a[a.size() - 1 - i] == b[b.size() - 1 - i])
        ++i;
    return i;
}

} // namespace

SharedEnds SharedEndsOf(std::string_view name, std::string_view other) { return SharedEndsWith(name)(other); }

SharedEndsWith::SharedEndsWith(std::string_view name) : name_(name), charactersBefore_(name.size() + 1, 0) {
    for (std::size_t i = 0; i < name.size(); ++i)
        charactersBefore_[i + 1] = charactersBefore_[i] + (Continuation(name[i]) ? 0 : 1);
}

SharedEnds SharedEndsWith::operator()(std::string_view other) const {
    std::size_t start = SharedHeadBytes(name_, other);
    // A character whose bytes differ only at its end is not shared.
    while (start > 0 && start < name_.size() && Continuation(name_[start]))
        --start;
    std::size_t from = name_.size() - SharedTailBytes(name_, other);
    while (from < name_.size() && Continuation(name_[from]))
        ++from;
    return {charactersBefore_[start], charactersBefore_.back() - charactersBefore_[from]};
}

NameNeighbours::NameNeighbours(std::size_t length) : endWithStart_(length + 1, 0) {}

void NameNeighbours::add(SharedEnds shared) {
    const std::size_t start = std::min(shared.start, endWithStart_.size() - 1);
    endWithStart_[start] = std::max(endWithStart_[start], shared.end + 1);
}

std::size_t NameNeighbours::longestSharedStart() const {
    for (std::size_t start = endWithStart_.size(); start-- > 0;)
        if (endWithStart_[start] != 0)
            return start;
    return 0;
}

std::optional<std::size_t> NameNeighbours::distinctHead(std::size_t keep) const {
    // A head h reads like a name that shares a start of s and an end of e when h <= s
    // and keep - h <= e: the heads keep - e to s. Marked as runs over 0..keep.
    std::vector<int> runs(keep + 2, 0);
    for (std::size_t start = 0; start < endWithStart_.size(); ++start) {
        if (endWithStart_[start] == 0)
            continue;
        const std::size_t end = endWithStart_[start] - 1;
        const std::size_t from = keep > end ? keep - end : 0;
        const std::size_t to = std::min(start, keep);
        if (from > to)
            continue;
        ++runs[from];
        --runs[to + 1];
    }
    std::vector<bool> alike(keep + 1);
    int depth = 0;
    for (std::size_t h = 0; h <= keep; ++h)
        alike[h] = (depth += runs[h]) > 0;
    const std::size_t even = keep - keep / 2;
    for (std::size_t step = 0; step <= keep; ++step) {
        if (even + step <= keep && !alike[even + step])
            return even + step;
        if (step <= even && step > 0 && !alike[even - step])
            return even - step;
    }
    return std::nullopt;
}

} // namespace manage
