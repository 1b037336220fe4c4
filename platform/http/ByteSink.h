#pragma once
// Where a download's body goes. The download layer calls Begin once per transfer
// before any byte, Write for each piece as it arrives, and Discard when the transfer
// failed (so the sink drops what it holds, from this transfer or before). A sink serves one transfer
// at a time and may be reused for the next.
#include <cstddef>
#include <string>

namespace platform {
namespace http {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // `announcedLength` is the Content-Length, or -1 when the server gave none. False
    // ends the transfer (HttpError::Write).
    virtual bool Begin(long long announcedLength) { return true; }
    // False ends the transfer (HttpError::Write).
    virtual bool Write(const char* data, std::size_t length) = 0;
    virtual void Discard() {}
};

// Collects the body in a std::string.
class StringSink : public ByteSink {
public:
    explicit StringSink(std::string& target) : target_(target) {}
    bool Begin(long long announcedLength) override;
    bool Write(const char* data, std::size_t length) override;
    void Discard() override { target_.clear(); }

private:
    std::string& target_;
};

} // namespace http
} // namespace platform
