#pragma once
// The main window's decisions, kept apart from its controls: the title, what a device
// arrival starts, where the window may be put back, which page index is real, and
// whether the device information dialog offers its diagnostic-file button.
#include "kestrix_manager/shell/ProgramIdentity.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kxm {

// The message of the "not found" dialog.
std::string DeviceNotFoundMessage();

struct TitleFacts {
    std::string releaseVersion;  // "4.0.1"
    bool offline = false;
    bool connected = false;
    bool updating = false;       // a firmware update runs
    std::string generation;      // "V2", "V2B", "V3" or "Unknown"
    std::string deviceId;        // the device identification string
};

// "Kestrix Manager 4.0.1[ (OFFLINE)] - Not connected", "... - Connected, updating..."
// (while a firmware update runs, also when its device is away rebooting) or
// "... - Connected (V3, Serial: <id>)".
std::string BuildWindowTitle(const TitleFacts& facts);
// The title whole when `fits` takes it, else the first shorter form it takes, the
// state always kept: without the serial ("... - Connected (V3)"), then also without
// the version ("Kestrix Manager (OFFLINE) - Connected (V3)"), the last one whether it
// fits or not. A title bar cuts a long title in its middle, where "(OFFLINE)" and
// "Connected" are.
std::string BuildWindowTitle(const TitleFacts& facts, const std::function<bool(const std::string&)>& fits);

struct ArrivalFacts {
    double msSinceStartOrRemoval = 0;  // the device stopwatch
    bool programUpdateBusy = false;
    bool updating = false;             // a firmware update runs
    bool busy = false;                 // the progress window is shown
    bool autoConnect = true;           // "/Manage/AutoConnect"
    bool connected = false;
};

enum class ArrivalAction {
    Ignore,       // too soon after start-up or a removal, or a program update runs
    TitleOnly,    // rebuild the title, nothing more
    Connect,      // rebuild the title and start the connect worker
};

ArrivalAction DecideOnArrival(const ArrivalFacts& facts);

// A device arriving sooner than this after start-up or a removal is not connected.
inline constexpr double kArrivalQuietMs = 5000;

struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// Whether (x, y) lies in area: left and top edges in, right and bottom edges out.
bool PointInArea(const ScreenArea& area, int x, int y);

// Whether index names one of count pages.
bool IsPageIndex(long index, std::size_t count);

// What the main window knows of a command when a shortcut or a tool asks for it.
struct CommandFacts {
    bool isTool = false;          // a tool of the window's toolbar
    bool toolEnabled = false;
    bool pageEnabled = false;     // the page shown, for a command of a page
    bool hasControl = false;      // the page has a control of the command's id
    bool controlEnabled = false;
};

// The window's one gate for its shortcuts and tools: a command whose tool or control
// is disabled, or whose page is, does nothing.
bool CommandMayRun(const CommandFacts& facts);

// The diagnostic-file button is offered for devices with feature bit 0x100 outside
// both part-number families.
bool OffersDiagnosticFile(uint32_t features, int partNumberFamily);

} // namespace kxm
