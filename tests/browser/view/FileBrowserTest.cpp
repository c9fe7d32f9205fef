// The Browse page's file browser under Xvfb: its history, scopes, filter,
// loading and drag limits, the Space latch, the preview strip, and how it
// looks with tags, an unavailable favourite and the strip in Dark and Light.
#include "browser/view/FileBrowser.h"

#include "app/ui/AppearanceState.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TempoTagFixtures.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace sorvane::test {
namespace {

using prototype::FileBrowser;

juce::File asFile(const std::filesystem::path& path) {
  return juce::File(juce::String(path.string()));
}

// Builds a WAV in memory: 4800 samples at 48000 Hz, so a tenth of a second of sound. The tempo
// goes into an "acid" chunk, which is written even when bpm is 0, and the key goes into an ID3
// TKEY frame, whose leading zero byte is the frame's text encoding.
Bytes taggedWav(float bpm, const std::string& key) {
  std::vector<std::int32_t> values(4800);
  // The peak of 12000 stays well inside the 16-bit range of 32767, so nothing clips when the
  // values are packed.
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::int32_t>(12000.0 * std::sin(static_cast<double>(i) * 0.05));
  auto builder = ChunkFileBuilder(ChunkFileBuilder::Kind::wave);
  builder.chunk("fmt ", waveFormatBody(1, 1, 48000, 16)).chunk("acid", acidBody(bpm));
  // With an empty key the whole chunk is left out, which gives a file without a key tag rather
  // than one with a blank key.
  if (!key.empty())
    builder.chunk("id3 ", id3Tag(3, {id3Frame(3, "TKEY", joined({Bytes{0}, bytesOf(key)}))}));
  return builder.chunk("data", pcmBytes(values, 16, false)).bytes();
}

class FileBrowserTest : public GuiTest {
protected:
  // GoogleTest builds a new fixture for each test, so files and the library never carry over
  // between tests. Browsers made within one test do share this folder.
  TempFolder temp;

  // A browser on its own library file, shown in a window.
  std::unique_ptr<FileBrowser> makeBrowser(const std::string& library = {}) {
    // The library has to be on disk before the constructor below is given its path, because
    // loading is only waited for, not started, by the code after it.
    if (!library.empty())
      temp.write("Fenwold/browser-library-v1.json", library);
    auto browser = std::make_unique<FileBrowser>(asFile(temp / "Fenwold" / "browser-library-v1.json"));
    browser->setSize(620, 700);
    // Loading completes through poll() and the message loop, so both are driven here. The check is
    // an EXPECT because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(pumpMessagesUntil([&] {
      browser->poll();
      return !browser->library().isLoading();
    }));
    return browser;
  }

  // Waits for the folder scan only. Tags are read separately and may still be pending afterwards,
  // so tests that look at tempo or key also wait for metadataDone. Call it after a change of
  // folder, view or scope and before reading visibleEntries().
  void settle(FileBrowser& browser) {
    EXPECT_TRUE(pumpMessagesUntil([&] {
      browser.poll();
      return !browser.isScanning();
    }));
  }
};

TEST_F(FileBrowserTest, SeventyFolderChangesLeaveSixtyFourStepsBack) {
  auto browser = makeBrowser();
  // None of these folders exists on disk; the history is expected to record them all the same. The
  // loop ends on f69, and 64 steps back from there is f5, so the oldest steps are the ones
  // dropped.
  for (int i = 0; i < 70; ++i)
    browser->openFolder(asFile(temp / ("f" + std::to_string(i))));
  int backs = 0;
  // The bound of 100 ends the loop if the history has no limit, so the test fails on the count
  // instead of hanging.
  while (browser->canGoBack() && backs < 100) {
    browser->goBack();
    ++backs;
  }
  EXPECT_EQ(backs, 64);
  EXPECT_EQ(browser->currentFolder(), asFile(temp / "f5"));
  browser->goBack(); // the 65th does nothing
  EXPECT_EQ(browser->currentFolder(), asFile(temp / "f5"));

  EXPECT_TRUE(browser->canGoForward());
  browser->goForward();
  EXPECT_EQ(browser->currentFolder(), asFile(temp / "f6"));
  browser->openFolder(asFile(temp / "elsewhere")); // a new step clears forward
  EXPECT_FALSE(browser->canGoForward());

  // The mouse's side buttons reach the same steps.
  browser->navigationButton(true);
  // Opening "elsewhere" from f6 made f6 the previous step, so true is back and false is forward.
  EXPECT_EQ(browser->currentFolder(), asFile(temp / "f6"));
  browser->navigationButton(false);
  EXPECT_EQ(browser->currentFolder(), asFile(temp / "elsewhere"));

  // Views are steps too and keep the folder.
  browser->setView(FileBrowser::View::favorites);
  browser->setView(FileBrowser::View::folder);
  EXPECT_EQ(browser->currentFolder(), asFile(temp / "elsewhere"));
  browser->goBack();
  EXPECT_EQ(browser->view(), FileBrowser::View::favorites);
}

