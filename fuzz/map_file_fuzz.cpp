// The map reader on arbitrary input. The first byte chooses what the rest is: the
// file's bytes as they stand (cipher layer), or a plaintext that is enciphered first
// (XML layer, which random bytes would never reach). Either way Load answers true or
// false and never crashes, a second load into the same object does the same, and both
// answer what the map parsed whole gives, field for field (the reader parses it
// without its long Base64 texts).
#include "fuzz/support/Check.h"
#include "maps/MapFile.h"
#include "sim/MapFileWriter.h"
#include "tests/support/WholeMapParse.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool plaintext = data[0] & 1;
    const bool metadataOnly = data[0] & 2;
    std::vector<uint8_t> file(data + 1, data + size);
    if (plaintext) {
        if (file.empty())
            return 0;
        file = sim::EncipherMap(std::string(file.begin(), file.end()));
    }
    Maps::MapFile map;
    const bool first = map.LoadBytes(file.data(), file.size(), metadataOnly);
    const int version = map.version;
    const bool second = map.LoadBytes(file.data(), file.size(), metadataOnly);
    Check(first == second && map.version == version && (!first || (version >= 210 && version <= 10011)));
    Maps::MapFile whole;
    Check(kxtest::WholeMapLoad(whole, file, metadataOnly) == first);
    if (first) {
        Maps::MapFile once;
        once.LoadBytes(file.data(), file.size(), metadataOnly);
        Check(kxtest::MapDifference(once, whole).empty());
    }
    return 0;
}
