/*
 * Opens ErrorPopup over real windows and bare components and checks where it attaches, how it
 * holds and returns the focus, which keys it takes and what closes it. show() gets the component
 * that asks for the popup, and the popup covers the content that component sits in. The tests then
 * read its state, its bounds and painted images. Other processes can take the focus at any time,
 * so focus results count only while the window kept it, whereas the modal, parent and visibility
 * checks always apply.
 */
#include "app/ui/ErrorPopup.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

// A window with a content view holding a few focusable controls, as the
// workspace and the mixer window are.
struct Content : juce::Component {
  juce::TextEditor name;
  juce::TextButton load{"Load"};
  Content() {
    addAndMakeVisible(name);
    addAndMakeVisible(load);
    // Comes after the children are added, since the size change runs resized(), which places them.
    setSize(700, 480);
  }
  void resized() override {
    name.setBounds(20, 20, 200, 28);
    load.setBounds(20, 60, 100, 30);
  }
  // A known flat blue, against which the popup test measures how far the scrim darkens.
  void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff3070c0)); }
};

struct TestWindow : juce::DocumentWindow {
  // The window takes ownership below and deletes the content with itself, so this pointer is good
  // only while the window lives.
  Content* content = new Content;
  TestWindow() : juce::DocumentWindow("Popup test", juce::Colours::black, 0, true) {
    // With true the window keeps fitting its content, so a test can resize the window by resizing
    // the content.
    setContentOwned(content, true);
    setVisible(true);
  }
};

// The card's gradient runs between these two design colours.
bool betweenCardColours(juce::Colour pixel) {
  const auto a = ui::currentAppearanceColour(juce::Colour(0xff20252e));
  const auto b = ui::currentAppearanceColour(juce::Colour(0xff111319));
  // Allows 3 levels of rounding beyond either end: for a red running from 17 to 32, 14 to 35
  // passes. Taking the minimum and maximum makes the order of the two colours irrelevant.
  auto within = [](int value, int x, int y) { return value >= std::min(x, y) - 3 && value <= std::max(x, y) + 3; };
  return within(pixel.getRed(), a.getRed(), b.getRed()) && within(pixel.getGreen(), a.getGreen(), b.getGreen()) &&
         within(pixel.getBlue(), a.getBlue(), b.getBlue());
}

class ErrorPopupTest : public GuiTest {
protected:
  // Other test processes on the same display may take the X focus at any
  // moment; a focus check means something only while the window kept it.
  static bool keptFocus(TestWindow& window) {
    // The peer is null when the window is not on the desktop, which counts as not having kept the
    // focus.
    auto* peer = window.getPeer();
    return peer != nullptr && peer->isFocused();
  }
};

TEST_F(ErrorPopupTest, EmptyDetailsShowNothing) {
  TestWindow window;
  ui::ErrorPopup popup;
  popup.show(&window.content->load, "Couldn't complete this action", "");
  EXPECT_EQ(popup.getParentComponent(), nullptr);
  EXPECT_FALSE(popup.isVisible());
  EXPECT_FALSE(popup.isCurrentlyModal(false));
}