TEST_F(FileBrowserTest, NavigationResetsTheScopeAndTheFilterKeepsFolders) {
  temp.write("kit/Kick.WAV", taggedWav(120, ""));
  // Its content is not real audio, yet it is expected in the listing, so entries are chosen by
  // extension and not by decoding them. The text file is the one left out.
  temp.write("kit/hat.flac", "x");
  temp.write("kit/loops/a.wav", taggedWav(90, ""));
  temp.write("kit/readme.txt", "x");
  auto browser = makeBrowser();
  browser->openFolder(asFile(temp / "kit"));
  settle(*browser);
  ASSERT_EQ(browser->visibleEntries().size(), 3u);
  EXPECT_EQ(browser->visibleEntries()[0].name, "loops");

  browser->setFilterText("WAV");
  ASSERT_EQ(browser->visibleEntries().size(), 2u); // the folder stays
  EXPECT_EQ(browser->visibleEntries()[1].name, "Kick.WAV");
  browser->setFilterText(" kick");
  // The leading space counts as part of the search text. "Kick.WAV" does not contain " kick", so
  // the one entry left is the folder that the filter keeps.
  EXPECT_EQ(browser->visibleEntries().size(), 1u);
  browser->setFilterText("");

  browser->setScope(FileBrowser::SearchScope::includeSubfolders);
  settle(*browser);
  // The total matches the plain listing by coincidence: there it was loops, hat.flac and Kick.WAV,
  // here it is hat.flac, Kick.WAV and loops/a.wav.
  EXPECT_EQ(browser->visibleEntries().size(), 3u); // files only, from every level
  browser->openFolder(asFile(temp / "kit" / "loops"));
  EXPECT_EQ(browser->scope(), FileBrowser::SearchScope::thisFolder);
  browser->setScope(FileBrowser::SearchScope::allSavedFolders);
  // Stepping through the history has to reset the scope just as opening a folder does, so a wide
  // search is not repeated in the folder returned to.
  browser->goBack();
  EXPECT_EQ(browser->scope(), FileBrowser::SearchScope::thisFolder);
}

// The favourites view tells favourites saved without a kind what they are.
TEST_F(FileBrowserTest, FavouritesLearnTheirKindInTheFavouritesView) {
  using prototype::LocationKind;
  temp.write("kit/Drums/snare.wav", "x");
  temp.write("kit/kick.wav", "x");
  auto browser = makeBrowser();
  auto& store = browser->library();
  ASSERT_TRUE(store.toggleFavorite(asFile(temp / "kit" / "Drums"), LocationKind::unknown));
  ASSERT_TRUE(store.toggleFavorite(asFile(temp / "kit" / "kick.wav"), LocationKind::unknown));
  // This file is never written, so there is nothing on disk to tell its kind from.
  ASSERT_TRUE(store.toggleFavorite(asFile(temp / "kit" / "gone.wav"), LocationKind::unknown));
  browser->setView(FileBrowser::View::favorites);
  // The kinds are filled in by the scan that the view starts, so the store is only compared once
  // that has finished. The kinds come back in the order the favourites were added.
  settle(*browser);
  ASSERT_EQ(browser->visibleEntries().size(), 3u);
  // A missing one stays unknown.
  EXPECT_EQ(store.favoriteKinds(),
            (std::vector<LocationKind>{LocationKind::folder, LocationKind::file, LocationKind::unknown}));
}

