#pragma once
// The check that the files a firmware version file offers form the partition-image set of
// the device's hardware generation.
#include "kestrix_manager/update/VersionFile.h"

#include <string>
#include <vector>

// The space-separated image names of a generation ("V2", "V2B", "V3"); empty for any
// other text. An image belongs to the set when its name occurs in this text.
std::string image_set_text(const std::string& generation);

// True when at least 4 of the listed names occur in the image set of `generation`
// ("V2", "V2B" or "V3").
bool is_valid_update_for_device(std::string generation,
                                std::vector<webupdate::VersionFileEntry> entries);