TEST_F(ErrorPopupTest, CoversTheWindowContentModallyAndReturnsFocusOnOk) {
  TestWindow window;
  // The editor gets the focus while the button will be the requester, so the last check can tell a
  // return to the earlier focus holder from a jump to the requester.
  if (!focusOn(window, window.content->name))
    GTEST_SKIP() << "another process kept the keyboard focus";
  ui::ErrorPopup popup;
  popup.show(&window.content->load, "Couldn't complete this action",
             "Could not load sounds: kick.wav is not an audio file this program can read.");
  ASSERT_EQ(popup.getParentComponent(), window.content) << "the content, not the window frame";
  EXPECT_EQ(popup.getBounds(), window.content->getLocalBounds());
  // False counts the popup as modal even if another modal component is in front of it.
  EXPECT_TRUE(popup.isCurrentlyModal(false));
  EXPECT_TRUE(popup.confirmButton().hasKeyboardFocus(false) || !keptFocus(window));
  EXPECT_EQ(popup.getTitle(), "Couldn't complete this action");
  EXPECT_EQ(popup.getDescription(), popup.shownDetails());
  EXPECT_EQ(popup.detailsBox().getText(), popup.shownDetails());
  // Centred in the 700 by 480 content: (700 - 560) / 2 = 70 and (480 - 306) / 2 = 87.
  EXPECT_EQ(popup.card(), juce::Rectangle<int>(70, 87, 560, 306));

  const auto image = paintComponent(*window.content);
  writeSnapshot("error-popup", image);
  // The scrim darkens the blue content; the card is drawn over it.
  const auto scrim = image.getPixelAt(10, 10);
  // The content's blue is 192, so the limit is 98: at most about half of it may remain, with a
  // little room for rounding. The point (10, 10) lies outside the card, which starts at (70, 87).
  EXPECT_LT(scrim.getBlue(), 0xc0 / 2 + 2);
  // The blue tint must still come through, so the scrim can't be opaque black.
  EXPECT_GT(scrim.getBlue(), scrim.getRed());
  EXPECT_TRUE(betweenCardColours(image.getPixelAt(80, 300))) << image.getPixelAt(80, 300).toDisplayString(false);

  // Window resizes are followed.
  window.content->setSize(640, 400);
  // No messages are pumped in between, so the popup has to follow within the resize itself.
  EXPECT_EQ(popup.getBounds(), juce::Rectangle<int>(0, 0, 640, 400));

  // The click's own handler, run at once: X focus events of other test
  // windows handled in between would move JUCE's focus themselves.
  popup.confirmButton().onClick();
  EXPECT_FALSE(popup.isVisible());
  EXPECT_EQ(popup.getParentComponent(), nullptr);
  EXPECT_FALSE(popup.isCurrentlyModal(false));
  if (!keptFocus(window))
    GTEST_SKIP() << "another process took the keyboard focus";
  EXPECT_TRUE(window.content->name.hasKeyboardFocus(false)) << "focus goes back where it came from";
}

TEST_F(ErrorPopupTest, ASecondShowKeepsTheFirstFocusAndASecondPopupReplacesTheFirst) {
  TestWindow window;
  if (!focusOn(window, window.content->name))
    GTEST_SKIP() << "another process kept the keyboard focus";
  ui::ErrorPopup first, second;
  first.show(&window.content->load, "Couldn't complete this action", "First");
  // By now the popup's own control may hold the focus. If this call recorded that as the place to
  // return to, the editor could not get the focus back at the end.
  first.show(&window.content->load, "Couldn't complete this action", "First, again");
  EXPECT_EQ(first.detailsBox().getText(), "First, again");

  // The second source in the same window takes over; the first one's focus
  // return lands on the editor, which the second one then records.
  second.show(&window.content->name, "Sampler needs your attention", "Second");
  EXPECT_FALSE(first.isVisible());
  EXPECT_EQ(first.getParentComponent(), nullptr);
  EXPECT_TRUE(second.isVisible());
  EXPECT_TRUE(second.isCurrentlyModal(false));
  second.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
  EXPECT_FALSE(second.isVisible());
  if (!keptFocus(window))
    GTEST_SKIP() << "another process took the keyboard focus";
  EXPECT_TRUE(window.content->name.hasKeyboardFocus(false));
}