TEST_F(FileBrowserTest, LoadingAndDraggingTakeUpTo128FilesAndSkipFolders) {
  // Starting at 100 gives every name three digits, s100 to s228, so sorting by name matches
  // numeric order. That is one file more than the limit.
  for (int i = 0; i < 129; ++i)
    temp.write("many/s" + std::to_string(100 + i) + ".wav", "x");
  std::filesystem::create_directories(temp / "many" / "sub");
  auto browser = makeBrowser();
  browser->openFolder(asFile(temp / "many"));
  settle(*browser);
  ASSERT_EQ(browser->visibleEntries().size(), 130u);
  int single = 0, multiple = 0, lastCount = 0;
  browser->onLoadFile = [&](const juce::File&) { ++single; };
  browser->onLoadFiles = [&](const juce::Array<juce::File>& files) {
    ++multiple;
    lastCount = files.size();
  };

  juce::SparseSet<int> all;
  // The end of a JUCE range is exclusive, so this covers rows 0 to 129: the folder and all 129
  // files. Going over the limit refuses the whole selection; it is not cut down to the first 128.
  all.addRange({0, 130});
  browser->list().setSelectedRows(all);
  EXPECT_TRUE(browser->dragDescription(all).isVoid());
  // A pad is targeted first so that the refusal below can only come from the number of files.
  // Without a target loadSelection() fails anyway, as the end of the test shows.
  browser->setPadTarget(0, true);
  EXPECT_FALSE(browser->loadSelection());

  juce::SparseSet<int> folderAndFiles;
  folderAndFiles.addRange({0, 129}); // the folder and 128 files
  browser->list().setSelectedRows(folderAndFiles);
  const auto description = browser->dragDescription(folderAndFiles);
  ASSERT_TRUE(description.isObject());
  EXPECT_EQ(description.getProperty("type", {}).toString(), "sorvane.sample-browser-files");
  EXPECT_EQ(description.getProperty("files", {}).size(), 128);
  EXPECT_TRUE(browser->loadSelection());
  EXPECT_EQ(multiple, 1);
  EXPECT_EQ(lastCount, 128);

  // Row 0 is the folder, so row 1 is the first file. A single file is reported through onLoadFile,
  // not as a list of one through onLoadFiles.
  browser->list().selectRow(1);
  EXPECT_TRUE(browser->loadSelection());
  EXPECT_EQ(single, 1);
  // The selection is unchanged and loaded a moment ago, so the missing pad target is what makes
  // this fail.
  browser->setPadTarget(-1, true);
  EXPECT_FALSE(browser->loadSelection());
}

TEST_F(FileBrowserTest, SpaceLatchesThePreviewAndTheStripSeeksWithinItsMargins) {
  temp.write("kit/a.wav", taggedWav(120, ""));
  temp.write("kit/b.wav", taggedWav(120, ""));
  auto browser = makeBrowser();
  browser->openFolder(asFile(temp / "kit"));
  settle(*browser);
  int auditions = 0, stops = 0;
  browser->onAudition = [&](const juce::File&) { ++auditions; };
  browser->onStopAudition = [&] { ++stops; };
  browser->setAuditionState(true, false, false, {}, false);
  // The folder holds just two files, so row 1 is b.wav, which stays selected for the rest of the
  // test.
  browser->list().selectRow(1);
  EXPECT_EQ(auditions, 1) << "Auto play";
  // Cleared so that a stop sent while the selection changed is not counted as the toggle's own.
  stops = 0;
  // Only the third argument differs from the earlier call, and with it set the next toggle stops
  // the preview instead of starting it.
  browser->setAuditionState(true, false, true, {}, false);
  browser->togglePreview();
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(browser->isPreviewPlaying());
  // No new audition state has arrived since the stop, so the browser must go by its own latch
  // here. If it still trusted the last reported state, this would send a second stop instead of an
  // audition.
  browser->togglePreview();
  EXPECT_EQ(auditions, 2);

  auto& strip = browser->previewStrip();
  ASSERT_TRUE(strip.isVisible());
  // Wide enough to leave a usable span between the margins of 9 pixels on either side. Positions
  // map to 0 to 1 over that span and are clamped outside it, as x = -5 shows.
  ASSERT_GT(strip.getWidth(), 40);
  EXPECT_DOUBLE_EQ(strip.fractionAt(9), 0.0);
  EXPECT_DOUBLE_EQ(strip.fractionAt(strip.getWidth() - 9), 1.0);
  EXPECT_DOUBLE_EQ(strip.fractionAt(-5), 0.0);

  // A result for a file that is no longer selected never reaches the strip.
  const auto b = asFile(temp / "kit" / "b.wav");
  // A hand-made result stands in for the waveform reader. The stamp is dereferenced without a
  // check, which relies on b.wav having been written above.
  auto waveform = std::make_shared<prototype::BrowserWaveformCache::Result>();
  waveform->key = *prototype::LocalFileStamp::capture(b, 48000, 0);
  waveform->peaks.assign(100, {-0.5f, 0.5f});
  // The same waveform, stamped for b.wav, is passed in both calls, so the file argument alone
  // decides that the first is dropped, tempo included.
  browser->setPreviewResult(asFile(temp / "kit" / "a.wav"), 0.1, waveform, 120.0);
  EXPECT_FALSE(strip.hasWaveform());
  EXPECT_FALSE(browser->selectedFileTempo().has_value());
  browser->setPreviewResult(b, 0.1, waveform, 120.0);
  EXPECT_TRUE(strip.hasWaveform());
  EXPECT_EQ(browser->selectedFileTempo(), 120.0);

  std::vector<double> seeks;
  browser->onSeekAudition = [&](double position) { seeks.push_back(position); };
  // The strip moves to the new position at once, without waiting for the player to report it, and
  // asks for the seek exactly once.
  strip.seekTo(0.25);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_DOUBLE_EQ(strip.position(), 0.25);
}

