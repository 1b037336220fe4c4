// Keeps the toolkit's tooltips inside the screen's work area.
//
// The toolkit places a tooltip for the size its window has at that moment, then gives
// the window the size of its new text. A tip shown within half a second of another one
// (the pointer moving from one control to the next) reuses the last tip's window: near
// the screen's right or bottom edge a longer text then runs past it. Once a tooltip's
// window has its size, it is moved back inside the work area of its monitor.
#pragma once

// On the main thread, once the toolkit has started; a second call does nothing. Where
// the toolkit offers no such place to watch, tooltips stay as the toolkit puts them.
void KeepToolTipsOnScreen();
