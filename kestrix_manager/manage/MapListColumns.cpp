/*
 * Holds the seven map-list columns with their settings keys, orders the filtered row positions by
 * one column, and gives each column's text sample for sizing. The column name is the only link
 * between the pieces: the table's `name`, the strings CompareMaps matches and those
 * MapColumnSample matches must agree, or a column neither sorts nor sizes.
 */
#include "kestrix_manager/manage/MapListColumns.h"

#include "Util/datatype_conversion/DatatypeToString.h"
#include "kestrix_manager/manage/DeviceFileList.h"
#include "kestrix_manager/manage/MapFolderScan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace manage {

// The order here is the display order, and each name is also the key the sort and the sizing look
// up.
const std::array<MapListColumn, 7> kMapListColumns = {{
    {"Filename", "/Manage/MapSearchColFilename", true, "/Manage/MapSearchColFilenameSize", 220, 6149},
    {"Path", "/Manage/MapSearchColPath", false, "/Manage/MapSearchColPathSize", 220, 6150},
    {"Vehicle", "/Manage/MapSearchColVehicle", true, "/Manage/MapSearchColVehicleSize", 120, 6151},
    {"Vendor", "/Manage/MapSearchColVendor", false, "/Manage/MapSearchColVendorSize", 100, 6152},
    {"Revision", "/Manage/MapSearchColRevision", false, "/Manage/MapSearchColRevisionSize", 70, 6153},
    {"Date", "/Manage/MapSearchColDate", true, "/Manage/MapSearchColDateSize", 130, 6154},
    {"Size", "/Manage/MapSearchColSize", false, "/Manage/MapSearchColSizeSize", 70, 6155},
}};

namespace {

template <class T>
bool Before(const T& a, const T& b, bool ascending, bool reverse) {
    // For example, Revision passes ascending false: without reverse the test is b < a, so 3.0
    // comes before 2.0; with reverse it becomes a < b.
    return (ascending != reverse) ? a < b : b < a;
}

// A revision read from a hostile map may be NaN, which orders against nothing and would
// break the sort's ordering rule: it sorts as the lowest revision.
float RevisionKey(float revision) {
    // Negative infinity is below the -999 of unread revisions, so under the descending default NaN
    // rows end up after the unread ones.
    return std::isnan(revision) ? -std::numeric_limits<float>::infinity() : revision;
}

} // namespace

// The column name is compared anew on every call, so the names must match the table's exactly,
// case included.
bool CompareMaps(const MapEntry& a, const MapEntry& b, const std::string& column, bool reverse) {
    if (column == "Filename")
        return Before(a.fileName, b.fileName, true, reverse);
    if (column == "Path")
        return Before(a.folder, b.folder, true, reverse);
    if (column == "Vehicle")
        return Before(a.vehicle, b.vehicle, true, reverse);
    if (column == "Vendor")
        return Before(a.vendor, b.vendor, true, reverse);
    if (column == "Revision")
        return Before(RevisionKey(a.revision), RevisionKey(b.revision), false, reverse);
    if (column == "Date")
        return Before(a.modified, b.modified, false, reverse);
    if (column == "Size")
        return Before(a.size, b.size, true, reverse);
    // An unknown name makes every pair equal, which std::sort accepts but leaves in no set order.
    return false;
}

void SortShownMaps(std::vector<unsigned>& shown, const std::vector<MapEntry>& entries, const std::string& column,
                   bool reverse) {
    // Only the positions move; `entries` is untouched. std::sort is not stable, so rows with equal
    // keys may swap places between sorts.
    std::sort(shown.begin(), shown.end(), [&](unsigned a, unsigned b) {
        return CompareMaps(entries[a], entries[b], column, reverse);
    });
}

std::string MapRevisionText(float revision) { return util::DatatypeToString::FloatToString(revision, 2); }

ColumnSample MapColumnSample(const std::string& name) {
    ColumnSample sample;
    if (name == "Filename")
        sample.characters = 27;
    else if (name == "Path")
        sample.characters = 30;
    else if (name == "Vehicle")
        sample.characters = 16;
    else if (name == "Vendor")
        sample.characters = 13;
    else if (name == "Revision")
        sample.texts = {MapRevisionText(999.99f)};
    else if (name == "Date")
        sample.texts = {MapDateText(1798498680)};  // 2026-12-28, late evening: two-digit fields
    else if (name == "Size")
        sample.texts = WidestSizeTexts();
    else
        return sample;
    // The header is measured too, so a column whose contents are narrower than its title still
    // fits the title.
    sample.texts.push_back(name);
    return sample;
}

} // namespace manage
