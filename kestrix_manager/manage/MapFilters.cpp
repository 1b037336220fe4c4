#include "kestrix_manager/manage/MapFilters.h"

#include <cctype>

namespace manage {

namespace {

// The locale's lowering of every byte, looked up once per search rather than called
// for every byte of every entry (the filter runs on the GUI thread over all entries).
struct Lowering {
    Lowering() {
        for (int c = 0; c < 256; ++c)
            table[c] = static_cast<unsigned char>(std::tolower(c));
    }
    unsigned char operator()(char c) const { return table[static_cast<unsigned char>(c)]; }
    unsigned char table[256];
};

// The needle is lowered already; the text is lowered byte by byte as it is compared, so
// no copy is made per entry.
bool Contains(const std::string& text, const std::string& needle, const Lowering& lower) {
    const size_t n = needle.size();
    if (n > text.size())
        return false;
    const unsigned char first = static_cast<unsigned char>(needle[0]);
    const size_t last = text.size() - n;
    for (size_t i = 0; i <= last; ++i) {
        if (lower(text[i]) != first)
            continue;
        size_t j = 1;
        while (j < n && lower(text[i + j]) == static_cast<unsigned char>(needle[j]))
            ++j;
        if (j == n)
            return true;
    }
    return false;
}

} // namespace

std::vector<unsigned> FilterMaps(const std::vector<MapEntry>& entries, const std::string& vehicle,
                                 const std::string& search) {
    const Lowering lower;
    std::string needle = search;
    for (char& c : needle)
        c = static_cast<char>(lower(c));
    const bool allVehicles = vehicle == kAllVehicles;
    std::vector<unsigned> shown;
    for (unsigned p = 0; p < entries.size(); ++p) {
        const MapEntry& e = entries[p];
        if (!allVehicles && e.vehicle != vehicle)
            continue;
        if (!needle.empty() && !Contains(e.title, needle, lower) && !Contains(e.description, needle, lower) &&
            !Contains(e.vendor, needle, lower) && !Contains(e.vehicle, needle, lower) &&
            !Contains(e.fileName, needle, lower))
            continue;
        shown.push_back(p);
    }
    return shown;
}

} // namespace manage
