#pragma once
// The update engine's lines for the run log. They travel the device link's log, which
// the shell routes to the run log as ordinary messages.
#include <string>

namespace update {

void Log(const std::string& line);

} // namespace update
