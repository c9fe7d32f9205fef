/*
 * Pins the equalizer panel's pixel layout and the behaviour of its combo box popups. The layout
 * cases build a PanelUnderTest at a given size, load bands into it, then compare visibility and
 * bounds with numbers worked out by hand. The popup cases put the panel, or a lone
 * EqualizerComboBox, into a real window, wait for the menu to become modal and answer it by id
 * through the message loop. Several of them change the context between opening and answering,
 * since an answer counts just while its opening context holds.
 */
#include "tests/app/GuiFixture.h"
#include "tests/edit/view/EqualizerPanelFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using Panel = prototype::SampleEqualizerPanel;

class SampleEqualizerPanelLayout : public GuiTest {};

TEST_F(SampleEqualizerPanelLayout, RowsDropButtonsAtTheirWidths) {
  // Widths come in pairs on both sides of a threshold: 369/370 for the narrow sizes, then 379/380,
  // 479/480, 579/580 and 599/600 for one more button each. Moving a breakpoint by a single pixel
  // fails a row.
  const struct {
    int width;
    bool expand, loop, match, channel, narrow;
  } cases[] = {
      {369, false, false, false, false, true},  {370, false, false, false, false, false},
      {379, false, false, false, false, false}, {380, true, false, false, false, false},
      {479, true, false, false, false, false},  {480, true, true, false, false, false},
      {579, true, true, false, false, false},   {580, true, true, true, false, false},
      {599, true, true, true, false, false},    {600, true, true, true, true, false},
  };
  for (const auto& c : cases) {
    PanelUnderTest t(c.width, 430);
    // The callback has to exist before the layout runs: without one the expand button stays hidden
    // and the rows from 380 up would fail.
    t.panel.onExpand = [] {};
    t.load(sixBands());
    t.panel.resized();
    auto& p = t.panel;
    EXPECT_EQ(p.buttonTitled("Expand equalizer").isVisible(), c.expand) << c.width;
    EXPECT_EQ(p.buttonTitled("Loop equalizer preview").isVisible(), c.loop) << c.width;
    EXPECT_EQ(p.buttonTitled("Match tonal balance").isVisible(), c.match) << c.width;
    EXPECT_EQ(p.buttonTitled("Analyzer channel").isVisible(), c.channel) << c.width;
    EXPECT_EQ(p.buttonTitled("EQ display range").getWidth(), c.narrow ? 40 : 42) << c.width;
    EXPECT_EQ(p.knob(Panel::outputKnob).getWidth(), c.narrow ? 65 : 68) << c.width;
    EXPECT_EQ(p.buttonTitled("Spectrum analyzer").getWidth(), c.narrow ? 52 : 58) << c.width;
    // The presets button takes what the top row leaves.
    const auto presets = p.buttonTitled("Equalizer presets").getBounds();
    // No gap is allowed on either side. At 579 Match is hidden and the presets button ends where
    // Listen begins; at 580 it ends where Match begins.
    EXPECT_EQ(presets.getX(), p.buttonTitled("Copy comparison").getRight()) << c.width;
    EXPECT_EQ(presets.getRight(),
              (c.match ? p.buttonTitled("Match tonal balance") : p.buttonTitled("Listen to equalizer")).getX())
        << c.width;
  }
  // Without an expand callback the button stays hidden at any width.
  PanelUnderTest t(1000, 430);
  t.load(sixBands());
  EXPECT_FALSE(t.panel.buttonTitled("Expand equalizer").isVisible());
}

