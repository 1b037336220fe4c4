/*
 * Pure decisions for the main window, each computed from a small facts struct so that it can be
 * checked without any controls; nothing here keeps state.
 */
#include "kestrix_manager/shell/FrameRules.h"

namespace kxm {

std::string DeviceNotFoundMessage() {
    return std::string("Unable to find Kestrix.\n\nIf your Kestrix is set to an Tethra USB mode, ") +
           "change it to 'Morvane / Kestrix Manager' mode under the 'Settings' -> 'USB Mode' menu." + "\n\n" +
           "If connection problems persist, verify that the USB cable is working and that your Kestrix is on "
           "the main menu.";
}

namespace {

// The parts come in a fixed order: program name, version, "(OFFLINE)", then the state. An offline
// connected device gives "<name> <version> (OFFLINE) - Connected (V3, Serial: <id>)".
std::string TitleForm(const TitleFacts& facts, bool withVersion, bool withSerial) {
    std::string title = kProgramName;
    if (withVersion)
        title += " " + facts.releaseVersion;
    if (facts.offline)
        title += " (OFFLINE)";
    // An update holds the device through its reboots: it stays the updated device.
    if (facts.updating)
        return title + " - Connected, updating...";
    if (!facts.connected)
        return title + " - Not connected";
    if (!withSerial)
        return title + " - Connected (" + facts.generation + ")";
    return title + " - Connected (" + facts.generation + ", Serial: " + facts.deviceId + ")";
}

} // namespace

std::string BuildWindowTitle(const TitleFacts& facts) { return TitleForm(facts, true, true); }

std::string BuildWindowTitle(const TitleFacts& facts, const std::function<bool(const std::string&)>& fits) {
    const std::string forms[] = {TitleForm(facts, true, true), TitleForm(facts, true, false),
                                 TitleForm(facts, false, false)};
    for (const std::string& form : forms)
        if (fits(form))
            return form;
    // When no form fits, the shortest is returned anyway; for a device that is not connected, the
    // first two forms are the same text.
    return forms[2];
}

ArrivalAction DecideOnArrival(const ArrivalFacts& facts) {
    // The order matters: the quiet period and a program update block even a firmware update's
    // reconnect, while a shown progress window blocks a connect only when no firmware update runs.
    if (facts.msSinceStartOrRemoval < kArrivalQuietMs || facts.programUpdateBusy)
        return ArrivalAction::Ignore;
    if (!facts.updating && facts.busy)
        return ArrivalAction::TitleOnly;
    if ((facts.autoConnect || facts.updating) && !facts.connected)
        return ArrivalAction::Connect;
    return ArrivalAction::TitleOnly;
}

bool PointInArea(const ScreenArea& area, int x, int y) {
    // In 64 bits: an area at the far end of the int range must not wrap.
    const long long right = static_cast<long long>(area.x) + area.width;
    const long long bottom = static_cast<long long>(area.y) + area.height;
    return x >= area.x && y >= area.y && x < right && y < bottom;
}

bool IsPageIndex(long index, std::size_t count) {
    // The negative test comes before the cast, which would turn -1 into a huge unsigned value.
    return index >= 0 && static_cast<unsigned long>(index) < count;
}

bool OffersDiagnosticFile(uint32_t features, int partNumberFamily) {
    return (features & 0x100u) != 0 && partNumberFamily == 0;
}

bool CommandMayRun(const CommandFacts& facts) {
    if (facts.isTool)
        return facts.toolEnabled;
    return facts.pageEnabled && (!facts.hasControl || facts.controlEnabled);
}

} // namespace kxm
