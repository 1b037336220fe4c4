// The key=value repository on arbitrary texts: every key of a line is looked up,
// and what comes back holds no line break and no "=".
#include "fuzz/support/Check.h"
#include "Util/ConfigurationRepository.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ConfigurationRepositoryMemoryIO io(text);
    ConfigurationRepository repo(&io);

    std::size_t start = 0;
    for (int n = 0; n < 64 && start <= text.size(); ++n) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::string key = line.substr(0, line.find('='));
        const std::string value = repo.GetValue(key);
        Check(value.find_first_of("\r\n=") == std::string::npos);
        start = end + 1;
    }
    return 0;
}
