/*
 * Adapts a SecureBuffer to the HTTP byte-sink interface, turning its exceptions into false
 * returns.
 */
#include "Util/Security/SecureBufferSink.h"

#include <stdexcept>

namespace Util {
namespace Security {

bool SecureBufferSink::Begin(long long announcedLength) {
    // A protected target is refused, as Clear would otherwise wipe it; a failed Reserve also
    // returns false.
    if (target_.IsProtected())
        return false;
    target_.Clear();
    try {
        if (announcedLength > 0)
            target_.Reserve(static_cast<std::size_t>(announcedLength));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool SecureBufferSink::Write(const char* data, std::size_t length) {
    try {
        target_.Append(data, length);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace Security
} // namespace Util
