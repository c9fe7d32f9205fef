/*
 * Drives the equalizer page of the edit view: a panel that is made on the first visit, shown below
 * the tabs, and can move into a window of its own and back. The tests call the panel's callbacks
 * as its controls would and check what reaches the owner, with page settings merged in. Live
 * changes and listening are recorded by the owner defined here, while commits arrive in the
 * fixture's recorder. Further tests cover suspending and resuming edits around keyboard focus,
 * fitting the window to the display, and which play position wins. Painted snapshots then compare
 * the docked and the expanded look.
 */
#include "edit/view/SampleEqualizerPanel.h"
#include "tests/edit/view/EditViewFixture.h"
#include "tests/edit/view/EqualizerPanelFixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace sorvane::test {
namespace {

using prototype::SampleEqualizerPanel;
// The values index the view's parameter fields through field(), so Gain is 4 and FadeIn is 2. The
// order must match the order of the view's fields, because nothing else ties the two together.
enum Field { TrimStart, TrimEnd, FadeIn, FadeOut, Gain, Stretch, Pitch, FinePitch, StartShift };

// Records the four equalizer callbacks that the fixture's RecordingOwner leaves unbound; a commit
// still lands in that owner's applies.
struct EqualizerOwner {
  std::vector<domain::SampleEditSettings> liveChanges;
  int liveChangesEnded = 0;
  struct Listen {
    domain::SampleEditSettings settings;
    std::optional<std::uint64_t> solo;
    bool loop = false;
  };
  std::vector<Listen> listens;
  int listenStops = 0;

  // The lambdas capture this, so the recorder must stay in place for as long as the view may call
  // back. The fixture's TearDown destroys the view before the test's members go, which keeps that
  // order.
  void bind(prototype::EditView& view) {
    view.onEqualizerLiveChange = [this](domain::SampleEditSettings s) { liveChanges.push_back(s); };
    view.onEqualizerLiveChangeEnded = [this] { ++liveChangesEnded; };
    // All three arguments are stored together, so a test can tell a solo of 0 from no solo at all.
    view.onEqualizerListen = [this](domain::SampleEditSettings s, std::optional<std::uint64_t> solo, bool loop) {
      listens.push_back({s, solo, loop});
    };
    view.onEqualizerListenStop = [this] { ++listenStops; };
  }
};

class EditViewEqualizerPageTest : public EditViewTest {
protected:
  // The base creates the view and binds its own recorder, so it has to run first. The new size
  // replaces the base's 900 x 320 and is what the edge positions 990 and 630 in the layout test
  // are derived from.
  void SetUp() override {
    EditViewTest::SetUp();
    view->setSize(1000, 640);
    equalizerOwner.bind(*view);
  }
  // Dereferences a pointer that stays null until showEqualizer() has succeeded once, so a test
  // must show the page before calling this.
  SampleEqualizerPanel& panel() { return *view->equalizerPanel; }
  // Null while the panel is docked; the tests use that to tell whether the window is open.
  juce::DocumentWindow* window() { return view->equalizerWindow.get(); }

  // Enables band 0 with the given gain and leaves the rest at its defaults, so that one number
  // identifies a settings object as it passes through preview, listen and commit.
  static domain::SampleEqualizerSettings boosted(std::int32_t gain) {
    domain::SampleEqualizerSettings equalizer;
    equalizer.bands[0].enabled = true;
    equalizer.bands[0].gain = gain;
    return equalizer;
  }

