// The browser's audition controls and preview strip without a workspace:
// Auto play, the results the strip accepts, the strip's focus, keys and
// pointer, and the list's keys while a scan runs, driven through public
// calls and key events in a shown window.
#include "browser/view/FileBrowser.h"

#include "tests/app/GuiFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TempoTagFixtures.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace sorvane::test {
namespace {

using prototype::BrowserWaveformCache;
using prototype::FileBrowser;
using prototype::LocalFileStamp;

juce::File asFile(const std::filesystem::path& path) {
  return juce::File(juce::String(path.string()));
}

Bytes toneWav(int frames) {
  std::vector<std::int32_t> values(static_cast<std::size_t>(frames));
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::int32_t>(12000.0 * std::sin(static_cast<double>(i) * 0.05));
  return ChunkFileBuilder(ChunkFileBuilder::Kind::wave)
      .chunk("fmt ", waveFormatBody(1, 1, 48000, 16))
      .chunk("data", pcmBytes(values, 16, false))
      .bytes();
}

// A waveform overview of the file as it is now on disk.
BrowserWaveformCache::ResultPointer waveformOf(const juce::File& file) {
  auto result = std::make_shared<BrowserWaveformCache::Result>();
  const auto stamp = LocalFileStamp::capture(file, 48000, 0);
  EXPECT_TRUE(stamp.has_value());
  if (stamp)
    result->key = *stamp;
  result->peaks.assign(100, {-0.5f, 0.5f});
  return result;
}

// A key as the focused component gets it: offered to it and then to each
// parent until one consumes it; the one that did, or nothing.
juce::Component* press(juce::Component& target, const juce::KeyPress& key) {
  for (auto* c = &target; c != nullptr; c = c->getParentComponent())
    if (c->keyPressed(key))
      return c;
  return nullptr;
}

juce::MouseEvent mouseAt(juce::Component& target, int x, juce::ModifierKeys mods) {
  const juce::Point<float> at(static_cast<float>(x), static_cast<float>(target.getHeight() / 2));
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0, 0, 0, 0, &target,
                          &target, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
}

class FileBrowserPreviewTest : public GuiTest {
protected:
  TempFolder temp;
  juce::Component window;
  std::unique_ptr<FileBrowser> browser;
  juce::File a, b;
  std::vector<juce::File> auditions, selections;
  int stops = 0, releases = 0, selectionStops = 0;
  std::vector<double> seeks;

  // A shown browser on a folder of a subfolder and two sounds, counting its
  // callbacks, with an audition available.
  void SetUp() override {
    GuiTest::SetUp();
    temp.write("kit/a.wav", toneWav(4800));
    temp.write("kit/b.wav", toneWav(9600));
    std::filesystem::create_directories(temp / "kit" / "loops");
    a = asFile(temp / "kit" / "a.wav");
    b = asFile(temp / "kit" / "b.wav");
    browser = std::make_unique<FileBrowser>(asFile(temp / "Fenwold" / "browser-library-v1.json"));
    ASSERT_TRUE(pumpMessagesUntil([&] {
      browser->poll();
      return !browser->library().isLoading();
    }));
    browser->onAudition = [this](const juce::File& f) { auditions.push_back(f); };
    browser->onFileSelected = [this](const juce::File& f) { selections.push_back(f); };
    browser->onStopAudition = [this] { ++stops; };
    browser->onReleaseAudition = [this] { ++releases; };
    browser->onSelectionStopsAudition = [this] { ++selectionStops; };
    browser->onSeekAudition = [this](double position) { seeks.push_back(position); };
    window.setSize(620, 700);
    browser->setBounds(0, 0, 620, 700);
    window.addAndMakeVisible(*browser);
    window.addToDesktop(0);
    window.setVisible(true);
    browser->openFolder(asFile(temp / "kit"));
    settle();
    ASSERT_EQ(browser->visibleEntries().size(), 3u);
    browser->setAuditionState(true, false, false, {}, false);
  }

  void TearDown() override {
    window.removeChildComponent(browser.get());
    browser.reset();
    GuiTest::TearDown();
  }