TEST_F(FileBrowserTest, MetadataIsKeptOnRescanAndReadAgainWhenTheFileChanges) {
  const auto kick = temp.write("kit/kick.wav", taggedWav(120, "Am"));
  auto browser = makeBrowser();
  browser->openFolder(asFile(temp / "kit"));
  settle(*browser);
  // The scan lists the file before its tags are read, so this second wait is needed. The empty
  // check comes first because it guards the access to entry 0.
  ASSERT_TRUE(pumpMessagesUntil([&] {
    browser->poll();
    return !browser->visibleEntries().empty() && browser->visibleEntries()[0].metadataDone;
  }));
  EXPECT_EQ(browser->visibleEntries()[0].key, "Am");
  EXPECT_NEAR(browser->visibleEntries()[0].tempo.value_or(0), 120.0, 1e-6);

  // Only the scan is waited for this time, so metadataDone has to be set already in the fresh
  // listing.
  browser->refresh();
  settle(*browser);
  ASSERT_FALSE(browser->visibleEntries().empty());
  EXPECT_TRUE(browser->visibleEntries()[0].metadataDone); // carried over, not read again
  EXPECT_EQ(browser->visibleEntries()[0].key, "Am");

  // Touched: a new tempo is read on the next demand.
  juce::Thread::sleep(20);
  // Only the tempo value differs, so the new file has the same length as the old one and size
  // cannot reveal the change. The pause before it lets the modification time differ.
  temp.write("kit/kick.wav", taggedWav(98, "Am"));
  juce::ignoreUnused(kick);
  browser->refresh();
  settle(*browser);
  // The tempo is part of the condition because metadataDone alone could still be true with the old
  // value of 120.
  ASSERT_TRUE(pumpMessagesUntil([&] {
    browser->poll();
    return !browser->visibleEntries().empty() && browser->visibleEntries()[0].metadataDone &&
           std::abs(browser->visibleEntries()[0].tempo.value_or(0) - 98.0) < 1e-6;
  }));
}

