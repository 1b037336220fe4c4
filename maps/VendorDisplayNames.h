#pragma once
// Display names of known map vendors. The table is keyed by a salted digest of the
// vendor text, so it holds display names but not the vendor texts that lead to them.
// Its rows are the maker's data and load from a file shipped with the program
// (lines "key<TAB>display text", UTF-8; '#' starts a comment line); without rows
// every vendor shows as stored.
#include <string>
#include <unordered_map>
#include <vector>

namespace Maps {

using VendorDisplayNames = std::unordered_map<std::string, std::string>;

// Appended to every vendor text before its digest is taken; the rows' keys were made
// with it.
extern const char* const kVendorKeySalt;

// Name of the table file in the program's data folder.
extern const char* const kVendorDisplayNamesFile;

// The 32 lowercase hexadecimal digits of MD5(vendor text bytes followed by the salt).
// No trimming, no change of letter case.
std::string VendorDigestKey(const std::string& vendor);

struct VendorTableLoad {
    VendorDisplayNames names;
    // One text per line that was not taken (with its line number), and one when the
    // file cannot be read; the caller logs them.
    std::vector<std::string> problems;
};

// Reads the rows of a table file. A malformed line (key not 32 lowercase hexadecimal
// digits, no tab, empty display text) is skipped; of two rows with one key the first
// is kept.
VendorTableLoad LoadVendorDisplayNames(const std::string& path);

// The rows of the table file in the program's data folder.
VendorTableLoad BuildVendorDisplayNames();

// The display text of the vendor's row, or the vendor text itself when no row has its key.
std::string LookupVendorDisplayName(const VendorDisplayNames& names, const std::string& vendor);

} // namespace Maps
