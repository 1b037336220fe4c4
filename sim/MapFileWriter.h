#pragma once
// Writes map files (.ptm) for tests, benchmarks, fuzz seeds and the simulated
// Kestrix: an XML document with every header and ECU field, enciphered with the map
// cipher under the product data's key, and a matrix of broken files beside them.
// The program itself never writes a map file.
#include "usb/records/MapEcuData.h"
#include "usb/records/MapHeader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// The XML of a map: root `rootName` with version `version`, then every field of the
// header and the ECU part that is set (empty texts, a revision below 0, an all-zero
// vendor code, an empty software version text are left out; features come as one
// child each, named "feature"), then the payload as "encData" unless it is empty.
// `extraItems` is inserted as it stands after the last item.
struct MapXmlOptions {
    std::string rootName = "map";
    std::string version = "230";  // as written; empty leaves the attribute out
    std::string extraItems;
};
std::string MapXml(const Maps::MapHeader& header, const Maps::MapEcuData& ecu, const Bytes& payload,
                   const MapXmlOptions& options = {});

// The text enciphered as a map file with the map key of the product data. The nonce
// is fixed, so the same text always gives the same file.
Bytes EncipherMap(const std::string& xml, std::uint32_t nonce = 0x4b584d31);
// The same with another 16-byte key (a map made for someone else).
Bytes EncipherMapWithKey(const std::string& xml, const Bytes& key);

// A header and ECU part with every field set, for round trips; `seed` varies texts
// and numbers so that two sample maps differ in every field.
void SampleMap(int seed, Maps::MapHeader& header, Maps::MapEcuData& ecu);

// Files the map reader must refuse, each with a short name that says why.
struct BrokenMap {
    std::string name;
    Bytes bytes;
};
std::vector<BrokenMap> BrokenMapFiles();

// Standard Base64 with "=" padding.
std::string Base64(const Bytes& bytes);

} // namespace sim
