#pragma once
// Maps::MapFile: one map file (.ptm) read from disk. The whole file is one map-cipher
// text whose plaintext is an XML document; its root's direct children give the
// header part, the ECU part and the payload.
//
// Load may be called again on the same object: it overwrites only what the next file
// delivers (the header texts always, patches and features always, the other fields
// only when present). Callers that read unrelated files use a fresh object per file.
#include "usb/records/MapEcuData.h"
#include "usb/records/MapHeader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TiXmlElement;

namespace Maps {
namespace xml {
class SetAsideRuns;
}

class MapFile {
public:
    // Files above this size are refused before they are read: no map comes near it,
    // and a large file picked by mistake must not be held in memory three times over.
    static constexpr std::int64_t kMaxFileBytes = 64ll << 20;
    // XML nested deeper than this is refused before it is parsed; a map needs three
    // levels.
    static constexpr int kMaxXmlDepth = 256;

    MapFile() = default;
    virtual ~MapFile() = default;

    // Reads, deciphers and parses the file; with metadataOnly the payload is not
    // looked at. True on success; a failure leaves what the steps before it wrote.
    bool Load(const std::string& path, bool metadataOnly);
    // The same on the file's bytes, already read.
    bool LoadBytes(const std::uint8_t* data, std::size_t size, bool metadataOnly);

    MapHeader& Header() { return header; }
    MapEcuData& EcuData() { return ecu; }
    const MapHeader& Header() const { return header; }
    const MapEcuData& EcuData() const { return ecu; }

    // Fill one part from the root's children; both always return true.
    static bool ParseHeader(MapHeader& header, const TiXmlElement* root);
    static bool ParseEcuData(MapEcuData& ecu, const TiXmlElement* root);

    std::int32_t version = 230;
    MapHeader header;
    MapEcuData ecu;
    std::vector<std::uint8_t> payload;

private:
    enum class Parsed { Loaded, Refused, Again };
    // Deciphers `bytes` in place (their capacity holds the parser's zeros) and parses them.
    bool LoadEnciphered(std::vector<std::uint8_t>& bytes, bool metadataOnly);
    // Parses a plaintext, or one whose long runs are set aside in `runs`: Again when
    // that one must be parsed whole instead.
    Parsed Parse(const char* text, bool metadataOnly, xml::SetAsideRuns* runs);
};

// "Description: " followed by the header's long description.
std::string FormatMapDescription(MapHeader header);

} // namespace Maps
