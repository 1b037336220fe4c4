#pragma once
// A map of the size users keep (a calibration of 1.5 MB, a map file of 2 MB): its
// plaintext and its file, and the two steps of reading one that no reader avoids, each
// alone: the map cipher over the file and the XML library's parse of the plaintext.
#include "pkg/MapEn7er.h"
#include "sim/MapFileWriter.h"

#include <tinyxml.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kxbench {

struct TypicalMap {
    std::string xml;
    sim::Bytes file;
    TypicalMap() {
        Maps::MapHeader h;
        Maps::MapEcuData e;
        sim::SampleMap(1, h, e);
        sim::Bytes payload(1530000);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
        xml = sim::MapXml(h, e, payload);
        file = sim::EncipherMap(xml);
    }
};

inline const TypicalMap& Typical() {
    static const TypicalMap map;
    return map;
}

// The cipher as a reader calls it, into a buffer of its own.
inline bool DecipherAlone(const TypicalMap& map, std::vector<uint8_t>& text) {
    pkg::MapEn7er cipher;
    return cipher.decode(map.file, text) == 0;
}

inline bool ParseAlone(const TypicalMap& map) {
    TiXmlDocument document;
    document.Parse(map.xml.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return !document.Error() && document.FirstChildElement() != nullptr;
}

} // namespace kxbench
