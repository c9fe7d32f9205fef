/*
 * Starts, pauses, seeks and stops the sampler's sound, and keeps the playhead and the Play button
 * in step with it. Two things can play: a streamed preview while a loading session is open, and
 * the loaded source, either prepared as a stream or played directly. The playhead is kept in
 * source frames and converted to and from playback frames at the edge to the audio engine.
 * followPlayback reads the engine's state back, including pad voices that play this source.
 * Generation numbers from the engine tell a current request or position from a stale one.
 */
#include "sampler/view/SamplerView.h"

#include "app/ui/ThemeColours.h"

#include <cmath>

namespace sorvane::prototype {

namespace {

void style(juce::Button& button, bool quiet, const juce::String& tooltip = {}) {
  button.getProperties().set("quiet", quiet);
  // Clicking a button leaves the keyboard focus where it was, so the keys keep going to the
  // component that had it.
  button.setMouseClickGrabsKeyboardFocus(false);
  // An empty text leaves a tooltip set earlier as it is.
  if (tooltip.isNotEmpty())
    button.setTooltip(tooltip);
}

// Sets the fill, and the text colour for both toggle states if one is given. Without one, the
// button keeps the text colour it has.
void colour(juce::Button& button, std::uint32_t fill, std::optional<std::uint32_t> text = std::nullopt) {
  ui::setThemeColour(button, juce::TextButton::buttonColourId, juce::Colour(fill));
  if (text) {
    ui::setThemeColour(button, juce::TextButton::textColourOffId, juce::Colour(*text));
    ui::setThemeColour(button, juce::TextButton::textColourOnId, juce::Colour(*text));
  }
}

} // namespace

void SamplerView::initialiseTransportControls() {
  // These labels let clicks fall through to what lies behind them.
  for (juce::Label* label : std::initializer_list<juce::Label*>{
           &sourceLabel, &statusLabel, &detectionCaption, &sourceTempoCaption, &targetTempoCaption,
           &processingStatusLabel, &semitoneUnitLabel, &keyCaption, &tempoPanelIntroduction})
    label->setInterceptsMouseClicks(false, false);

  style(loadActionButton, false, "Load an audio sample.");
  colour(loadActionButton, 0xfff0a83a, 0xff111319);
  loadActionButton.onClick = [this] { fire(chooseSourceFile); };
  style(currentSamplesButton, true, "Reopen a sample with assigned cue points from any bank.");
  currentSamplesButton.onClick = [this] { fire(showCurrentSamplesMenu, &currentSamplesButton); };
  style(recentSamplesButton, true, "Load a recently used sample.");
  recentSamplesButton.onClick = [this] { fire(showRecentSamplesMenu, &recentSamplesButton); };

  style(playButton, false,
        "Play or pause the source. Empty pads assign cues; assigned cue pads jump to their cue. Enable Overwrite "
        "pads to replace existing cues. Space also toggles playback.");
  playButton.onClick = [this] { togglePlayAndAssign(); };
  style(overwriteToggle, false,
        "Replace an assigned pad's cue when you hit it during source playback. When off, assigned cue pads jump to "
        "their cue; empty pads capture a new cue.");
  overwriteToggle.onClick = [this] { overwritePadsToggled(); };
  style(stopButton, false, "Stop the source and return to its beginning. Escape also stops.");
  stopButton.onClick = [this] { stopPressed(); };

  style(detectActionButton, false,
        "Find cue points automatically, then review their starts and choose destination pads.");
  colour(detectActionButton, 0xff86b8cf);
  detectActionButton.onClick = [this] { showDetectionOptions(); };
  style(stemsActionButton, false);
  colour(stemsActionButton, 0xffb4a0ce);
  for (auto* button : {&renderStemsButton, &applyTempoButton, &assignCuesButton}) {
    style(*button, false);
    colour(*button, 0xfff0a83a, 0xff111319);
  }
  assignCuesButton.setTooltip("Assign the previewed cues to the chosen pads. Occupied pads are replaced; Undo restores "
                              "their sounds and edits.");
  assignCuesButton.onClick = [this] { applyDetectedCues(); };
  for (juce::Button* button : std::initializer_list<juce::Button*>{
           &closeTempoButton, &operationCancelButton, &detectionCancelButton, &stemCancelButton, &resetMixButton,
           &toPadButton, &trimButton, &zoomFitButton, &tempoActionButton}) {
    style(*button, false);
    colour(*button, 0xff303744, 0xfff3f1ea);
  }
  toPadButton.setTooltip("Apply the highlighted waveform range to the selected pad. Other pads keep their cues.");
  zoomFitButton.setTooltip("Zoom the waveform to the highlighted range.");
  detectionCancelButton.onClick = [this] { closeDetectionWindow(true); };
  toPadButton.onClick = [this] { applyRangeToSelectedPad(); };
  trimButton.onClick = [this] { requestTrimToRange(); };
  for (auto* button : {&destinationAllButton, &destinationUnassignedButton, &destinationNoneButton})
    style(*button, true);

  const std::array<const char*, 4> titles{"Zoom into sampler waveform", "Zoom out of sampler waveform",
                                          "Show all sampler source", "Fit sampler view to cues"};
  const std::array<const char*, 4> tips{"Zoom into the sampler waveform.", "Zoom out of the sampler waveform.",
                                        "All: show the complete source waveform.",
                                        "Fit: show the first cue start through the last cue end."};
  // There are more view buttons than tips: the button at index 4 gets no tooltip here and has its
  // own set below.
  for (std::size_t i = 0; i < viewButtons.size(); ++i)
    style(viewButtons[i], true, i < tips.size() ? tips[i] : "");
  for (std::size_t i = 0; i < titles.size(); ++i)
    viewButtons[i].setTitle(titles[i]);
  // The zoom buttons' and "Zoom fit"'s actions belong to the waveform.
  viewButtons[4].setTitle("Follow View");
  viewButtons[4].setTooltip("Follow View: follow played pads and keep the playing cue or source in view without "
                            "changing zoom. Manual pan or zoom pauses waveform following until the next pad hit or "
                            "playback restart.");
  viewButtons[4].onClick = [this] {
    followPaused = false;
    timerCallback();
  };
}

// Handles the Play button by the first case that holds: an open loading session, a preview still
// sounding after its session has ended, then the loaded source and the pads.
void SamplerView::togglePlayAndAssign() {
  if (loadingSession) {
    // A play request that waits for the preview counts as on while the audition generation is the
    // one it was made under. A second click then withdraws it instead of asking again.
    const bool requested =
        loadingSession->playRequest.valid && loadingSession->playRequest.sequence == audio.auditionGeneration();
    if (!isLoadingPlaybackAuditioning() && !requested) {
      startLoadingPreview({audio.auditionGeneration(), true});
    } else {
      // False keeps the position, so the next play resumes from here.
      stopLoadingAudition(false);
      updateControls();
      repaint(waveformArea);
    }
    return;
  }
  if (isLoadingPlaybackAuditioning()) {
    // Read before the stop, which drops loadingPlayback; the preview's position can't be mapped to
    // the source after that.
    playheadFrame = readPlayheadFrame();
    stopLoadingAudition(false);
    updateControls();
    repaint(waveformArea);
    return;
  }
  // Both values are taken before timerCallback refreshes the state, so the click is judged by what
  // the button showed when it was pressed.
  const bool heldKitSound = !sourcePlaying && kitAuditionActive;
  const bool showsPause = playButton.getToggleState();
  // Guards against the view being destroyed during timerCallback; no member may be touched after
  // it until this is checked.
  juce::Component::SafePointer<SamplerView> alive(this);
  timerCallback();
  if (alive == nullptr)
    return;
  const OutputTarget current{audio.auditionGeneration(), true};
  // The source is sounding, so this is a pause. The playhead is read while sourcePlaying is still
  // set and the preview still runs, because readPlayheadFrame depends on both.
  if (sourcePlaying && audio.auditionActive()) {
    audio.fadeOutPadVoices();
    kitAuditionActive = kitAuditionValid = false;
    playheadFrame = readPlayheadFrame();
    audio.stopPreview();
    sourcePlaying = false;
    overwriteArmed = false;
    switchOffMidiCapture();
    dropTemporaryStartCue();
    updateControls();
  } else if (sourcePlaying) {
    // The audition ended without sourcePlaying being cleared. If the button showed Pause, the user
    // wanted silence and already has it; otherwise the click starts playback.
    if (showsPause)
      updateControls();
    else
      startPlayAndAssign(current);
  } else if (heldKitSound || kitAuditionActive) {
    // Only pads are sounding, so the click silences them. Raising the voice baseline keeps their
    // fading voices from being taken for new hits once they have ended.
    audio.fadeOutPadVoices();
    kitAuditionActive = kitAuditionValid = false;
    resetPlayingCue();
    dropTemporaryStartCue();
    updateControls();
  } else if (showsPause) {
    // The sound ended between the drawing of the button and the click, so a click on Pause must
    // not start playback.
    updateControls();
  } else {
    startPlayAndAssign(current);
  }
}

// Plays the source from the playhead to its end and readies the pads for cue capture. A target
// that carries an outdated audition generation is dropped, so a late request can't cut into a
// newer sound.
void SamplerView::startPlayAndAssign(OutputTarget target) {
  if (target.set && target.identity != audio.auditionGeneration())
    return;
  if (loadingSession) {
    startLoadingPreview(target);
    return;
  }
  // Busy work blocks playback except during a processing preview.
  if (!source || outputSuspended || !isPlayableAtOutputRate() ||
      ((sourceBusy || operationRunning) && !processingPreview))
    return;
  stopCueDetection(false);
  const auto frames = sourceFrameCount();
  // A playhead at the end starts over: with 1000 frames, 999 plays on from 999 but 1000 starts at
  // 0.
  const auto start = playheadFrame < frames ? playheadFrame : 0;
  audio.fadeOutPadVoices();
  kitAuditionActive = kitAuditionValid = false;
  if (!startSourceRange(start, frames, target)) {
    updateControls();
    return;
  }
  // Without any cues, a provisional start cue goes to the first pad that is neither loaded nor
  // being prepared. The search starts at the visible bank and wraps: with an offset of 16 and,
  // say, 64 pads it tries 16 to 63, then 0 to 15. If no pad is free, no cue is left behind.
  if (cues.empty() && !processingPreview) {
    temporaryStartCue.reset();
    for (int i = 0; i < padCount; ++i) {
      const auto pad = static_cast<std::size_t>((visibleBankOffset + i) % padCount);
      if (!padLoaded[pad] && !padPreparing[pad]) {
        temporaryStartCue = Cue{static_cast<int>(pad), 0, 0, pitchCents, stretchEngine};
        break;
      }
    }
  }
  // A new start ends a pause of the following caused by manual panning, and scrolls to the
  // playhead at once.
  followPaused = false;
  followPlayhead();
  overwriteArmed = overwriteToggle.getToggleState() && !processingPreview;
  playingCuePad = -1;
  // JUCE expects a component to be on screen when it takes the keyboard focus.
  if (isShowing())
    grabKeyboardFocus();
  showStatus(overwriteArmed ? juce::String(juce::CharPointer_UTF8(
                                  "Overwrite pads on \xc2\xb7 hit any pad or mapped MIDI note to replace its cue. "
                                  "Capture keeps playing."))
                            : juce::String("Press an empty pad to capture the playhead. Click the waveform to seek."),
             false);
  refreshMidiCapture();
  updateControls();
}

// Turns overwriting on or off during playback. Overwriting arms only for playback of the source as
// a whole, so a cue that is playing is first turned into such playback from its present position.
void SamplerView::overwritePadsToggled() {
  // Runs before overwriteArmed changes, so captures already queued are dealt with ahead of the new
  // mode.
  drainMidiCaptures();
  if (overwriteToggle.getToggleState()) {
    juce::Component::SafePointer<SamplerView> alive(this);
    timerCallback();
    if (alive == nullptr)
      return;
    // With a cue playing, seekSource restarts the source up to its end and clears playingCuePad.
    // If just a pad voice is sounding, the source is started from the playhead that followed it.
    if (sourcePlaying && audio.auditionActive() && playingCuePad >= 0)
      seekSource(readPlayheadFrame());
    else if (!sourcePlaying && playingCuePad >= 0)
      startPlayAndAssign({audio.auditionGeneration(), true});
  }
  // Evaluated after the calls above, since they change sourcePlaying and playingCuePad.
  overwriteArmed = overwriteToggle.getToggleState() && sourcePlaying && audio.auditionActive() && playingCuePad < 0;
  refreshMidiCapture();
  updateControls();
}

// Moves the playhead and whatever is sounding with it. During loading the position goes to the
// session's resumeFrame; otherwise it is a source frame in playheadFrame, capped at the last
// frame.
void SamplerView::seekSource(std::uint64_t frame) {
  stopPadAudition(-1);
  if (loadingSession) {
    if (!loadingPreviewPlayable())
      return;
    const auto& preview = loadingSession->preview;
    // Stored even when the preview is silent, so the next start begins here.
    loadingSession->resumeFrame = std::min(frame, preview->frameCount() - 1);
    if (audio.isAuditionSource(nullptr, preview))
      audio.seekAudition(loadingSession->resumeFrame);
    repaint(waveformArea);
    return;
  }
  if (!source || outputSuspended || ((sourceBusy || operationRunning) && !processingPreview))
    return;
  const auto frames = sourceFrameCount();
  if (frames == 0)
    return;
  playheadFrame = std::min(frame, frames - 1);
  if (isLoadingPlaybackAuditioning()) {
    const auto previewRate = static_cast<std::uint64_t>(loadingPlayback->sampleRate());
    const auto sourceRate = static_cast<std::uint64_t>(source->audio->sampleRate());
    // Converts to the preview's rate, rounding to the nearest frame. From 44100 to 48000, frame 6
    // is 6.53 exactly: (6 * 48000 + 22050) / 44100 gives 7.
    if (sourceRate != 0)
      audio.seekAudition((playheadFrame * previewRate + sourceRate / 2) / sourceRate);
  }
  if (!sourcePlaying) {
    resetPlayingCue();
  } else if (audio.auditionActive()) {
    // A playing cue is replaced by playback from here to the end of the source instead of being
    // moved within its own audition. The empty target takes the current audition generation.
    if (playingCuePad >= 0) {
      const auto head = playheadFrame;
      if (startSourceRange(head, frames, {}))
        playingCuePad = -1;
    } else {
      audio.seekAudition(sourceToPlaybackFrame(playheadFrame));
    }
  }
  refreshMidiCapture();
  repaint(waveformArea);
}

// Forgets the cue being followed and lifts the baseline to the highest activity stamp of all pads.
// Voices struck up to now no longer count once they end; the baseline never goes down here.
void SamplerView::resetPlayingCue() {
  playingCuePad = -1;
  const juce::ScopedLock lock(audio.callbackLock());
  for (std::size_t p = 0; p < static_cast<std::size_t>(padCount); ++p)
    padVoiceBaseline = std::max(padVoiceBaseline, audio.padStatus(p).activity);
}

// Finds the pad voice that should drive the playhead, among pads whose sample is this source. It
// takes no lock itself; its callers hold the engine's callback lock so that the pads are read as
// one consistent state.
std::optional<SamplerView::SourceVoice> SamplerView::findSourceVoice() const {
  if (!source)
    return std::nullopt;
  const auto& identity = source->source.id().bytes();
  std::optional<SourceVoice> active, ended;
  for (std::size_t p = 0; p < static_cast<std::size_t>(padCount); ++p) {
    const auto status = audio.padStatus(p);
    if (status.sampleId != identity)
      continue;
    const SourceVoice voice{static_cast<int>(p), status.activity, status.progress, status.active != 0};
    if (voice.active) {
      // The newest sounding voice wins, and any sounding voice beats an ended one: active stamp 5
      // is returned over ended stamp 9.
      if (!active || voice.stamp > active->stamp)
        active = voice;
    } else if ((voice.stamp > padVoiceBaseline || voice.pad == playingCuePad) &&
               (!ended || voice.stamp > ended->stamp)) {
      // An ended voice counts if it was struck after the baseline or belongs to the pad being
      // followed. The second case lets the playhead reach that cue's final position after
      // followPlayback has already raised the baseline to its stamp.
      ended = voice;
    }
  }
  return active ? active : ended;
}

// Brings the view's state up to date with the engine: it moves the playhead, notices that the
// source has ended, and follows pad voices while the source itself is silent.
void SamplerView::followPlayback() {
  // Kept from before the update, so the view still scrolls to the final position in the pass that
  // sees playback end.
  const bool wasPlaying = sourcePlaying;
  bool voiceFound = false;
  if (isLoadingPlaybackAuditioning()) {
    playheadFrame = readPlayheadFrame();
  } else if (sourcePlaying) {
    // Read before sourcePlaying is cleared below, because readPlayheadFrame chooses by that flag.
    playheadFrame = readPlayheadFrame();
    if (!audio.auditionActive()) {
      // An armed capture outlasts the end of the source; otherwise MIDI capture ends with it.
      if (!captureArmed)
        switchOffMidiCapture();
      overwriteArmed = false;
      sourcePlaying = false;
      playingCuePad = -1;
      dropTemporaryStartCue();
      updateControls();
    }
  }
  if (!sourcePlaying && !isLoadingPlaybackAuditioning() && !outputSuspended && source) {
    const juce::ScopedLock lock(audio.callbackLock());
    // Once another audition has taken over, the kit's flag no longer describes what sounds, and
    // stays off.
    kitAuditionValid = kitAuditionValid && kitAuditionIdentity == audio.auditionGeneration();
    bool anyVoice = kitAuditionValid;
    for (std::size_t p = 0; p < static_cast<std::size_t>(padCount) && !anyVoice; ++p)
      anyVoice = audio.padStatus(p).active != 0;
    if (const auto voice = findSourceVoice()) {
      voiceFound = true;
      // A hit newer than the last one seen resumes following after a manual pan or zoom.
      if (voice->stamp > padVoiceBaseline)
        followPaused = false;
      padVoiceBaseline = std::max(padVoiceBaseline, voice->stamp);
      const auto frames = sourceFrameCount();
      // Progress is a share of the source, so 0.25 of 48000 frames puts the playhead at 12000.
      playheadFrame = std::min(frames, static_cast<std::uint64_t>(std::llround(static_cast<double>(frames) *
                                                                               std::clamp(voice->progress, 0.0, 1.0))));
      // An ended voice places the playhead one last time. Clearing the pad here makes
      // findSourceVoice pass it over from then on, so the playhead can be moved freely.
      playingCuePad = voice->active ? voice->pad : -1;
    } else {
      playingCuePad = -1;
    }
    if (kitAuditionActive != anyVoice) {
      kitAuditionActive = anyVoice;
      updatePlayButton();
    }
  }
  if (wasPlaying || isLoadingPlaybackAuditioning() || voiceFound)
    followPlayhead();
  updatePlayButton();
}

void SamplerView::updatePlayButton() {
  const bool pause = isLoadingPlaybackAuditioning() || (sourcePlaying && audio.auditionActive()) || kitAuditionActive;
  const juce::String text = pause ? "Pause" : (loadingSession ? "Play preview" : "Play & Assign");
  if (playButton.getButtonText() != text)
    playButton.setButtonText(text);
  // togglePlayAndAssign reads this state back to learn what the button showed. No notification is
  // sent, as this is not a click.
  playButton.setToggleState(pause, juce::dontSendNotification);
  playButton.kind =
      pause ? sampler_view_controls::TransportButton::pause : sampler_view_controls::TransportButton::play;
  // Sounding pads keep the button enabled even without a playable source, so that they can be
  // paused.
  const bool enabled = loadingSession ? loadingPreviewPlayable()
                                      : kitAuditionActive || (source && !outputSuspended && audio.playbackReady() &&
                                                              (!(sourceBusy || operationRunning) || processingPreview));
  playButton.setEnabled(enabled);
}

// Scrolls the view when the playhead has left it. It does nothing while following is off or
// paused, a marker is being dragged, the view is hidden or a modal window blocks it.
void SamplerView::followPlayhead() {
  if (!viewButtons[4].getToggleState() || followPaused || !source || outputSuspended || markerDragPad >= 0 ||
      !isVisible() || (getPeer() != nullptr && !isShowing()) || blockedByModal())
    return;
  const auto frames = sourceFrameCount();
  if (frames == 0)
    return;
  const auto p = std::min(playheadFrame, frames - 1);
  const auto span = viewEnd > viewStart ? viewEnd - viewStart : 0;
  // A playhead in sight needs no scrolling, and a view as long as the source has nowhere to
  // scroll.
  if ((p >= viewStart && p < viewEnd) || span == 0 || span >= frames)
    return;
  // Leaves a tenth of the view before the playhead. With a span of 1000 and the playhead at 5000
  // the view becomes 4900 to 5900; in a source of 5200 frames the start is held to 4200.
  const auto back = span / 10;
  const auto start = std::min(p > back ? p - back : 0, frames - span);
  // True marks this as the view's own move, which must not pause the following.
  setViewRange(start, start + span, true);
}

void SamplerView::stopPressed() {
  // Read first, since stopSourcePlayback drops loadingPlayback.
  const bool loading = loadingSession.has_value() || loadingPlayback != nullptr;
  stopSourcePlayback();
  if (!loading)
    audio.stopAllSounds();
  refreshMidiCapture();
}

// Starts the loaded source over a range of source frames. The playback state changes only after
// the engine has accepted the start, so a false return leaves it as it was.
bool SamplerView::startSourceRange(std::uint64_t start, std::uint64_t end, OutputTarget target) {
  if (loadingSession || !source || outputSuspended || !audio.playbackReady() ||
      ((sourceBusy || operationRunning) && !processingPreview))
    return false;
  if (preparedPlayback != nullptr && preparedPlayback->hasFailed()) {
    timerCallback();
    return false;
  }
  // This stretch engine needs its own analysed source unless a prepared stream already exists.
  if (preparedPlayback == nullptr && stretchEngine == domain::StretchEngine::Orlith && orlithSource == nullptr) {
    showStatus(orlithMessage.isNotEmpty() ? orlithMessage : juce::String(orlithUnpreparedText), true);
    return false;
  }
  const auto frames = preparedPlayback != nullptr ? preparedPlayback->frameCount()
                                                  : (sourcePlayback != nullptr ? sourcePlayback->frameCount() : 0);
  if (frames == 0)
    return false;
  // Keeps the range inside the audio and at least one frame long: with 1000 frames, a start and
  // end of 1000 become 999 and 1000.
  const auto s = std::min(sourceToPlaybackFrame(start), frames - 1);
  const auto e = std::max(sourceToPlaybackFrame(end), s + 1);
  // Taken before the start and stored as playbackGeneration on success, so readPlayheadFrame can
  // tell whether the engine's position still belongs to this playback.
  const auto generation = audio.outputGeneration();
  const auto identity = target.set ? target.identity : audio.auditionGeneration();

  // A prepared stream plays at a fixed ratio of 1; direct playback hands pitch, time ratio and
  // stretch engine to the audio engine.
  const bool started = preparedPlayback != nullptr
                           ? audio.startStreamedPreview(preparedPlayback, identity, s, e, 1.0f)
                           : audio.startPreview(sourcePlayback, identity, s, e, pitchCents, playbackTimeRatio,
                                                static_cast<std::uint8_t>(stretchEngine), orlithSource);
  if (!started) {
    // The error is reported only if nothing else changed the audition or the output meanwhile.
    // Otherwise the refused start was overtaken and the message would mislead.
    if (identity == audio.auditionGeneration() && generation == audio.outputGeneration() && audio.playbackReady())
      showStatus(outputUnavailableText, true);
    return false;
  }
  // Raises the baseline, so voices struck earlier can't pull the playhead away when the source
  // stops.
  resetPlayingCue();
  loadingPlayback.reset();
  sourcePlaying = true;
  auditionedPad = -1;
  kitAuditionActive = kitAuditionValid = false;
  playbackGeneration = generation;
  captureSession = 0;
  playheadFrame = start;
  return true;
}

// Returns the present position in source frames without changing any state. It draws on the
// lingering preview, the source audition or a pad voice, in that order, and falls back to the last
// known playhead.
std::uint64_t SamplerView::readPlayheadFrame() const {
  const auto frames = sourceFrameCount();
  if (!loadingSession && source && isLoadingPlaybackAuditioning()) {
    const auto previewRate = static_cast<std::uint64_t>(loadingPlayback->sampleRate());
    const auto sourceRate = static_cast<std::uint64_t>(source->audio->sampleRate());
    if (previewRate == 0)
      return playheadFrame;
    // Rounded conversion from the preview's rate: position 24000 at 48000 is frame 22050 at 44100.
    return std::min(frames, (loadingPlayback->playPosition() * sourceRate + previewRate / 2) / previewRate);
  }
  if (!source || sourcePlayback == nullptr)
    return playheadFrame;
  const juce::ScopedLock lock(audio.callbackLock());
  // After a change of output generation the engine's position says nothing about this playback, so
  // the stored playhead stands.
  if (sourcePlaying)
    return audio.outputGeneration() == playbackGeneration
               ? std::min(frames, playbackToSourceFrame(audio.auditionPlayhead()))
               : playheadFrame;
  if (const auto voice = findSourceVoice())
    return std::min(frames, static_cast<std::uint64_t>(
                                std::llround(static_cast<double>(frames) * std::clamp(voice->progress, 0.0, 1.0))));
  return playheadFrame;
}

// Ends all playback of the source and rewinds. A loading session keeps playheadFrame, as its own
// position is resumeFrame, which stopLoadingAudition resets.
void SamplerView::stopSourcePlayback() {
  kitAuditionActive = kitAuditionValid = false;
  stopPadAudition(-1);
  dropTemporaryStartCue();
  stopLoadingAudition(true);
  switchOffMidiCapture();
  if (sourcePlaying)
    audio.stopPreview();
  sourcePlaying = false;
  overwriteArmed = false;
  resetPlayingCue();
  if (!loadingSession)
    playheadFrame = 0;
  stopCueDetection(false);
  updateControls();
}

// Withdraws a waiting play request and stops the preview. With resetPosition the next start is at
// 0; otherwise it is where the preview was.
void SamplerView::stopLoadingAudition(bool resetPosition) {
  loadingPlayRequest = {};
  if (loadingSession) {
    loadingSession->playRequest = {};
    const auto& preview = loadingSession->preview;
    // Asked before the stop. A preview that wasn't sounding leaves resumeFrame alone, so a
    // position chosen by seeking survives.
    const bool auditioning = preview != nullptr && audio.isAuditionSource(nullptr, preview);
    if (resetPosition)
      loadingSession->resumeFrame = 0;
    else if (auditioning)
      loadingSession->resumeFrame = preview->playPosition();
    if (preview != nullptr)
      audio.stopStreamedPreview(preview);
  }
  // This handle can outlast the loading session, so it is stopped on its own.
  if (loadingPlayback != nullptr) {
    audio.stopStreamedPreview(loadingPlayback);
    loadingPlayback.reset();
  }
}

// The preview must match the device's sample rate and the present output generation: a preview at
// 44100 is refused while the device runs at 48000.
bool SamplerView::loadingPreviewPlayable() const {
  if (!loadingSession || loadingSession->preview == nullptr)
    return false;
  const auto& preview = *loadingSession->preview;
  return !preview.hasFailed() && !outputSuspended && audio.playbackReady() &&
         audio.deviceSampleRate() == preview.sampleRate() &&
         loadingSession->outputGeneration == audio.outputGeneration();
}

void SamplerView::startLoadingPreview(OutputTarget target) {
  if (target.set && target.identity != audio.auditionGeneration())
    return;
  if (!loadingSession)
    return;
  // Cleared before the call, so the observer runs once even if it leads back here.
  if (auto observer = std::exchange(loadingPlayObserver, nullptr)) {
    try {
      observer();
    } catch (...) {
      // The observer only reports the play intent; playing goes on.
    }
  }
  // Checked again because the observer may have ended the session.
  if (!loadingSession)
    return;
  if (!loadingPreviewPlayable()) {
    // Not playable yet, so the wish is kept with the generation it was made under, which
    // togglePlayAndAssign compares later.
    loadingSession->playRequest = {target.identity, true};
    return;
  }
  loadingSession->playRequest = {};
  // A handle of its own, moved into loadingPlayback on success, so playback doesn't depend on the
  // session staying open.
  auto preview = loadingSession->preview;
  const auto start = loadingSession->resumeFrame < preview->frameCount() ? loadingSession->resumeFrame : 0;
  audio.fadeOutPadVoices();
  kitAuditionActive = false;
  const auto identity = target.set ? target.identity : audio.auditionGeneration();
  if (audio.startStreamedPreview(preview, identity, start, preview->frameCount(), 1.0f)) {
    loadingPlayback = std::move(preview);
    sourcePlaying = false;
    overwriteArmed = false;
    refreshMidiCapture();
    updateControls();
    repaint(waveformArea);
  }
}

bool SamplerView::isLoadingPlaybackAuditioning() const {
  return loadingPlayback != nullptr && audio.isAuditionSource(nullptr, loadingPlayback);
}

// Maps a source frame to a frame of what plays: by the ratio of lengths for a prepared stream,
// whose length may differ through stretching, and by sample rates otherwise.
std::uint64_t SamplerView::sourceToPlaybackFrame(std::uint64_t frame) const {
  // Never past the end of what plays, however far past the source `frame` lies.
  if (!source)
    return 0;
  const auto frames = sourceFrameCount();
  if (preparedPlayback != nullptr && frames != 0) {
    const auto prepared = preparedPlayback->frameCount();
    // With 2000 prepared frames for a source of 1000, frame 250 becomes 500. The result is
    // compared with the length while still a double, because converting a value too large for the
    // integer is undefined.
    const double scaled =
        std::round(static_cast<double>(prepared) * static_cast<double>(frame) / static_cast<double>(frames));
    return scaled >= static_cast<double>(prepared) ? prepared : static_cast<std::uint64_t>(scaled);
  }
  if (sourcePlayback == nullptr || source->audio == nullptr || source->audio->sampleRate() == 0)
    return 0;
  // The 128-bit product can't overflow for any 64-bit frame.
  const auto sourceRate = static_cast<unsigned __int128>(source->audio->sampleRate());
  const auto playbackRate = static_cast<unsigned __int128>(sourcePlayback->sampleRate());
  const auto mapped = (static_cast<unsigned __int128>(frame) * playbackRate + sourceRate / 2) / sourceRate;
  const auto last = sourcePlayback->frameCount();
  return mapped >= last ? last : static_cast<std::uint64_t>(mapped);
}

// The inverse of sourceToPlaybackFrame. The result isn't capped to the source's length here;
// readPlayheadFrame does that.
std::uint64_t SamplerView::playbackToSourceFrame(std::uint64_t frame) const {
  const auto frames = sourceFrameCount();
  if (preparedPlayback != nullptr && preparedPlayback->frameCount() != 0)
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(frames) * static_cast<double>(frame) /
                                                   static_cast<double>(preparedPlayback->frameCount())));
  if (!source || sourcePlayback == nullptr)
    return frame;
  const auto sourceRate = static_cast<std::uint64_t>(source->audio->sampleRate());
  const auto playbackRate = static_cast<std::uint64_t>(sourcePlayback->sampleRate());
  // From 48000 to 44100, frame 480 gives (480 * 44100 + 24000) / 48000 = 441.
  return (frame * sourceRate + playbackRate / 2) / playbackRate;
}

} // namespace sorvane::prototype
