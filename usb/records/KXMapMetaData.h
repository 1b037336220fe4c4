#pragma once
// Metadata of a map held on the device. The archive carries the name, the header
// texts and revision, the vehicle and vendor codes, the lock record and two values
// the host keeps as received; the software version and the rest of the ECU part exist
// only in memory.
#include "usb/records/MapEcuData.h"
#include "usb/records/MapHeader.h"

#include <cstdint>
#include <string>

namespace usb::archive {
class ArchiveReader;
class ArchiveWriter;
}

class KXMapMetaData {
public:
    std::string name;
    Maps::MapHeader header;
    Maps::MapEcuData ecu;
    uint64_t value0 = 0;  // not used by the host; kept as received
    uint64_t value1 = 0;  // not used by the host; kept as received
};

// Class version 0 only. A vendor code of any length but 4 leaves ecu.vendorID as it was.
void load(usb::archive::ArchiveReader& in, KXMapMetaData& m);
void save(usb::archive::ArchiveWriter& out, const KXMapMetaData& m);
