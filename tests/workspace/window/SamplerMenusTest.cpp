/*
 * Checks the sampler page's three popup menus, Current, the cue pad menu and Recent: what they
 * list, which choices still count when the answer arrives, and where the focus goes afterwards.
 * Opening one of the first two stores a request with the state it saw, and the tests hand that
 * request back with an item number, often after changing something in between. The fixture swaps
 * the page's loader for a recorder, so a choice that is accepted shows up in loads and a stale one
 * leaves it empty. Tests that need menus on screen bring a window to the front and retry.
 */
#include "tests/workspace/window/WorkspaceFixture.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/RecentSampleMenu.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "browser/view/BrowsePage.h"
#include "edit/view/EditPage.h"
#include "sampler/view/SamplerPage.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/TempFolder.h"

#include <optional>
#include <vector>

namespace sorvane::test {
namespace {

using prototype::SamplerCue;
using prototype::SamplerPage;
using prototype::SamplerView;
using prototype::WorkspaceView;

constexpr auto orlith = domain::StretchEngine::Orlith;

// Does not descend into submenus; separators, if a menu had them, would be listed too.
std::vector<juce::String> itemTexts(const juce::PopupMenu& menu) {
  std::vector<juce::String> texts;
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    texts.push_back(it.getItem().text);
  return texts;
}

// The pointer leads into the menu, not into the iterator, so it stays good while that menu is kept
// unchanged. Null means that no item has the number.
const juce::PopupMenu::Item* item(const juce::PopupMenu& menu, int id) {
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    if (it.getItem().itemID == id)
      return &it.getItem();
  return nullptr;
}

// Every visible window of the desktop where it lies, the workspace first.
juce::Image paintDesktop(juce::Component& window) {
  // Pixel 0,0 is the desktop's origin, so a component's screen position is also its position in
  // the image. Whatever lies beyond 1500 by 900 is cut off.
  auto image = juce::Image(juce::Image::RGB, 1500, 900, true);
  juce::Graphics g(image);
  // The workspace is painted first so that menus, which are desktop windows of their own, land on
  // top of it.
  std::vector<juce::Component*> order{&window};
  for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
    if (auto* c = juce::Desktop::getInstance().getComponent(i); c != nullptr && c != &window)
      order.push_back(c);
  for (auto* c : order) {
    if (!c->isVisible())
      continue;
    // Without the save and restore, each window's origin would add to the one before it.
    g.saveState();
    g.setOrigin(c->getScreenPosition());
    c->paintEntireComponent(g, true);
    g.restoreState();
  }
  return image;
}

// The cast is to a reference, so a page of another type throws instead of giving null.
SamplerView& samplerViewOf(prototype::AppWorkspace& workspace) {
  return dynamic_cast<SamplerPage&>(workspace.workspacePages().page(static_cast<int>(WorkspaceView::Sampler))).view();
}

// The shown menu's window, cut out of the desktop.
juce::Image menuPicture(juce::Component& window, juce::Component& menu) {
  const auto whole = paintDesktop(window);
  // Limited to the image, as a menu reaching past its edge has no pixels there.
  return whole.getClippedImage(menu.getScreenBounds().getIntersection(whole.getBounds()));
}

class SamplerMenusTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // Output runs before any cue is assigned; the output generation is part of what a menu request
    // records.
    startOutput();
    workspace->showView(static_cast<int>(WorkspaceView::Sampler));
    // Replaces the real loading, so no test here decodes a chosen file. Set after the page is
    // shown, and kept for the whole test.
    samplerPage().loadSamplerMenuSource = [this](const juce::File& file,
                                                 std::optional<prototype::LoadedSample> source) {
      loads.push_back({file, std::move(source)});
    };
  }

