// The Controller page's header in the program's own view, with the factory
// kit on the pads: the read-only bank buttons stand beside the mode buttons
// and leave their words and underline readable.
#include "app/InstrumentView.h"
#include "app/ui/PreferenceFiles.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

// Pixels of an area of the image at least as bright as `brightness`.
int brightPixels(const juce::Image& image, juce::Rectangle<int> area, float brightness) {
  int count = 0;
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
      count += image.getPixelAt(x, y).getBrightness() >= brightness ? 1 : 0;
  return count;
}

class ControllerHeaderTest : public GuiTest {};

TEST_F(ControllerHeaderTest, TheBankButtonsStandBesideTheModeButtonsWithAFullKit) {
  TempFolder temp;
  const juce::File startup((temp / "startup.xml").string());
  ASSERT_EQ(ui::saveStartupPreference(false, startup), "");
  ui::InstrumentView view(false, juce::File(), juce::File((temp / "profiles.json").string()), startup);
  view.addToDesktop(0);
  view.setVisible(true);
  auto& workspace = view.workspace();
  for (int pad = 0; pad < 16; ++pad)
    ASSERT_TRUE(workspace.session().state()->padLoaded(pad)) << pad;
  workspace.showView(static_cast<int>(prototype::WorkspaceView::Controller));
  ASSERT_EQ(workspace.page(), static_cast<int>(prototype::WorkspaceView::Controller));
  auto& controller = view.controllerView();
  auto& banks = workspace.banks();
  ASSERT_TRUE(banks.isShowing());
  ASSERT_TRUE(banks.isControllerMode());

  const auto image = paintComponent(view);
  writeSnapshot("controller-header-full-kit", image);

  const auto inView = [&](juce::Component& c) { return view.getLocalArea(c.getParentComponent(), c.getBounds()); };
  const auto selector = inView(banks);
  const auto accent = ui::currentAppearanceColour(juce::Colour(0xfff0a83a));
  for (auto* mode : {&controller.assignPads, &controller.assignActions}) {
    SCOPED_TRACE(mode->getButtonText());
    const auto bounds = inView(*mode);
    ASSERT_FALSE(bounds.isEmpty());
    EXPECT_FALSE(bounds.intersects(selector)) << bounds.toString() << " under " << selector.toString();
    // Its words, right of the 16-pixel icon, in bright text.
    const auto words = bounds.withTrimmedLeft(bounds.getWidth() / 2 - 30).withTrimmedRight(6).reduced(0, 8);
    EXPECT_GT(brightPixels(image, words, 0.55f), 40);
  }
  // The mode that is on, underlined in the accent along its width.
  const auto pads = inView(controller.assignPads);
  ASSERT_TRUE(controller.assignPads.getToggleState());
  int underline = 0;
  for (int x = pads.getX() + 10; x < pads.getRight() - 10; ++x)
    underline += near(image.getPixelAt(x, pads.getBottom() - 1), accent, 40) ? 1 : 0;
  EXPECT_GT(underline, pads.getWidth() - 30);
  // And the banks themselves are whole: the eighth button's label shows.
  EXPECT_GT(brightPixels(image, view.getLocalArea(&banks, banks.button(7).getBounds()), 0.6f), 10);
  view.removeFromDesktop();
}

} // namespace
} // namespace sorvane::test
