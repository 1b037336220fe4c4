#pragma once
// Message lines of the device connection for the run log, each naming the function
// that writes it ("KXConnection::getInfo: unknown model"). They go through the device
// link's log, which the shell routes to the run log.
#include <string>

void KXDeviceLog(const char* function, const std::string& message);
