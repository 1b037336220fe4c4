// Reply packets as any device might send them: parsing and locating the payload
// must stay inside the bytes given, whatever the header says.
#include "fuzz/support/Check.h"
#include "usb/PacketFramer.h"

#include <cstdlib>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> packet(data, data + size);
    usb::PacketFramer framer;
    std::stringstream out;
    const bool parsed = framer.parseReply(packet, out);
    const std::string payload = out.str();

    size_t offset = 0, length = 0;
    const bool located = framer.locatePayload(packet, offset, length);
    Check(parsed == located && payload.size() == length);
    if (located) {
        Check(offset + length <= size &&
              payload.compare(0, std::string::npos, reinterpret_cast<const char*>(data + offset), length) == 0);
        Check(length == 0 || framer.length >= length + 4);
    } else {
        Check(payload.empty());
    }

    // A reply header put back in front of its payload parses to the same payload.
    if (located && framer.trailer() != usb::PacketFramer::Trailer::Absent) {
        std::vector<uint8_t> rebuilt(packet.begin() + offset, packet.begin() + offset + length + 4);
        framer.prependHeader(rebuilt);
        size_t o2 = 0, l2 = 0;
        Check(framer.locatePayload(rebuilt, o2, l2) && l2 == length);
    }
    return 0;
}
