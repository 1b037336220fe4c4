// The static update server's version files on arbitrary server answers: whatever the
// text, a file read as valid names a version that can be a folder, and only plain file
// names with their digests and sizes that fit.
#include "fuzz/support/Check.h"
#include "kestrix_manager/update/ImageSetCheck.h"
#include "kestrix_manager/update/VersionFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string version;
    std::vector<webupdate::VersionFileEntry> entries;
    if (!webupdate::parse_version_text(text, version, entries))
        return 0;
    Check(webupdate::is_safe_name(version));
    for (const auto& e : entries) {
        Check(webupdate::is_safe_name(e.name) && e.size >= 0);
    }
    for (const char* generation : {"V2", "V2B", "V3", "Unknown"})
        is_valid_update_for_device(generation, entries);
    return 0;
}
