#pragma once
// The stream that deciphers enciphered device replies: a BlowfishStream keyed with
// the first 32 bytes of the transport key.
#include "pkg/BlowfishStream.h"

#include <string>

namespace pkg {

class UpdateStream : public BlowfishStream {
public:
    explicit UpdateStream(uint32_t startCounter);
    ~UpdateStream() override = default;

private:
    UpdateStream(uint32_t startCounter, const std::string& transportKey);
};

} // namespace pkg