TEST_F(ErrorPopupTest, TabCyclesInsideAndNoKeyReachesTheWindowBelow) {
  TestWindow window;
  if (!focusOn(window, window.content->name))
    GTEST_SKIP() << "another process kept the keyboard focus";
  ui::ErrorPopup popup;
  popup.show(&window.content->load, "Couldn't complete this action", "Details");
  // Each focus state is read right after its step but judged only below, once it is known whether
  // the window kept the focus.
  const bool okFirst = popup.confirmButton().hasKeyboardFocus(false);
  EXPECT_TRUE(popup.keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
  const bool detailsSecond = popup.detailsBox().hasKeyboardFocus(false);
  EXPECT_TRUE(popup.keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
  const bool okAgain = popup.confirmButton().hasKeyboardFocus(false);
  // With just two stops, going backwards from OK lands on the details box, as going forwards does.
  EXPECT_TRUE(popup.keyPressed(juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
  const bool detailsBack = popup.detailsBox().hasKeyboardFocus(false);
  if (keptFocus(window)) {
    EXPECT_TRUE(okFirst);
    EXPECT_TRUE(detailsSecond);
    EXPECT_TRUE(okAgain) << "OK and the details box take turns";
    EXPECT_TRUE(detailsBack);
  }
  // A true result means the key is used up and travels no further, although neither this key nor
  // the space closes the popup.
  EXPECT_TRUE(popup.keyPressed(juce::KeyPress('a')));
  EXPECT_TRUE(popup.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
  EXPECT_TRUE(popup.isVisible());
  EXPECT_TRUE(window.content->name.isCurrentlyBlockedByAnotherModalComponent());
  // Return from inside the read-only text box still closes.
  EXPECT_TRUE(popup.detailsBox().keyPressed(juce::KeyPress(juce::KeyPress::returnKey)) == false);
  popup.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  EXPECT_FALSE(popup.isVisible());
}

TEST_F(ErrorPopupTest, ClosesSoonAfterTheRequesterGoesAndFollowsItToAnotherWindow) {
  TestWindow window, other;
  ui::ErrorPopup popup;
  // Held by pointer so that the test can delete it while the popup is still open.
  auto requester = std::make_unique<juce::Label>("source", "source");
  window.content->addAndMakeVisible(*requester);
  popup.show(requester.get(), "Couldn't complete this action", "Moved");
  ASSERT_EQ(popup.getParentComponent(), window.content);

  // Adding the label to a new parent takes it out of the old one. The popup may notice this a
  // little later, hence the pumping.
  other.content->addAndMakeVisible(*requester);
  EXPECT_TRUE(pumpMessagesUntil([&] { return popup.getParentComponent() == other.content; }))
      << "the popup moves with its requester";
  EXPECT_EQ(popup.detailsBox().getText(), "Moved");
  EXPECT_TRUE(popup.isVisible());

  requester.reset();
  EXPECT_TRUE(pumpMessagesUntil([&] { return !popup.isVisible(); }));
  EXPECT_EQ(popup.getParentComponent(), nullptr);
  EXPECT_FALSE(popup.isCurrentlyModal(false));
}

TEST_F(ErrorPopupTest, ClosesWithoutFocusReturnWhenItsWindowContentIsDeleted) {
  // Declared outside the block so that it outlives the window, its content and the requester.
  ui::ErrorPopup popup;
  {
    TestWindow window;
    popup.show(&window.content->load, "Couldn't complete this action", "Going");
    ASSERT_TRUE(popup.isVisible());
  }
  // Checked without pumping, so the popup must already have closed while the window was being
  // destroyed.
  EXPECT_FALSE(popup.isVisible());
  EXPECT_EQ(popup.getParentComponent(), nullptr);
}

TEST_F(ErrorPopupTest, ATinyWindowStillGetsACardAndNoNegativeSizes) {
  for (const auto& size :
       {juce::Point<int>(20, 20), juce::Point<int>(1, 1), juce::Point<int>(33, 33), juce::Point<int>(90, 70)}) {
    juce::Component root;
    root.setSize(size.x, size.y);
    juce::Label requester;
    root.addAndMakeVisible(requester);
    ui::ErrorPopup popup;
    popup.show(&requester, "Couldn't complete this action", "Small");
    // There is no window here, so the topmost parent of the requester is what gets covered.
    ASSERT_EQ(popup.getParentComponent(), &root);
    EXPECT_GE(popup.card().getWidth(), 1);
    EXPECT_GE(popup.card().getHeight(), 1);
    for (juce::Component* child : popup.getChildren()) {
      EXPECT_GE(child->getWidth(), 0) << size.toString();
      EXPECT_GE(child->getHeight(), 0) << size.toString();
      // A control that finds no room may shrink to nothing, but one that has a size must lie
      // wholly inside the card.
      EXPECT_TRUE(popup.card().contains(child->getBounds()) || child->getBounds().isEmpty()) << size.toString();
    }
    // Nothing checks the image; the call runs the paint code at these sizes.
    paintComponent(root);
  }
}

TEST_F(ErrorPopupTest, PaintsInTheCurrentAppearance) {
  juce::Component root;
  root.setSize(600, 400);
  juce::Label requester;
  root.addAndMakeVisible(requester);
  ui::ErrorPopup popup;
  ui::setAppearance(ui::Appearance::Light);
  popup.show(&requester, "Couldn't complete this action", "Light details");
  // Painting the popup rather than the root makes image points the same as the popup's own, so
  // card() can be used directly to pick a pixel.
  const auto image = paintComponent(popup);
  writeSnapshot("error-popup-light", image);
  const auto cardPixel = image.getPixelAt(popup.card().getX() + 20, popup.card().getBottom() - 10);
  EXPECT_TRUE(betweenCardColours(cardPixel)) << cardPixel.toDisplayString(false);
  EXPECT_EQ(popup.titleText().findColour(juce::Label::textColourId),
            ui::currentAppearanceColour(juce::Colour(0xfff3f1ea)));
}

} // namespace
} // namespace sorvane::test
