#pragma once
// Downloads one file that the update fetch listed, straight into a protected buffer,
// and hands it over only when its bytes match the listed MD5 digest (and the listed
// size, when one is given). A listed file without a digest is refused: nothing that
// is sent to the device goes unchecked.
#include "webapi/WebApiRecords.h"

#include "Util/Security/SecureBuffer.h"

#include <atomic>
#include <string>

namespace webapi {

// A listed file may take this long (connection included). Its body may not be longer
// than its listed size, nor than the download layer's fixed maximum.
constexpr long kRemoteFileTimeoutMs = 300000;

// On success `out` holds the file, protected. On failure `out` is empty and `error`
// is the line for the log that says why (never the URL, which may carry a signed link).
bool download_remote_file(const RemoteFile& file, Util::Security::SecureBuffer& out,
                          const std::atomic<bool>* cancel, std::string& error);

} // namespace webapi
