/*
 * Tests how the sampler view detects, edits and stores the tempo and key of a source. Many results
 * are built by hand and passed to `applyTempoResult` or `applyKeyResult`, so that texts and button
 * states do not depend on a real analysis; other tests start the real analyzer and look at what is
 * pending. A suggestion changes what is shown, while a confirm or Unknown click sends a label
 * through `saveMusicAnnotations`, and `restoreMusicAnnotations` brings it back into the view.
 * Triggered clicks and the closing of the window travel through the message loop, so messages are
 * pumped before their outcome is checked.
 */
#include "tests/sampler/view/SamplerPlayFixture.h"

namespace sorvane::test::play {
namespace {

using domain::AnnotationState;
using domain::SourceMusicAnnotations;
using TempoResult = prototype::MusicAnalyzer::Result<engine::TempoDetection>;
using KeyResult = prototype::MusicAnalyzer::Result<engine::KeyDetection>;

// Builds a result for a found tempo, with no error text. Setting `whole` to false stands for an
// analysis of parts of the source, which adds "Sampled sections only." to the status. The tempo is
// not limited here, so a test can pass 320 to reach the view's own range check.
TempoResult tempoSuggestion(double bpm, bool ambiguous = false, bool whole = true) {
  engine::TempoDetection detection;
  detection.status = engine::TempoDetectionStatus::suggestion;
  detection.setTempo(bpm);
  detection.ambiguous = ambiguous;
  detection.coversWholeRange = whole;
  return {detection, {}, 0};
}

// The tonic counts semitones from C, so 9 with `minor` is A minor. It is not checked here, which
// lets a test pass 12, one past the last tonic.
KeyResult keySuggestion(int tonic, bool minor, bool uncertain = false, bool whole = true) {
  engine::KeyDetection detection;
  detection.status = engine::KeyDetectionStatus::suggestion;
  detection.key = {tonic, minor};
  detection.hasKey = true;
  detection.uncertain = uncertain;
  detection.coversWholeRange = whole;
  return {detection, {}, 0};
}

// The workspace's answer to a saved label: it stores it and shows it back.
class SamplerViewMusicTest : public SamplerPlayTest {
protected:
  void SetUp() override {
    SamplerPlayTest::SetUp();
    // Both steps matter: the list lets a test count the saves, and showing the label back is what
    // updates the status text and the label on the view's source.
    view->saveMusicAnnotations = [this](SourceMusicAnnotations label) {
      saved.push_back(label);
      view->restoreMusicAnnotations(label);
    };
  }
  void TearDown() override {
    view->closeTempoWindow();
    pumpMessages(20);
    SamplerPlayTest::TearDown();
  }
  SourceMusicAnnotations label() const { return view->annotatedSource->source.annotations(); }
  // Types `text` into the source BPM's number, leaving the editor open.
  void typeSourceBpm(const juce::String& text) {
    // The text is not committed here; what becomes of it depends on the button that is clicked
    // next.
    auto& number = view->sourceTempoControl.numberLabel();
    number.showEditor();
    ASSERT_NE(number.getCurrentTextEditor(), nullptr);
    number.getCurrentTextEditor()->setText(text, true);
  }

