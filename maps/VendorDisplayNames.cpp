/*
 * Turns the shipped table file into a map from digest key to display text, and looks vendors up in
 * it. LoadVendorDisplayNames keeps each row whose key passes IsKey and records every rejected
 * line. LookupVendorDisplayName hashes the vendor with VendorDigestKey, so the lookup key is made
 * the same way as the rows' keys.
 */
#include "maps/VendorDisplayNames.h"

#include "Util/Md5.h"
#include "platform/ProgramDataFolder.h"

#include <fstream>

namespace Maps {

const char* const kVendorKeySalt = "qwE7#%zr4!8Lm&*tPK~";
const char* const kVendorDisplayNamesFile = "vendor_display_names.tsv";

namespace {

// Accepts only the digest form: exactly 32 characters, each a digit or a lowercase a to f, so an
// uppercase key is rejected.
bool IsKey(const std::string& text) {
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

std::string VendorDigestKey(const std::string& vendor) {
    const std::string salted = vendor + kVendorKeySalt;
    std::string key;
    Md5Hex(salted.data(), salted.size(), key);
    return key;
}

VendorTableLoad LoadVendorDisplayNames(const std::string& path) {
    VendorTableLoad result;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.problems.push_back("Vendor display names not read: " + path);
        return result;
    }
    std::string line;
    // The number counts every line read, including comments and blank lines, so reported numbers
    // match the file.
    for (size_t number = 1; std::getline(in, line); ++number) {
        // Binary mode keeps a CRLF file's carriage returns, and dropping the last one lets such
        // files load like LF ones.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const size_t tab = line.find('\t');
        const std::string key = line.substr(0, tab);
        // With no tab, the key is the whole line and the npos test rejects it; a line ending in
        // its tab has an empty display text.
        if (tab == std::string::npos || !IsKey(key) || tab + 1 == line.size()) {
            result.problems.push_back("Vendor display names, line " + std::to_string(number) +
                                      ": not a key and a display text");
            continue;
        }
        // emplace leaves an existing key untouched, so the first row with a key wins and the later
        // one is reported.
        if (!result.names.emplace(key, line.substr(tab + 1)).second)
            result.problems.push_back("Vendor display names, line " + std::to_string(number) +
                                      ": key already listed");
    }
    return result;
}

VendorTableLoad BuildVendorDisplayNames() {
    return LoadVendorDisplayNames(platform::ProgramDataFolder() + "/" + kVendorDisplayNamesFile);
}

std::string LookupVendorDisplayName(const VendorDisplayNames& names, const std::string& vendor) {
    const auto it = names.find(VendorDigestKey(vendor));
    return it == names.end() ? vendor : it->second;
}

} // namespace Maps
