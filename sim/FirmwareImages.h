#pragma once
// The firmware the simulated Kestrix runs and is updated with: which partition images
// make up each hardware generation's firmware, and deterministic image bytes that
// name their image and firmware version in a header, so a simulated device can tell
// from its partitions which version was really written. The update tree the local
// static server serves is generated from these same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// "V2", "V2B" or "V3"; empty for another text.
std::vector<std::string> FirmwareImageSet(const std::string& generation);

// `size` bytes (at least the header's length) starting with
// "KXSIM-IMAGE=<name>\nKXSIM-VERSION=<version>\n", the rest a filler drawn from both.
std::vector<uint8_t> FirmwareImage(const std::string& name, const std::string& version,
                                   std::size_t size = 64 * 1024);

// The version an image's header names ("1.5.0.0-12000"); empty when it has none.
std::string FirmwareImageVersion(const std::vector<uint8_t>& image);

} // namespace sim
