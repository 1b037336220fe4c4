#pragma once
// Points a program's settings file at servers on this machine: the keys given are set
// in one group of the file ("[Product]" for the hosts), every other line kept as it
// was, so a program started afterwards asks these servers.
#include <string>
#include <utility>
#include <vector>

namespace sim {
namespace servers {

// Sets each key=value in [group] of the settings file at `path` (made, with its
// folder, when missing), replacing that key's earlier lines in the group and adding
// the others at the group's end (or the group at the file's end). The file is
// replaced whole, readable by its owner only. Throws std::runtime_error when it
// cannot be written.
void SetProgramSettings(const std::string& path, const std::string& group,
                        const std::vector<std::pair<std::string, std::string>>& values);

} // namespace servers
} // namespace sim
