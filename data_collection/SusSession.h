#pragma once
// The device's side of the web API token session: fetch a challenge, have the
// connected Kestrix answer it, send its handshake, and try again (three attempts in
// all) while the web API says the challenge expired.
#include "usb/USBManagerBase.h"
#include "webapi/WebApiRecords.h"

#include <string>

namespace kxm_data_collection {

// `device` null: no device interface (6 at once, nothing logged). `originalSerial`
// is the serial the session is stored for.
webapi::AuthResult EstablishSusSession(usb::USBManagerBase* device, const std::string& originalSerial);

} // namespace kxm_data_collection
