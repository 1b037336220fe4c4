// File kinds: what each extension is, whether each generation takes it, and its device
// folder; the paths a drop or a file dialog keeps.
#include "kestrix_manager/manage/FileKinds.h"

#include <gtest/gtest.h>

namespace {

struct Kind {
    const char* ext;
    bool image, datalog, sendable, sendableV3;
    const char* folder;
};

TEST(FileKinds, EachExtensionHasItsKindGenerationsAndFolder) {
    const Kind table[] = {
        {".rom", false, false, true, true, "dump"},
        {".log", false, true, true, true, "datalog"},
        {".csv", false, true, false, true, "datalog"},
        {".gz", false, true, false, true, "datalog"},
        {".cfg", false, false, false, true, "presets"},
        {".png", true, false, true, true, "images"},
        {".bmp", true, false, true, true, "images"},
        {".gif", true, false, true, true, "images"},
        {".jpeg", true, false, true, true, "images"},
        {".jpg", true, false, true, true, "images"},
        {".fb", true, false, true, true, "images"},
        {".ptm", false, false, true, true, "maps"},
        {".ptp", false, false, true, true, "maps"},
        {".txt", false, false, false, false, "maps"},
        {"", false, false, false, false, "maps"},
        // No case folding, no trimming, no missing dot: the callers lower-case.
        {".ROM", false, false, false, false, "maps"},
        {".PNG", false, false, false, false, "maps"},
        {".ptm ", false, false, false, false, "maps"},
        {"ptm", false, false, false, false, "maps"},
        {".jpe", false, false, false, false, "maps"},
        {".tif", false, false, false, false, "maps"},
    };
    for (const Kind& k : table) {
        SCOPED_TRACE(std::string("extension \"") + k.ext + "\"");
        EXPECT_EQ(IsImageFile(k.ext), k.image);
        EXPECT_EQ(IsDatalogFile(k.ext), k.datalog);
        EXPECT_EQ(IsSendableFile(k.ext), k.sendable);
        EXPECT_EQ(IsSendableFileV3(k.ext), k.sendableV3);
        EXPECT_EQ(GetKXFolderForFile(k.ext), k.folder);
    }
}

TEST(FileKinds, ClassifyKeepsTheAcceptedPathsInOrderOrGivesNone) {
    const std::vector<std::string> mixed = {"/home/u/a.csv", "/home/u/Maps/My.Map.PTM", "/home/u/b.gz",
                                            "/home/u/c.cfg", "/home/u/log.tar.gz",     "/home/u/x.rom"};
    auto notV3 = ClassifyFiles(mixed, false);
    ASSERT_TRUE(notV3);
    EXPECT_EQ(*notV3, (std::vector<std::string>{"/home/u/Maps/My.Map.PTM", "/home/u/x.rom"}));
    auto v3 = ClassifyFiles(mixed, true);
    ASSERT_TRUE(v3);
    EXPECT_EQ(*v3, mixed);

    // None accepted: no list at all. A name without '.' in a folder with one has no
    // extension of its own, nor has a path without any '.'.
    EXPECT_FALSE(ClassifyFiles({"/home/u/a.csv", "/home/u/c.cfg"}, false));
    EXPECT_FALSE(ClassifyFiles({"/home/u/a.b/readme", "/home/u/README"}, true));
    EXPECT_FALSE(ClassifyFiles({}, true));
}

} // namespace
