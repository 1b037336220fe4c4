#pragma once
// Where the progress window goes over the main window: 7 pixels in from the main
// window's left edge, 14 pixels narrower, and centred on its vertical centre.

namespace kxm {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The left edge and top of a window of ownHeight over mainWindow (outer screen
// rectangles); each half is rounded toward zero.
inline ScreenRect PlaceProgressWindow(const ScreenRect& mainWindow, int ownWidth, int ownHeight) {
    return {mainWindow.x + 7, mainWindow.y + mainWindow.height / 2 - ownHeight / 2, ownWidth, ownHeight};
}

// The width the progress window takes over mainWindow.
inline int ProgressWindowWidth(const ScreenRect& mainWindow) { return mainWindow.width - 14; }

} // namespace kxm