  EqualizerOwner equalizerOwner;
};

// Follows one visit to the page in order: the panel is made, entering sends a live change, then
// preview, cancel, listen and commit each take their own route to an owner. The gain of -3000 set
// on load is the marker that shows the page's other settings travel along.
TEST_F(EditViewEqualizerPageTest, TheEqualizerPageTakesTheRestAndAnswersThePanel) {
  domain::SampleEditSettings settings;
  settings.gain = -3000;
  load(48000, settings);
  // Loading a sound alone does not make the panel; the first showEqualizer() does.
  ASSERT_EQ(view->equalizerPanel, nullptr);
  ASSERT_TRUE(view->showEqualizer());
  ASSERT_NE(view->equalizerPanel, nullptr);
  EXPECT_EQ(panel().getParentComponent(), view.get());
  EXPECT_TRUE(panel().isVisible());
  EXPECT_TRUE(panel().isEnabled());
  EXPECT_FALSE(field(Gain).isVisible());
  EXPECT_TRUE(view->equalizerTab.getToggleState());
  // The return value reports whether the page changed, so repeating the call gives false.
  EXPECT_FALSE(view->showEqualizer()) << "already shown";
  // Below the tab row and a gap of 7, to the content's edges.
  EXPECT_EQ(panel().getX(), 10);
  // The view is 1000 wide with a margin of 10 on either side: 1000 - 10 = 990. The bottom follows
  // the same way from the height, 640 - 10 = 630.
  EXPECT_EQ(panel().getRight(), 990);
  EXPECT_EQ(panel().getBottom(), 630);
  EXPECT_EQ(panel().getY(), view->equalizerTab.getBottom() + 1 + 7);

  // Entering the page plays the page's settings on the pad.
  ASSERT_EQ(equalizerOwner.liveChanges.size(), 1u);
  EXPECT_EQ(equalizerOwner.liveChanges[0].gain, -3000);

  // A preview carries the panel's equalizer with the page's other settings;
  // a commit applies one edit.
  panel().onPreview(boosted(3000));
  ASSERT_EQ(equalizerOwner.liveChanges.size(), 2u);
  // The band gain comes from the panel and the -3000 from the page, which proves the two are
  // merged and neither overwrites the other.
  EXPECT_EQ(equalizerOwner.liveChanges[1].equalizer.bands[0].gain, 3000);
  EXPECT_EQ(equalizerOwner.liveChanges[1].gain, -3000);
  panel().onCancel();
  EXPECT_EQ(equalizerOwner.liveChangesEnded, 1);
  panel().onListen(boosted(1500), std::uint64_t{0}, true);
  ASSERT_EQ(equalizerOwner.listens.size(), 1u);
  EXPECT_EQ(equalizerOwner.listens[0].settings.equalizer.bands[0].gain, 1500);
  // Zero is a real solo value here and must not collapse into an empty optional on the way
  // through.
  EXPECT_EQ(equalizerOwner.listens[0].solo, std::optional<std::uint64_t>(0));
  EXPECT_TRUE(equalizerOwner.listens[0].loop);
  panel().onStopListening();
  EXPECT_EQ(equalizerOwner.listenStops, 1);
  panel().onCommit(boosted(6000));
  // A commit goes through the view's ordinary apply callback, so it is counted in the fixture's
  // owner, and the earlier preview and listen must have left no entry there.
  ASSERT_EQ(owner.applies.size(), 1u);
  EXPECT_EQ(owner.applies[0].settings.equalizer.bands[0].gain, 6000);
  EXPECT_EQ(owner.applies[0].settings.gain, -3000);
  EXPECT_EQ(view->appliedSettings.equalizer.bands[0].gain, 6000);

  // Back on the Edit page the panel stays, hidden.
  ASSERT_TRUE(view->showEditPage());
  EXPECT_FALSE(panel().isVisible());
  EXPECT_TRUE(field(Gain).isVisible());
  ASSERT_TRUE(view->showEqualizer());
  EXPECT_EQ(panel().workingSettings().bands[0].gain, 6000);
}

// The page can be opened without a sound. The callbacks are invoked directly, past the disabled
// component, so this also checks that the view's handlers drop them and do not rely on the panel
// being unclickable.
TEST_F(EditViewEqualizerPageTest, WithoutASoundThePanelIsDisabledAndNothingLeaves) {
  ASSERT_TRUE(view->showEqualizer());
  EXPECT_FALSE(panel().isEnabled());
  EXPECT_TRUE(equalizerOwner.liveChanges.empty());
  panel().onPreview(boosted(3000));
  panel().onListen(boosted(3000), std::nullopt, false);
  EXPECT_TRUE(equalizerOwner.liveChanges.empty());
  EXPECT_TRUE(equalizerOwner.listens.empty());
}

// Suspending and a knob gesture exclude each other in both directions, and a suspension does not
// nest. A single resume therefore ends it, whatever refused attempts came between.
TEST_F(EditViewEqualizerPageTest, TheBracketRefusesNestingAndKnobGesturesAndKeepsAMovedFocus) {
  load(48000);
  // A knob gesture refuses the bracket.
  ASSERT_TRUE(view->beginKnobGesture(Gain));
  EXPECT_FALSE(view->suspendEditing());
  // The gesture has to end here, or the suspension below would be refused as well.
  view->endKnobGesture();

  ASSERT_TRUE(focus(FadeIn));
  // Passing false sets the text without a change notification, so it stands as typed but not
  // applied text, which must survive the suspension.
  field(FadeIn).setText("12", false);
  ASSERT_TRUE(view->suspendEditing());
  EXPECT_FALSE(view->suspendEditing()) << "a second suspension is refused, not counted";
  EXPECT_FALSE(view->equalizerTab.isEnabled());
  EXPECT_FALSE(view->showEqualizer()) << "no page switch while suspended";
  EXPECT_FALSE(view->beginKnobGesture(Gain));
  // The user moves on to another control meanwhile: the focus stays there.
  juce::TextEditor elsewhere;
  elsewhere.setBounds(0, 0, 80, 20);
  elsewhere.setWantsKeyboardFocus(true);
  // The focused editor sits inside this component, which is then handed to resumeEditing(). JUCE
  // gives keyboard focus to showing components, hence the bounds and the visible parent chain.
  juce::Component scope;
  scope.setBounds(0, 0, 200, 200);
  scope.addAndMakeVisible(elsewhere);
  view->addAndMakeVisible(scope);
  elsewhere.grabKeyboardFocus();
  ASSERT_TRUE(elsewhere.hasKeyboardFocus(false));
  view->resumeEditing(true, &scope);
  EXPECT_FALSE(view->editingSuspended);
  EXPECT_TRUE(view->equalizerTab.isEnabled());
  EXPECT_TRUE(elsewhere.hasKeyboardFocus(false)) << "a moved focus is kept";
  EXPECT_EQ(field(FadeIn).getText(), "12") << "typed, neither applied nor discarded";
  // Neither the suspension nor the loss of focus may have applied the typed 12.
  EXPECT_TRUE(owner.applies.empty());

  // Without the move the field gets its focus back.
  ASSERT_TRUE(focus(FadeIn));
  ASSERT_TRUE(view->suspendEditing());
  view->resumeEditing(true, &scope);
  EXPECT_TRUE(field(FadeIn).hasKeyboardFocus(false));
  // The view does not own this stack object, so it is detached before it goes out of scope.
  view->removeChildComponent(&scope);
}

// Editing resumes while a dialog still blocks the page and holds the focus:
// the gain field gets it back once the dialog closes and the page itself is
// given the focus, its typed text still unapplied.
TEST_F(EditViewEqualizerPageTest, AFieldBlockedByADialogIsFocusedWhenThePageGetsTheFocusBack) {
  load(48000);
  ASSERT_TRUE(focus(Gain));
  field(Gain).setText("-6", false);
  // Suspends while the gain field has the focus, which is how the view knows where the focus
  // should return.
  ASSERT_TRUE(view->suspendEditing());

  juce::TextEditor dialog;
  dialog.setBounds(100, 100, 200, 24);
  view->addAndMakeVisible(dialog);
  // Entering the modal state with true also takes the keyboard focus, and it blocks input to the
  // page behind it.
  dialog.enterModalState(true);
  ASSERT_TRUE(dialog.hasKeyboardFocus(false));
  ASSERT_TRUE(view->isCurrentlyBlockedByAnotherModalComponent());
  // The field cannot take the focus while another component is modal, so the view notes the wish
  // in refocusPending and fulfils it later.
  view->resumeEditing(true, view.get());
  EXPECT_FALSE(field(Gain).hasKeyboardFocus(false));
  EXPECT_TRUE(view->refocusPending);

  // Closing the dialog hands the focus to the page directly.
  dialog.exitModalState(0);
  view->removeChildComponent(&dialog);
  ASSERT_FALSE(view->isCurrentlyBlockedByAnotherModalComponent());
  // Gaining the focus makes the page pass it on to the field and clear the pending flag, so a
  // later focus change does not jump back to the gain field.
  EXPECT_TRUE(field(Gain).hasKeyboardFocus(false));
  EXPECT_FALSE(view->refocusPending);
  EXPECT_EQ(field(Gain).getText(), "-6");
  EXPECT_TRUE(owner.applies.empty());
}

// Walks through the ways the window can end: its close button, a switch to another page,
// deactivating the page and destroying the view. After the first three the same panel must be back
// as a child of the page.
TEST_F(EditViewEqualizerPageTest, TheWindowTakesThePanelAndAnyPageSwitchDocksIt) {
  load(48000);
  // Without a panel there is nothing to put in a window, so the call does nothing.
  view->expandEqualizer();
  EXPECT_EQ(window(), nullptr) << "nothing without a panel";
  ASSERT_TRUE(view->showEqualizer());
  // Goes through the panel's own callback to show that it is wired to the same expansion as the
  // view's method.
  panel().onExpand();
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->getName(), "Equalizer - Sorvane");
  EXPECT_EQ(window()->getBackgroundColour(), juce::Colour(0xff17191d));
  EXPECT_TRUE(window()->isUsingNativeTitleBar());
  // The window holds the very same panel, not a copy, so its working state moves with it and its
  // parent changes while it is expanded.
  EXPECT_EQ(window()->getContentComponent(), &panel());
  EXPECT_TRUE(window()->isVisible());
  EXPECT_EQ(window()->getWidth(), 1000);
  EXPECT_EQ(window()->getHeight(), 680);
  auto* constrainer = window()->getConstrainer();
  ASSERT_NE(constrainer, nullptr);
  EXPECT_EQ(constrainer->getMinimumWidth(), 520);
  EXPECT_EQ(constrainer->getMinimumHeight(), 380);
  EXPECT_EQ(constrainer->getMaximumWidth(), 2400);
  EXPECT_EQ(constrainer->getMaximumHeight(), 1600);
  // Kept to compare addresses: expanding again must not build a second window around the one
  // panel.
  auto* first = window();
  view->expandEqualizer();
  EXPECT_EQ(window(), first) << "a second expand only brings it to the front";