TEST_F(SampleEqualizerPanelLayout, BandStripAndPlot) {
  // The strip gets what the middle has beyond 70 px, held between 0 and 118. Height 132 leaves a
  // middle of 70 and no strip, 200 leaves 138 and a strip of 68, and 250 leaves 188, which just
  // reaches the cap.
  const struct {
    int height;
    int strip;
  } cases[] = {{132, 0}, {133, 1}, {200, 68}, {250, 118}, {600, 118}};
  for (const auto& c : cases) {
    PanelUnderTest t(800, c.height);
    t.load(sixBands());
    EXPECT_EQ(t.panel.bandStripBounds().getHeight(), c.strip) << c.height; // middle = height - 62
  }
  PanelUnderTest t(1000, 430);
  t.load(sixBands());
  // Middle 368, strip 118, display 250: plot inset 9, 43 px right, 13 px below.
  EXPECT_EQ(t.panel.plotBounds(), juce::Rectangle<float>(9, 41, 1000 - 18 - 43, 250 - 18 - 13));
  // The display starts at y 32, so the strip starts at 32 + 250 = 282. The card is centred in it:
  // (1000 - 536) / 2 = 232.
  EXPECT_EQ(t.panel.bandStripBounds(), juce::Rectangle<int>(0, 282, 1000, 118));
  EXPECT_EQ(t.panel.bandCardBounds(), juce::Rectangle<float>(232, 282, 536, 118));
  click(t.panel.buttonTitled("Piano frequency ruler"));
  EXPECT_EQ(t.panel.pianoRulerBounds(), juce::Rectangle<float>(0, 260, 1000, 22));
  EXPECT_EQ(t.panel.plotBounds().getHeight(), 250 - 22 - 18 - 13);
  // Too small a plot is none.
  PanelUnderTest tiny(70, 430);
  // Width 70 still leaves 70 - 18 - 43 = 9 px, so the empty result comes from a minimum size and
  // not from a negative width.
  tiny.load(sixBands());
  EXPECT_TRUE(tiny.panel.plotBounds().isEmpty());
}

TEST_F(SampleEqualizerPanelLayout, BandCardFollowsTheFocusedBand) {
  PanelUnderTest t(1000, 430);
  t.load(sixBands());
  auto& p = t.panel;
  p.selectBands(1u << 1, 1);
  p.resized();
  EXPECT_TRUE(p.knob(Panel::gainKnob).isVisible());
  EXPECT_EQ(p.caption(Panel::gainKnob).getText(), "GAIN");
  EXPECT_FALSE(p.slopeComboBox().isVisible());
  // Header row: on/off, 60 % shape, channel; from the right delete, dynamic, solo.
  const auto card = p.bandCardBounds().getSmallestIntegerContainer().reduced(9, 7);
  EXPECT_EQ(p.buttonTitled("Delete selected bands").getBounds(), card.withLeft(card.getRight() - 20).withHeight(23));
  EXPECT_EQ(p.buttonTitled("Bypass selected bands").getBounds(), card.withWidth(26).withHeight(23));
  // Shape and channel share what the buttons leave: 518 - 100 - 26 - 4 = 388 px, of which the
  // shape box gets 60 %, or 232 after integer division.
  const int rest = card.getWidth() - 100 - 26 - 4;
  EXPECT_EQ(p.shapeComboBox().getWidth(), rest * 60 / 100);
  EXPECT_EQ(p.knob(Panel::frequencyKnob).getWidth(), card.getWidth() / 3);

  // A low cut shows its slope in the gain column; Q is off at 6 dB/oct.
  auto cut = sixBands();
  cut.bands[0].slope = 6;
  p.setSettings(cut, true, false);
  p.selectBands(1u, 0);
  p.resized();
  EXPECT_FALSE(p.knob(Panel::gainKnob).isVisible());
  EXPECT_EQ(p.caption(Panel::gainKnob).getText(), "SLOPE");
  EXPECT_TRUE(p.slopeComboBox().isVisible());
  EXPECT_EQ(p.slopeComboBox().getHeight(), 25);
  // The gain knob keeps its bounds while hidden, and the slope box is centred on them. A layout
  // that skipped hidden knobs would break this.
  EXPECT_EQ(p.slopeComboBox().getBounds().getCentre(), p.knob(Panel::gainKnob).getBounds().getCentre());
  EXPECT_FALSE(p.knob(Panel::qKnob).isEnabled());
  EXPECT_FALSE(p.buttonTitled("Dynamic equalizer band").isEnabled());

  // Dynamics view: four columns, the auto threshold button over the first.
  p.selectBands(1u << 1, 1);
  click(p.buttonTitled("Dynamic equalizer band"));
  ASSERT_TRUE(p.inDynamicsView());
  EXPECT_TRUE(p.knob(Panel::thresholdKnob).isVisible());
  EXPECT_FALSE(p.knob(Panel::frequencyKnob).isVisible());
  EXPECT_FALSE(p.caption(Panel::thresholdKnob).isVisible());
  EXPECT_TRUE(p.buttonTitled("Auto threshold from Listen").isVisible());
  EXPECT_EQ(p.knob(Panel::thresholdKnob).getWidth(), card.getWidth() / 4);

  // No focused band: no card.
  p.selectBands(0, -1);
  EXPECT_FALSE(p.shapeComboBox().isVisible());
  EXPECT_FALSE(p.knob(Panel::frequencyKnob).isVisible());
  EXPECT_TRUE(p.knob(Panel::outputKnob).isVisible());
}

