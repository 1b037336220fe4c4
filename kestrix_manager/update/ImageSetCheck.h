#pragma once
// The check that the files a firmware version file offers form the partition-image set of
// the device's hardware generation.
#include "kestrix_manager/update/VersionFile.h"

#include <string>
#include <vector>

// True when at least 4 of the listed names occur in the image set of `generation`
// ("V2", "V2B" or "V3").
bool is_valid_update_for_device(std::string generation,
                                std::vector<webupdate::VersionFileEntry> entries);
