// The device filter's first entry from the stored settings, the older number included.
#include "kestrix_manager/manage/DeviceFolderTypes.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceFolderTypes, FirstFilterEntryFromTheSettings) {
    struct Case {
        const char* text;
        int legacy;
        const char* entry;
    };
    const Case cases[] = {
        {"", 0, "Maps"},                  // first start
        {"Datalogs", 0, "Datalogs"},
        {"datalog presets", 0, "Datalog Presets"},  // any letter case
        {"ALL FILES", 4, "All files"},    // the text wins over the number
        {"Logs", 0, "Maps"},              // no such entry
        {"", 3, "All files"},             // the older number's "All files"
        {"", 1, "Datalogs"},
        {"", 4, "Datalog Presets"},
        {"", 5, "All files"},
        {"", 9, "Maps"},
        {"", -1, "Maps"},
    };
    for (const Case& c : cases) {
        const int index = InitialDeviceFilterIndex(c.text, c.legacy);
        ASSERT_GE(index, 0);
        EXPECT_EQ(DeviceFilterEntries()[static_cast<size_t>(index)], c.entry) << c.text << " / " << c.legacy;
    }
}

TEST(DeviceFolderTypes, KnownAndUnknownFolders) {
    EXPECT_EQ(LookUpFolderType("screenshots").filterEntry, "Images");
    EXPECT_EQ(LookUpFolderType("screenshots").typeText, "Image");
    EXPECT_EQ(LookUpFolderType("dump").typeText, "ECU Data");
    EXPECT_EQ(LookUpFolderType("presets").typeText, "Datalog Preset");
    EXPECT_EQ(LookUpFolderType("dyno").filterEntry, "Datalogs");
    EXPECT_EQ(LookUpFolderType("tuning_notes").filterEntry, "");
    EXPECT_EQ(LookUpFolderType("tuning_notes").typeText, "tuning_notes");
    EXPECT_EQ(LookUpFolderType("Maps").typeText, "Maps");  // folder names are exact
}

} // namespace
