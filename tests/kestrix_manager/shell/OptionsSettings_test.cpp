/*
 * Tests the two-way mapping between the firmware policy controls and their stored text. The
 * controls are an enable checkbox and the choices "ask" and "update", and the stored text is "",
 * "prompt" or "update".
 */
#include "kestrix_manager/shell/OptionsSettings.h"

#include <gtest/gtest.h>

namespace {

TEST(FirmwarePolicy, ControlsToSetting) {
    struct Case {
        bool enabled, ask, update;
        const char* text;
    };
    // Disabled gives "" whatever the choices are. Enabled with neither choice selected also gives
    // "", the same as disabled.
    const Case cases[] = {
        {false, true, false, ""},       {false, false, true, ""},       {true, true, false, "prompt"},
        {true, false, true, "update"},  {true, false, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kxm::FirmwarePolicyText(c.enabled, c.ask, c.update), c.text)
            << c.enabled << c.ask << c.update;
}

TEST(FirmwarePolicy, SettingToControls) {
    struct Case {
        const char* text;
        bool enabled, ask, update;
    };
    const Case cases[] = {
        {"", false, false, false},
        {"prompt", true, true, false},
        {"update", true, false, true},
        {"Prompt", true, false, false},  // unknown text: checked, choices left as they are
        {"later", true, false, false},
    };
    for (const Case& c : cases) {
        const kxm::FirmwarePolicyControls controls = kxm::FirmwarePolicyFromText(c.text);
        EXPECT_EQ(controls.enabled, c.enabled) << c.text;
        EXPECT_EQ(controls.selectAsk, c.ask) << c.text;
        EXPECT_EQ(controls.selectUpdate, c.update) << c.text;
    }
}

} // namespace
