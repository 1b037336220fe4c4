#pragma once
// Downloads straight into a protected buffer: the buffer must be unprotected while
// the transfer runs; the caller protects it afterwards. Room for an announced length
// is reserved in one allocation (no growing copies left behind); a failed transfer
// wipes what arrived.
#include "Util/Security/SecureBuffer.h"
#include "platform/http/ByteSink.h"

namespace Util {
namespace Security {

class SecureBufferSink : public platform::http::ByteSink {
public:
    explicit SecureBufferSink(SecureBuffer& target) : target_(target) {}
    bool Begin(long long announcedLength) override;
    bool Write(const char* data, std::size_t length) override;
    void Discard() override { target_.Clear(); }

private:
    SecureBuffer& target_;
};

} // namespace Security
} // namespace Util
