#pragma once
// kxinfo.txt: the firmware version, model and serial of the device, kept in the model's
// local download folder while the device runs its updater, which no longer knows which
// firmware it replaced. Three key=value lines: version, model, serial.
#include "usb/records/FirmwareVersion.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kx_funcs {

// True when all three lines were written.
bool save_kxinfo(const std::filesystem::path& folder, const FirmwareVersion& version,
                 const std::string& model, int32_t serial);
// True when the file held a valid version, a model and a serial with digits.
bool load_kxinfo(const std::filesystem::path& folder, FirmwareVersion& version,
                 std::string& model, int32_t& serial);
// A missing file is no error; a file that cannot be removed is logged.
void remove_kxinfo(const std::filesystem::path& folder);
// 0 with the value copied when the key has a non-empty value; -1 otherwise (the value
// is then left as it was).
int parse_kxinfo_text(const std::string& text, const std::string& key, std::string& value);

} // namespace kx_funcs