  prototype::workspace::Session& session() { return workspace->session(); }
  SamplerPage& samplerPage() {
    return dynamic_cast<SamplerPage&>(workspace->workspacePages().page(static_cast<int>(WorkspaceView::Sampler)));
  }
  SamplerView& view() { return samplerPage().view(); }
  // The file name is the same for each folder, which is what makes the menu tell sources apart by
  // pad.
  prototype::LoadedSample loop(const std::string& folder, int seed) {
    return importedTestLoop(juce::File((temp / folder / "loop.wav").string()), 96000, 48000.0, seed);
  }
  void assign(const prototype::LoadedSample& source, std::vector<SamplerCue> cues) {
    session().cueAssignment().request(source, std::move(cues));
    // An assignment is finished only when the workspace is idle and the request has left the
    // queue; menus opened earlier could miss its pads.
    ASSERT_TRUE(pumpUntil([this] { return idle() && !session().cueAssignment().inFlight(); }));
  }
  // Two sources of the same file name: pads 0 to 3 and pads 16 and 17.
  void assignTwoSources() {
    // Both are kept in the fixture so that tests can compare a loaded source's id with them; they
    // are empty until this method has run.
    first.emplace(loop("takes", 3));
    second.emplace(loop("other takes", 4));
    assign(*first,
           {{0, 0, 0, 0, orlith}, {1, 20000, 0, 0, orlith}, {2, 40000, 0, 0, orlith}, {3, 60000, 0, 0, orlith}});
    assign(*second, {{16, 0, 0, 0, orlith}, {17, 30000, 0, 0, orlith}});
  }
  // Closes a menu shown for real; its answer (0) arrives through the loop.
  void dismiss() {
    juce::PopupMenu::dismissAllActiveMenus();
    // The menu closes at once but its callback comes later, and only then does the workspace stop
    // counting a choice as open. Without this wait the next menu could meet the old one.
    ASSERT_TRUE(pumpUntil([this] { return !workspace->isSoundChoiceOpen(); }, 3000));
  }

  // One call of the replaced loader. A remembered source comes with an empty file, and a file from
  // disk comes with no source.
  struct Load {
    juce::File file;
    std::optional<prototype::LoadedSample> source;
  };
  TempFolder temp;
  std::optional<prototype::LoadedSample> first, second;
  std::vector<Load> loads;
};

TEST_F(SamplerMenusTest, CurrentOffersEachSourceAndAChoiceLoadsIt) {
  assignTwoSources();
  samplerPage().chooseCurrentSamplerViewSource(nullptr);
  ASSERT_TRUE(workspace->isSoundChoiceOpen());
  // Two entries for six cue pads: one per source, labelled with its first pad counted from one, so
  // pads 0 and 16 read as Pad 1 and Pad 17.
  EXPECT_EQ(itemTexts(samplerPage().lastSamplerMenu()),
            (std::vector<juce::String>{"loop.wav (Pad 1)", "loop.wav (Pad 17)"}));
  // Copied, so that it survives the closing of the menu and can be answered later.
  const auto request = *samplerPage().lastSamplerMenuRequest();
  // The request carries what the choice is checked against.
  EXPECT_EQ(request.state, session().state());
  EXPECT_EQ(request.currentPad, session().selectedPad());
  EXPECT_EQ(request.sourceGeneration, session().samplerSources().generation());
  EXPECT_EQ(request.playbackGeneration, session().engineOutputGeneration());
  EXPECT_EQ(request.choices, (std::vector<int>{0, 16}));
  dismiss();
  EXPECT_TRUE(loads.empty());

  // Item numbers start at one, so 2 picks choices[1], which is pad 16 and with it the second
  // source.
  samplerPage().currentSamplerMenuChosen(request, 2);
  ASSERT_EQ(loads.size(), 1u);
  ASSERT_TRUE(loads[0].source.has_value());
  EXPECT_EQ(loads[0].source->source.id(), second->source.id());
  EXPECT_EQ(loads[0].file, juce::File());
}

