#include "kestrix_manager/manage/NameCut.h"

#include <algorithm>

namespace manage {

namespace {

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t Characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !Continuation(c); }));
}

} // namespace

SharedEnds SharedEndsOf(std::string_view name, std::string_view other) {
    const std::size_t most = std::min(name.size(), other.size());
    std::size_t start = 0;
    while (start < most && name[start] == other[start])
        ++start;
    // A character whose bytes differ only at its end is not shared.
    while (start > 0 && start < name.size() && Continuation(name[start]))
        --start;
    std::size_t end = 0;
    while (end < most && name[name.size() - 1 - end] == other[other.size() - 1 - end])
        ++end;
    std::size_t from = name.size() - end;
    while (from < name.size() && Continuation(name[from]))
        ++from;
    return {Characters(name.substr(0, start)), Characters(name.substr(from))};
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
