// The vendor display-names file on arbitrary contents: every row taken has a key of
// 32 lowercase hexadecimal digits and a display text on one line; every other line is
// told as a problem, and nothing else goes wrong.
#include "fuzz/support/Check.h"
#include "fuzz/support/ScratchFolder.h"
#include "maps/VendorDisplayNames.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = (kxfuzz::ScratchFolder() / "vendors.txt").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const Maps::VendorTableLoad load = Maps::LoadVendorDisplayNames(path);
    for (const auto& [key, text] : load.names)
        Check(key.size() == 32 && key.find_first_not_of("0123456789abcdef") == std::string::npos && !text.empty() &&
              text.find('\n') == std::string::npos);
    return 0;
}
