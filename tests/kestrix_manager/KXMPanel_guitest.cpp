/*
 * Checks that a newly built KXMPanel page starts hidden, allows tab traversal, and returns the
 * owner, connection, tool label, tooltip and bitmap its constructor was given.
 */
#include "kestrix_manager/KXMPanel.h"
#include "kestrix_manager/KXMToolImages.h"
#include "kestrix_manager/KXMXPMBitmap.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/frame.h>

namespace {

using PanelTest = kxtest::GuiTest;

TEST_F(PanelTest, APageStartsHiddenWithItsToolDataAndTabTraversal) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Kestrix Manager");
    frame->Show();
    KXMXPMBitmap image(OptionsToolImage(), wxColour("#FF00FF"));
    // The page is built with a null connection, so GetConnection must give back nullptr.
    auto* page = new KXMPanel(frame, nullptr, {"Options", "Options    Ctrl+O", image}, 0);
    EXPECT_FALSE(page->IsShown());
    EXPECT_TRUE(page->HasFlag(wxTAB_TRAVERSAL));
    EXPECT_EQ(page->GetName(), "panel");
    EXPECT_EQ(page->GetOwner(), frame);
    EXPECT_EQ(page->GetConnection(), nullptr);
    EXPECT_EQ(page->GetToolLabel(), "Options");
    EXPECT_EQ(page->GetPageToolTip(), "Options    Ctrl+O");
    EXPECT_TRUE(page->GetToolBitmap().IsSameAs(image));  // shared, not copied
    page->OnPageCommand();  // does nothing by default
}

} // namespace
