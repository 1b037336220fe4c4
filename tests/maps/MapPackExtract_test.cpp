// The packs of a send unpacked into the send's own folder.
#include "maps/MapPackExtract.h"

#include "sim/MapPackWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

// An entry named again, in its own pack or a later one, never replaces the file the
// first one wrote: that file is sent once, holding the first data, and each later entry
// is named as left out.
TEST(MapPackExtract, AnEntryNamedAgainIsLeftOutAndTheFirstIsSent) {
    kxtest::TempDir dir;
    std::vector<std::string> list{
        dir.write("one.ptp", sim::MapPackWriter()
                                 .File("dup.ptm", "first")
                                 .File("a.ptm", "a from one")
                                 .File("dup.ptm", "second")
                                 .File("./dup.ptm", "third")
                                 .Finish())
            .string(),
        dir.write("two.ptp", sim::MapPackWriter().File("a.ptm", "a from two").File("b.ptm", "b").Finish()).string(),
    };
    const Maps::MapPackExtractResult r = Maps::ExtractMapPacks(list, (dir / "temp").string());
    const std::string x = r.extractFolder;
    EXPECT_EQ(r.filesToSend, (Names{x + "/dup.ptm", x + "/a.ptm", x + "/b.ptm"}));
    EXPECT_EQ(kxtest::TempDir::read(x + "/dup.ptm"), "first");
    EXPECT_EQ(kxtest::TempDir::read(x + "/a.ptm"), "a from one");
    const std::string kept = ": an earlier entry of this name is kept";
    EXPECT_EQ(r.problems, (Names{"one.ptp: dup.ptm" + kept, "one.ptp: dup.ptm" + kept, "two.ptp: a.ptm" + kept}));
    EXPECT_EQ(r.packsExtracted, 2);
    EXPECT_FALSE(r.anyFailed);
}

} // namespace