  void settle() {
    ASSERT_TRUE(pumpMessagesUntil([&] {
      browser->poll();
      return !browser->isScanning();
    }));
  }

  int rowOf(const juce::File& file) const {
    const auto& rows = browser->visibleEntries();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].file == file)
        return static_cast<int>(i);
    return -1;
  }

  juce::Button& control(const juce::String& text) {
    for (auto* child : browser->getChildren())
      if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getButtonText() == text)
        return *button;
    ADD_FAILURE() << "no control " << text;
    return *dynamic_cast<juce::Button*>(browser->getChildren().getFirst());
  }

  // b selected, its result shown and the playhead at `position`.
  void showB(double position) {
    if (browser->selectedFile() != b)
      browser->list().selectRow(rowOf(b));
    // Not loading: Match tempo may be chosen.
    browser->setAuditionState(true, false, false, {}, false);
    browser->setPreviewResult(b, 0.2, waveformOf(b), 120.0);
    browser->setPreviewPosition(position);
  }

  // The window takes the X focus only once it is mapped.
  bool focusList() {
    return pumpMessagesUntil([&] {
      window.toFront(true);
      browser->list().grabKeyboardFocus();
      return browser->list().hasKeyboardFocus(true);
    });
  }
};

TEST_F(FileBrowserPreviewTest, AutoPlayStartsOnAndItsToggleStartsOrStopsThePreview) {
  auto& autoPlay = control("Auto play");
  EXPECT_TRUE(autoPlay.getToggleState()) << "Auto play is on at start";

  // A single file selected with Auto play on is auditioned; a folder is not.
  browser->list().selectRow(rowOf(b));
  ASSERT_EQ(auditions.size(), 1u);
  EXPECT_EQ(auditions.back(), b);
  EXPECT_TRUE(selections.empty());
  EXPECT_EQ(selectionStops, 1) << "the old audition makes way for the new one";
  browser->list().selectRow(0);
  EXPECT_EQ(auditions.size(), 1u);
  EXPECT_EQ(releases, 1);
  browser->list().selectRow(rowOf(b));
  ASSERT_EQ(auditions.size(), 2u);

  // Off while it plays: the user's stop.
  browser->setAuditionState(true, false, true, {}, false);
  const int stopsBefore = stops;
  autoPlay.triggerClick();
  ASSERT_TRUE(pumpMessagesUntil([&] { return !autoPlay.getToggleState(); }));
  EXPECT_EQ(stops, stopsBefore + 1);
  EXPECT_FALSE(browser->isPreviewPlaying());
  // With it off a new selection is only prepared.
  browser->list().selectRow(rowOf(a));
  EXPECT_EQ(auditions.size(), 2u);
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_EQ(selections.back(), a);

  // On again: the selected file is auditioned at once.
  autoPlay.triggerClick();
  ASSERT_TRUE(pumpMessagesUntil([&] { return autoPlay.getToggleState(); }));
  ASSERT_EQ(auditions.size(), 3u);
  EXPECT_EQ(auditions.back(), a);
}