  // Closing docks the panel as a hidden child of the page and keeps the
  // bounds for the next opening.
  window()->setBounds(100, 120, 700, 500);
  // The window is gone once this returns, so window() has to be asked again and no earlier pointer
  // to it may be used.
  window()->closeButtonPressed();
  EXPECT_EQ(window(), nullptr);
  EXPECT_EQ(panel().getParentComponent(), view.get());
  EXPECT_TRUE(panel().isVisible()) << "the equalizer page shows it again";
  EXPECT_TRUE(view->equalizerWindowState.isNotEmpty());
  // JUCE starts a saved window state with "fs " when the window was full screen; this one was
  // closed at ordinary bounds.
  EXPECT_FALSE(view->equalizerWindowState.startsWith("fs "));
  view->expandEqualizer();
  ASSERT_NE(window(), nullptr);
  // The saved 700 x 500 is used, not the default 1000 x 680 of the first opening.
  EXPECT_EQ(window()->getWidth(), 700);
  EXPECT_EQ(window()->getHeight(), 500);

  // EQ -> FX closes the window; the panel lives on in the page.
  ASSERT_TRUE(view->showEffects());
  EXPECT_EQ(window(), nullptr);
  EXPECT_EQ(panel().getParentComponent(), view.get());
  // Docked, but hidden because the effects page is now shown; compare the close button above,
  // where the equalizer page was still current.
  EXPECT_FALSE(panel().isVisible());

