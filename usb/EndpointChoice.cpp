/*
 * Maps the descriptor's configuration count to a fixed endpoint set; four is the only count that
 * gets 512-byte packets.
 */
#include "usb/EndpointChoice.h"

namespace usb {

EndpointChoice ChooseEndpoints(int numConfigurations) {
    if (numConfigurations <= 2)
        return {1, 0x81, 0x02, 64};
    if (numConfigurations == 4)
        return {3, 0x82, 0x03, 512};
    return {2, 0x81, 0x02, 64};
}

} // namespace usb