// Each case opens a menu, lets something change, and then answers with the old request.
TEST_F(SamplerMenusTest, AStaleCurrentChoiceLoadsNothing) {
  assignTwoSources();
  struct Case {
    const char* name;
    // The undo step puts back what would also block the next case's menu; cases that leave nothing
    // in the way have an empty one.
    std::function<void()> change, undo;
  };
  const std::vector<Case> cases = {
      {"dismissed", [] {}, [] {}},
      {"a sampler operation began", [this] { session().samplerOperations().setBusy(true); },
       [this] { session().samplerOperations().setBusy(false); }},
      {"a new source was asked for", [this] { session().samplerSources().advanceGeneration(); }, [] {}},
      {"the kit changed",
       [this] {
         // Renaming pad 40, which has no cue, shows that the new state alone makes the request
         // stale, even though both sources are as before.
         auto next = std::make_shared<workspace_state::State>(*session().state());
         next->kit.setPadName(40, "other");
         adopt(next);
       },
       [] {}},
      {"the output rate changed",
       [this] {
         // A device at 44100 Hz restarts the engine's output, which outdates the playback
         // generation in the request.
         device = std::make_unique<FakeAudioDevice>(44100.0);
         workspace->engineAudio().audioDeviceAboutToStart(device.get());
       },
       [this] { startOutput(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh menu per case, so the request matches everything but the one change made below.
    samplerPage().chooseCurrentSamplerViewSource(nullptr);
    ASSERT_TRUE(samplerPage().lastSamplerMenuRequest().has_value());
    const auto request = *samplerPage().lastSamplerMenuRequest();
    dismiss();
    c.change();
    // Only the dismissed case answers 0. The others answer 1, a valid first entry, so nothing but
    // the change can stop the load.
    samplerPage().currentSamplerMenuChosen(request, std::string(c.name) == "dismissed" ? 0 : 1);
    // The list is never emptied between cases, so a load from any earlier case would show here
    // too.
    EXPECT_TRUE(loads.empty());
    EXPECT_FALSE(workspace->isSoundChoiceOpen());
    c.undo();
  }
}

TEST_F(SamplerMenusTest, CurrentStaysShutWithoutListedSourcesOrOffThePage) {
  samplerPage().chooseCurrentSamplerViewSource(nullptr);
  EXPECT_FALSE(workspace->isSoundChoiceOpen()); // nothing to list
  assignTwoSources();
  // The sources are there now, so only the page being off screen can keep the menu shut.
  workspace->showView(static_cast<int>(WorkspaceView::Play));
  samplerPage().chooseCurrentSamplerViewSource(nullptr);
  EXPECT_FALSE(workspace->isSoundChoiceOpen());
}

TEST_F(SamplerMenusTest, TheCuePadMenuUsesOrClearsThePadsItSaw) {
  assignTwoSources();
  // Pad 0 puts the first bank, pads 0 to 15, in front; pad 16 is the first pad outside it.
  session().setCurrentPad(0);
  // Pads of another bank get no menu.
  samplerPage().chooseSamplerViewPadMenu(16, nullptr);
  EXPECT_FALSE(workspace->isSoundChoiceOpen());

  struct Case {
    const char* name;
    int pad;
    std::bitset<128> selection;
    juce::String clearText;
    bool useEnabled, clearEnabled;
  };
  // Pads 0 to 3 have cues and pad 9 has none, so a menu on pad 9 can clear the selection but has
  // no source to use.
  std::bitset<128> five;
  for (const int pad : {0, 1, 2, 3, 9})
    five.set(static_cast<std::size_t>(pad));
  const Case cases[] = {
      {"a cue pad", 1, {}, "Clear Pad", true, true},
      {"a pad without a cue source", 7, {}, "Clear Pad", false, false},
      {"a pad of a selection of five", 9, five, "Clear 5 Pads", false, true},
      {"a cue pad outside the selection", 2, std::bitset<128>().set(9), "Clear Pad", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is false for an empty selection and true otherwise.
    session().padSelection().assign(c.selection, c.selection.any());
    samplerPage().chooseSamplerViewPadMenu(c.pad, nullptr);
    ASSERT_TRUE(workspace->isSoundChoiceOpen());
    const auto& menu = samplerPage().lastSamplerMenu();
    EXPECT_EQ(itemTexts(menu), (std::vector<juce::String>{"Use Pad", c.clearText, "Clear all..."}));
    // "Use Pad" looks at the clicked pad alone, while "Clear" looks at all its targets: pad 9 in
    // the selection of five gives false and true.
    EXPECT_EQ(item(menu, 1)->isEnabled, c.useEnabled);
    EXPECT_EQ(item(menu, 2)->isEnabled, c.clearEnabled);
    EXPECT_TRUE(item(menu, 3)->isEnabled);
    const auto& request = *samplerPage().lastSamplerMenuRequest();
    // The whole selection is meant only if the clicked pad belongs to it. Pad 9 within the five
    // targets all five; pad 2 with only pad 9 selected targets pad 2 alone.
    EXPECT_EQ(request.targets, c.selection.test(static_cast<std::size_t>(c.pad))
                                   ? c.selection
                                   : std::bitset<128>().set(static_cast<std::size_t>(c.pad)));
    dismiss();
  }
  // A selection left over would change the targets of the menus below.
  session().padSelection().assign({}, false);

  // "Use Pad" loads the pad's remembered source; "Clear Pad" clears it.
  samplerPage().chooseSamplerViewPadMenu(2, nullptr);
  auto request = *samplerPage().lastSamplerMenuRequest();
  dismiss();
  samplerPage().applySamplerViewMenuChoice(request, 1);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].source->source.id(), first->source.id());
  // Opened again, so that the clear is answered with a request from the present state.
  samplerPage().chooseSamplerViewPadMenu(2, nullptr);
  request = *samplerPage().lastSamplerMenuRequest();
  dismiss();
  samplerPage().applySamplerViewMenuChoice(request, 2);
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  // Clearing removes the layers themselves, and only once the workspace is idle again.
  EXPECT_TRUE(session().state()->kit.pad(2).layers().empty());
}

TEST_F(SamplerMenusTest, ClearAllNeedsSomethingToClearInTheBank) {
  assignTwoSources();
  // Bank 3 holds a plain sound only.
  adopt(stateWithSounds(*session().state(), {{48, {}}}));
  // Pad 48 is the first of its bank, as 48 / 16 = 3, and moves the page there so that the menu is
  // allowed.
  session().setCurrentPad(48);
  samplerPage().chooseSamplerViewPadMenu(48, nullptr);
  ASSERT_TRUE(workspace->isSoundChoiceOpen());
  // A plain sound does not count as something to clear: the item needs a cue in the bank.
  EXPECT_FALSE(item(samplerPage().lastSamplerMenu(), 3)->isEnabled);
  dismiss();
  session().setCurrentPad(0);
  samplerPage().chooseSamplerViewPadMenu(0, nullptr);
  // The cues of pads 0 to 3 were there all along; only the bank in front decides.
  EXPECT_TRUE(item(samplerPage().lastSamplerMenu(), 3)->isEnabled);
  dismiss();
}

TEST_F(SamplerMenusTest, RecentWithNothingToOfferSaysSo) {
  samplerPage().showRecentSamples(nullptr);
  const auto& menu = samplerPage().lastSamplerMenu();
  ASSERT_NE(item(menu, 1), nullptr);
  EXPECT_EQ(item(menu, 1)->text, "No recent samples");
  EXPECT_FALSE(item(menu, 1)->isEnabled);
  juce::PopupMenu::dismissAllActiveMenus();
  // A condition that is never true simply runs the message loop for 100 ms, here so that the
  // closed menu can finish.
  pumpUntil([] { return false; }, 100);
  // A chosen file is loaded as a new source.
  const auto chosen = std::make_shared<std::optional<juce::File>>(juce::File("/samples/break.wav"));
  samplerPage().recentSampleChosen(1, chosen);
  // The same file is set, but result 0 means closed without a choice, so the count stays at one.
  samplerPage().recentSampleChosen(0, chosen);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].file, juce::File("/samples/break.wav"));
  EXPECT_FALSE(loads[0].source.has_value());
}