  // Hiding the Edit page docks it too.
  ASSERT_TRUE(view->showEqualizer());
  view->expandEqualizer();
  ASSERT_NE(window(), nullptr);
  view->setPageActive(false, false);
  EXPECT_EQ(window(), nullptr);
  // The page is made active again so that the last expansion below starts from a shown equalizer
  // page.
  view->setPageActive(true, false);

  // The page's destructor closes an open window.
  view->expandEqualizer();
  ASSERT_NE(window(), nullptr);
  // Destroys the view with the window still open. The fixture's TearDown resets the same pointer
  // again, which does nothing on an empty unique_ptr.
  view.reset();
}

// Places the window off the display or too large for it, then checks the fit's result against the
// display's usable area. The same must hold for bounds restored from a saved state.
TEST_F(EditViewEqualizerPageTest, TheWindowIsFittedIntoTheDisplay) {
  load(48000);
  ASSERT_TRUE(view->showEqualizer());
  view->expandEqualizer();
  ASSERT_NE(window(), nullptr);
  // The user area leaves out space taken by task bars and the like. The pointer is dereferenced at
  // once, so the test needs a primary display.
  const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
  struct Case {
    juce::Rectangle<int> bounds;
  };
  // The window's own limits keep its size within 520..2400 x 380..1600; the
  // fit keeps it within the display as well.
  for (const auto& c :
       {Case{{-400, -300, 700, 500}}, Case{{area.getRight() - 100, 40, 900, 600}}, Case{{50, 50, 2300, 1500}}}) {
    // The three cases stick out at the top left, hang over the right edge (x is 100 before it, so
    // 800 of the 900 pixels lie beyond), and exceed many displays in size.
    window()->setBounds(c.bounds);
    view->fitEqualizerWindowToDisplay();
    const auto b = window()->getBounds();
    EXPECT_GE(b.getWidth(), 520);
    EXPECT_GE(b.getHeight(), 380);
    // The minimum size wins over the display: on an area 400 wide the window may still be 520, so
    // the larger of the two is the bound.
    EXPECT_LE(b.getWidth(), std::max(520, area.getWidth()));
    EXPECT_LE(b.getHeight(), std::max(380, area.getHeight()));
    EXPECT_GE(b.getX(), area.getX());
    EXPECT_GE(b.getY(), area.getY());
    // The left edge is pinned to the area even when the window is wider than it, so the overhang
    // falls on the right. With an area from 0 to 400 and a width of 520, the right edge may reach
    // 520.
    EXPECT_LE(b.getRight(), std::max(area.getRight(), area.getX() + b.getWidth()));
    EXPECT_LE(b.getBottom(), std::max(area.getBottom(), area.getY() + b.getHeight()));
  }
  // A state saved from oversized bounds reopens within the display.
  window()->setBounds(0, 0, 2400, 1600);
  // Docking saves the oversized bounds and expanding restores them, so the fit has to run on
  // opening too, not just when it is called directly.
  view->dockEqualizer();
  view->expandEqualizer();
  ASSERT_NE(window(), nullptr);
  EXPECT_LE(window()->getWidth(), area.getWidth());
  EXPECT_LE(window()->getHeight(), area.getHeight());
}

