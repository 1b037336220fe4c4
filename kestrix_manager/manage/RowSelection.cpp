/*
 * Keeps the selected rows as sorted, apart, non-touching half-open ranges, changed only through
 * Add and Remove, so queries walk or binary-search ranges instead of rows. Reset sets the row
 * count that clips every later change and forgets the anchor. SelectOnly and Toggle move the
 * anchor, and ExtendTo spans from it. Assign rebuilds the ranges from a per-row test in one pass.
 * NextRowStartingWith stands apart: it walks row names around the list's end, comparing first
 * characters with only ASCII letter case folded.
 */
#include "kestrix_manager/manage/RowSelection.h"

#include <algorithm>

namespace manage {

void RowSelection::Reset(long rowCount) {
    // A negative count is taken as zero, so no row can be selected afterwards.
    rowCount_ = std::max(rowCount, 0L);
    anchor_ = -1;
    ranges_.clear();
}

bool RowSelection::Contains(long row) const {
    // The first range that ends after the row holds it, if any does.
    const auto at = std::upper_bound(ranges_.begin(), ranges_.end(), row,
                                     [](long r, const Range& range) { return r < range.second; });
    // Example: with {2,5} and {8,10}, row 5 lands on {8,10}, whose start 8 is past it, so it is
    // not held. Row 4 lands on {2,5} and is held.
    return at != ranges_.end() && at->first <= row;
}

long RowSelection::Count() const {
    long count = 0;
    for (const Range& range : ranges_)
        count += range.second - range.first;
    return count;
}

void RowSelection::Add(long first, long end) {
    first = std::max(first, 0L);
    end = std::min(end, rowCount_);
    if (first >= end)
        return;
    // Ranges that overlap or touch [first, end) merge with it.
    auto from = std::lower_bound(ranges_.begin(), ranges_.end(), first,
                                 [](const Range& range, long f) { return range.second < f; });
    // The search stops at the first range whose end is not before `first`, so a range ending
    // exactly at `first` touches it and merges. Example: {0,3},{5,7},{9,12} with Add(3,5) absorbs
    // {0,3} and {5,7} and stops at 9, leaving {0,7},{9,12}.
    auto to = from;
    while (to != ranges_.end() && to->first <= end) {
        first = std::min(first, to->first);
        end = std::max(end, to->second);
        ++to;
    }
    // Erase returns the gap's position, so inserting there keeps the ranges sorted.
    from = ranges_.erase(from, to);
    ranges_.insert(from, Range{first, end});
}

void RowSelection::Remove(long first, long end) {
    if (first >= end)
        return;
    std::vector<Range> kept;
    // Ranges are apart, so at most one range straddles both bounds and splits in two; that is the
    // only growth. The bounds are not clipped, and the anchor is left alone.
    kept.reserve(ranges_.size() + 1);
    for (const Range& range : ranges_) {
        if (range.second <= first || range.first >= end) {
            kept.push_back(range);
            continue;
        }
        if (range.first < first)
            kept.push_back({range.first, first});
        if (range.second > end)
            kept.push_back({end, range.second});
    }
    ranges_.swap(kept);
}

void RowSelection::SelectOnly(long row) {
    ranges_.clear();
    // A row outside the list clears the selection but leaves the anchor as it was.
    if (row < 0 || row >= rowCount_)
        return;
    ranges_.push_back({row, row + 1});
    anchor_ = row;
}

void RowSelection::Toggle(long row) {
    if (row < 0 || row >= rowCount_)
        return;
    if (Contains(row))
        Remove(row, row + 1);
    else
        Add(row, row + 1);
    anchor_ = row;
}

void RowSelection::ExtendTo(long row, bool keepOthers) {
    if (row < 0 || row >= rowCount_)
        return;
    // With no usable anchor, which includes one left beyond a count that shrank, the row anchors
    // itself, and Shift selects only it. Otherwise the anchor stays, so repeated Shift gestures
    // pivot on the same row.
    if (anchor_ < 0 || anchor_ >= rowCount_)
        anchor_ = row;
    if (!keepOthers)
        ranges_.clear();
    Add(std::min(anchor_, row), std::max(anchor_, row) + 1);
}

void RowSelection::SelectAll() {
    ranges_.clear();
    if (rowCount_ > 0)
        ranges_.push_back({0, rowCount_});
}

void RowSelection::Clear() { ranges_.clear(); }

void RowSelection::Assign(long rowCount, const std::function<bool(long row)>& selected, long anchorRow) {
    Reset(rowCount);
    long start = -1;
    for (long row = 0; row < rowCount_; ++row) {
        const bool in = selected(row);
        if (in && start < 0)
            start = row;
        else if (!in && start >= 0) {
            ranges_.push_back({start, row});
            start = -1;
        }
    }
    if (start >= 0)
        ranges_.push_back({start, rowCount_});
    // Any anchorRow outside the new count leaves no anchor.
    anchor_ = anchorRow >= 0 && anchorRow < rowCount_ ? anchorRow : -1;
}

namespace {

// The first character of a UTF-8 text (0 for none; a broken sequence never matches a
// typed character).
char32_t FirstCharacter(std::string_view text) {
    if (text.empty())
        return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return lead;
    // The count of continuation bytes comes from the lead byte's high bits. A lead of 0x80–0xBF is
    // itself a continuation byte and gives -1.
    const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (more < 0 || text.size() <= static_cast<size_t>(more))
        return 0xFFFFFFFF;
    // The mask keeps the lead's payload bits: 0x1F for two-byte, 0x0F for three-byte, 0x07 for
    // four-byte sequences. Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t c = lead & (0x3F >> more);
    for (int i = 1; i <= more; ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[static_cast<size_t>(i)]) & 0x3F);
    return c;
}

// Only ASCII A–Z are folded; other letters must match exactly.
char32_t Folded(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

} // namespace

long NextRowStartingWith(long rowCount, long current, char32_t typed,
                         const std::function<std::string_view(long row)>& name) {
    if (rowCount <= 0)
        return -1;
    const char32_t wanted = Folded(typed);
    // A start of -1 makes step 1 land on row 0. Otherwise the current row is tried last, at step
    // rowCount. Example: with 5 rows and current 3, the order is 4, 0, 1, 2, 3.
    const long start = current >= 0 && current < rowCount ? current : -1;
    for (long step = 1; step <= rowCount; ++step) {
        const long row = (start + step) % rowCount;
        if (Folded(FirstCharacter(name(row))) == wanted)
            return row;
    }
    return -1;
}

} // namespace manage