// The shown menu's body, found in the popup window.
prototype::RecentSampleMenu* shownRecentMenu() {
  // Held in a std::function because a lambda cannot call itself by name while its type is being
  // deduced. It searches depth first.
  std::function<prototype::RecentSampleMenu*(juce::Component&)> find = [&](juce::Component& c) {
    if (auto* menu = dynamic_cast<prototype::RecentSampleMenu*>(&c))
      return menu;
    for (auto* child : c.getChildren())
      if (auto* menu = find(*child))
        return menu;
    // The cast gives this return the same type as the others; a bare nullptr would not fit the
    // deduced return type.
    return static_cast<prototype::RecentSampleMenu*>(nullptr);
  };
  for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
    if (auto* menu = find(*juce::Desktop::getInstance().getComponent(i)))
      return menu;
  return nullptr;
}

TEST_F(SamplerMenusTest, RecentChecksItsFilesAndAChosenOneLoads) {
  const auto kept = juce::File(temp.write("kept.wav", "RIFF").string());
  const auto gone = juce::File(temp.write("gone.wav", "RIFF").string());
  // Written and then deleted, so the path was once real but nothing is there when the menu checks
  // it.
  gone.deleteFile();
  auto& library =
      dynamic_cast<prototype::BrowsePage&>(workspace->workspacePages().page(static_cast<int>(WorkspaceView::Browse)))
          .fileBrowser()
          .library();
  ASSERT_TRUE(library.addRecent(gone));
  ASSERT_TRUE(library.addRecent(kept)); // newest first
  juce::DocumentWindow window("Workspace", juce::Colours::black, 0, true);
  // Not owned: the workspace belongs to the fixture, and the window, being local, is gone before
  // it.
  window.setContentNonOwned(workspace.get(), true);
  window.setVisible(true);
  prototype::RecentSampleMenu* body = nullptr;
  // JUCE closes popup menus when the application is not in front, so the menu may vanish as it
  // opens; hence the repeated tries.
  for (int attempt = 0; attempt < 5 && body == nullptr; ++attempt) {
    window.toFront(true);
    pumpUntil([] { return juce::Process::isForegroundProcess(); }, 3000);
    samplerPage().showRecentSamples(&samplerViewOf(*workspace));
    pumpUntil([] { return false; }, 250);
    body = shownRecentMenu();
  }
  // Skips only when the focus was elsewhere. With this process in front, a missing menu is a real
  // failure.
  if (body == nullptr && !juce::Process::isForegroundProcess())
    GTEST_SKIP() << "another process kept the keyboard focus";
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->rowCount(), 2);
  // The files are checked in the background, so a row's availability can be relied on only after
  // this.
  ASSERT_TRUE(pumpUntil([&] { return !body->isChecking(); }));
  // The newest file comes first, so row 0 is the kept one and row 1 the deleted one, which stays
  // listed but is marked unavailable.
  EXPECT_TRUE(body->row(0).isEnabled());
  EXPECT_EQ(body->row(1).availability(), prototype::RecentSampleMenu::unavailable);
  body->chooseRow(0);
  // The choice travels through the closing menu and the message loop before it reaches the loader.
  ASSERT_TRUE(pumpUntil([this] { return !loads.empty(); }));
  EXPECT_EQ(loads[0].file, kept);
  EXPECT_FALSE(loads[0].source.has_value());
  EXPECT_EQ(shownRecentMenu(), nullptr); // closed, and its check with it
}

