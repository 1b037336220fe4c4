#pragma once
// The "show_cur" task: the device names the maps it uses, one "key=path" line each.
#include "kestrix_manager/device/KXRunTask.h"

#include <string>

// The map name of a device path: its last "/"-separated piece, cut at the first ".ptm"
// ("maps/ABC.ptm" gives "ABC"; a path ending in "/" gives "").
std::string MapNameFromDevicePath(const std::string& devicePath);

class KXMTaskShowCurMap : public KXRunTask {
public:
    // Runs "show_cur no_comms" at once (a null connection runs nothing).
    explicit KXMTaskShowCurMap(KXConnection* connection);

    bool onOutput(const std::string& line) override;

    // The device paths, "(null)" until the device names them.
    const std::string& ecuReflashPath() const { return ecuReflash_; }
    const std::string& ecuRealtimePath() const { return ecuRealtime_; }
    const std::string& transReflashPath() const { return transReflash_; }
    std::string ecuReflashMapName() const { return MapNameFromDevicePath(ecuReflash_); }
    std::string ecuRealtimeMapName() const { return MapNameFromDevicePath(ecuRealtime_); }
    std::string transReflashMapName() const { return MapNameFromDevicePath(transReflash_); }

    static const char* const kCommand;  // "show_cur no_comms"

private:
    std::string ecuReflash_ = "(null)";
    std::string ecuRealtime_ = "(null)";
    std::string transReflash_ = "(null)";
};