TEST_F(FileBrowserPreviewTest, APreviewResultIsCheckedBeforeTheStripShowsIt) {
  browser->list().selectRow(rowOf(b));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto otherPath = std::make_shared<BrowserWaveformCache::Result>(*waveformOf(b));
  otherPath->key.path = b.getParentDirectory().getChildFile("B.wav").getFullPathName().toStdString();
  const auto before = waveformOf(b);

  struct Rejected {
    const char* name;
    double duration;
    BrowserWaveformCache::ResultPointer waveform;
  };
  const Rejected rejected[] = {
      {"duration 0", 0.0, waveformOf(b)},
      {"negative duration", -1.0, waveformOf(b)},
      {"NaN duration", nan, waveformOf(b)},
      {"infinite duration", inf, waveformOf(b)},
      {"another file's waveform", 0.2, waveformOf(a)},
      {"a waveform whose path differs only in case", 0.2, otherPath},
  };
  for (const auto& c : rejected) {
    showB(0.5);
    ASSERT_TRUE(browser->previewStrip().hasWaveform()) << c.name;
    ASSERT_EQ(browser->selectedFileTempo(), 120.0) << c.name;
    browser->setPreviewResult(b, c.duration, c.waveform, 120.0);
    EXPECT_FALSE(browser->previewStrip().hasWaveform()) << c.name;
    EXPECT_EQ(browser->previewStrip().position(), 0.0) << c.name;
    EXPECT_FALSE(browser->selectedFileTempo().has_value()) << c.name;
    EXPECT_FALSE(control("Match tempo").isEnabled()) << c.name;
  }

  // The waveform of the file as it was before it changed on disk.
  showB(0.5);
  temp.write("kit/b.wav", toneWav(12000));
  browser->setPreviewResult(b, 0.25, before, 120.0);
  EXPECT_FALSE(browser->previewStrip().hasWaveform()) << "a stale waveform";
  EXPECT_EQ(browser->previewStrip().position(), 0.0);
  EXPECT_FALSE(browser->selectedFileTempo().has_value());

  // Accepted: the playhead starts over, the tempo is kept only when usable.
  struct Accepted {
    const char* name;
    std::optional<double> tempo;
    std::optional<double> kept;
  };
  const Accepted accepted[] = {
      {"tempo 96", 96.0, 96.0},         {"tempo -5", -5.0, std::nullopt},  {"tempo 0", 0.0, std::nullopt},
      {"tempo NaN", nan, std::nullopt}, {"tempo +inf", inf, std::nullopt}, {"no tempo", std::nullopt, std::nullopt},
  };
  for (const auto& c : accepted) {
    showB(0.4);
    browser->setPreviewResult(b, 0.25, waveformOf(b), c.tempo);
    EXPECT_TRUE(browser->previewStrip().hasWaveform()) << c.name;
    EXPECT_EQ(browser->previewStrip().position(), 0.0) << c.name;
    EXPECT_EQ(browser->selectedFileTempo(), c.kept) << c.name;
    EXPECT_EQ(control("Match tempo").isEnabled(), c.kept.has_value()) << c.name;
  }
  // A result without a waveform yet keeps its duration and tempo.
  showB(0.4);
  browser->setPreviewResult(b, 0.25, nullptr, 140.0);
  EXPECT_FALSE(browser->previewStrip().hasWaveform());
  EXPECT_EQ(browser->previewStrip().position(), 0.0);
  EXPECT_EQ(browser->selectedFileTempo(), 140.0);
  // A position that is not finite leaves the playhead where it is.
  showB(0.4);
  browser->setPreviewPosition(nan);
  EXPECT_EQ(browser->previewStrip().position(), 0.4);
}

