#pragma once
// Names that the device supplies (task output, listings) before they become part of a
// local path.
#include <string>

// One plain file name: not empty, not "." or "..", no "/" or "\\", no zero byte.
bool IsSafeDeviceFileName(const std::string& name);
