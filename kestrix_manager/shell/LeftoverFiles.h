#pragma once
// Removal of what earlier firmware and program updates left in the storage folder.
#include <filesystem>
#include <functional>
#include <string>

// Receives one log line.
using LeftoverLog = std::function<void(const std::string& line)>;

// Removes "updater", "temp", "KXMUpdates", "mapdatacache.dat" and the version
// files ("^version.*\.txt$") from the storage folder, and inside each folder whose
// name begins with "KX" the version folders ("^\d+\.\d+\.\d+\.\d+-\d+.*$") and
// version files. Everything else stays. Symbolic links are never followed: a link
// in one of these places is removed itself, never what it points to, and a link is
// never looked into. Throws nothing; failures are logged and skipped. Returns the
// number of paths removed.
int RemoveLeftoverUpdateFiles(const std::filesystem::path& storageFolder, const LeftoverLog& log = {});
