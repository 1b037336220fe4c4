#pragma once
// Downloaded firmware and updater files wait here until they are sent to the device:
// file name as listed -> its verified bytes, protected while at rest. Erasing or clearing
// the map wipes the bytes.
#include "Util/Security/SecureBuffer.h"

#include <map>
#include <string>

namespace webupdate {

using DownloadMap = std::map<std::string, Util::Security::SecureBuffer>;
// File name as listed -> the digest its downloaded bytes were found to have.
using DigestMap = std::map<std::string, std::string>;

} // namespace webupdate
