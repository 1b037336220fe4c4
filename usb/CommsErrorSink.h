#pragma once
// Where the one-time "no USB support" message goes. The device link runs on worker
// threads and never shows anything itself: the shell installs a sink that hands the
// message to the GUI thread (and may wait until the user has seen it). Without a
// sink the message is written to the link log.
#include <memory>
#include <string>

namespace usb {

extern const char* const kCommsErrorTitle;  // "VREX Communications Error"
extern const char* const kCommsErrorText;

class CommsErrorSink {
public:
    virtual ~CommsErrorSink() = default;
    // Called on the thread that tried to open the device.
    virtual void showCommsError(const std::string& title, const std::string& text) = 0;
};

void SetCommsErrorSink(std::shared_ptr<CommsErrorSink> sink);
std::shared_ptr<CommsErrorSink> GetCommsErrorSink();

} // namespace usb
