// The run log's tail reader against the whole-file line reader: for any bytes, the
// kept lines are exactly the end of the full list, cut lines never exceed the
// limit, and nothing crashes. The first input byte picks the line counts.
#include "fuzz/support/Check.h"
#include "kestrix_manager/shell/TextFileLines.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::size_t keep = data[0] % 8;
    std::size_t limit = 1 + data[0] / 8;
    int fd = memfd_create("kx-lines", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size > 1 && write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
        close(fd);
        return 0;
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<std::string> all;
    bool read = LoadTextFileLines(path.c_str(), all);

    kxm::TailLines whole = kxm::TailTextFileLines(fd, keep, 1 << 20);
    Check(whole.read == read);
    std::size_t n = std::min(keep, all.size());
    Check(whole.truncated == (all.size() > keep) && std::vector<std::string>(all.end() - n, all.end()) == whole.lines);

    kxm::TailLines cut = kxm::TailTextFileLines(fd, keep, limit);
    Check(cut.lines.size() == whole.lines.size());
    std::size_t shortened = 0;
    for (std::size_t i = 0; i < cut.lines.size(); ++i) {
        const std::string& full = whole.lines[i];
        Check(cut.lines[i] == full.substr(0, limit));
        shortened += full.size() > limit ? 1 : 0;
    }
    Check(shortened == cut.shortened);
    close(fd);
    return 0;
}
