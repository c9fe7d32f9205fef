#include "sampler/view/SamplerPage.h"

#include "kit/PadColours.h"

namespace sorvane::prototype {
namespace {

bool hasTrimRange(const domain::SampleEditSettings& edit) {
  return edit.trimStart != 0 || edit.trimEnd.has_value();
}

} // namespace

// The view's callbacks that reach the window: its pads, selection,
// drags, the source chooser and the guard before cue assignment. The view
// names them by what they do; what fires each, by its role:
//   pressPad: an assigned cue pad pressed      openPadAsSource: a cue pad played
//   stopKitAudition: a press while selecting   cuePadFocused: a cue pad selected
//   selectPad: a cue pad clicked to select     selectPads: a drag across cue pads
//   leaveSelectionMode: a temporary selection ended
//   startPadDrag, padDragMoved, dropPadTransfer: a cue pad dragged
//   releasePad: a mouse press on a cue pad ended
//   clearPad: the waveform asks to clear a cue's pad
//   chooseSourceFile: "Load sample"            assignCues: the cue list changed
//   findOpenDialog: the alert parent           flashPad: a cue pad triggered
//   changeStretchEngine: the engine chosen     applyPitchShift: the pitch changed
//   processSource: a pitch change complete
void SamplerPage::wireView() {
  auto& view = samplerView;
  session.cueAssignment().setPadSync([this] { syncSamplerViewPads(); });

  // The "Current", cue pad and "Recent" menus load what they offer.
  loadSamplerMenuSource = [this](const juce::File& file, std::optional<LoadedSample> known) {
    session.samplerLoad().load(file, std::move(known), false, -1, std::nullopt);
  };
  view.pressPad = [this](int pad, bool fromKey) { return pressCuePad(pad, fromKey); };
  view.openPadAsSource = [this](int pad) { return reopenCuePadSource(pad); };
  view.stopKitAudition = [this] {
    if (!session.padSelection().active())
      return false;
    // A pad hit that already ended the selection lets this press through.
    const bool hitFirst = session.engineAudio().acknowledgeMidiPadSelect();
    frame.setSelectionMode(false, false);
    return !hitFirst;
  };
  view.cuePadFocused = [this](int pad) {
    if (pad < 0 || pad >= padCount || frame.hasPendingNumericEntry()) {
      samplerView.endMarkerDrag();
      samplerView.selectCuePad(session.selectedPad());
      return;
    }
    frame.setSelectionMode(false, false);
    session.setCurrentPad(pad);
    frame.refreshPadButtons(false);
  };
  view.selectPad = [this](int pad, bool extend) {
    if (pad < 0 || pad >= padCount || samplerActionBlocked() || session.preparations().inFlight())
      return;
    if (!extend) {
      frame.selectPad(pad, false);
      return;
    }
    if (!session.padSelection().active())
      frame.setSelectionMode(true, false);
    session.padSelection().pickRange(session.selectedPad(), pad);
    frame.refreshPadSelectionControls();
  };
  view.selectPads = [this](std::bitset<padCount> selection) {
    const bool ownPreparation = session.cueAssignment().inFlight();
    if (session.samplerSources().loadInFlight() || session.samplerOperations().busy() ||
        (session.preparations().inFlight() && !ownPreparation) || session.document().isConfirmationOpen() ||
        frame.interactionOpen() || frame.selectedPadsMenuOpen())
      return;
    if (!session.padSelection().active())
      frame.setSelectionMode(true, false);
    session.padSelection().replace(selection);
    frame.refreshPadSelectionControls();
  };
  view.leaveSelectionMode = [this] {
    if (session.padSelection().active() && !session.padSelection().latched())
      frame.setSelectionMode(false, false);
  };
  view.startPadDrag = [this](int pad) { return frame.startPadDrag(pad); };
  view.padDragMoved = [this](juce::Point<int> point, bool copy) { frame.padDragMoved(samplerView, point, copy); };
  view.dropPadTransfer = [this](int pad, bool copy) { frame.dropPadTransfer(pad, copy); };
  view.releasePad = [this](int slot) {
    if (slot >= 0 && slot < slots)
      frame.releaseCuePad(slot);
  };
  view.clearPad = [this](int pad) {
    if (session.samplerSources().loadInFlight() || session.cueAssignment().waiting() ||
        session.samplerOperations().busy() || frame.interactionOpen() || frame.selectedPadsMenuOpen() ||
        !frame.requireAppliedEditEntry())
      return;
    frame.clearPad(pad);
  };
  view.chooseSourceFile = [this] { chooseSamplerViewSource(); };
  view.assignCues = [this](const LoadedSample& source, const std::vector<SamplerCue>& cues) {
    requestSamplerCueAssignment(source, cues);
  };
  view.changeStretchEngine = [this](domain::StretchEngine engine) { chooseSamplerStretchEngine(engine); };
  view.applyPitchShift = [this](int cents) { applySamplerPitch(cents); };
  view.processSource = [this] { processSamplerViewSource(); };
}

// The page goes before the session: nothing the session keeps may reach it.
void SamplerPage::unbindWiring() {
  session.cueAssignment().setPadSync(nullptr);
  session.samplerOperations().setStartCondition(nullptr);
  session.samplerParameters().setHooks({});
  session.samplerOperations().setCueStarts(nullptr);
  session.samplerOperations().setPlaybackStop(nullptr);
  session.samplerSnapshots().setRestore(nullptr);
  session.editPreviews().setEntryPendingCheck(nullptr);
  session.sourceLabels().setLivePreviewCheck(nullptr);
  session.samplerOutput().setHooks({});
}

void SamplerPage::chooseSamplerStretchEngine(domain::StretchEngine engine) {
  auto& view = samplerView;
  if (engine == domain::StretchEngine::Orlith && view.orlithSource == nullptr) {
    // The view keeps its engine meanwhile; the refresh chooses Orlith again
    // once the analysis is there.
    view.setStretchEngine(view.stretchEngine, true);
    session.samplerOutput().requestOrlith();
    session.samplerOutput().refresh();
    return;
  }
  if (session.samplerOutput().isOrlithRequested())
    session.samplerOutput().cancel();
  if (engine == view.stretchEngine) {
    view.setStretchEngine(engine, true);
    view.showStatus({}, false);
    return;
  }
  if (session.samplerParameters().change([&] { return view.setStretchEngine(engine, false); }))
    processSamplerViewSource();
}

void SamplerPage::processSamplerViewSource() {
  const auto& view = samplerView;
  session.samplerOperations().processSource(session.samplerStems().selection(),
                                            {view.sourceBpm, view.targetBpm, view.followHostTempo}, false, true, false);
}

bool SamplerPage::samplerActionBlocked() const {
  return session.samplerSources().loadInFlight() || session.cueAssignment().waiting() ||
         session.samplerOperations().busy() || session.document().isConfirmationOpen() || frame.interactionOpen() ||
         frame.selectedPadsMenuOpen();
}

bool SamplerPage::pressCuePad(int pad, bool fromKey) {
  if (pad < 0 || pad >= padCount)
    return false;
  const auto press = [&] { frame.holdCuePad(pad, fromKey); };
  const bool outputAvailable = session.engineOutputReady();
  if (session.preparations().isPadPreparing(pad) && outputAvailable && !session.document().isConfirmationOpen() &&
      !frame.interactionOpen()) {
    press();
    return true;
  }
  if ((session.preparations().inFlight() && !session.preparations().nonBlocking()) ||
      session.samplerSources().loadInFlight() || session.cueAssignment().waiting() || !outputAvailable ||
      !session.outputCurrent() || frame.hasPendingNumericEntry() ||
      session.state()->kit.pad(static_cast<std::size_t>(pad)).layers().empty())
    return false;
  press();
  SamplerView::fire(samplerView.openPadAsSource, pad);
  return true;
}

bool SamplerPage::reopenCuePadSource(int pad) {
  auto& view = samplerView;
  if (!pageShown || pad < 0 || pad >= padCount || session.document().isConfirmationOpen() || frame.interactionOpen() ||
      frame.selectedPadsMenuOpen() || session.padSelection().active() || frame.padDragPending() || frame.blocked() ||
      frame.hasPendingNumericEntry() || view.markerDragPad >= 0)
    return true;
  if (view.isCuePadPressed() || session.preparations().inFlight() || session.samplerSources().loadInFlight() ||
      session.cueAssignment().waiting() || session.samplerOperations().busy() || !session.engineOutputReady() ||
      !session.outputCurrent())
    return false;
  const auto& state = *session.state();
  const auto& recorded = state.padCueSources[static_cast<std::size_t>(pad)];
  const auto& layers = state.kit.pad(static_cast<std::size_t>(pad)).layers();
  if (!recorded || layers.size() != 1 || layers.front().sampleId() != recorded->source.id() ||
      (view.source && view.source->source.id() == recorded->source.id()) || !hasTrimRange(layers.front().edit()))
    return true;
  session.samplerLoad().load({}, recorded, false, pad, std::nullopt);
  return !session.samplerSources().loadInFlight();
}

void SamplerPage::requestSamplerCueAssignment(const LoadedSample& source, const std::vector<SamplerCue>& cues) {
  const bool ownPreparation = session.cueAssignment().inFlight();
  if (session.document().isConfirmationOpen() || frame.interactionOpen() || session.samplerSources().loadInFlight() ||
      (session.preparations().inFlight() && !ownPreparation) || !frame.requireAppliedEditEntry()) {
    samplerView.showStatus("Finish the pending operation or sample edit before assigning cues.", true);
    syncSamplerViewPads();
    return;
  }
  session.cueAssignment().request(source, cues);
}

void SamplerPage::chooseSamplerViewSource() {
  if (session.preparations().inFlight() || session.document().isConfirmationOpen() || frame.interactionOpen() ||
      session.samplerSources().loadInFlight() || session.cueAssignment().waiting())
    return;
  frame.chooseFile(
      "Load a sample to chop", "*.wav;*.wave;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.oga;*.opus;*.caf;*.aifc;*.m4a;*.aac",
      [this](const juce::File& file) { session.samplerLoad().load(file, std::nullopt, false, -1, std::nullopt); });
}

void SamplerPage::syncSamplerViewPads() {
  auto& view = samplerView;
  // The cue preview plays the kit as it now is: one made on another kit,
  // or on playback an activation replaced, starts again on this one while
  // a marker is dragged, and ends once nothing is dragged, waiting or being
  // assigned.
  if (auto& preview = session.cuePreview(); preview.active()) {
    preview.followKit();
    const bool dragging = view.markerDragPad >= 0;
    if (preview.active() && !dragging && !session.cueAssignment().waiting() && !session.cueAssignment().inFlight())
      preview.end();
    if (!preview.active() && dragging && view.source)
      preview.preview(*view.source, view.cues);
  }
  const auto& state = *session.state();
  view.setCurrentSamplesAvailable(!session.samplerMenus().reopenablePads().empty());
  std::bitset<padCount> loaded;
  for (int pad = 0; pad < padCount; ++pad) {
    const auto index = static_cast<std::size_t>(pad);
    const auto& kitPad = state.kit.pad(index);
    const auto& recorded = state.padCueSources[index];
    loaded.set(index, recorded.has_value() || !kitPad.layers().empty());
    const bool preparing = session.preparations().isPadPreparing(pad);
    const auto& pending = session.preparations().padLabel(pad);
    if (preparing && pending)
      view.setPadSummary(pad, pending->second, pending->first, true);
    else
      view.setPadSummary(pad, domain::packPadAppearance(kitPad.appearance().colour, kitPad.appearance().icon),
                         recorded ? recorded->displayName : juce::String(), preparing);
  }
  view.showBankOfPad(session.selectedPad() / slots * slots);
  view.setLoadedPads(loaded);

  if (!view.source || session.cueAssignment().waiting() || session.cueAssignment().inFlight())
    return;
  const auto& open = *view.source;
  const auto frames = open.audio != nullptr ? open.audio->frameCount() : 0;
  std::vector<SamplerCue> cues;
  for (int pad = 0; pad < padCount; ++pad) {
    const auto index = static_cast<std::size_t>(pad);
    const auto& layers = state.kit.pad(index).layers();
    if (!state.padCueSources[index] || layers.size() != 1 || layers.front().sampleId() != open.source.id())
      continue;
    const auto& edit = layers.front().edit();
    cues.push_back({pad, edit.trimStart, edit.trimEnd.value_or(frames), edit.pitchCents, edit.engine});
  }
  view.setCues(std::move(cues));
}

} // namespace sorvane::prototype
