// The media type each file of the release notes is shown as, by its name.
#include "kestrix_manager/update/ReleaseNotes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// The table covers extensions matched without regard to case (".HTM", ".PNG"), a folder prefix
// that does not change the type, ".htm" and ".jpg" as forms of their longer names, and three names
// that fall back to "application/octet-stream": one whose last extension "gz" is not in the table,
// one with no dot, and one ending in a bare dot.
TEST(ReleaseNotesMediaType, EachNotesFileGetsTheTypeOfItsExtension) {
    for (const auto& [name, type] : std::initializer_list<std::pair<std::string, std::string>>{
             {"KX3-XAA-007.html", "text/html"},
             {"kxm-firmware-release-notes/page.HTM", "text/html"},
             {"RelNotesStyle.css", "text/css"},
             {"vrex.png", "image/png"},
             {"_kestrix-rgb.PNG", "image/png"},
             {"photo.jpeg", "image/jpeg"},
             {"photo.jpg", "image/jpeg"},
             {"anim.gif", "image/gif"},
             {"notes.txt", "text/plain"},
             {"archive.tar.gz", "application/octet-stream"},
             {"no-extension", "application/octet-stream"},
             {"trailing.", "application/octet-stream"},
         })
        EXPECT_EQ(update::ReleaseNotesMediaType(name), type) << name;
}

} // namespace
