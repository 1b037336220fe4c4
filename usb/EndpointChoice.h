#pragma once
// Configuration, bulk endpoints and packet size by the device descriptor's
// bNumConfigurations; both USB backends use this one table.
#include <cstdint>

namespace usb {

struct EndpointChoice {
    int configuration;
    uint8_t inEndpoint;
    uint8_t outEndpoint;
    int packetSize;
};

// 0-2 -> configuration 1, 0x81/0x02, 64 bytes; 4 -> configuration 3, 0x82/0x03,
// 512 bytes; 3 or 5 and above -> configuration 2, 0x81/0x02, 64 bytes.
EndpointChoice ChooseEndpoints(int numConfigurations);

// The standard SET_CONFIGURATION request: only configurations 2 and 3 are set.
inline bool NeedsSetConfiguration(int configuration) {
    return configuration == 2 || configuration == 3;
}

} // namespace usb
