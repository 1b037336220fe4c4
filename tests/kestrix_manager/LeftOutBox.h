#pragma once
// The entries a box of an unpack or a send says were left out of the map packs: the
// lines after "Left out of the map packs:", or, when the box cannot show them all, the
// lines of the file its last line names, whose first lines must be the box's.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kxtest {

inline std::vector<std::string> LeftOutOfPacks(const std::string& box) {
    auto lines = [](const std::string& text, std::size_t from) {
        std::vector<std::string> out;
        while (from < text.size()) {
            const std::size_t end = std::min(text.find('\n', from), text.size());
            out.push_back(text.substr(from, end - from));
            from = end + 1;
        }
        return out;
    };
    const std::string title = "Left out of the map packs:\n";
    const std::size_t at = box.find(title);
    EXPECT_NE(at, std::string::npos) << box;
    std::vector<std::string> shown = lines(box, at == std::string::npos ? box.size() : at + title.size());
    const std::string listedIn = " are listed in ";
    if (shown.empty() || shown.back().rfind("... and ", 0) != 0 || shown.back().find(listedIn) == std::string::npos)
        return shown;
    const std::vector<std::string> listed =
        lines(TempDir::read(shown.back().substr(shown.back().find(listedIn) + listedIn.size())), 0);
    shown.pop_back();
    EXPECT_TRUE(listed.size() > shown.size() && std::equal(shown.begin(), shown.end(), listed.begin()))
        << "the box's lines are the list's first";
    return listed;
}

} // namespace kxtest