// Covers the states the view forwards to the panel: updating, listening and the play position. The
// position has an order of precedence, with the panel's own listen position ahead of the page's
// playhead.
TEST_F(EditViewEqualizerPageTest, PreviewResultsReachThePanel) {
  domain::SampleEditSettings trimmed;
  // Keeps frames 1000 to 3000 of 48000, so positions in the edited sound differ clearly from
  // positions in the source.
  trimmed.trimStart = 1000;
  trimmed.trimEnd = 3000;
  load(48000, trimmed);
  // Set before the panel exists, so the view has to remember it and hand it over when the panel is
  // made.
  view->setEqualizerPreviewPending(true);
  ASSERT_TRUE(view->showEqualizer());
  EXPECT_TRUE(panel().isUpdating()) << "a panel made later learns of the pending preview";
  view->setEqualizerPreviewPending(false);
  EXPECT_FALSE(panel().isUpdating());
  // A second, separate cause for the same updating display; either one must be able to raise it.
  view->setSoundUpdating(true);
  EXPECT_TRUE(panel().isUpdating());
  view->setSoundUpdating(false);

  // The panel follows the source, or the edited sound mapped back to it.
  view->setPlayhead(std::nullopt, 0.25);
  EXPECT_EQ(panel().shownPlayPosition(), std::optional<double>(0.25));
  // The first argument is a position in the edited sound. Half of the kept 2000 frames is 1000,
  // plus the trim start of 1000 gives frame 2000, and 2000 / 48000 is about 0.0417 of the source.
  view->setPlayhead(0.5, std::nullopt);
  ASSERT_TRUE(panel().shownPlayPosition().has_value());
  EXPECT_NEAR(*panel().shownPlayPosition(), 2000.0 / 48000.0, 1e-6);

  // Its own listen position wins until listening ends.
  struct Case {
    double given, stored;
  };
  // Finite positions are clamped to 0..1: 2.0 becomes 1.0, -1.0 becomes 0.0 and 0.4 passes
  // unchanged. The last one stays stored for the check that follows.
  for (const auto& c : {Case{2.0, 1.0}, Case{-1.0, 0.0}, Case{0.4, 0.4}}) {
    view->setEqualizerPlayPosition(c.given);
    EXPECT_EQ(view->equalizerPlayPosition, std::optional<double>(c.stored));
    EXPECT_EQ(panel().shownPlayPosition(), std::optional<double>(c.stored));
  }
  view->setPlayhead(std::nullopt, 0.75);
  EXPECT_EQ(panel().shownPlayPosition(), std::optional<double>(0.4));
  // NaN compares false with everything, so a plain clamp would let it through; the view treats it
  // as having no position. The playhead's 0.75, set while it was covered, then shows.
  view->setEqualizerPlayPosition(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(view->equalizerPlayPosition.has_value());
  EXPECT_EQ(panel().shownPlayPosition(), std::optional<double>(0.75)) << "the source again";
  view->setEqualizerPlayPosition(0.1);
  view->setEqualizerListening(true);
  EXPECT_TRUE(panel().isListening());
  // Ending the listen also drops the stored 0.1, so the next playhead is shown without a separate
  // call to clear it.
  view->setEqualizerListening(false);
  EXPECT_FALSE(view->equalizerPlayPosition.has_value());
  EXPECT_FALSE(panel().isListening());
  view->setPlayhead(std::nullopt, 0.5);
  EXPECT_EQ(panel().shownPlayPosition(), std::optional<double>(0.5));
}

// Paints the panel once inside the page and once in its window, for two appearances, with the same
// view used for both passes.
TEST_F(EditViewEqualizerPageTest, SnapshotsOfTheDockedAndTheExpandedEqualizer) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    load(48000, {});
    // On the second pass the page is already open, where showEqualizer() returns false and would
    // fail the assertion.
    if (!view->equalizerShown) {
      ASSERT_TRUE(view->showEqualizer());
    }
    // Loading resets the settings on each pass, so the boost is committed again to give the plot a
    // curve to draw.
    panel().onCommit(boosted(6000));
    pumpMessages(50);
    const auto docked = paintComponent(*view);
    writeSnapshot(std::string("edit-view-equalizer-page-") + appearanceName(appearance), docked);
    // The panel fills the page below the tabs: its plot's dark field is
    // painted there.
    const auto plot = panel().plotBounds().toNearestInt() + panel().getPosition();
    // The plot's bounds are relative to the panel, so the panel's position was added to find it in
    // the image of the whole view. The expanded image below is of the panel itself and needs no
    // offset.
    ASSERT_FALSE(plot.isEmpty());
    EXPECT_NE(docked.getPixelAt(plot.getCentreX(), plot.getY() + 4), docked.getPixelAt(5, 5));

    view->expandEqualizer();
    ASSERT_NE(window(), nullptr);
    pumpMessages(50);
    const auto expanded = paintComponent(panel());
    writeSnapshot(std::string("edit-view-equalizer-window-") + appearanceName(appearance), expanded);
    EXPECT_EQ(expanded.getWidth(), window()->getContentComponent()->getWidth());
    EXPECT_GT(expanded.getWidth(), 900);
    const auto innerPlot = panel().plotBounds().toNearestInt();
    EXPECT_TRUE(near(expanded.getPixelAt(innerPlot.getCentreX(), innerPlot.getY() + 4),
                     docked.getPixelAt(plot.getCentreX(), plot.getY() + 4), 12))
        << "the same plot, in its window";
    // Puts the panel back, so that the next pass paints it inside the page again.
    view->dockEqualizer();
  }
}

