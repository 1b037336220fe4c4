/*
 * Defines the two download event types and formats a speed for display, clamping negative and
 * oversized values before the toolkit builds its size text.
 */
#include "kestrix_manager/KXMDownloadEvent.h"

#include <wx/filename.h>

wxDEFINE_EVENT(EVT_KXM_DOWNLOAD_PROGRESS, KXMDownloadEvent);
wxDEFINE_EVENT(EVT_KXM_DOWNLOAD_END, KXMDownloadEvent);

wxString HumanReadableSize(long long bytes) {
    if (bytes < 0)
        bytes = 0;
    return wxFileName::GetHumanReadableSize(wxULongLong(static_cast<unsigned long long>(bytes)), "Not available",
                                            1, wxSIZE_CONV_TRADITIONAL);
}

wxString KXMDownloadEvent::GetHumanReadableSpeed() const {
    // Also true for NaN, which compares false with everything.
    if (!(speed_ >= 1))
        return "Not available";
    constexpr double kMost = 9.0e18;
    // Capped below the long long maximum so the cast cannot overflow.
    const long long bytes = speed_ >= kMost ? static_cast<long long>(kMost) : static_cast<long long>(speed_);
    return HumanReadableSize(bytes) + "/s";
}
