#pragma once
// What a column of the page's lists must show whole, to size the column where the user
// has stored no width of his own.
//
// The columns' widths in pixels were made for the Windows dialog font, whose average
// character is 7 pixels wide; under another font they cut texts or waste room. So a
// column is sized to a sample in the list's own font instead: the widest of the fixed
// texts it shows (type texts, sizes, dates, revisions, its header), or, for a column of
// free names, a run of as many average characters as its width held in that font.
#include <string>
#include <vector>

struct ColumnSample {
    std::vector<std::string> texts;  // shown whole, the widest of them
    int characters = 0;              // average characters shown whole
};

// The average character width, in pixels, of the font the widths were made for.
inline constexpr int kDesignCharWidth = 7;

// The width of a list's name column, the first: it takes the list's spare width, and
// where the other columns leave it less than its own width it gives way, down to
// `least`, so that they stay in view. `own` is the user's (or the fitted) width, `room`
// what the list's width leaves beside the other columns.
inline int NameColumnWidth(int own, int room, int least) {
    if (room >= own)
        return room;
    return room > least ? room : (least < own ? least : own);
}
