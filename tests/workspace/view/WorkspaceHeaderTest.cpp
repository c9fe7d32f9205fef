/*
 * Drives a WorkspaceHeader inside a plain component and checks its layout, its drawing, its menus
 * and the audio readout it places in the window. The header asks its window for permission and
 * reports to it through a Host, played here by a recorder whose flags the tests set and whose
 * counters they read back. Clicks and menus work through the message queue, so the menu test pumps
 * messages between an action and the expectation about it.
 */
#include "workspace/view/WorkspaceHeader.h"

#include "tests/app/GuiFixture.h"

#include <gtest/gtest.h>

namespace sorvane::prototype {
namespace {

// The window's side, as the header asks it.
struct RecordingWindow : WorkspaceHeader::Host {
  // The answers the header gets when it asks. With these defaults a menu may open; a test flips
  // one flag at a time to see the header refuse.
  bool idle = true, choosing = false, selectedPads = false;
  // Suspensions and resumptions are meant to pair up: a menu that was opened and then dismissed
  // leaves both counts one higher.
  int suspensions = 0, resumptions = 0, menuOpenings = 0;
  juce::StringArray errors;
  juce::Array<juce::File> opened;

  bool windowIdle() const override { return idle; }
  bool choiceOpen() const override { return choosing; }
  bool selectedPadsMenuOpen() const override { return selectedPads; }
  // Editing always gives way, as the Edit view does with no entry open.
  bool suspendEditing() override { return ++suspensions > 0; }
  void resumeEditing(bool) override { ++resumptions; }
  void projectMenuOpening() override { ++menuOpenings; }
  void openProject(const juce::File& file) override { opened.add(file); }
  void showError(const juce::String& text) override { errors.add(text); }
};

// The window under the header: its background, and the header across its width.
struct HeaderWindow : juce::Component {
  HeaderWindow() : header(session, commands, window) {
    header.showIn(*this);
    setSize(1060, 800);
  }
  void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff111319)); }
  // Gives the header a strip 56 high across the window and returns the row it leaves free for the
  // window's own controls.
  juce::Rectangle<int> layOut(bool narrow) {
    header.setBounds(0, 0, getWidth(), 56);
    return header.layOut(44, narrow);
  }

  // Members are built in this order and destroyed in reverse. The header is handed the other
  // three, so it has to stay last.
  workspace::Session session{nullptr};
  workspace::ProjectCommands commands;
  RecordingWindow window;
  WorkspaceHeader header;
};

class WorkspaceHeaderTest : public test::GuiTest {
protected:
  // A failed assertion can leave a menu open. It is dismissed here, and the pumped messages let it
  // finish closing before the base fixture is torn down.
  void TearDown() override {
    juce::PopupMenu::dismissAllActiveMenus();
    test::pumpMessages(20);
    GuiTest::TearDown();
  }
};