// Showing the sampler page takes the focus from the trim field. After a menu there is dismissed,
// the edit page must get it back when shown again.
TEST_F(SamplerMenusTest, DismissingAMenuGivesTheEditFieldItsFocusBack) {
  assignTwoSources();
  session().setCurrentPad(0);
  juce::DocumentWindow window("Workspace", juce::Colours::black, 0, true);
  window.setContentNonOwned(workspace.get(), true);
  window.setVisible(true);
  auto& edit =
      dynamic_cast<prototype::EditPage&>(workspace->workspacePages().page(static_cast<int>(WorkspaceView::Edit))).view;
  auto& field = edit.parameterFields[prototype::TrimStart];
  const auto menuShown = [] { return juce::Component::getCurrentlyModalComponent() != nullptr; };
  // Both are needed: the modal component goes first, and the workspace learns of the answer a
  // little later.
  const auto menuGone = [this] {
    return juce::Component::getCurrentlyModalComponent() == nullptr && !workspace->isSoundChoiceOpen();
  };

  struct Case {
    const char* name;
    std::function<void()> open;
  };
  const std::vector<Case> cases = {
      {"Current", [this] { samplerPage().chooseCurrentSamplerViewSource(nullptr); }},
      {"a cue pad", [this] { samplerPage().chooseSamplerViewPadMenu(1, nullptr); }},
      {"Recent", [this] { samplerPage().showRecentSamples(&view()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The field has the focus when the sampler page takes over.
    workspace->showView(static_cast<int>(WorkspaceView::Edit));
    bool focused = false;
    for (int attempt = 0; attempt < 5 && !focused; ++attempt) {
      window.toFront(true);
      pumpUntil([] { return juce::Process::isForegroundProcess(); }, 10000);
      // Focus can be taken only by a showing component in the front window, which is why each try
      // brings the window forward first.
      field.grabKeyboardFocus();
      focused = pumpUntil([&] { return field.hasKeyboardFocus(false); }, 3000);
    }
    if (!focused && !juce::Process::isForegroundProcess())
      GTEST_SKIP() << "another process kept the keyboard focus";
    ASSERT_TRUE(focused);
    workspace->showView(static_cast<int>(WorkspaceView::Sampler));

    // A focus change can close a menu as it opens: that is a dismissal too,
    // and the menu opens again.
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
      window.toFront(true);
      pumpUntil([] { return juce::Process::isForegroundProcess(); }, 10000);
      c.open();
      shown = pumpUntil(menuShown, 3000);
      if (!shown) {
        juce::PopupMenu::dismissAllActiveMenus();
        // The answer of a menu that closed early must arrive before the next try, as a choice
        // still open would get in its way.
        ASSERT_TRUE(pumpUntil(menuGone, 30000));
      }
    }
    ASSERT_TRUE(shown);
    juce::PopupMenu::dismissAllActiveMenus();
    // Editing is suspended while a menu is up, so the page is switched only after the suspension
    // has ended.
    ASSERT_TRUE(pumpUntil([&] { return menuGone() && !edit.editingSuspended; }, 30000));
    EXPECT_TRUE(loads.empty());

    workspace->showView(static_cast<int>(WorkspaceView::Edit));
    // Nothing here asks for the focus, so the field can only have it back from the page itself.
    EXPECT_TRUE(pumpUntil([&] { return field.hasKeyboardFocus(false); }, 30000));
  }
}

TEST_F(SamplerMenusTest, SnapshotsOfCurrentAndTheCuePadMenu) {
  assignTwoSources();
  // Declared before the window, so it is destroyed after it; a JUCE look-and-feel must outlive the
  // components that use it.
  ui::SorvaneLookAndFeel lookAndFeel;
  juce::DocumentWindow window("Workspace", juce::Colours::black, 0, true);
  window.setLookAndFeel(&lookAndFeel);
  window.setContentNonOwned(workspace.get(), true);
  window.setVisible(true);
  std::bitset<128> five;
  for (const int pad : {0, 1, 2, 3, 9})
    five.set(static_cast<std::size_t>(pad));
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    // Tries up to five times and returns the modal menu, or null if none stayed open. close runs
    // only after a failed try, so a menu that is returned is still up for its picture.
    const auto openUntilShown = [&window](const std::function<void()>& open, const std::function<void()>& close) {
      juce::Component* shown = nullptr;
      for (int attempt = 0; attempt < 5 && shown == nullptr; ++attempt) {
        window.toFront(true);
        pumpUntil([] { return juce::Process::isForegroundProcess(); }, 3000);
        open();
        pumpUntil([] { return false; }, 250);
        shown = juce::Component::getCurrentlyModalComponent();
        if (shown == nullptr)
          close();
      }
      return shown;
    };
    const auto close = [this] { dismiss(); };
    auto* shown = openUntilShown([this] { samplerPage().chooseCurrentSamplerViewSource(nullptr); }, close);
    if (shown == nullptr && !juce::Process::isForegroundProcess())
      GTEST_SKIP() << "another process kept the keyboard focus";
    ASSERT_NE(shown, nullptr);
    writeSnapshot(std::string("sampler-current-menu-") + appearanceName(appearance), menuPicture(window, *shown));
    dismiss();

    // Pad 9 has no cue, so this picture shows "Use Pad" greyed out beside an enabled "Clear 5
    // Pads".
    session().padSelection().assign(five, true);
    shown = openUntilShown([this] { samplerPage().chooseSamplerViewPadMenu(9, nullptr); }, close);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(item(samplerPage().lastSamplerMenu(), 2)->text, "Clear 5 Pads");
    const auto picture = menuPicture(window, *shown);
    writeSnapshot(std::string("sampler-cue-pad-menu-") + appearanceName(appearance), picture);
    // The menu's own background, and its text over it.
    const auto background = lookAndFeel.findColour(juce::PopupMenu::backgroundColourId);
    // The pixel lies in the middle, three rows down, above the first line of text. The tolerance
    // of 12 allows for slight shading.
    EXPECT_TRUE(near(picture.getPixelAt(picture.getWidth() / 2, 3), background, 12));
    // Counts pixels close to the text colour. The wider tolerance of 40 takes in smoothed glyph
    // edges, and more than 40 hits are needed so that a few stray pixels do not pass for text.
    int inked = 0;
    for (int x = 0; x < picture.getWidth(); ++x)
      for (int y = 0; y < picture.getHeight(); ++y)
        inked += near(picture.getPixelAt(x, y), lookAndFeel.findColour(juce::PopupMenu::textColourId), 40) ? 1 : 0;
    EXPECT_GT(inked, 40);
    dismiss();
    session().padSelection().assign({}, false);
  }
  // The appearance is shared by the whole process, so it goes back to dark for the tests that
  // follow.
  ui::setAppearance(ui::Appearance::Dark);
  // Detached before both objects go out of scope, since JUCE expects no component to be using a
  // look-and-feel when it is destroyed.
  window.setLookAndFeel(nullptr);
}

} // namespace
} // namespace sorvane::test
