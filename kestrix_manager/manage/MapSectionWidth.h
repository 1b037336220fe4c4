#pragma once
// The main window's width as the map section comes and goes: the section doubles the
// window's client width and halves it again, but the window never grows past the work
// area of its display, nor off its right edge.

namespace manage {

class MapSectionWidth {
public:
    // The client width when the section comes: twice clientWidth, cut to maxClientWidth
    // (the work area's width less the window's frame). A window already wider than that
    // keeps its width.
    int Widen(int clientWidth, int maxClientWidth);
    // The client width when the section goes: half of clientWidth, rounded down; or, when
    // the last widening was cut and the width is still what it gave, the width from
    // before that widening, so the section's coming and going leaves the window as it was.
    int Narrow(int clientWidth);

private:
    int cutFrom_ = -1;
    int cutTo_ = -1;
};

// The left edge that keeps a window `width` wide inside the area from areaX, areaWidth
// wide: moved left as far as its right edge needs, never past the area's left edge.
int KeepInsideArea(int x, int width, int areaX, int areaWidth);

} // namespace manage