TEST_F(FileBrowserPreviewTest, TheStripIsAFocusableTimelineThatKeysAndThePointerSeek) {
  auto& strip = browser->previewStrip();
  EXPECT_TRUE(strip.getWantsKeyboardFocus());
  EXPECT_FALSE(strip.getMouseClickGrabsKeyboardFocus()) << "a click leaves the focus where it is";
  EXPECT_EQ(strip.getTitle(), "Sample preview timeline");
  EXPECT_EQ(strip.getDescription(), "Click or drag to hear a position. Shift-click plays from the start. Left and "
                                    "Right seek five percent; Home and End seek to the start and end.");

  showB(0.0);
  ASSERT_TRUE(strip.isVisible());

  struct Key {
    const char* name;
    double from;
    juce::KeyPress key;
    bool consumed;
    double to;
  };
  const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier), ctrl(juce::ModifierKeys::ctrlModifier),
      alt(juce::ModifierKeys::altModifier);
  const Key keys[] = {
      {"Right at 0.98", 0.98, juce::KeyPress(juce::KeyPress::rightKey), true, 1.0},
      {"Left at 0.02", 0.02, juce::KeyPress(juce::KeyPress::leftKey), true, 0.0},
      {"Right at 0.5", 0.5, juce::KeyPress(juce::KeyPress::rightKey), true, 0.55},
      {"Left at 0.5", 0.5, juce::KeyPress(juce::KeyPress::leftKey), true, 0.45},
      {"Home", 0.5, juce::KeyPress(juce::KeyPress::homeKey), true, 0.0},
      {"End", 0.5, juce::KeyPress(juce::KeyPress::endKey), true, 1.0},
      {"Shift+End", 0.5, juce::KeyPress(juce::KeyPress::endKey, shift, 0), false, 0.5},
      {"Ctrl+Right", 0.5, juce::KeyPress(juce::KeyPress::rightKey, ctrl, 0), false, 0.5},
      {"Alt+Home", 0.5, juce::KeyPress(juce::KeyPress::homeKey, alt, 0), false, 0.5},
      {"Up", 0.5, juce::KeyPress(juce::KeyPress::upKey), false, 0.5},
  };
  for (const auto& c : keys) {
    browser->setPreviewPosition(c.from);
    seeks.clear();
    EXPECT_EQ(strip.keyPressed(c.key), c.consumed) << c.name;
    EXPECT_NEAR(strip.position(), c.to, 1e-9) << c.name;
    if (c.consumed) {
      EXPECT_EQ(seeks.size(), 1u) << c.name;
      if (!seeks.empty()) {
        EXPECT_NEAR(seeks.back(), c.to, 1e-9) << c.name;
      }
    } else {
      EXPECT_TRUE(seeks.empty()) << c.name;
    }
  }

  // The pointer seeks inside the margins of 9; Shift plays from the start;
  // other buttons do nothing.
  const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
  const int width = strip.getWidth();
  ASSERT_GT(width, 40);
  struct Pointer {
    const char* name;
    int width;
    int x;
    juce::ModifierKeys mods;
    double from;
    double to;
  };
  const Pointer pointers[] = {
      {"left edge", width, 9, left, 0.5, 0.0},
      {"right edge", width, width - 9, left, 0.5, 1.0},
      {"middle", width, 9 + (width - 18) / 4, left, 0.0, static_cast<double>((width - 18) / 4) / (width - 18)},
      {"outside on the left", width, -20, left, 0.5, 0.0},
      {"Shift-click", width, width - 9, left.withFlags(juce::ModifierKeys::shiftModifier), 0.5, 0.0},
      {"right button", width, 9, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier), 0.5, 0.5},
      {"x 10 on a 12-pixel strip", 12, 10, left, 0.0, 1.0},
      {"x 9 on a 12-pixel strip", 12, 9, left, 0.5, 0.0},
  };
  const auto bounds = strip.getBounds();
  for (const auto& c : pointers) {
    strip.setSize(c.width, bounds.getHeight());
    browser->setPreviewPosition(c.from);
    strip.mouseDown(mouseAt(strip, c.x, c.mods));
    EXPECT_NEAR(strip.position(), c.to, 1e-9) << c.name;
  }
  strip.setBounds(bounds);
  browser->setPreviewPosition(0.0);
  strip.mouseDrag(mouseAt(strip, width - 9, left));
  EXPECT_EQ(strip.position(), 1.0) << "a drag seeks too";

  // A slider to assistive technology, its value in seconds.
  auto* handler = strip.getAccessibilityHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::slider);
  auto* value = handler->getValueInterface();
  ASSERT_NE(value, nullptr);
  browser->setPreviewPosition(0.5);
  EXPECT_EQ(value->getCurrentValueAsString(), "0.10 of 0.20 seconds");
  EXPECT_FALSE(value->isReadOnly());
  EXPECT_NEAR(value->getRange().getInterval(), 0.01, 1e-12);
  value->setValue(0.05);
  EXPECT_NEAR(strip.position(), 0.25, 1e-9);

  // Without peaks nothing moves, though the keys stay the strip's.
  browser->setPreviewResult(b, 0.2, nullptr, std::nullopt);
  EXPECT_TRUE(strip.keyPressed(juce::KeyPress(juce::KeyPress::endKey)));
  strip.mouseDown(mouseAt(strip, width - 9, left));
  EXPECT_EQ(strip.position(), 0.0);
  EXPECT_EQ(value->getCurrentValueAsString(), "Waveform not loaded");
  EXPECT_TRUE(value->isReadOnly());
}

