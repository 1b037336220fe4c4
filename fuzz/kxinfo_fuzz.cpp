// kxinfo.txt on arbitrary contents (the file lies in a folder of the user's, and its
// lines were written from what the device said): each key is read or missing, and a
// file read as valid gives a valid version, a model and a serial.
#include "fuzz/support/Check.h"
#include "fuzz/support/ScratchFolder.h"
#include "kestrix_manager/update/KxInfo.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"version", "model", "serial"}) {
        std::string value = "untouched";
        const int found = kx_funcs::parse_kxinfo_text(text, key, value);
        Check(found == 0 || found == -1);
        if (found == 0)
            Check(!value.empty() && value.find('\n') == std::string::npos);
        else
            Check(value == "untouched");
    }

    {
        std::ofstream out(kxfuzz::ScratchFolder() / "kxinfo.txt", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    FirmwareVersion version;
    std::string model;
    int32_t serial = 0;
    if (kx_funcs::load_kxinfo(kxfuzz::ScratchFolder(), version, model, serial))
        Check(version.valid && !model.empty());
    return 0;
}