TEST_F(WorkspaceHeaderTest, TheLogoNamesAndButtonsLeaveTheRowBetweenToTheWindow) {
  HeaderWindow frame;
  auto& header = frame.header;
  struct Case {
    bool narrow;
    juce::Rectangle<int> row, help, settings;
  };
  // In the wide case the row ends at 166 + 806 = 972, where settings begins; settings ends at
  // 1004, and 4 pixels on help runs from 1008 to 1040, 20 short of the window's 1060. In the
  // narrow case the row ends at 152 + 828 = 980, and 28-pixel buttons again finish at 1040.
  for (const auto& c : {Case{false, {166, 18, 806, 32}, {1008, 18, 32, 32}, {972, 18, 32, 32}},
                        Case{true, {152, 18, 828, 32}, {1012, 18, 28, 28}, {980, 18, 28, 28}}}) {
    EXPECT_EQ(frame.layOut(c.narrow), c.row) << "narrow " << c.narrow;
    // Narrow buttons lose width but not height, so the 28 in the table is replaced by 32 before
    // comparing.
    EXPECT_EQ(header.keyboardHelpButton().getBounds(), c.help.withHeight(32)) << "narrow " << c.narrow;
    EXPECT_EQ(header.settingsButton().getBounds(), c.settings.withHeight(32)) << "narrow " << c.narrow;
    EXPECT_EQ(header.aboutButton().getBounds(), juce::Rectangle<int>(20, 12, 44, 44));
  }

  // The title needs 60 pixels of what the window's buttons leave.
  for (const auto& [width, shown] : {std::pair{200, true}, {136, true}, {135, false}, {0, false}}) {
    // The project button takes up to 68 pixels and a gap of 8 follows, so the title starts at 166
    // + 76 = 242. A width of 136 leaves it exactly 60; 135 leaves 59 and hides it. At 0 the
    // project button shrinks to nothing too.
    header.placeProjectControls({166, 18, width, 32}, false, 8);
    EXPECT_EQ(header.projectButton().getBounds(), juce::Rectangle<int>(166, 18, std::min(width, 68), 32));
    EXPECT_EQ(header.projectTitleButton().isVisible(), shown) << width;
    if (shown) {
      EXPECT_EQ(header.projectTitleButton().getBounds(), juce::Rectangle<int>(242, 18, width - 76, 32));
    }
  }
}

TEST_F(WorkspaceHeaderTest, TheHeaderDrawsItsLogoAndControlsOverTheWindowAndLetsTheRestThrough) {
  HeaderWindow frame;
  auto& header = frame.header;
  header.setLogo({});
  frame.layOut(false);
  header.placeProjectControls({166, 18, 400, 32}, false, 8);
  header.showProjectTitle({"Untitled", "Not saved yet"}, true);
  EXPECT_EQ(header.projectTitleButton().getButtonText(), "Untitled");
  EXPECT_EQ(header.projectTitleButton().getTooltip(), "Not saved yet");
  EXPECT_EQ(header.projectButton().getTitle(), "Project menu");
  EXPECT_EQ(header.keyboardHelpButton().getTitle(), "Keyboard help");

  const auto image = frame.createComponentSnapshot({0, 0, 1060, 62});
  test::writeSnapshot("workspace-header-bar", image);
  const juce::Colour background(0xff111319);
  // The controls' row starts at y 18 and the point is at y 6, far right of the logo, so the
  // window's fill should show through unchanged.
  EXPECT_TRUE(test::near(image.getPixelAt(700, 6), background)) << "the header paints no background of its own";
  const auto logo = header.aboutButton().getBounds().getCentre();
  EXPECT_FALSE(test::near(image.getPixelAt(logo.x, logo.y), background, 8)) << "the logo is drawn";
  // Counts the pixels in a button that differ from the background. It is reset after each button,
  // so one well-drawn button cannot pass for the next.
  int drawn = 0;
  for (auto* control : std::initializer_list<juce::Component*>{&header.projectButton(), &header.settingsButton(),
                                                               &header.keyboardHelpButton()}) {
    const auto area = control->getBounds();
    for (int y = area.getY(); y < area.getBottom(); ++y)
      for (int x = area.getX(); x < area.getRight(); ++x)
        drawn += test::near(image.getPixelAt(x, y), background, 8) ? 0 : 1;
    EXPECT_GT(drawn, 20) << control->getName();
    drawn = 0;
  }
  // The point lies inside the header's bounds, between the project controls, which end by 566, and
  // settings at 972. JUCE returns null there because the header's hit test lets the point through.
  EXPECT_EQ(header.getComponentAt(700, 30), nullptr) << "the empty header takes no clicks from the window";
  EXPECT_EQ(header.getComponentAt(logo.x, logo.y), &header.aboutButton());
}

