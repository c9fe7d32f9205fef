/*
 * Handles the tempo and key labels of the loaded source, from detection and editing to saving and
 * display. Clicks start requests on musicAnalyzer, and pollMusicResults later puts the suggestions
 * into the controls without saving them. Confirming builds a label and passes it to
 * commitMusicAnnotations, which saves it through the callback or applies it here. Edits and resets
 * cancel the pending request, so that a late result cannot replace what the user entered. Status
 * texts are stored first and reach their labels in updateMusicControls.
 */
#include "sampler/view/SamplerView.h"

#include "app/ui/ThemeColours.h"

#include <cmath>

namespace sorvane::prototype {

namespace {

using domain::AnnotationState;
using domain::SourceMusicAnnotations;

// The index is the tonic, 0 for C to 11 for B. Item ids and stored tonics rely on this order.
constexpr const char* tonicNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

// Both limits pass, while NaN and infinities do not. The halve and double buttons and their
// handler share this test.
bool usableBpm(double bpm) {
  return std::isfinite(bpm) && bpm >= SamplerTempoOptions::minimumBpm && bpm <= SamplerTempoOptions::maximumBpm;
}

// No sample gives a default label, so callers can compare before and after a change without
// testing for an empty one.
SourceMusicAnnotations labelOf(const std::optional<LoadedSample>& sample) {
  return sample ? sample->source.annotations() : SourceMusicAnnotations{};
}

// Tempo and key are compared apart, so that a change to one does not reset an unsaved edit of the
// other.
bool sameTempoPart(const SourceMusicAnnotations& a, const SourceMusicAnnotations& b) {
  return a.tempoState == b.tempoState && a.confirmedBpm == b.confirmedBpm;
}

bool sameKeyPart(const SourceMusicAnnotations& a, const SourceMusicAnnotations& b) {
  return a.keyState == b.keyState && a.keyTonic == b.keyTonic && a.keyMode == b.keyMode;
}

} // namespace

// Id 1 is Unknown, 2 to 13 are the major keys and 14 to 25 the minor ones, so A minor (tonic 9) is
// 23. An unconfirmed key or a tonic above 11 shows as Unknown.
int SamplerView::keyItemOf(const SourceMusicAnnotations& annotations) {
  if (annotations.keyState != AnnotationState::confirmed || annotations.keyTonic > 11)
    return 1;
  return (annotations.keyMode != 0 ? 14 : 2) + annotations.keyTonic;
}

// The inverse of keyItemOf: 23 gives (23 - 2) % 12 = 9 and, being above 13, minor. Ids outside 2
// to 25, including the 0 of an empty selection, give Unknown. The tempo part passes through
// unchanged.
SourceMusicAnnotations SamplerView::withKeyItem(SourceMusicAnnotations annotations, int item) {
  if (item < 2 || item > 25) {
    annotations.keyState = AnnotationState::unknown;
    annotations.keyTonic = 0;
    annotations.keyMode = 0;
  } else {
    annotations.keyState = AnnotationState::confirmed;
    annotations.keyTonic = static_cast<std::uint8_t>((item - 2) % 12);
    annotations.keyMode = item > 13 ? 1 : 0;
  }
  return annotations;
}

void SamplerView::initialiseMusicControls() {
  tempoPanelIntroduction.setText("Review the suggestions or enter your own values.\nConfirm saves source labels "
                                 "without changing playback.",
                                 juce::dontSendNotification);
  for (juce::Label* label :
       std::initializer_list<juce::Label*>{&tempoPanelIntroduction, &keyCaption, &tempoStatusLabel, &keyStatusLabel}) {
    label->setFont(juce::Font(12.0f));
    ui::setThemeColour(*label, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
    label->setBorderSize({});
    label->setInterceptsMouseClicks(false, false);
  }
  for (juce::TextButton* button : {&detectTempoButton, &halveTempoButton, &doubleTempoButton, &unknownTempoButton,
                                   &confirmBpmButton, &detectKeyButton, &confirmKeyButton}) {
    // Clicks leave the keyboard focus where it is, so a BPM editor may still be open when a
    // handler runs; the handlers for Confirm and Unknown close it themselves.
    button->setMouseClickGrabsKeyboardFocus(false);
    button->getProperties().set("quiet", false);
    ui::setThemeColour(*button, juce::TextButton::buttonColourId, juce::Colour(0xff303744));
    ui::setThemeColour(*button, juce::TextButton::textColourOffId, juce::Colour(0xfff3f1ea));
    ui::setThemeColour(*button, juce::TextButton::textColourOnId, juce::Colour(0xfff3f1ea));
  }
  detectTempoButton.setTooltip("Suggest the tempo of the original source. Playback and saved labels stay unchanged.");
  halveTempoButton.setTitle("Halve source BPM");
  doubleTempoButton.setTitle("Double source BPM");
  unknownTempoButton.setTooltip("Save Unknown for this source's tempo without changing playback.");
  confirmBpmButton.setTooltip("Save the displayed BPM as source metadata. This does not change playback timing.");
  keyChoice.setTitle("Source key, optional");
  keyChoice.setTooltip("Choose Unknown when a short clip does not establish a key. Confirm saves a label without "
                       "changing pitch.");
  detectKeyButton.setTooltip("Optional key suggestion for the original source. Short clips may not establish a key.");
  confirmKeyButton.setTooltip("Save the selected key or Unknown. This does not transpose playback.");

  keyChoice.addItem("Unknown", 1);
  // The ids follow the same rule as keyItemOf and have to change together with it: E minor is 14 +
  // 4 = 18.
  for (int minor = 0; minor < 2; ++minor)
    for (int tonic = 0; tonic < 12; ++tonic)
      keyChoice.addItem(juce::String(tonicNames[tonic]) + (minor != 0 ? " minor" : " major"),
                        (minor != 0 ? 14 : 2) + tonic);
  // Set silently, as wherever the code makes the choice itself; a notification would count as a
  // user's edit in keyEdited.
  keyChoice.setSelectedId(1, juce::dontSendNotification);

  detectTempoButton.onClick = [this] { detectTempoClicked(); };
  detectKeyButton.onClick = [this] { detectKeyClicked(); };
  halveTempoButton.onClick = [this] { scaleSourceBpm(0.5); };
  doubleTempoButton.onClick = [this] { scaleSourceBpm(2.0); };
  unknownTempoButton.onClick = [this] { unknownTempoClicked(); };
  confirmBpmButton.onClick = [this] { confirmBpmClicked(); };
  confirmKeyButton.onClick = [this] { confirmKeyClicked(); };
  keyChoice.onChange = [this] { keyEdited(); };
  sourceTempoControl.onInteractionStart = [this] { sourceTempoInteractionStarted(); };
  sourceTempoControl.onValueChange = [this] { sourceTempoEdited(); };
  closeTempoButton.onClick = [this] { closeTempoWindow(); };
  tempoActionButton.onClick = [this] { showTempoOptions(); };
  tempoActionButton.setTooltip("Review editable tempo and optional key suggestions, save source labels, or apply "
                               "playback tempo.");

  tempoStatusText = "Detect or enter the source BPM.";
  keyStatusText = "Optional. Detect or choose a key.";
}

// Just stores the text. It shows at the next updateMusicControls, provided a source is loaded.
void SamplerView::setTempoStatus(const juce::String& text) {
  tempoStatusText = text;
}

void SamplerView::setKeyStatus(const juce::String& text) {
  keyStatusText = text;
}

// Slot 0 is tempo and other values mean key, the numbering the diagnostic calls here use too.
bool SamplerView::musicSlotPending(int slot) const {
  return slot == 0 ? musicAnalyzer.tempoPending() : musicAnalyzer.keyPending();
}

const BackgroundJobs::Job& SamplerView::musicJob(int slot) const {
  return slot == 0 ? musicAnalyzer.tempoJob() : musicAnalyzer.keyJob();
}

void SamplerView::cancelMusicRequests(const char* reason) {
  retireMusicDiagnostics(reason);
  musicAnalyzer.cancelAll();
}

// One button starts and cancels, chosen by whether a request is pending. Cancelling works even
// while the source is busy; starting needs an idle view and an annotated source with audio.
void SamplerView::detectTempoClicked() {
  if (musicAnalyzer.tempoPending()) {
    noteMusicDiagnostic(0, "cancel_requested");
    musicAnalyzer.cancelTempo();
    setTempoStatus("Tempo detection cancelled.");
  } else if (source && annotatedSource && annotatedSource->audio != nullptr && !sourceBusy && !operationRunning &&
             !loadingSession) {
    beginMusicDiagnostic(0);
    musicAnalyzer.requestTempo(annotatedSource->audio);
    setTempoStatus("Detecting tempo...");
  }
  updateControls();
  // After a start the request is still pending, and applyTempoResult makes this call once the
  // result has been shown. Here it covers a cancel or a click that started nothing.
  if (!musicAnalyzer.tempoPending())
    observeMusicDiagnosticPaint(0);
}

// Follows detectTempoClicked with slot 1. The key has its own pending state, so cancelling it
// leaves a tempo request running.
void SamplerView::detectKeyClicked() {
  if (musicAnalyzer.keyPending()) {
    noteMusicDiagnostic(1, "cancel_requested");
    musicAnalyzer.cancelKey();
    setKeyStatus("Key detection cancelled.");
  } else if (source && annotatedSource && annotatedSource->audio != nullptr && !sourceBusy && !operationRunning &&
             !loadingSession) {
    beginMusicDiagnostic(1);
    musicAnalyzer.requestKey(annotatedSource->audio);
    setKeyStatus("Detecting key...");
  }
  updateControls();
  if (!musicAnalyzer.keyPending())
    observeMusicDiagnosticPaint(1);
}

void SamplerView::pollMusicResults() {
  // The result is taken before the source is tested, so one that arrives without a source is
  // dropped instead of waiting for the next source.
  if (auto tempo = musicAnalyzer.takeTempoResult(); tempo && source)
    applyTempoResult(*tempo);
  if (auto key = musicAnalyzer.takeKeyResult(); key && source)
    applyKeyResult(*key);
}

// An error message comes first, then a suggestion, then the case of no clear tempo. The BPM state
// changes in the suggestion case alone, and nothing is saved until the user confirms.
void SamplerView::applyTempoResult(const MusicAnalyzer::Result<engine::TempoDetection>& result) {
  if (!source)
    return;
  noteMusicDiagnostic(0, "result_accepted");
  const auto& detection = result.detection;
  if (!result.message.empty()) {
    setTempoStatus(tempoUnavailablePrefix + juce::String(result.message));
  } else if (detection && detection->status == engine::TempoDetectionStatus::suggestion && detection->hasBpm) {
    // Kept even when out of range, because scaleBase falls back on it: a suggested 320 cannot be
    // shown, but halving it gives 160.
    tempoSuggestion = detection->bpm;
    juce::String text;
    if (usableBpm(detection->bpm)) {
      sourceBpm = detection->bpm;
      sourceBpmKnown = true;
      // Silent, since a notification would run sourceTempoEdited, which drops the suggestion and
      // replaces the status text.
      sourceTempoControl.setTempo(sourceBpm, juce::dontSendNotification);
      text = detection->ambiguous ? "Suggested BPM; half or double may also fit."
                                  : "Suggested BPM. Confirm or edit before applying.";
    } else {
      sourceBpmKnown = false;
      text = "Suggested BPM is outside 20-300. Try half or double.";
    }
    if (!detection->coversWholeRange)
      text << " Sampled sections only.";
    setTempoStatus(text);
  } else {
    setTempoStatus("No clear tempo. Current BPM unchanged; edit or choose Unknown.");
  }
  updateControls();
  observeMusicDiagnosticPaint(0);
}

void SamplerView::applyKeyResult(const MusicAnalyzer::Result<engine::KeyDetection>& result) {
  if (!source)
    return;
  noteMusicDiagnostic(1, "result_accepted");
  const auto& detection = result.detection;
  if (!result.message.empty()) {
    setKeyStatus(keyUnavailablePrefix + juce::String(result.message));
  } else if (detection && detection->status == engine::KeyDetectionStatus::suggestion && detection->hasKey) {
    const auto tonic = detection->key.tonic;
    // Checked before the id is built: a major tonic of 12 would give 14, the id of C minor.
    if (tonic < 0 || tonic > 11) {
      setKeyStatus("Key detection returned an unavailable result.");
    } else {
      // A notification here would reach keyEdited and mark the suggestion as a user's edit.
      keyChoice.setSelectedId((detection->key.minor ? 14 : 2) + tonic, juce::dontSendNotification);
      juce::String text = detection->uncertain ? "Uncertain key suggestion. Confirm or choose Unknown."
                                               : "Suggested key. A short clip may not establish a key.";
      if (!detection->coversWholeRange)
        text << " Sampled sections only.";
      setKeyStatus(text);
    }
  } else {
    setKeyStatus("No clear key. Current choice unchanged; edit or choose Unknown.");
  }
  updateControls();
  observeMusicDiagnosticPaint(1);
}

// A known BPM goes before the raw suggestion, which may lie outside the usable range. Empty when
// there is neither.
std::optional<double> SamplerView::scaleBase() const {
  if (sourceBpmKnown)
    return sourceBpm;
  return tempoSuggestion;
}

void SamplerView::scaleSourceBpm(double factor) {
  const auto base = scaleBase();
  if (!base)
    return;
  const double scaled = *base * factor;
  // Sent with a notification, so that sourceTempoEdited treats it as an edit. Doubling 90 gives
  // 180, while doubling 170 gives 340 and is ignored.
  if (usableBpm(scaled))
    sourceTempoControl.setTempo(scaled, juce::sendNotificationSync);
}

// Cancels as soon as the user starts, before a value changes, so that a result cannot arrive in
// the middle of typing.
void SamplerView::sourceTempoInteractionStarted() {
  retireMusicDiagnostic(0, "tempo-entry-opened");
  musicAnalyzer.cancelTempo();
  tempoSuggestion.reset();
  setTempoStatus("Editing source BPM. Playback is unchanged.");
  updateControls();
}

// The entered value counts as known at once but stays unsaved until confirmed. The suggestion
// goes, so halving and doubling now start from this value.
void SamplerView::sourceTempoEdited() {
  retireMusicDiagnostic(0, "tempo-edited");
  musicAnalyzer.cancelTempo();
  tempoSuggestion.reset();
  sourceBpmKnown = true;
  sourceTempoControl.showsUnknown = false;
  sourceBpm = sourceTempoControl.getValue();
  setTempoStatus("Edited BPM. Confirm the label or Apply tempo.");
  updateControls();
}

// Keeps no copy of the choice; confirmKeyClicked reads it from the combo box.
void SamplerView::keyEdited() {
  retireMusicDiagnostic(1, "key-edited");
  musicAnalyzer.cancelKey();
  setKeyStatus("Edited key. Confirm to save the label.");
  updateControls();
}

void SamplerView::confirmBpmClicked() {
  // Closing the editor and saving both run callbacks that may delete this view, so the pointer is
  // tested after them before a member is touched.
  juce::Component::SafePointer<SamplerView> alive(this);
  // False keeps the typed text, so a number still in the editor can reach sourceBpm before it is
  // read below.
  sourceTempoControl.numberLabel().hideEditor(false);
  if (alive == nullptr || !source || !sourceBpmKnown)
    return;
  retireMusicDiagnostic(0, "tempo-confirmed");
  musicAnalyzer.cancelTempo();
  auto label = labelOf(annotatedSource);
  label.tempoState = AnnotationState::confirmed;
  label.confirmedBpm = sourceBpm;
  // Copied because the commit can lead back to showMusicAnnotations, which writes sourceBpm.
  const double bpm = sourceBpm;
  commitMusicAnnotations(label);
  if (alive == nullptr)
    return;
  // Read back, since the commit may be turned down or store something else. The status reports
  // success when the BPM matches exactly and the key part was left alone.
  const auto stored = labelOf(annotatedSource);
  if (stored.tempoState == AnnotationState::confirmed && stored.confirmedBpm == bpm && sameKeyPart(stored, label))
    setTempoStatus("Confirmed BPM. Apply tempo to change playback.");
  updateControls();
}

void SamplerView::unknownTempoClicked() {
  juce::Component::SafePointer<SamplerView> alive(this);
  // True throws away typed text, which no longer matters once the tempo is marked Unknown.
  sourceTempoControl.numberLabel().hideEditor(true);
  if (alive == nullptr)
    return;
  retireMusicDiagnostic(0, "tempo-marked-unknown");
  musicAnalyzer.cancelTempo();
  auto label = labelOf(annotatedSource);
  label.tempoState = AnnotationState::unknown;
  label.confirmedBpm = 0.0;
  commitMusicAnnotations(label);
  if (alive == nullptr)
    return;
  const auto stored = labelOf(annotatedSource);
  if (stored.tempoState == AnnotationState::unknown && stored.confirmedBpm == 0.0 && sameKeyPart(stored, label)) {
    // Needed when the label was Unknown already: restoreMusicAnnotations then sees no change and
    // would leave a BPM typed over it on show.
    showMusicAnnotations(true, false);
    updateControls();
  }
}

void SamplerView::confirmKeyClicked() {
  juce::Component::SafePointer<SamplerView> alive(this);
  retireMusicDiagnostic(1, "key-confirmed");
  musicAnalyzer.cancelKey();
  const int item = keyChoice.getSelectedId();
  // Starts from the stored label, so confirming a key keeps the saved tempo and not an unconfirmed
  // edit of it.
  const auto label = withKeyItem(labelOf(annotatedSource), item);
  commitMusicAnnotations(label);
  if (alive == nullptr)
    return;
  if (labelOf(annotatedSource) == label)
    setKeyStatus(item < 2 ? "Key marked Unknown." : "Confirmed key. Playback pitch is unchanged.");
  updateControls();
}

// Drops an invalid label or one without a source and reports nothing, which is why callers read
// the stored label back. With a callback set, this method does not touch annotatedSource itself.
void SamplerView::commitMusicAnnotations(const SourceMusicAnnotations& annotations) {
  if (!source || !annotations.isValid())
    return;
  if (saveMusicAnnotations)
    saveMusicAnnotations(annotations);
  else
    restoreMusicAnnotations(annotations);
}

// Puts the stored label into the controls for the chosen parts. That discards the unsaved edit and
// the pending request of a chosen part, so callers pass true just for what changed.
void SamplerView::showMusicAnnotations(bool tempo, bool key) {
  const auto label = labelOf(annotatedSource);
  if (tempo) {
    retireMusicDiagnostic(0, "tempo-annotation-restored");
    musicAnalyzer.cancelTempo();
    tempoSuggestion.reset();
    const auto declared = annotatedSource ? annotatedSource->tempo : std::nullopt;
    // A tempo from the file counts while the label has no tempo state. With 120 in the file, an
    // untouched label shows 120, but one marked Unknown stays unknown.
    const bool fromFile = label.tempoState == AnnotationState::none && declared && usableBpm(*declared);
    if (source && (label.tempoState == AnnotationState::confirmed || fromFile)) {
      sourceBpmKnown = true;
      sourceBpm = label.tempoState == AnnotationState::confirmed ? label.confirmedBpm : *declared;
      sourceTempoControl.setTempo(sourceBpm, juce::dontSendNotification);
    } else {
      // sourceBpm keeps its old number, so readers have to test sourceBpmKnown first.
      sourceBpmKnown = false;
    }
    setTempoStatus(label.tempoState == AnnotationState::confirmed ? "Confirmed BPM. Apply tempo to change playback."
                   : label.tempoState == AnnotationState::unknown ? "Tempo marked Unknown."
                   : sourceBpmKnown                               ? "BPM from file. Confirm or edit."
                                                                  : "Detect or enter the source BPM.");
  }
  if (key) {
    retireMusicDiagnostic(1, "key-annotation-restored");
    musicAnalyzer.cancelKey();
    keyChoice.setSelectedId(keyItemOf(label), juce::dontSendNotification);
    setKeyStatus(label.keyState == AnnotationState::confirmed ? "Confirmed key. Playback pitch is unchanged."
                 : label.keyState == AnnotationState::unknown ? "Key marked Unknown."
                                                              : "Optional. Detect or choose a key.");
  }
}

// Takes over a sample as the one whose labels are shown. A sample without audio or frames is
// ignored and the previous one stays.
void SamplerView::resetMusicAnalysis(const LoadedSample& sample) {
  if (sample.audio == nullptr || sample.audio->frameCount() == 0)
    return;
  // The same audio object, id and identity together mean the same source; a difference in one of
  // them starts afresh.
  const bool isNew = !annotatedSource || annotatedSource->audio != sample.audio ||
                     annotatedSource->source.id() != sample.source.id() ||
                     !(annotatedSource->source.identity() == sample.source.identity());
  // Has to be read before the assignment below replaces the old label.
  const auto before = labelOf(annotatedSource);
  annotatedSource = sample;
  if (isNew) {
    retireMusicDiagnostics("source-reset");
    musicAnalyzer.cancelAll();
    tempoSuggestion.reset();
    showMusicAnnotations(true, true);
  } else {
    const auto now = labelOf(annotatedSource);
    // For the same source just the changed parts are shown again, so an unsaved edit of the other
    // part and its request survive.
    showMusicAnnotations(!sameTempoPart(before, now), !sameKeyPart(before, now));
  }
  updateControls();
}

void SamplerView::clearMusicAnalysis() {
  retireMusicDiagnostics("source-reset");
  musicAnalyzer.cancelAll();
  tempoSuggestion.reset();
  annotatedSource.reset();
  // Follows the reset, so it works from a default label: the BPM becomes unknown and the key
  // choice returns to Unknown.
  showMusicAnnotations(true, true);
}

// Applies a label without calling saveMusicAnnotations, so a saver can call it without starting
// another save.
void SamplerView::restoreMusicAnnotations(const SourceMusicAnnotations& annotations) {
  if (!source || !annotatedSource || !annotations.isValid())
    return;
  const auto before = labelOf(annotatedSource);
  annotatedSource->source = annotatedSource->source.withAnnotations(annotations);
  // The loaded source may differ from the annotated one, and takes the label when id and identity
  // both match.
  if (source->source.id() == annotatedSource->source.id() &&
      source->source.identity() == annotatedSource->source.identity())
    source->source = source->source.withAnnotations(annotations);
  showMusicAnnotations(!sameTempoPart(before, annotations), !sameKeyPart(before, annotations));
  updateControls();
}

void SamplerView::updateMusicControls(bool editable) {
  const bool tempoPending = musicAnalyzer.tempoPending();
  const bool keyPending = musicAnalyzer.keyPending();
  const auto setText = [](juce::Button& button, const juce::String& text) {
    if (button.getButtonText() != text)
      button.setButtonText(text);
  };
  // Stays enabled during a request even if editing is not allowed, because the button then
  // cancels.
  detectTempoButton.setEnabled(editable || tempoPending);
  setText(detectTempoButton, tempoPending ? "Cancel tempo" : "Detect tempo");
  detectKeyButton.setEnabled(editable || keyPending);
  setText(detectKeyButton, keyPending ? "Cancel key" : "Detect key");
  // Waits for a running detection, whose result could replace the BPM. Unknown stays available, as
  // its handler cancels the request.
  confirmBpmButton.setEnabled(editable && sourceBpmKnown && !tempoPending);
  unknownTempoButton.setEnabled(editable);
  keyChoice.setEnabled(editable);
  confirmKeyButton.setEnabled(editable && !keyPending);
  const auto base = scaleBase();
  // The same test as in scaleSourceBpm, so an enabled button gives a usable value: a base of 30
  // can be doubled to 60 but not halved to 15.
  const auto scalable = [&](double factor) { return editable && base && usableBpm(*base * factor); };
  halveTempoButton.setEnabled(scalable(0.5));
  doubleTempoButton.setEnabled(scalable(2.0));
  const auto show = [](juce::Label& label, const juce::String& text) {
    if (label.getText() != text)
      label.setText(text, juce::dontSendNotification);
  };
  // Without a source a fixed hint is shown instead, and the stored status text is kept.
  show(tempoStatusLabel, source ? tempoStatusText : juce::String("Load a source to detect or edit its BPM."));
  show(keyStatusLabel, source ? keyStatusText : juce::String("Key detection is optional."));
}

} // namespace sorvane::prototype