// The expanded window while a listen plays: both spectra, the Match
// reference, the activity of a dynamic band and the output meter; then the
// band menu over it.
TEST_F(EditViewEqualizerPageTest, SnapshotsOfTheListeningWindowAndTheBandMenu) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    load(48000, {});
    if (!view->equalizerShown) {
      ASSERT_TRUE(view->showEqualizer());
    }
    view->expandEqualizer();
    ASSERT_NE(window(), nullptr);
    // The panel object survives expanding and docking, so this reference stays valid through the
    // whole pass. From here the test feeds the panel directly and goes round the view.
    auto& p = panel();
    p.setSound(testSound(48000, 2.0), {}, "Kick");
    auto settings = sixBands();
    p.setSettings(settings, true, false);
    // Captured after the sound and settings are in place, since the reference is taken from what
    // the panel holds at that moment.
    p.captureReference(false);
    p.setListening(true);
    p.setListenAudio(testSound(48000, 2.0));
    p.setListenProgress(0.4);
    p.setPlayPosition(0.4);
    // The first argument is a bit mask, where 1u << 1 picks band 1 alone; the second names the
    // focused band.
    p.selectBands(1u << 1, 1);
    SampleEqualizerPanel::BandActivity activity;
    activity.active = true;
    activity.amounts[1] = 0.8f;
    activity.amounts[2] = 0.5f;
    p.setBandActivity(settings, activity);
    ASSERT_TRUE(p.activityShown());
    for (int i = 0; i < 20; ++i)
      p.setOutputLevels(-4.0f, -10.0f);
    pumpMessages(300); // the analyzers advance on the panel's timer
    const auto image = paintComponent(p);
    const std::string name = std::string("equalizer-window-listening-") + appearanceName(appearance);
    writeSnapshot(name, image);
    // Expected colours are written as design values and mapped to the current appearance, so one
    // check serves both passes.
    const auto themed = [](juce::uint32 design) { return ui::currentAppearanceColour(juce::Colour(design)); };

    // The meter's level bar at its bottom, in the gradient's green end.
    const auto meter = p.meterBounds();
    const auto bar = image.getPixelAt(juce::roundToInt(meter.getX() + 0.5f), juce::roundToInt(meter.getBottom() - 3));
    EXPECT_TRUE(near(bar, themed(0xff64c7a5), 40)) << name;
    // The bright activity line crosses the dynamic bell's column.
    const auto plot = p.plotBounds();
    // Finds the x of a frequency and scans that column from the plot's top down, stopping at the
    // first pixel that passes the test. This spares the test from computing the curve's exact
    // height.
    const auto column = [&](double frequency, auto&& test) {
      const int x = juce::roundToInt(prototype::xForFrequency(p.plot(), frequency));
      for (int y = static_cast<int>(plot.getY()); y < static_cast<int>(plot.getBottom()); ++y)
        if (test(image.getPixelAt(x, y)))
          return true;
      return false;
    };
    EXPECT_TRUE(column(300.0, [&](juce::Colour c) { return near(c, themed(0xffffedaf), 40); })) << name;
    // The reference curve's cyan beside the source spectrum (the Light
    // appearance turns it to a slate blue).
    if (appearance == ui::Appearance::Dark) {
      // Three of five columns are enough, so a column where something else covers the curve does
      // not fail the test. A pixel counts as cyan when blue exceeds red by more than 25 and green
      // exceeds it by more than 15: (100, 120, 130) passes.
      int cyanColumns = 0;
      for (const double frequency : {1500.0, 2000.0, 3000.0, 8000.0, 12000.0})
        cyanColumns +=
            column(frequency,
                   [](juce::Colour c) { return c.getBlue() > c.getRed() + 25 && c.getGreen() > c.getRed() + 15; })
                ? 1
                : 0;
      EXPECT_GE(cyanColumns, 3);
    }
    EXPECT_TRUE(p.spectrumLabel().startsWith("SOURCE / PROCESSED")) << name;

    // The band menu of the focused band.
    p.showBandMenu(1);
    // The popup menu runs as a modal component, which is how the test gets hold of it for
    // painting.
    auto* menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE(menu, nullptr);
    pumpMessages(50);
    const auto menuImage = paintComponent(*menu);
    writeSnapshot(std::string("equalizer-band-menu-") + appearanceName(appearance), menuImage);
    EXPECT_GT(menuImage.getHeight(), 200) << name;
    bool textFound = false;
    // A pixel near the left edge at half height serves as the menu's background. Any pixel in the
    // left half that differs from it by more than the tolerance of 60 counts as text.
    const auto background = menuImage.getPixelAt(4, menuImage.getHeight() / 2);
    for (int y = 0; y < menuImage.getHeight() && !textFound; ++y)
      for (int x = 0; x < menuImage.getWidth() / 2 && !textFound; ++x)
        textFound = !near(menuImage.getPixelAt(x, y), background, 60);
    EXPECT_TRUE(textFound) << name;
    // The menu must be gone before the panel moves, and dismissal needs the message loop to
    // finish, hence the pumping after it.
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages(50);
    p.stopListening();
    view->dockEqualizer();
  }
}

} // namespace
} // namespace sorvane::test
