#pragma once
// The device link's log lines (a reply trailer that does not match, a missing USB
// library). The shell routes them to the run log; by default they are dropped.
#include <functional>
#include <string>

namespace usb {

using LinkLogWriter = std::function<void(const std::string& line)>;

void SetLinkLog(LinkLogWriter writer);
void LinkLog(const std::string& line);

} // namespace usb
