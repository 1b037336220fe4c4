/*
 * Matches the image names a version file lists against the partition-image set of a hardware
 * generation, and accepts the update when enough of them belong to that set.
 */
#include "kestrix_manager/update/ImageSetCheck.h"

#include "kestrix_manager/update/UpdateLog.h"

#include <cstdint>
#include <map>

std::string image_set_text(const std::string& generation) {
    static const std::map<std::string, std::string> kImageSets = {
        {"V2", "kx-app.img kx-data.img nor1.img rootfs.img"},
        {"V2B", "kx-app.img kx-data.img kx-data2.img kernel.img rootfs2.img loader.img"},
        {"V3", "kx-app.img kx-data.img bootstream.img rootfs.img"},
    };
    const auto set = kImageSets.find(generation);
    return set == kImageSets.end() ? std::string() : set->second;
}

bool is_valid_update_for_device(std::string generation,
                                std::vector<webupdate::VersionFileEntry> entries) {
    update::Log("verifying firmware update");
    const std::string set = image_set_text(generation);
    if (set.empty()) {
        update::Log("unknown hardware version");
        return false;
    }
    uint16_t count = 0;
    for (const auto& entry : entries) {
        // A name counts when it occurs anywhere in the set text, and a name listed twice counts
        // twice.
        if (set.find(entry.name) != std::string::npos)
            ++count;
    }
    // Four matches are enough even where the set holds six images, as for V2B.
    if (count >= 4)
        return true;
    update::Log("no firmware update for device");
    return false;
}