// Without a folder the list is a pane that says what to do, under a
// folder glyph, and a click anywhere on it, words included, opens the
// folder chooser; once a folder is open the pane is gone.
TEST_F(FileBrowserTest, TheEmptyFolderViewIsAPaneThatOpensTheFolderChooser) {
  auto browser = makeBrowser();
  juce::Component window;
  window.setSize(620, 700);
  // The browser stays at the window's origin, so one point serves as a position in either of them
  // further down.
  window.addAndMakeVisible(*browser);
  // Puts the window on the desktop, which gives it the native peer that the mouse events are sent
  // through.
  window.addToDesktop(0);
  window.setVisible(true);
  const auto& title = browser->emptyStateTitle();
  EXPECT_EQ(title.getText(), "Choose a sample folder");
  EXPECT_EQ(browser->emptyStateBody().getText(), "Drag samples onto pads to load them.");
  auto& pane = browser->emptyFolder();
  ASSERT_TRUE(pane.isVisible());
  EXPECT_EQ(pane.getBounds(), browser->list().getBounds().reduced(1));

  const auto image = paintComponent(*browser);
  writeSnapshot("file-browser-no-folder", image);
  const auto themed = [](juce::uint32 design) { return ui::currentAppearanceColour(juce::Colour(design)); };
  // The glyph's bottom edge, in the accent over the list, above the title.
  const int cx = browser->list().getBounds().getCentreX();
  // The glyph starts 44 pixels above the title. Row 26 of it is the bottom stroke and row 15 lies
  // inside the shape, so the two must differ for an outline.
  const int glyphTop = title.getY() - 44;
  const auto glyph = image.getPixelAt(cx, glyphTop + 26);
  EXPECT_GT(glyph.getRed(), glyph.getBlue() + 60) << glyph.toDisplayString(true);
  EXPECT_FALSE(near(image.getPixelAt(cx, glyphTop + 15), glyph, 40)) << "an outline, not a filled box";
  // The title in bright bold text, the body below it in the secondary one.
  const auto brightest = [&](juce::Rectangle<int> r) {
    float best = 0.0f;
    for (int y = r.getY(); y < r.getBottom(); ++y)
      for (int x = r.getX(); x < r.getRight(); ++x)
        best = std::max(best, image.getPixelAt(x, y).getBrightness());
    return best;
  };
  // Unmapped, this colour has a brightness of 243/255, about 0.95, so the title must exceed about
  // 0.85 and the body must lie between 0.5 and that same value.
  EXPECT_GT(brightest(title.getBounds()), themed(0xfff3f1ea).getBrightness() - 0.1f);
  const auto body = brightest(browser->emptyStateBody().getBounds());
  EXPECT_GT(body, 0.5f);
  EXPECT_LT(body, themed(0xfff3f1ea).getBrightness() - 0.1f);

  // A click on the title's words, as the window system delivers it.
  const auto at = title.getBounds().getCentre();
  juce::Desktop::setMousePosition(window.localPointToGlobal(at));
  EXPECT_EQ(browser->getComponentAt(at), &pane) << "the words let the click through";
  auto* peer = window.getPeer();
  ASSERT_NE(peer, nullptr);
  auto time = juce::Time::currentTimeMillis();
  // The left button held and then no button at all, at the same point, makes a press and a
  // release. The time rises with each event to keep them in order.
  for (const auto mods : {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys()})
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, ++time);
  juce::Component* chooser = nullptr;
  // The chooser appears some time after the click, so the modal component is polled. The cast
  // gives null while nothing is modal, which keeps the wait going.
  ASSERT_TRUE(pumpMessagesUntil([&] {
    chooser = juce::Component::getCurrentlyModalComponent();
    return dynamic_cast<juce::FileChooserDialogBox*>(chooser) != nullptr;
  }));
  EXPECT_EQ(chooser->getName(), "Choose a sample folder");
  const auto alone = chooser->createComponentSnapshot(chooser->getLocalBounds());
  writeSnapshot("file-browser-no-folder-chooser", alone);
  // The box opens inside the browser, over the empty list: the glyph stays
  // under it, so the browser shows there what the box paints.
  ASSERT_EQ(chooser->getParentComponent(), browser.get());
  // This point was shown to be the glyph's accent colour before the box opened, so a box that
  // failed to cover it would show up here.
  const juce::Point<int> glyphAt(cx, glyphTop + 26);
  ASSERT_TRUE(chooser->getBounds().contains(glyphAt));
  const auto covered = paintComponent(*browser);
  writeSnapshot("file-browser-no-folder-chooser-over-list", covered);
  // The chooser is a direct child of the browser, so subtracting its position turns a browser
  // point into one in the box's own snapshot.
  const auto inBox = glyphAt - chooser->getPosition();
  EXPECT_TRUE(near(covered.getPixelAt(glyphAt.x, glyphAt.y), alone.getPixelAt(inBox.x, inBox.y), 6))
      << covered.getPixelAt(glyphAt.x, glyphAt.y).toDisplayString(true) << " where the box paints "
      << alone.getPixelAt(inBox.x, inBox.y).toDisplayString(true);
  // Closing a modal component is finished through the message loop, so messages are pumped before
  // the browser is used again.
  chooser->exitModalState(0);
  pumpMessages(50);

  temp.write("Samples/Kick.wav", taggedWav(120, ""));
  browser->openFolder(asFile(temp / "Samples"));
  settle(*browser);
  EXPECT_FALSE(pane.isVisible());
  EXPECT_FALSE(title.isVisible());
  // The unique_ptr owns the browser and the window merely refers to it as a child, so the two are
  // parted before either is destroyed.
  window.removeChildComponent(browser.get());
}

