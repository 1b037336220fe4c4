/*
 * Gives each hardware generation's list of partition image names, builds an image as a readable
 * header followed by deterministic filler, and reads the version back from such a header. The same
 * name, version and size always give the same bytes, so a writer and a checker agree without
 * storing images.
 */
#include "sim/FirmwareImages.h"

#include <algorithm>

namespace sim {

std::vector<std::string> FirmwareImageSet(const std::string& generation) {
    // Names must match exactly, case included; any other text gives an empty list.
    if (generation == "V2")
        return {"kx-app.img", "kx-data.img", "nor1.img", "rootfs.img"};
    if (generation == "V2B")
        return {"kx-app.img", "kx-data.img", "kx-data2.img", "kernel.img", "rootfs2.img", "loader.img"};
    if (generation == "V3")
        return {"kx-app.img", "kx-data.img", "bootstream.img", "rootfs.img"};
    return {};
}

std::vector<uint8_t> FirmwareImage(const std::string& name, const std::string& version, std::size_t size) {
    const std::string header = "KXSIM-IMAGE=" + name + "\nKXSIM-VERSION=" + version + "\n";
    // A size below the header's length yields just the header, with no filler.
    std::vector<uint8_t> bytes(std::max(size, header.size()));
    std::copy(header.begin(), header.end(), bytes.begin());
    // FNV-1a of the header seeds an xorshift filler: different per image and version.
    uint32_t x = 2166136261u;
    for (unsigned char c : header)
        x = (x ^ c) * 16777619u;
    for (std::size_t i = header.size(); i < bytes.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each filler byte is the top byte of the state after one step; the filler depends only on
        // header and index, so a shorter image is a prefix of a longer one.
        bytes[i] = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

std::string FirmwareImageVersion(const std::vector<uint8_t>& image) {
    const std::string key = "\nKXSIM-VERSION=";
    // Only the first 512 bytes are searched, so a header longer than that reads as having no
    // version.
    const std::size_t limit = std::min<std::size_t>(image.size(), 512);
    const std::string head(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(limit));
    if (head.rfind("KXSIM-IMAGE=", 0) != 0)
        return std::string();
    const auto at = head.find(key);
    if (at == std::string::npos)
        return std::string();
    const auto end = head.find('\n', at + key.size());
    return end == std::string::npos ? std::string() : head.substr(at + key.size(), end - at - key.size());
}

} // namespace sim
