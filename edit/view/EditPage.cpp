/*
 * Connects the edit view with the session and the window. The view's callbacks become session or
 * window calls, and states, previews, listen reports, tempos and playheads travel back into the
 * view. refresh() is the path that hands the view a pad's sound, and it records which pad that was
 * and the session's change count. Methods that read or apply typed entries check this record
 * first, because the view may still hold another pad. The constructor installs the callbacks and
 * shutDown() removes them, which must happen while the session still exists.
 */
#include "edit/view/EditPage.h"

#include "edit/EqualizerActivity.h"
#include "kit/PadColours.h"

namespace sorvane::prototype {

EditPage::EditPage(workspace::Session& s, workspace::WorkspaceFrame& f) : session(s), frame(f) {
  view.onApply = [this](domain::SampleEditSettings settings) { applyEdit(settings); };
  bindPreviews();
  view.onNormalize = [this](domain::SampleEditSettings settings) { session.sampleEdits().normalize(settings); };
  view.onPlayOriginal = [this] { frame.playComparison(true, 0.0); };
  view.onPlayEdited = [this] { frame.playComparison(false, 0.0); };
  view.onStopEdited = [this] { frame.stopComparison(); };
  view.onSourceAudition = [this](bool original, double position) { frame.playComparison(original, position); };
  // The tempo options belong to another page.
  view.onTempoClicked = [this] { frame.requestTempoOptions(); };
  view.onIdentityClicked = [this] { frame.choosePadIdentity(view.identityAnchor()); };
  view.setVisible(false);
}

EditPage::~EditPage() {
  // The session's handlers and the view's callbacks capture this page, so they have to go before
  // its members do. After closing() this is a second pass over callbacks that are already empty.
  shutDown();
}

void EditPage::gainControlsLent(juce::Component& entryPartner) {
  view.setNumericEntryPartner(&entryPartner);
  // Called directly because the layout has to run again although the view's size has not changed.
  view.resized();
}

std::optional<EditPage::FrameRange> EditPage::shownFrames() {
  // The visible range belongs to the pad last given to the view, so it means nothing once another
  // pad is selected. An empty range counts as none.
  if (view.sound == nullptr || shownPad != session.selectedPad() || view.viewStart >= view.viewEnd)
    return std::nullopt;
  return FrameRange{view.viewStart, view.viewEnd};
}

std::optional<EditPage::FrameRange> EditPage::revealFrame(std::uint64_t frame) {
  // The view is asked last, so that it is not moved for a pad it does not show; the range returned
  // is the one after that move.
  if (view.sound == nullptr || shownPad != session.selectedPad() || !view.revealFrame(frame))
    return std::nullopt;
  return FrameRange{view.viewStart, view.viewEnd};
}

void EditPage::bindPreviews() {
  // The session decides what of an unapplied edit is heard, and how.
  view.onLiveChange = [this](domain::SampleEditSettings settings) { session.editGestures().controlMoved(settings); };
  view.onLiveChangeCancelled = [this] { session.editGestures().moveCancelled(); };
  view.onEqualizerLiveChange = [this](domain::SampleEditSettings settings) {
    session.editGestures().equalizerMoved(settings);
  };
  view.onEqualizerLiveChangeEnded = [this] { session.editGestures().equalizerMoveEnded(); };
  view.onEqualizerListen = [this](domain::SampleEditSettings settings, std::optional<std::uint64_t> soloBand,
                                  bool loop) { session.equalizerListen().start(std::move(settings), soloBand, loop); };
  view.onEqualizerListenStop = [this] { session.equalizerListen().stop(); };
  bindEqualizerReports();
  session.editPreviews().setRenderedPreviewHandler(
      [this](std::shared_ptr<const workspace_state::RenderedPreview> preview) {
        view.setRenderedPreview(std::move(preview));
      });
}

// What the session learns of a listen goes to the equalizer page: the busy
// badge, the rendered audio it measures, the band levels and activity of
// that render, the output levels and where the listen plays.
void EditPage::bindEqualizerReports() {
  workspace::EditPreviewsPart::EqualizerListenReports reports;
  reports.previewPending = [this](bool pending) {
    view.setEqualizerPreviewPending(pending);
    if (pending)
      return;
    // A listen the session ended on its own ends on the page too; checked
    // afterwards, since a restart also passes through here.
    juce::Component::SafePointer<EditView> page(&view);
    // The view is a member of this page, so a page pointer that is still set also shows that
    // `this` is alive when the message arrives.
    juce::MessageManager::callAsync([this, page] {
      if (page != nullptr && !session.equalizerListen().isListening())
        view.setEqualizerListening(false);
    });
  };
  // The activity object itself is not used: the report is the moment to ask the session which
  // audio the listen now plays.
  reports.activity = [this](const std::shared_ptr<engine::EqualizerActivity>&) {
    // A live listen plays the source itself: there is no processed audio.
    view.setEqualizerListenAudio(session.equalizerListen().isLive() ? nullptr : session.equalizerListen().playing());
  };
  reports.spectra = [this](const domain::SampleEqualizerSettings& heard,
                           const workspace::EditPreviewsPart::BandValues& levels) {
    view.setEqualizerBandLevels(heard, levels);
  };
  reports.bandActivity = [this](const domain::SampleEqualizerSettings& heard,
                                const std::optional<workspace::EditPreviewsPart::BandValues>& amounts) {
    // The flag tells a report without amounts from one whose amounts happen to equal the defaults.
    view.setEqualizerBandActivity(heard, amounts.value_or(workspace::EditPreviewsPart::BandValues{}),
                                  amounts.has_value());
  };
  reports.levels = [this](float peakDb, float meanSquareDb) { view.setEqualizerOutputLevels(peakDb, meanSquareDb); };
  reports.progress = [this](std::optional<double> progress) { view.setEqualizerListenProgress(progress); };
  reports.playPosition = [this](std::optional<double> position) { view.setEqualizerPlayPosition(position); };
  session.editPreviews().setListenReports(std::move(reports));
}

void EditPage::shutDown() {
  // The session's handlers go first, so nothing it does during the steps below calls back into the
  // page.
  session.editPreviews().setListenReports({});
  session.editPreviews().setRenderedPreviewHandler(nullptr);
  session.editPreviews().setPageShown(false);
  // Stopped while the view's callbacks are still set, so a stop the view reports through them
  // still reaches the session or the window.
  view.stopAudition();
  // The callbacks without parameters share one type and can be emptied in a loop; those with
  // parameters follow one by one.
  for (auto* callback :
       {&view.onEqualizerListenStop, &view.onEqualizerLiveChangeEnded, &view.onTempoClicked, &view.onIdentityClicked,
        &view.onLiveChangeCancelled, &view.onPlayOriginal, &view.onPlayEdited, &view.onStopEdited})
    *callback = nullptr;
  view.onEqualizerListen = nullptr;
  view.onEqualizerLiveChange = nullptr;
  view.onLiveChange = nullptr;
  view.onApply = nullptr;
  view.onNormalize = nullptr;
  view.onSourceAudition = nullptr;
}

void EditPage::applyEdit(const domain::SampleEditSettings& settings) {
  session.editGestures().committed(settings, view.commitOrigin, view.trimUnit == Frames);
}

void EditPage::tempoChanged() {
  view.setEffectTempo(session.sampleEdits().effectTempo());
  const auto& state = session.state();
  const double kitTempo = state != nullptr ? state->kit.playbackTempo().targetBpm : 120.0;
  const auto host = session.isHosted() ? session.hosting().tempo() : std::nullopt;
  // The number is the kit's target tempo, or 120 without a state. The host decides only the label,
  // which stays empty when its tempo is missing, zero or negative.
  view.setSharedPlaybackTempo(kitTempo, host && *host > 0.0 ? juce::String("DAW") : juce::String());
}

void EditPage::shown(bool isShown) {
  // Without word on the window's focus, a page being shown is treated as having had it.
  shown(isShown, isShown);
}

// A window that had no keyboard focus gets none on its return to the page.
void EditPage::shown(bool isShown, bool windowHadFocus) {
  session.editPreviews().setPageShown(isShown);
  view.setPageActive(isShown, isShown && windowHadFocus);
  if (isShown)
    refresh();
}

void EditPage::stateInstalled(bool keepEditor) {
  refresh(keepEditor);
}

void EditPage::controlsChanged(bool keepEditor) {
  refresh(keepEditor);
}

void EditPage::followPlayback() {
  if (!view.isVisible() || view.sound == nullptr) {
    // Clears both playheads, so none stays behind when the sound goes or the page is hidden.
    view.setPlayhead(std::nullopt, std::nullopt);
    return;
  }
  const auto status = session.engineAudio().padStatus(static_cast<std::size_t>(session.selectedPad()));
  std::optional<double> edited;
  std::optional<double> source;
  // At most one playhead is set: the original sound reports a progress, the edited one a position.
  // An inactive pad leaves both empty.
  if (status.active != 0) {
    if (status.originalSound != 0)
      source = status.progress;
    else
      edited = status.position;
  }
  view.setPlayhead(edited, source);
}

void EditPage::commitPendingEdit() {
  // The typed entry is applied as one edit before the pad plays; while it
  // is prepared the view stays suspended, and the session resumes it when
  // that preparation ends. An entry of a pad no longer current is none.
  if (!holdsCurrentPad())
    return;
  // Remembered so that a suspension someone else began is not ended below.
  const bool suspendedBefore = view.editingSuspended;
  view.applyFocusedEntry([this](domain::SampleEditSettings settings) {
    // An entry that leaves the settings as they were commits nothing and so starts no preparation.
    if (!(settings == view.appliedSettings))
      applyEdit(settings);
  });
  const auto& preparations = session.preparations();
  const bool held = preparations.inFlight() && preparations.holdsEditingFor(preparations.generation());
  // Resumes only a suspension that began during this call and that no running preparation holds.
  // An unchanged entry, for instance, has no preparation whose end would resume the view.
  if (view.editingSuspended && !suspendedBefore && !held)
    view.resumeEditing(true, nullptr);
}

bool EditPage::holdsCurrentPad() const {
  const auto& state = session.state();
  const int pad = session.selectedPad();
  // The count catches what the number alone misses: going from pad 3 to 5 and back to 3 gives the
  // same number but a different count.
  if (state == nullptr || pad != shownPad || session.currentPadChanges() != shownPadChanges)
    return false;
  // Shown, the view heard of every state; hidden, it holds what it held.
  if (!view.pageInactive)
    return true;
  const auto& sample = state->samples[static_cast<std::size_t>(pad)];
  const auto audio = sample && state->padHoldsSound(pad) ? sample->audio : nullptr;
  // Compares the audio objects themselves, so a replaced sound on the same pad counts as another
  // one. Two nulls match: an empty pad is held when the view is empty too.
  if (view.sound != audio)
    return false;
  return audio == nullptr || view.appliedSettings == session.sampleEdits().latest(pad);
}

std::optional<domain::SampleEditSettings> EditPage::currentEditSettings() {
  if (holdsCurrentPad())
    return view.pageInactive ? view.typedEditSettings() : view.currentEditSettings();
  // What the view holds is not this pad's: nothing typed is.
  const auto& state = session.state();
  const int pad = session.selectedPad();
  if (state == nullptr || !state->padHoldsSound(pad))
    return std::nullopt;
  // Uses the session's latest settings, so an edit typed for another pad never reaches this one.
  return session.sampleEdits().latest(pad);
}

bool EditPage::hasPendingNumericEntry() {
  return holdsCurrentPad() && view.hasPendingNumericEntry();
}

void EditPage::refresh(bool keepEditor) {
  const auto& state = session.state();
  // Before the first state the view is left untouched, and shownPad keeps its value.
  if (state == nullptr)
    return;
  const int pad = session.selectedPad();
  const bool padChanged = pad != shownPad || session.currentPadChanges() != shownPadChanges;
  const auto& kitPad = state->kit.pad(static_cast<std::size_t>(pad));
  const auto& sample = state->samples[static_cast<std::size_t>(pad)];
  view.setMultiSelection(session.sampleEdits().targetPads().count() > 1);
  view.setIdentityAppearance(domain::packPadAppearance(kitPad.appearance().colour, kitPad.appearance().icon));
  std::shared_ptr<const engine::DecodedAudio> audio;
  // Audio is taken only when the state says the pad holds a sound; the null otherwise selects the
  // default settings, the "Empty pad" title and no drawing.
  if (sample && state->padHoldsSound(pad))
    audio = sample->audio;
  // An edit still being committed is what later edits build on: the view
  // shows it, not the kit's older settings.
  auto settings =
      audio != nullptr && !kitPad.layers().empty() ? kitPad.layers().front().edit() : domain::SampleEditSettings{};
  if (const auto& staged = session.sampleEdits().staged(pad); staged && audio != nullptr)
    settings = *staged;
  const auto name = juce::String(juce::CharPointer_UTF8(kitPad.name().c_str()));
  // Pads count from 0 but are titled from 1 with two digits: pad 4 named Kick reads "05 · Kick".
  // An unnamed pad takes the sample's display name; `sample` is set there, since audio came from
  // it.
  const auto title = juce::String(pad + 1).paddedLeft('0', 2) + juce::String(juce::CharPointer_UTF8(" \xc2\xb7 ")) +
                     (audio != nullptr ? (name.isNotEmpty() ? name : sample->displayName) : juce::String("Empty pad"));
  // The pad's drawing only when it is of what the view shows.
  const auto preview = audio != nullptr ? session.waveformPreview().storedPreview(pad, settings) : nullptr;
  // A changed pad overrides keepEditor, otherwise an entry typed for the old pad would stay over
  // the new one.
  if (keepEditor && !padChanged) {
    view.setRenderedPreview(preview);
  } else {
    try {
      view.setSound(audio, settings, title, preview, padChanged, audio != nullptr);
    } catch (const std::invalid_argument&) {
      // Settings or audio the view refuses leave it without a sound but with the title, and the
      // pad still counts as shown below.
      view.setSound(nullptr, {}, title, nullptr, padChanged, false);
    }
    // Recorded only after the view took the pad; until then holdsCurrentPad() must not answer for
    // it.
    shownPad = pad;
    shownPadChanges = session.currentPadChanges();
  }
  view.setSoundTitle(title);
  const auto& loading = session.preparations().padLabel(pad);
  view.setLoadingName(loading ? loading->first : juce::String());
  // A non-blocking preparation leaves the sound available, but an output that is not current does
  // not.
  const bool available =
      (!session.preparations().inFlight() || session.preparations().nonBlocking()) && session.outputCurrent();
  view.setSoundAvailable(available, keepEditor || view.hasPendingNumericEntry());
  tempoChanged();
  view.setPadSoundPlaying(session.preparations().inFlight() && session.preparations().nonBlocking());
  // Stricter than the availability above: here even a non-blocking preparation disables the
  // actions, as does an open confirmation.
  view.setSourceActionsEnabled(!session.preparations().inFlight() && !session.document().isConfirmationOpen());
  view.setSoundUpdating(session.preparations().isPadPreparing(pad));
  view.setIdentityEditable(!session.preparations().inFlight() || session.preparations().nonBlocking());
  view.setPadPlaybackSettings(kitPad.playback());
  session.waveformPreview().request();
}

} // namespace sorvane::prototype
