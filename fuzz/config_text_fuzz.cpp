// Settings text rules on any bytes: a key component never leaves its group, the
// expansion never crashes and leaves texts without references unchanged, and the
// integer parser agrees with strtol on what it accepts.
#include "fuzz/support/Check.h"
#include "kestrix_manager/shell/ConfigText.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    std::string component = kxm::ConfigKeyComponent(text);
    Check(!component.empty() && component.find('/') == std::string::npos && component != "." && component != ".." &&
          kxm::IsSafeConfigKey("/Group/" + component));

    auto lookup = [](const std::string& name) -> std::optional<std::string> {
        if (name.size() % 2)
            return "<" + name + ">";
        return std::nullopt;
    };
    std::string expanded = kxm::ExpandEnvRefs(text, lookup);
    Check(text.find_first_of("%$\\") != std::string::npos || expanded == text);

    if (auto v = kxm::ParseConfigInt(text)) {
        errno = 0;
        char* end = nullptr;
        long long ref = std::strtoll(text.c_str(), &end, 10);
        Check(errno == 0 && ref == *v && text.find('\0') == std::string::npos);
    }
    return 0;
}
