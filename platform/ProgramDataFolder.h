#pragma once
// Where the program's read-only data files (the agreements document) are installed:
// beside the executable in a build tree, or in the install data folder
// <prefix>/share/kxmanager when the program is installed.
#include <string>

namespace platform {

// Folder of the running executable; empty when it cannot be found.
std::string ExecutableFolder();

// <exe folder>/../share/kxmanager when that is a folder, else the executable's
// folder. A folder set with OverrideProgramDataFolder wins over both.
std::string ProgramDataFolder();

// Tests and tools point the data folder elsewhere; an empty path drops the override.
void OverrideProgramDataFolder(const std::string& path);

} // namespace platform