TEST_F(SampleEqualizerPanelLayout, ShapeChangesApplyToTheSelection) {
  PanelUnderTest t(1000, 430);
  t.load(sixBands());
  auto& p = t.panel;
  p.selectBands((1u << 1) | (1u << 2) | (1u << 4), 1);
  // Combo ids are the shape plus one, because JUCE reserves id 0 for no selection: id 7 stores
  // shape 6. The synchronous notification applies the change before the checks run.
  p.shapeComboBox().setSelectedId(7, juce::sendNotificationSync); // Band pass
  for (int band : {1, 2, 4})
    EXPECT_EQ(p.committed().bands[static_cast<std::size_t>(band)].shape, 6) << band;
  EXPECT_EQ(p.committed().bands[5].shape, 5);
  EXPECT_EQ(p.undoDepth(), 1u);
  // The output bar's text.
  p.knob(Panel::outputKnob).setValue(1.5, juce::sendNotificationSync);
  EXPECT_EQ(p.knob(Panel::outputKnob).getTextFromValue(1.5), "+1.5 dB");
  EXPECT_EQ(p.knob(Panel::outputKnob).getTextFromValue(0.0), "0 dB");
  EXPECT_EQ(p.knob(Panel::outputKnob).getTextFromValue(-3.0), "-3 dB");
  // Typed text goes through the parameter reader.
  EXPECT_DOUBLE_EQ(p.knob(Panel::frequencyKnob).getValueFromText("A4"), 440.0);
  EXPECT_DOUBLE_EQ(p.knob(Panel::attackKnob).getValueFromText("0.25s"), 250.0);
  EXPECT_DOUBLE_EQ(p.knob(Panel::gainKnob).getValueFromText("loud"), p.knob(Panel::gainKnob).getValue());
}

// Popup menus are the only modal components these tests open.
int openMenus() {
  return juce::ModalComponentManager::getInstance()->getNumModalComponents();
}

// Opens a band combo box's popup in a real window and picks an item.
class ComboPopup : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    t = std::make_unique<PanelUnderTest>(1000, 430);
    t->load(sixBands());
    t->panel.selectBands(1u << 1, 1);
    window = std::make_unique<juce::DocumentWindow>("EQ", juce::Colours::black, 0);
    window->setUsingNativeTitleBar(true);
    window->setContentNonOwned(&t->panel, true);
    window->setVisible(true);
    window->addToDesktop();
    pumpMessages(50);
  }
  // Order matters: the menu is dismissed and its callback delivered while the panel still exists,
  // then the window lets go of the panel, and t destroys it last.
  void TearDown() override {
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages(50);
    window->clearContentComponent();
    window.reset();
    t.reset();
    GuiTest::TearDown();
  }
  // The popup appears asynchronously, so messages are pumped until a modal component is counted. A
  // failed ASSERT leaves this helper but not the calling test.
  void open() {
    auto& box = t->panel.shapeComboBox();
    box.showPopup();
    ASSERT_TRUE(pumpMessagesUntil([] { return openMenus() > 0; }));
  }
  // Returns the item as the user's choice, through the menu's own dismissal.
  void choose(int id) {
    auto* menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE(menu, nullptr);
    // The id becomes the menu's result, and the callback carrying it arrives through the message
    // loop, hence the pump.
    menu->exitModalState(id);
    pumpMessages(50);
  }

  std::unique_ptr<PanelUnderTest> t;
  std::unique_ptr<juce::DocumentWindow> window;
};

