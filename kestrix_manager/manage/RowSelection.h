#pragma once
// The selected rows of a list as ranges, with the row a Shift gesture extends from (the
// anchor): a range selected with Shift stays one range however many rows it holds, so
// taking the selection, counting it and putting it back on other rows cost the number
// of ranges and rows walked, never a search per selected row.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace manage {

class RowSelection {
public:
    // Half-open [first, end) ranges of rows, sorted, apart and not touching.
    using Range = std::pair<long, long>;

    // Forgets every row and the anchor; rowCount rows exist from now on.
    void Reset(long rowCount);
    long RowCount() const { return rowCount_; }

    bool Contains(long row) const;
    long Count() const;
    bool Empty() const { return ranges_.empty(); }
    // The first selected row, or -1.
    long First() const { return ranges_.empty() ? -1 : ranges_.front().first; }
    const std::vector<Range>& Ranges() const { return ranges_; }
    long Anchor() const { return anchor_; }

    // What the user's gestures do. A plain click or key: that row alone, which becomes
    // the anchor. Ctrl with a click or Space: the row flips, and becomes the anchor.
    // Shift: the rows from the anchor to this one, alone, or added to the rest with Ctrl
    // (the row itself is the anchor when there is none).
    void SelectOnly(long row);
    void Toggle(long row);
    void ExtendTo(long row, bool keepOthers);
    void SelectAll();
    void Clear();
    void SetAnchor(long row) { anchor_ = row >= 0 && row < rowCount_ ? row : -1; }

    // The rows whose `selected(row)` holds, in one walk of the rows; the anchor goes with
    // anchorRow (-1: none).
    void Assign(long rowCount, const std::function<bool(long row)>& selected, long anchorRow = -1);

private:
    void Add(long first, long end);
    void Remove(long first, long end);

    long rowCount_ = 0;
    long anchor_ = -1;
    std::vector<Range> ranges_;
};

// Type-ahead: the next row after `current` (from the first when -1), around the end,
// whose name (UTF-8) starts with the typed character, letter case aside; -1 when none
// does. It reads the names the list holds, so a key costs a walk of them, never a text
// made for each row.
long NextRowStartingWith(long rowCount, long current, char32_t typed,
                         const std::function<std::string_view(long row)>& name);

} // namespace manage