TEST_F(FileBrowserPreviewTest, AClickOnTheStripLeavesTheListFocusedForSpaceAndEscape) {
  showB(0.0);
  ASSERT_TRUE(focusList());
  auto& strip = browser->previewStrip();
  strip.mouseDown(mouseAt(strip, strip.getWidth() - 9, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
  EXPECT_EQ(strip.position(), 1.0);
  EXPECT_TRUE(browser->list().hasKeyboardFocus(true));
  EXPECT_FALSE(strip.hasKeyboardFocus(false));
}

TEST_F(FileBrowserPreviewTest, TheListsSpaceAndEscapeFollowTheAuditionAndAScan) {
  browser->list().selectRow(rowOf(b));
  EXPECT_TRUE(focusList());
  auto& list = browser->list();
  EXPECT_EQ(list.getTitle(), "Sample folders and files");
  EXPECT_TRUE(list.getDescription().contains("Space plays or stops one selected file; Escape stops preview."));
  const juce::KeyPress space(juce::KeyPress::spaceKey), escape(juce::KeyPress::escapeKey);

  // Nothing loading, playing or held: Escape is left to other handlers.
  browser->setAuditionState(true, false, false, {}, false);
  const int stopsBefore = stops;
  EXPECT_EQ(press(list, escape), nullptr);
  EXPECT_EQ(stops, stopsBefore);
  // Playing or still loading: Escape stops.
  for (const bool playing : {true, false}) {
    browser->setAuditionState(true, !playing, playing, {}, false);
    EXPECT_NE(press(list, escape), nullptr);
    EXPECT_FALSE(browser->isPreviewPlaying());
    EXPECT_FALSE(browser->isPreviewLoading());
  }
  EXPECT_EQ(stops, stopsBefore + 2);
  // Prepared audio held: Escape releases it.
  browser->setAuditionState(true, false, false, {}, false, true);
  EXPECT_NE(press(list, escape), nullptr);
  EXPECT_EQ(stops, stopsBefore + 3);
  EXPECT_EQ(press(list, escape), nullptr) << "nothing left to stop";

  // Space plays once while held down, and stops after it was released.
  browser->setAuditionState(true, false, false, {}, false);
  const auto played = auditions.size();
  EXPECT_NE(press(list, space), nullptr);
  ASSERT_EQ(auditions.size(), played + 1);
  EXPECT_TRUE(browser->isPreviewLoading());
  EXPECT_NE(press(list, space), nullptr) << "a held Space is still the list's";
  EXPECT_TRUE(browser->isPreviewLoading()) << "a held Space does not stop what it started";
  browser->keyStateChanged(false);
  EXPECT_NE(press(list, space), nullptr);
  EXPECT_FALSE(browser->isPreviewLoading()) << "Space while loading cancels";
  EXPECT_EQ(auditions.size(), played + 1);
  browser->keyStateChanged(false);
  EXPECT_EQ(press(list, juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, ' ')), nullptr);
  EXPECT_EQ(auditions.size(), played + 1);
}

TEST_F(FileBrowserPreviewTest, AScanDisablesTheListAndEscapeCancelsIt) {
  browser->list().selectRow(rowOf(b));
  EXPECT_TRUE(focusList());
  browser->setAuditionState(true, false, true, {}, false);
  // A Refresh of a folder that already lists rows; no message is pumped, so
  // the scan is still running when the keys arrive.
  browser->refresh();
  ASSERT_TRUE(browser->isScanning());
  EXPECT_FALSE(browser->list().isEnabled());
  EXPECT_FALSE(browser->list().hasKeyboardFocus(true)) << "the disabled list gives the focus away";
  EXPECT_FALSE(control("Preview").isEnabled());
  EXPECT_FALSE(browser->previewStrip().isEnabled());

  // Escape from wherever the focus went, or from the list had it kept it,
  // cancels the scan and never loads or plays.
  auto* focused = juce::Component::getCurrentlyFocusedComponent();
  if (focused == nullptr)
    focused = &browser->list();
  const auto played = auditions.size();
  EXPECT_EQ(press(*focused, juce::KeyPress(juce::KeyPress::escapeKey)), browser.get());
  EXPECT_FALSE(browser->isScanning());
  EXPECT_TRUE(browser->list().isEnabled());
  EXPECT_TRUE(browser->visibleEntries().empty()) << "the scan had looked at no entry yet";
  browser->refresh();
  ASSERT_TRUE(browser->isScanning());
  EXPECT_EQ(press(browser->list(), juce::KeyPress(juce::KeyPress::escapeKey)), browser.get());
  EXPECT_FALSE(browser->isScanning());
  EXPECT_EQ(auditions.size(), played);
}

TEST_F(FileBrowserPreviewTest, AFilterChangeOrACancelledScanLeavesNoRowSelectedAndReleasesThePreview) {
  juce::TextEditor* filter = nullptr;
  for (auto* child : browser->getChildren())
    if (auto* editor = dynamic_cast<juce::TextEditor*>(child); editor != nullptr)
      filter = editor;
  ASSERT_NE(filter, nullptr);

  struct Case {
    const char* event;
    const char* filterBefore;
    bool scanBefore;
    std::function<void()> run;
    std::size_t rowsAfter;
  };
  const std::vector<Case> cases = {
      {"a filter set by the page", "", false, [&] { browser->setFilterText("b"); }, 2},
      {"a filter typed by the user", "", false,
       [&] {
         filter->setText("b.w", true);
         pumpMessagesUntil([&] { return browser->visibleEntries().size() == 2; });
       },
       2},
      {"the filter cleared", "b", false, [&] { control("Clear").onClick(); }, 3},
      // Cancelled before it looked at any entry, the scan leaves no rows.
      {"a cancelled scan", "", true, [&] { browser->cancelScan(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    browser->setFilterText(c.filterBefore);
    showB(0.5);
    if (c.scanBefore) {
      // A Refresh with b selected; the scan is cancelled before it lists anything.
      browser->refresh();
      ASSERT_TRUE(browser->isScanning());
      showB(0.5);
    }
    browser->setAuditionState(true, false, true, {}, false);
    ASSERT_EQ(browser->selectedFile(), b);
    ASSERT_TRUE(browser->previewStrip().hasWaveform());
    const int stopsBefore = stops, releasesBefore = releases, keepsBefore = selectionStops;
    const auto auditionsBefore = auditions.size();
    c.run();
    EXPECT_FALSE(browser->isScanning());
    EXPECT_EQ(browser->visibleEntries().size(), c.rowsAfter);
    EXPECT_EQ(browser->list().getNumSelectedRows(), 0);
    EXPECT_TRUE(browser->selectedEntries().empty());
    EXPECT_EQ(browser->selectedFile(), juce::File());
    EXPECT_FALSE(browser->previewStrip().hasWaveform());
    EXPECT_FALSE(browser->isPreviewPlaying());
    EXPECT_FALSE(browser->isPreviewLoading());
    EXPECT_FALSE(control("Stop").isEnabled());
    EXPECT_EQ(releases, releasesBefore + 1) << "the preview is released";
    EXPECT_EQ(selectionStops, keepsBefore);
    EXPECT_EQ(auditions.size(), auditionsBefore) << "nothing new is auditioned";
    EXPECT_EQ(stops, stopsBefore);
  }

  // The selection a running scan was to bring back is forgotten by the reset.
  browser->setFilterText("");
  browser->refresh();
  settle();
  ASSERT_EQ(browser->visibleEntries().size(), 3u);
  showB(0.5);
  browser->refresh();
  ASSERT_TRUE(browser->isScanning());
  browser->setFilterText("");
  settle();
  EXPECT_EQ(browser->list().getNumSelectedRows(), 0);
  // A scan that ends on its own keeps the selection.
  showB(0.5);
  browser->refresh();
  settle();
  EXPECT_EQ(browser->selectedFile(), b);

  // Without a release callback the stop callback hears of it.
  browser->onReleaseAudition = nullptr;
  const int stopsBefore = stops;
  browser->setFilterText("b");
  EXPECT_EQ(stops, stopsBefore + 1);
  EXPECT_EQ(browser->list().getNumSelectedRows(), 0);
}

} // namespace
} // namespace sorvane::test
