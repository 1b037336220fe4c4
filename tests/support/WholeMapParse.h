#pragma once
// A map read the plain way, as the file format describes a load: the file deciphered, its
// whole plaintext parsed into one document, the items read from its root. The map reader
// takes shortcuts (it parses the plaintext without its long Base64 texts); whatever it
// answers must be what this answers, field for field.
#include "maps/MapFile.h"
#include "maps/MapXmlItems.h"
#include "maps/XmlNesting.h"
#include "pkg/MapEn7er.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

// The reader's own bound on nesting is kept: beyond it both refuse.
inline bool WholeMapParse(Maps::MapFile& map, const char* plaintext, bool metadataOnly) {
    if (Maps::XmlNestingDepth(plaintext, Maps::MapFile::kMaxXmlDepth) > Maps::MapFile::kMaxXmlDepth)
        return false;
    TiXmlDocument document;
    document.Parse(plaintext, nullptr, TIXML_DEFAULT_ENCODING);
    if (document.Error())
        return false;
    const TiXmlElement* root = document.FirstChildElement();
    std::int32_t version = 0;
    if (root == nullptr || !Maps::xml::IntAttribute(root, "version", version) || version < 210 || version > 10011)
        return false;
    map.version = version;
    Maps::MapFile::ParseHeader(map.header, root);
    Maps::MapFile::ParseEcuData(map.ecu, root);
    if (!metadataOnly)
        if (const TiXmlElement* enc = Maps::xml::Item(root, "encData"))
            map.payload = Maps::xml::DecodeBase64(Maps::xml::Text(enc));
    return true;
}

inline bool WholeMapLoad(Maps::MapFile& map, const std::vector<std::uint8_t>& file, bool metadataOnly) {
    std::vector<std::uint8_t> text;
    pkg::MapEn7er cipher;
    if (file.empty() || cipher.decode(file, text) != 0)
        return false;
    // The plaintext ends at its first zero byte.
    text.erase(std::find(text.begin(), text.end(), std::uint8_t{0}), text.end());
    text.insert(text.end(), 8, 0);
    return WholeMapParse(map, reinterpret_cast<const char*>(text.data()), metadataOnly);
}

// The first field in which two maps differ, or the empty text.
inline std::string MapDifference(const Maps::MapFile& a, const Maps::MapFile& b) {
    const Maps::MapHeader& h = a.header;
    const Maps::MapHeader& g = b.header;
    const Maps::MapEcuData& e = a.ecu;
    const Maps::MapEcuData& f = b.ecu;
    const struct {
        const char* name;
        bool same;
    } fields[] = {
        {"version", a.version == b.version},
        {"shortDesc", h.shortDesc == g.shortDesc},
        {"longDesc", h.longDesc == g.longDesc},
        {"vehicleName", h.vehicleName == g.vehicleName},
        {"vendorName", h.vendorName == g.vendorName},
        {"revision", h.revision == g.revision || (h.revision != h.revision && g.revision != g.revision)},
        {"swVersion", h.swVersion.text == g.swVersion.text && h.swVersion.valid == g.swVersion.valid &&
                          h.swVersion.type == g.swVersion.type},
        {"vendorID", e.vendorID == f.vendorID},
        {"vehicleID", e.vehicleID == f.vehicleID},
        {"lockMask", e.lockMask == f.lockMask},
        {"lockData", e.lockData == f.lockData},
        {"romSum", e.romSum == f.romSum},
        {"saveDateTime", e.saveDateTime == f.saveDateTime},
        {"features", e.features == f.features},
        {"payload", a.payload == b.payload},
    };
    for (const auto& field : fields)
        if (!field.same)
            return field.name;
    if (e.patches.size() != f.patches.size())
        return "patches";
    for (size_t i = 0; i < e.patches.size(); ++i) {
        const Maps::MapPatch& p = e.patches[i];
        const Maps::MapPatch& q = f.patches[i];
        if (p.romOffset != q.romOffset || p.ramOffset != q.ramOffset || p.length != q.length || p.data != q.data)
            return "patch " + std::to_string(i);
    }
    return {};
}

} // namespace kxtest
