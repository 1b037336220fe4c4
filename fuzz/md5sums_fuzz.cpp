// The firmware download's "MD5SUMS" on arbitrary texts: a list read as valid names
// only plain file names, counts its steps by its line feeds, and is checked against a
// download without a crash.
#include "fuzz/support/Check.h"
#include "kestrix_manager/update/PartitionPlan.h"
#include "kestrix_manager/update/VersionFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<webupdate::VersionFileEntry> entries;
    unsigned steps = 0;
    const bool valid = update::parse_md5sums(text, entries, steps);
    Check(steps == static_cast<unsigned>(std::count(text.begin(), text.end(), '\n')));
    if (!valid)
        return 0;
    for (const auto& e : entries)
        Check(webupdate::is_safe_name(e.name) && e.name.find('\n') == std::string::npos);

    // Against a download that holds the list and one image.
    webupdate::DownloadMap download;
    download["MD5SUMS"].Assign(text.data(), text.size());
    const std::string image = "image bytes";
    download["kx-app.img"].Assign(image.data(), image.size());
    update::check_md5sums_against_download(download);
    return 0;
}