  std::vector<SourceMusicAnnotations> saved;
};

TEST_F(SamplerViewMusicTest, DetectWhileDetectingCancelsAndCancelStaysReachableWhileBusy) {
  struct Case {
    const char* name;
    juce::TextButton* detect;
    juce::TextButton* confirm;
    ui::PaintObservedLabel* status;
    const char *detectText, *cancelText, *detecting, *cancelled;
  };
  const std::vector<Case> cases{
      {"tempo", &view->detectTempoButton, &view->confirmBpmButton, &view->tempoStatusLabel, "Detect tempo",
       "Cancel tempo", "Detecting tempo...", "Tempo detection cancelled."},
      {"key", &view->detectKeyButton, &view->confirmKeyButton, &view->keyStatusLabel, "Detect key", "Cancel key",
       "Detecting key...", "Key detection cancelled."},
  };
  for (const auto& c : cases) {
    install();
    // `triggerClick` posts the click as a message, so nothing has happened until messages are
    // pumped.
    c.detect->triggerClick();
    pumpMessages(5);
    EXPECT_EQ(c.detect->getButtonText(), c.cancelText) << c.name;
    EXPECT_EQ(c.status->getText(), c.detecting) << c.name;
    EXPECT_FALSE(c.confirm->isEnabled()) << c.name;

    // Busy: the rest of the panel locks, the running detection can still be cancelled.
    view->setSourceBusy(true, false);
    EXPECT_TRUE(c.detect->isEnabled()) << c.name;
    EXPECT_FALSE(view->unknownTempoButton.isEnabled()) << c.name;
    c.detect->triggerClick();
    pumpMessages(5);
    EXPECT_EQ(c.detect->getButtonText(), c.detectText) << c.name;
    EXPECT_EQ(c.status->getText(), c.cancelled) << c.name;
    EXPECT_FALSE(c.detect->isEnabled()) << c.name << ": nothing to cancel while busy";
    c.detect->triggerClick();
    pumpMessages(5);
    EXPECT_EQ(c.status->getText(), c.cancelled) << c.name << ": no request while busy";

    view->setSourceBusy(false, false);
    c.detect->triggerClick();
    pumpMessages(5);
    EXPECT_EQ(c.detect->getButtonText(), c.cancelText) << c.name << ": the next click starts again";
    c.detect->triggerClick();
    pumpMessages(5);
  }
  // Both may run at once.
  view->detectTempoClicked();
  // The two detections are separate, so starting the key must not cancel the tempo.
  view->detectKeyClicked();
  EXPECT_TRUE(view->musicAnalyzer.tempoPending());
  EXPECT_TRUE(view->musicAnalyzer.keyPending());
}

TEST_F(SamplerViewMusicTest, TempoSuggestionsShowAndHalveOrDoubleWithinTheRange) {
  struct Case {
    TempoResult result;
    bool known;
    const char* status;
    bool halve, doubles, confirm;
    double factor;
    double scaled; // 0: nothing happens
  };
  // Half and double are offered when the outcome stays within 20 to 300. 35 doubles to 70, but its
  // half is 17.5, so that call changes nothing; 128 allows both, as 64 and 256 fit. 320 is too
  // high to be taken as the source BPM, yet its half, 160, can still be reached from the kept
  // suggestion.
  const std::vector<Case> cases{
      {tempoSuggestion(35), true, "Suggested BPM. Confirm or edit before applying.", false, true, true, 2.0, 70},
      {tempoSuggestion(35), true, "Suggested BPM. Confirm or edit before applying.", false, true, true, 0.5, 0},
      {tempoSuggestion(320), false, "Suggested BPM is outside 20-300. Try half or double.", true, false, false, 0.5,
       160},
      {tempoSuggestion(320, false, false), false,
       "Suggested BPM is outside 20-300. Try half or double. Sampled sections only.", true, false, false, 2.0, 0},
      {tempoSuggestion(128, true, false), true, "Suggested BPM; half or double may also fit. Sampled sections only.",
       true, true, true, 0.5, 64},
      {{std::nullopt, "Not enough analysis memory.", 3},
       false,
       "Tempo detection unavailable: Not enough analysis memory.",
       false,
       false,
       false,
       2.0,
       0},
      {{engine::TempoDetection{}, {}, 0},
       false,
       "No clear tempo. Current BPM unchanged; edit or choose Unknown.",
       false,
       false,
       false,
       2.0,
       0},
  };
  for (const auto& c : cases) {
    install();
    const auto label = c.status;
    view->applyTempoResult(c.result);
    EXPECT_EQ(view->sourceBpmKnown, c.known) << label;
    EXPECT_EQ(view->tempoStatusLabel.getText(), c.status);
    EXPECT_EQ(view->halveTempoButton.isEnabled(), c.halve) << label;
    EXPECT_EQ(view->doubleTempoButton.isEnabled(), c.doubles) << label;
    EXPECT_EQ(view->confirmBpmButton.isEnabled(), c.confirm) << label;
    EXPECT_EQ(view->sourceTempoControl.showsUnknown, !c.known) << label;
    const double before = view->sourceBpm;
    // Called directly and not through the buttons, so this shows that the method itself refuses a
    // factor whose button is disabled.
    view->scaleSourceBpm(c.factor);
    if (c.scaled > 0.0) {
      EXPECT_DOUBLE_EQ(view->sourceBpm, c.scaled) << label;
      EXPECT_TRUE(view->sourceBpmKnown) << label;
      EXPECT_FALSE(view->tempoSuggestion.has_value()) << label;
      EXPECT_EQ(view->tempoStatusLabel.getText(), "Edited BPM. Confirm the label or Apply tempo.") << label;
    } else {
      EXPECT_DOUBLE_EQ(view->sourceBpm, before) << label;
      EXPECT_EQ(view->tempoStatusLabel.getText(), c.status);
    }
    EXPECT_TRUE(saved.empty()) << label << ": a suggestion stores nothing";
  }
}

TEST_F(SamplerViewMusicTest, KeyResultsSelectTheSuggestionOrKeepTheChoice) {
  struct Case {
    KeyResult result;
    int item;
    const char* status;
  };
  // Item 1 is Unknown, items 2 to 13 are the major keys from C up, and 14 to 25 the minor keys. A
  // minor is 14 + 9 = 23 and D major is 2 + 2 = 4. Tonic 12 in major would come to 14, which is C
  // minor, so it has to be rejected and not converted.
  const std::vector<Case> cases{
      {keySuggestion(9, true), 23, "Suggested key. A short clip may not establish a key."},
      {keySuggestion(2, false, true, false), 4,
       "Uncertain key suggestion. Confirm or choose Unknown. Sampled sections only."},
      {keySuggestion(12, false), 6, "Key detection returned an unavailable result."},
      {{engine::KeyDetection{}, {}, 0}, 6, "No clear key. Current choice unchanged; edit or choose Unknown."},
      {{std::nullopt, "Analysis could not start.", 5}, 6, "Key detection unavailable: Analysis could not start."},
  };
  for (const auto& c : cases) {
    install();
    // No suggestion in the table selects this item, so a 6 afterwards means that the choice was
    // kept. Without a notification it does not count as an edit.
    view->keyChoice.setSelectedId(6, juce::dontSendNotification); // E major
    view->applyKeyResult(c.result);
    EXPECT_EQ(view->keyChoice.getSelectedId(), c.item) << c.status;
    EXPECT_EQ(view->keyStatusLabel.getText(), c.status);
    EXPECT_TRUE(saved.empty()) << c.status;
  }
  EXPECT_EQ(view->keyChoice.getItemText(view->keyChoice.indexOfItemId(23)), "A minor");
  EXPECT_EQ(view->keyChoice.getItemText(view->keyChoice.indexOfItemId(4)), "D major");
}

TEST_F(SamplerViewMusicTest, UnknownDiscardsTypedTextAndConfirmKeepsIt) {
  struct Case {
    juce::TextButton* button;
    AnnotationState state;
    double bpm;
    bool known;
    const char* status;
  };
  const std::vector<Case> cases{
      {&view->unknownTempoButton, AnnotationState::unknown, 0.0, false, "Tempo marked Unknown."},
      {&view->confirmBpmButton, AnnotationState::confirmed, 140.0, true,
       "Confirmed BPM. Apply tempo to change playback."},
  };
  for (const auto& c : cases) {
    install();
    ASSERT_TRUE(view->showTempoOptions());
    // 96 is the committed number and 140 the text still open in the editor when the button is
    // clicked. Unknown must close the editor without taking the text, so the number stays 96.
    // Confirm must take the text first, or it would save 96.
    view->sourceTempoControl.setTempo(96.0, juce::sendNotificationSync);
    saved.clear();
    typeSourceBpm("140");
    c.button->triggerClick();
    pumpMessages(5);
    ASSERT_EQ(saved.size(), 1u) << c.status;
    EXPECT_EQ(saved[0].tempoState, c.state) << c.status;
    EXPECT_EQ(saved[0].confirmedBpm, c.bpm) << c.status;
    EXPECT_EQ(label(), saved[0]) << c.status;
    EXPECT_EQ(view->sourceBpmKnown, c.known) << c.status;
    EXPECT_EQ(view->tempoStatusLabel.getText(), c.status);
    EXPECT_EQ(view->sourceTempoControl.numberLabel().getCurrentTextEditor(), nullptr) << c.status;
    EXPECT_EQ(view->sourceTempoControl.getValue(), c.known ? 140.0 : 96.0) << c.status;
    view->closeTempoWindow();
    pumpMessages(5);
  }
}

TEST_F(SamplerViewMusicTest, ConfirmKeyStoresTheChoiceOrUnknownAndKeepsTheTempoPart) {
  struct Case {
    int item;
    AnnotationState state;
    int tonic, mode;
    const char* status;
  };
  // Tonic and mode follow from the item: 11 - 2 = 9 in mode 0, major, and 24 - 14 = 10 in mode 1,
  // minor. Item 1 sets both to 0.
  const std::vector<Case> cases{
      {1, AnnotationState::unknown, 0, 0, "Key marked Unknown."},
      {11, AnnotationState::confirmed, 9, 0, "Confirmed key. Playback pitch is unchanged."},
      {24, AnnotationState::confirmed, 10, 1, "Confirmed key. Playback pitch is unchanged."},
  };
  for (const auto& c : cases) {
    install();
    // A tempo of 100 is confirmed first, so that the checks at the end can show that saving a key
    // leaves the tempo part alone.
    view->sourceTempoControl.setTempo(100.0, juce::sendNotificationSync);
    view->confirmBpmClicked();
    // A confirmed key first, so that Unknown has something to replace.
    view->keyChoice.setSelectedId(20, juce::sendNotificationSync);
    EXPECT_EQ(view->keyStatusLabel.getText(), "Edited key. Confirm to save the label.");
    view->confirmKeyClicked();
    view->keyChoice.setSelectedId(c.item, juce::sendNotificationSync);
    // The steps above saved a tempo and a key; clearing them leaves just the click under test to
    // be counted.
    saved.clear();
    view->confirmKeyClicked();
    ASSERT_EQ(saved.size(), 1u) << c.item;
    EXPECT_EQ(saved[0].keyState, c.state) << c.item;
    EXPECT_EQ(saved[0].keyTonic, c.tonic) << c.item;
    EXPECT_EQ(saved[0].keyMode, c.mode) << c.item;
    EXPECT_EQ(saved[0].tempoState, AnnotationState::confirmed) << c.item;
    EXPECT_EQ(saved[0].confirmedBpm, 100.0) << c.item;
    EXPECT_EQ(view->keyStatusLabel.getText(), c.status);
  }
}

TEST_F(SamplerViewMusicTest, ALabelTheWorkspaceRefusesLeavesTheStatusAsItWas) {
  install();
  // This hook records the label but does not show it back, which is how a refusal looks to the
  // view. The status must therefore follow the answer and not the click.
  view->saveMusicAnnotations = [this](SourceMusicAnnotations label) { saved.push_back(label); };
  view->applyTempoResult(tempoSuggestion(100));
  view->confirmBpmClicked();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(view->tempoStatusLabel.getText(), "Suggested BPM. Confirm or edit before applying.");
  EXPECT_EQ(label().tempoState, AnnotationState::none);
  // An invalid label is never stored.
  SourceMusicAnnotations invalid;
  // 400 lies above the 20 to 300 range, so the restore must leave the source's label at `none`.
  invalid.tempoState = AnnotationState::confirmed;
  invalid.confirmedBpm = 400.0;
  view->restoreMusicAnnotations(invalid);
  EXPECT_EQ(label().tempoState, AnnotationState::none);
}

TEST_F(SamplerViewMusicTest, TheFileTempoShowsUntilALabelSaysOtherwise) {
  struct Case {
    std::optional<double> fileTempo;
    SourceMusicAnnotations label;
    bool known;
    double bpm;
    const char* status;
  };
  SourceMusicAnnotations confirmed;
  confirmed.tempoState = AnnotationState::confirmed;
  confirmed.confirmedBpm = 93.5;
  SourceMusicAnnotations unknown;
  unknown.tempoState = AnnotationState::unknown;
  unknown.keyState = AnnotationState::confirmed;
  unknown.keyTonic = 7;
  // A label outranks the file: a confirmed 93.5 wins over 128, and a label marked Unknown hides
  // the 128 as well. A file tempo of 12 lies below 20 and is treated as if the file had none.
  const std::vector<Case> cases{
      {128.0, {}, true, 128.0, "BPM from file. Confirm or edit."},
      {12.0, {}, false, 0.0, "Detect or enter the source BPM."},
      {std::nullopt, {}, false, 0.0, "Detect or enter the source BPM."},
      {128.0, confirmed, true, 93.5, "Confirmed BPM. Apply tempo to change playback."},
      {128.0, unknown, false, 0.0, "Tempo marked Unknown."},
  };
  for (const auto& c : cases) {
    const auto audio = toneAudio(48000, 48000);
    auto sample = sampleOf(audio);
    sample.tempo = c.fileTempo;
    sample.source = sample.source.withAnnotations(c.label);
    view->setSource(sample, audio, false, nullptr, {});
    EXPECT_EQ(view->sourceBpmKnown, c.known) << c.status;
    if (c.known) {
      EXPECT_DOUBLE_EQ(view->sourceBpm, c.bpm) << c.status;
    }
    EXPECT_EQ(view->sourceTempoControl.showsUnknown, !c.known) << c.status;
    EXPECT_EQ(view->tempoStatusLabel.getText(), c.status);
    // Tonic 7 in the default major mode is item 2 + 7 = 9, G major. Without a confirmed key the
    // choice falls back to item 1, Unknown.
    EXPECT_EQ(view->keyChoice.getSelectedId(), c.label.keyState == AnnotationState::confirmed ? 9 : 1) << c.status;
  }
  view->clearSource();
  EXPECT_EQ(view->tempoStatusLabel.getText(), "Load a source to detect or edit its BPM.");
  EXPECT_EQ(view->keyStatusLabel.getText(), "Key detection is optional.");
  EXPECT_FALSE(view->detectTempoButton.isEnabled());
}

// A processed version of the same source (same audio object, ID and
// identity) keeps a running detection and its suggestion; another file
// cancels both and shows its own label.
TEST_F(SamplerViewMusicTest, ReplacingTheSourceKeepsDetectionsOnlyForAProcessedVersionOfIt) {
  struct Case {
    const char* name;
    bool keepAnnotations, sameAudio, sameId;
    bool keeps;
  };
  // Keeping takes all three: the caller asks for it, the audio object is the same, and so is the
  // source. Each row after the first breaks exactly one of them.
  const std::vector<Case> cases{
      {"a processed version", true, true, true, true},
      {"a processed version with other audio", true, false, true, false},
      {"another source with the same audio", true, true, false, false},
      {"the same file loaded again", false, true, true, false},
  };
  for (const auto& c : cases) {
    const auto audio = toneAudio(96000, 48000);
    view->setSource(sampleOf(audio), audio, false, nullptr, {});
    // The suggestion is applied before the request, so that the source has an old suggestion and a
    // running detection at once and both can be followed through the replacement.
    view->applyTempoResult(tempoSuggestion(320));
    view->detectTempoClicked();
    view->detectKeyClicked();
    ASSERT_TRUE(view->musicAnalyzer.tempoPending()) << c.name;

    // The second tone has the same length and rate but is another object, so the case shows that
    // identity decides and not equal content.
    auto next = sampleOf(c.sameAudio ? audio : toneAudio(96000, 48000));
    if (!c.sameId)
      next.source = engineSourceAt(9, 96000, 48000, 2);
    // The playback audio is new in every case, the kept one included, so a change of playback
    // alone must not cancel anything.
    const auto processed = toneAudio(96000, 48000);
    view->setSource(next, processed, c.keepAnnotations, nullptr, {});
    EXPECT_EQ(view->musicAnalyzer.tempoPending(), c.keeps) << c.name;
    EXPECT_EQ(view->musicAnalyzer.keyPending(), c.keeps) << c.name;
    EXPECT_EQ(view->tempoSuggestion.has_value(), c.keeps) << c.name;
    EXPECT_EQ(view->tempoStatusLabel.getText(), c.keeps ? "Detecting tempo..." : "Detect or enter the source BPM.")
        << c.name;
    EXPECT_EQ(view->keyStatusLabel.getText(), c.keeps ? "Detecting key..." : "Optional. Detect or choose a key.")
        << c.name;
    view->clearSource();
    EXPECT_FALSE(view->musicAnalyzer.tempoPending()) << c.name;
  }
}

TEST_F(SamplerViewMusicTest, TheWindowRunsTheEditPagesContinuationOnceAndStaysShutWhileBusy) {
  install();
  int continued = 0;
  view->tempoOptionsClosed = [&continued] { ++continued; };
  ASSERT_TRUE(view->showTempoOptions());
  auto* window = view->tempoWindow.getComponent();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->getName(), "Tempo & key");
  EXPECT_EQ(window->getContentComponent(), view->tempoPanel.get());
  EXPECT_EQ(view->tempoPanel->getHeight(), 390);
  EXPECT_TRUE(window->isCurrentlyModal());
  EXPECT_TRUE(view->showTempoOptions()) << "the open window comes to the front";
  EXPECT_EQ(view->tempoWindow.getComponent(), window);
  view->closeTempoWindow();
  // The continuation runs through the message loop after the close, so the count is waited for and
  // not read at once.
  ASSERT_TRUE(pumpMessagesUntil([&] { return continued == 1; }));
  // Cleared once it has run, so that a later close cannot run it a second time.
  EXPECT_EQ(view->tempoOptionsClosed, nullptr);

