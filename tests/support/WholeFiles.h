#pragma once
// After an interrupted write (a Cancel, a kill): the regular files below a folder,
// each checked to be whole: no part file left behind, every file of the size a
// finished one has. Returns how many there are.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kxtest {

inline std::size_t CountWholeFiles(const std::filesystem::path& folder, std::uintmax_t size) {
    std::size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file())
            continue;
        ++files;
        EXPECT_EQ(e.path().filename().string().rfind(".kxpart", 0), std::string::npos) << e.path();
        EXPECT_EQ(std::filesystem::file_size(e.path()), size) << e.path();
    }
    return files;
}

} // namespace kxtest