TEST_F(WorkspaceHeaderTest, TheProjectMenuOpensOnlyWhenTheWindowIsIdleAndTheTitleShowsTheRecentProjects) {
  HeaderWindow frame;
  auto& header = frame.header;
  frame.layOut(false);
  header.placeProjectControls({166, 18, 400, 32}, false, 8);
  frame.addToDesktop(0);
  frame.setVisible(true);
  // A menu closes itself while no window of the process has the focus, which
  // a loaded machine may take a while to give.
  ASSERT_TRUE(test::bringToForeground(frame, 20000));
  auto& window = frame.window;

  window.idle = false;
  // triggerClick posts the click as a message. Without the pump that follows, the zero count would
  // hold simply because nothing had been handled yet.
  header.projectButton().triggerClick();
  test::pumpMessages(20);
  EXPECT_EQ(window.menuOpenings, 0);
  EXPECT_FALSE(header.menuOpen());

  window.idle = true;
  header.projectButton().triggerClick();
  ASSERT_TRUE(test::pumpMessagesUntil([&] { return header.menuOpen(); }));
  EXPECT_EQ(window.menuOpenings, 1) << "the title and commands are brought up to date first";
  EXPECT_EQ(window.suspensions, 1);
  EXPECT_FALSE(header.isIdle()) << "an open menu keeps the other dialogs closed";
  header.showKeyboardHelp();
  EXPECT_EQ(header.keyboardHelpWindow(), nullptr);
  // Dismissing returns true when a menu was open, but the header learns of the closing later,
  // hence the wait before the resumption is checked.
  EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
  ASSERT_TRUE(test::pumpMessagesUntil([&] { return !header.menuOpen(); }));
  EXPECT_EQ(window.resumptions, 1);

  window.choosing = true;
  header.showKeyboardHelp();
  EXPECT_EQ(header.keyboardHelpWindow(), nullptr) << "a chooser of the window is open";
  window.choosing = false;

  window.selectedPads = true;
  // The project menu has already suspended editing once, so the title's clicks are measured
  // against the count at this point.
  const int before = window.suspensions;
  header.projectTitleButton().triggerClick();
  test::pumpMessages(20);
  EXPECT_EQ(window.suspensions, before) << "the selected-pads menu is open";
  window.selectedPads = false;
  header.projectTitleButton().triggerClick();
  ASSERT_TRUE(test::pumpMessagesUntil([&] { return window.suspensions == before + 1; }));
  // With no projects to list the menu still has one item, and it is disabled, so nothing can be
  // opened from it.
  juce::PopupMenu::MenuItemIterator items(header.lastRecentProjectsMenu());
  ASSERT_TRUE(items.next());
  EXPECT_EQ(items.getItem().text, "No recent projects");
  EXPECT_FALSE(items.getItem().isEnabled);
  EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
  // Two menus were shown and two resumptions are due; the refused clicks and help requests in
  // between add none.
  ASSERT_TRUE(test::pumpMessagesUntil([&] { return window.resumptions == 2; }));
  EXPECT_TRUE(window.opened.isEmpty());
}

TEST_F(WorkspaceHeaderTest, TheReadoutShowsTheDeviceStandaloneAndHidesWithTheMasterControls) {
  HeaderWindow frame;
  auto& header = frame.header;
  auto& readout = header.audioReadout();
  EXPECT_EQ(readout.getParentComponent(), &frame) << "the readout sits in the window's footer";
  // These bounds are in the window's coordinates. The status button fills the readout in the
  // readout's own, so it starts at 0, 0.
  readout.setBounds(820, 740, 220, 32);
  EXPECT_EQ(header.audioStatusButton().getBounds(), juce::Rectangle<int>(0, 0, 220, 32));
  header.refreshReadout();
  EXPECT_EQ(header.audioStatusButton().rate(), "No audio");

  header.showAudioReadout(true);
  EXPECT_TRUE(readout.isVisible());
  EXPECT_TRUE(header.audioStatusButton().isVisible());
  EXPECT_FALSE(header.hostAudioLabel().isVisible()) << "the host's readout is the plug-in's";
  header.showAudioReadout(false);
  EXPECT_FALSE(readout.isVisible());
  EXPECT_FALSE(header.audioStatusButton().isVisible());
}

} // namespace
} // namespace sorvane::prototype