TEST_F(FileBrowserTest, SnapshotsShowTagsAnUnavailableFavouriteAndTheStrip) {
  temp.write("Samples/Kick 120.wav", taggedWav(120, "Am"));
  temp.write("Samples/Loop 94.wav", taggedWav(94, "F#m"));
  temp.write("Samples/Snare.wav", taggedWav(0, ""));
  const auto samples = (temp / "Samples").string();
  const auto missing = (temp / "Gone").string();
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    // Set before the browser is built, so colours looked up during construction and colours looked
    // up while painting both belong to this appearance.
    ui::setAppearance(appearance);
    // Both favourites claim to be folders, but the second was never created. The file is written
    // again on each pass, before the new browser reads it.
    auto browser = makeBrowser("{\"schemaVersion\": 2, \"favorites\": [{\"path\": \"" + samples +
                               "\", \"kind\": \"folder\"}, {\"path\": \"" + missing +
                               "\", \"kind\": \"folder\"}], \"recent\": []}");
    juce::Component window;
    window.setSize(620, 700);
    window.addAndMakeVisible(*browser);
    window.addToDesktop(0);
    window.setVisible(true);
    browser->setScope(FileBrowser::SearchScope::allSavedFolders);
    settle(*browser);
    ASSERT_TRUE(pumpMessagesUntil([&] {
      browser->poll();
      int done = 0;
      for (const auto& e : browser->visibleEntries())
        done += e.metadataDone ? 1 : 0;
      // Three, not four: the row for the missing folder has no tags to read. Snare.wav counts
      // although it has no key, since done means that reading has finished, not that tags were
      // found.
      return done == 3;
    }));
    ASSERT_EQ(browser->visibleEntries().size(), 4u);
    EXPECT_EQ(browser->visibleEntries()[0].name, "Gone");
    EXPECT_EQ(browser->visibleEntries()[0].problem, "Missing or unreadable location");
    // Row 0 is the missing favourite, so row 1 is the first real file. The stamp below needs a
    // file that exists.
    browser->list().selectRow(1);
    auto waveform = std::make_shared<prototype::BrowserWaveformCache::Result>();
    waveform->key = *prototype::LocalFileStamp::capture(browser->selectedFile(), 48000, 0);
    for (int i = 0; i < 400; ++i) {
      const float level = 0.8f * static_cast<float>(std::abs(std::sin(i * 0.05)));
      waveform->peaks.push_back({-level, level});
    }
    browser->setPreviewResult(browser->selectedFile(), 0.1, waveform, 120.0);
    browser->setPreviewPosition(0.5);
    const auto image = paintComponent(*browser);
    writeSnapshot(std::string("file-browser-") + appearanceName(appearance), image);

    const auto themed = [](juce::uint32 design) { return ui::currentAppearanceColour(juce::Colour(design)); };
    // The browser's surface in its margin.
    EXPECT_TRUE(near(image.getPixelAt(5, 350), themed(0xff1d212a), 3));
    // The strip's playhead at its middle, in the accent colour.
    const auto strip = browser->previewStrip().getBounds();
    ASSERT_FALSE(strip.isEmpty());
    // Uses the strip's own margins of 9 pixels: a strip 200 wide has a span of 182, so the
    // playhead at 0.5 is 9 + 91 = 100 pixels from its left edge.
    const int playheadX = strip.getX() + 9 + juce::roundToInt(0.5 * (strip.getWidth() - 18));
    EXPECT_TRUE(near(image.getPixelAt(playheadX, strip.getY() + strip.getHeight() / 2 + 4), themed(0xfff0a83a), 12));
    // The selected row is tinted by the accent.
    const auto list = browser->list().getBounds();
    // Skips one row height to get past row 0 and then goes 15 pixels into the selected row, which
    // relies on the list not being scrolled.
    const auto row = image.getPixelAt(list.getX() + list.getWidth() / 2, list.getY() + FileBrowser::rowHeight + 15);
    EXPECT_FALSE(near(row, themed(0xff1d212a), 6));
    window.removeChildComponent(browser.get());
  }
}

} // namespace
} // namespace sorvane::test
