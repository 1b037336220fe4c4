// The device UI-message texts the page stores.
#include "kestrix_manager/device/UiMessageTexts.h"
#include "kestrix_manager/manage/DeviceUiMessages.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceUiMessages, NineKeysStoredAndEarlierTextsReplaced) {
    // Seeds an earlier text under one of the nine keys, so the first check below shows that
    // storing replaces it rather than keeping it.
    UiMessageTexts().Set("UI_INFO_ERR_BAD_STATE", "old text");
    StoreDeviceUiMessages();
    EXPECT_EQ(TranslateUiMessage("UI_INFO_ERR_BAD_STATE"), "The Kestrix needs to be installed on a vehicle.");
    EXPECT_EQ(TranslateUiMessage("UI_WAIT_SAVING_ROM"), "Saving factory ECU data (this will take a few seconds)...");
    // The other seven keys are checked only for having some text: a translation equal to the key
    // itself counts as none stored.
    for (const char* key : {"UI_INFO_ERR_NO_USER_ROM", "UI_INFO_EXPOSE_USER_FAILED", "UI_INFO_EXPOSE_USER_SUCCESS",
                            "UI_INFO_IMPORT_USER_MISSING_DATA", "UI_INFO_USER_ROM_EXISTS", "UI_INFO_IMPORT_USER_FAILED",
                            "UI_INFO_IMPORT_USER_SUCCESS"})
        EXPECT_NE(TranslateUiMessage(key), key) << key;
    StoreDeviceUiMessages();  // a second page: same texts
    EXPECT_EQ(TranslateUiMessage("UI_INFO_IMPORT_USER_SUCCESS"), "Successfully imported factory ECU data to Kestrix.");
}

} // namespace