  // From the "BPM / Key" button nothing runs on close; Escape closes it.
  view->tempoActionButton.triggerClick();
  ASSERT_TRUE(pumpMessagesUntil([&] { return view->tempoWindow != nullptr; }));
  auto* again = view->tempoWindow.getComponent();
  ASSERT_NE(again, nullptr);
  // The key is handed straight to the window, so the test does not depend on keyboard focus.
  static_cast<juce::Component*>(again)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
  pumpMessages(30);
  EXPECT_EQ(view->tempoWindow.getComponent(), nullptr);
  EXPECT_EQ(continued, 1);

  view->tempoOptionsClosed = [&continued] { ++continued; };
  view->setSourceBusy(true, false);
  // A refused opening leaves the continuation alone: no window was shown, so there is no close to
  // follow.
  EXPECT_FALSE(view->showTempoOptions());
  EXPECT_EQ(view->tempoWindow.getComponent(), nullptr);
  // The lambda refers to the local `continued`, and `TearDown` closes the window after that local
  // is gone, so the hook is removed here.
  view->tempoOptionsClosed = nullptr;
  EXPECT_EQ(continued, 1);
}

// Tonic and mode as item IDs, both ways.
TEST(SamplerKeyItems, ConvertBothWays) {
  struct Case {
    int item;
    AnnotationState state;
    int tonic, mode;
  };
  // The rows cover both ends of each range: 2 and 13 are the first and last major keys, 14 and 25
  // the first and last minor ones. Item 0 is what a JUCE combo box reports with nothing selected,
  // and it counts as Unknown.
  for (const auto& c : std::vector<Case>{{0, AnnotationState::unknown, 0, 0},
                                         {1, AnnotationState::unknown, 0, 0},
                                         {2, AnnotationState::confirmed, 0, 0},
                                         {13, AnnotationState::confirmed, 11, 0},
                                         {14, AnnotationState::confirmed, 0, 1},
                                         {25, AnnotationState::confirmed, 11, 1}}) {
    const auto label = SamplerView::withKeyItem({}, c.item);
    EXPECT_EQ(label.keyState, c.state) << c.item;
    EXPECT_EQ(label.keyTonic, c.tonic) << c.item;
    EXPECT_EQ(label.keyMode, c.mode) << c.item;
    EXPECT_TRUE(label.isValid()) << c.item;
    // Items 0 and 1 give the same label, so 0 comes back as 1; the other items return unchanged.
    EXPECT_EQ(SamplerView::keyItemOf(label), std::max(1, c.item)) << c.item;
  }
}

} // namespace
} // namespace sorvane::test::play