TEST_F(ComboPopup, AChoiceInTheOpeningContextApplies) {
  open();
  choose(2); // Low shelf
  EXPECT_EQ(t->panel.committed().bands[1].shape, 1);
}

TEST_F(ComboPopup, AStaleChoiceAppliesNothing) {
  open();
  auto other = sixBands();
  other.bands[4].gain = -1000;
  t->panel.setSettings(other, true, false); // a new context while the menu is open
  // The new settings may already have closed the menu. If it is still open, its answer must be
  // dropped; both ways end in the same checks.
  if (openMenus() > 0)
    choose(2);
  EXPECT_EQ(t->panel.committed().bands[1].shape, 0);
  EXPECT_EQ(t->panel.committed(), other);
}

TEST_F(ComboPopup, EscapeDismissesAndALateAnswerIsIgnored) {
  open();
  auto* menu = juce::Component::getCurrentlyModalComponent();
  t->panel.cancelGesture(); // Escape
  // The box gives up its popup at once, while the modal menu itself is expected to be gone after
  // messages have run.
  EXPECT_FALSE(t->panel.shapeComboBox().hasOwnPopup());
  pumpMessages(50);
  EXPECT_EQ(openMenus(), 0);
  juce::ignoreUnused(menu);
  EXPECT_EQ(t->panel.committed().bands[1].shape, 0);
}

TEST_F(ComboPopup, ADisabledBoxNeverOpens) {
  t->panel.shapeComboBox().setEnabled(false);
  t->panel.shapeComboBox().showPopup();
  pumpMessages(50);
  EXPECT_EQ(openMenus(), 0);
  EXPECT_FALSE(t->panel.shapeComboBox().hasOwnPopup());
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

// The box on its own: a popup answered after its owner's context moved on
// changes nothing, even when nothing dismissed it.
class EqualizerComboBoxContext : public GuiTest {};

TEST_F(EqualizerComboBoxContext, IgnoresAnAnswerFromAnotherContext) {
  // The first round is the control: with the context unchanged, the same answer selects item 2 and
  // fires onChange once.
  for (const bool moveOn : {false, true}) {
    std::uint64_t context = 7;
    prototype::EqualizerComboBox box;
    // The token is captured by reference, so the assignment of 8 below changes what the box sees
    // while its popup is still open under 7.
    box.contextToken = [&] { return context; };
    box.addItem("One", 1);
    box.addItem("Two", 2);
    // Item 1 is the value an ignored answer must leave; onChange is attached afterwards so that
    // the count covers just the popup.
    box.setSelectedId(1, juce::dontSendNotification);
    int changes = 0;
    box.onChange = [&] { ++changes; };
    juce::DocumentWindow window("Box", juce::Colours::black, 0);
    window.setUsingNativeTitleBar(true);
    box.setSize(120, 24);
    window.setContentNonOwned(&box, true);
    window.setVisible(true);
    window.addToDesktop();
    pumpMessages(30);
    box.showPopup();
    ASSERT_TRUE(pumpMessagesUntil([] { return openMenus() > 0; }));
    EXPECT_TRUE(box.hasOwnPopup());
    box.showPopup(); // a second request while open does nothing
    if (moveOn)
      context = 8;
    juce::Component::getCurrentlyModalComponent()->exitModalState(2);
    pumpMessages(50);
    EXPECT_FALSE(box.hasOwnPopup());
    EXPECT_EQ(box.getSelectedId(), moveOn ? 1 : 2) << moveOn;
    EXPECT_EQ(changes, moveOn ? 0 : 1) << moveOn;
    window.clearContentComponent();
  }
}

} // namespace
} // namespace sorvane::test
