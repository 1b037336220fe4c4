// The desktop's user-dirs file on arbitrary texts: the documents folder read from it
// is empty or an absolute path on one line.
#include "fuzz/support/Check.h"
#include "platform/UserFolders.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string folder = platform::ParseDocumentsDirEntry(text, "/home/user");
    Check(folder.empty() || (folder[0] == '/' && folder.find_first_of("\n\0", 0, 2) == std::string::npos));
    return 0;
}
