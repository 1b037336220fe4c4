#include "kestrix_manager/manage/MapFilters.h"

#include <algorithm>
#include <cctype>

namespace manage {

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The needle is lowered already; the text is lowered byte by byte as it is compared, so
// no copy is made per entry (the filter runs on the GUI thread over every entry).
bool Contains(const std::string& text, const std::string& needle) {
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [](char t, char n) { return Lower(t) == n; }) != text.end();
}

} // namespace

std::vector<unsigned> FilterMaps(const std::vector<MapEntry>& entries, const std::string& vehicle,
                                 const std::string& search) {
    std::string needle = search;
    for (char& c : needle)
        c = Lower(c);
    const bool allVehicles = vehicle == kAllVehicles;
    std::vector<unsigned> shown;
    for (unsigned p = 0; p < entries.size(); ++p) {
        const MapEntry& e = entries[p];
        if (!allVehicles && e.vehicle != vehicle)
            continue;
        if (!needle.empty() && !Contains(e.title, needle) && !Contains(e.description, needle) &&
            !Contains(e.vendor, needle) && !Contains(e.vehicle, needle) && !Contains(e.fileName, needle))
            continue;
        shown.push_back(p);
    }
    return shown;
}

} // namespace manage
