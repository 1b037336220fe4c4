#pragma once
// A folder of the fuzz run's own under the temporary folder, for targets whose reader
// takes a path: made at the first call, removed when the run ends.
#include "fuzz/support/Check.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kxfuzz {

inline const std::filesystem::path& ScratchFolder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "kx-fuzz-XXXXXX").string();
            Check(::mkdtemp(&pattern[0]) != nullptr);
            path = pattern;
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

} // namespace kxfuzz
