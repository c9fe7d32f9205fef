/*
 * Routes what the user does in the sampler view to the window and the kit session, and keeps the
 * view's pads and cues in step with the kit. wireSamplerView installs the callbacks; most check
 * first whether a load, a preparation, a dialog or a pending cue assignment stands in the way.
 * Sources arrive from menus, the file chooser, a dropped clip or a pressed cue pad, and they all
 * go through loadSamplerViewSource. In the other direction syncSamplerViewPads rebuilds pad
 * labels, loaded marks and cues from the session's state.
 */
#include "workspace/window/AppWorkspace.h"

#include "browser/view/BrowsePage.h"
#include "kit/PadColours.h"

namespace sorvane::prototype {
namespace {

// An end that is set counts as a range even when the start is 0; start 0 without an end means the
// whole sample.
bool hasTrimRange(const domain::SampleEditSettings& edit) {
  return edit.trimStart != 0 || edit.trimEnd.has_value();
}

} // namespace

// The sampler view's callbacks that reach the window: its pads, selection,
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
void AppWorkspace::wireSamplerView() {
  auto& view = samplerPage->view();
  kitSession.onSyncSamplerViewPads = [this] { syncSamplerViewPads(); };
  auto& hooks = kitSession.samplerSourceHooks;
  hooks.interactionOpen = [this] { return interactionOpen; };
  hooks.rememberRecentLocation = [this](const juce::File& file) {
    if (browsePage != nullptr)
      browsePage->fileBrowser().rememberRecentLocation(file);
  };

  // The "Current", cue pad and "Recent" menus load what they offer.
  loadSamplerMenuSource = [this](const juce::File& file, std::optional<LoadedSample> known) {
    // The -1 says that no pad is behind the load, and the last argument that there is no host
    // region. Compare reopenCuePadSource, which passes its pad, and textDropped, which passes a
    // region.
    kitSession.loadSamplerViewSource(file, std::move(known), false, -1, std::nullopt);
  };
  view.pressPad = [this](int pad, bool fromKey) { return pressCuePad(pad, fromKey); };
  view.openPadAsSource = [this](int pad) { return reopenCuePadSource(pad); };
  // The result tells the view whether there was a selection for this press to end.
  view.stopKitAudition = [this] {
    if (!kitSession.selectionMode)
      return false;
    setSelectionMode(false, false);
    return true;
  };
  view.cuePadFocused = [this](int pad) {
    auto& sampler = samplerPage->view();
    // A refused focus must not leave the view on another pad than the session, so any marker drag
    // ends and the view goes back to the session's pad.
    if (pad < 0 || pad >= padCount || hasPendingNumericEntry()) {
      sampler.endMarkerDrag();
      sampler.selectCuePad(kitSession.selectedPad());
      return;
    }
    // Selection mode ends before the current pad changes, because setSelectionMode works with the
    // pad that is selected at that moment.
    setSelectionMode(false, false);
    kitSession.setCurrentPad(pad);
    refreshPadButtons(false);
  };
  view.selectPad = [this](int pad, bool extend) {
    if (pad < 0 || pad >= padCount || samplerActionBlocked() || kitSession.isPreparationInFlight())
      return;
    if (!extend) {
      selectPad(pad, false);
      return;
    }
    if (!kitSession.selectionMode)
      setSelectionMode(true, false);
    // The range runs from the current pad to the clicked one in either direction and adds to what
    // is selected. With pad 5 current and pad 2 clicked, pads 2 to 5 are set.
    const int current = kitSession.selectedPad();
    for (int p = std::min(pad, current); p <= std::max(pad, current); ++p)
      kitSession.padSelection.set(static_cast<std::size_t>(p));
    refreshPadSelectionControls();
  };
  view.selectPads = [this](std::bitset<padCount> selection) {
    // A preparation started by the cue assignment itself does not block the drag; one started by
    // anything else does.
    const bool ownPreparation = kitSession.cueAssignmentInFlight;
    if (kitSession.samplerLoadInFlight || kitSession.samplerBusy ||
        (kitSession.isPreparationInFlight() && !ownPreparation) || kitSession.isConfirmationOpen() || interactionOpen ||
        selectedPadsOpen)
      return;
    if (!kitSession.selectionMode)
      setSelectionMode(true, false);
    // Replaces the whole selection, unlike selectPad above, which adds to it.
    kitSession.padSelection = selection;
    refreshPadSelectionControls();
  };
  view.leaveSelectionMode = [this] {
    // A selection the user switched on explicitly stays; this ends the temporary kind.
    if (kitSession.selectionMode && !kitSession.selectionModeExplicit)
      setSelectionMode(false, false);
  };
  view.startPadDrag = [this](int pad) { return startPadDrag(pad); };
  view.padDragMoved = [this](juce::Point<int> point, bool copy) {
    // The point arrives in the sampler view's coordinates and the window's own drag code needs the
    // window's.
    padDragMoved(getLocalPoint(&samplerPage->view(), point), copy);
  };
  view.dropPadTransfer = [this](int pad, bool copy) { dropPadTransfer(pad, copy); };
  // A slot is a place within a bank of 16, not a pad number. Only the mouse token is released, so
  // a pad held by a key plays on.
  view.releasePad = [this](int slot) {
    if (slot >= 0 && slot < 16)
      releaseGuiTrigger(cuePadMouseTokens[static_cast<std::size_t>(slot)]);
  };
  view.clearPad = [this](int pad) {
    if (kitSession.samplerLoadInFlight || kitSession.pendingCueAssignment || kitSession.samplerBusy ||
        interactionOpen || selectedPadsOpen || !requireAppliedEditEntry())
      return;
    clearPad(pad);
  };
  view.chooseSourceFile = [this] { chooseSamplerViewSource(); };
  view.assignCues = [this](const LoadedSample& source, const std::vector<SamplerCue>& cues) {
    requestSamplerCueAssignment(source, cues);
  };
  view.changeStretchEngine = [this](domain::StretchEngine engine) { chooseSamplerStretchEngine(engine); };
  view.applyPitchShift = [this](int cents) { applySamplerPitch(cents); };
  view.processSource = [this] { processSamplerViewSource(); };
}

// Ends in one of three ways: waiting for the Orlith analysis, nothing to change, or an engine
// change followed by processing.
void AppWorkspace::chooseSamplerStretchEngine(domain::StretchEngine engine) {
  auto& view = samplerPage->view();
  if (engine == domain::StretchEngine::Orlith && view.orlithSource == nullptr) {
    // The view keeps its engine meanwhile; the refresh chooses Orlith again
    // once the analysis is there.
    view.setStretchEngine(view.stretchEngine, true);
    // The request is noted before the refresh starts, so the refresh can see it from the
    // beginning.
    kitSession.samplerOrlithRequested = true;
    kitSession.refreshSamplerViewOutput();
    return;
  }
  // An engine that can be set now ends the wait for Orlith. Left running, the refresh would switch
  // the engine later, against this newer choice.
  if (kitSession.samplerOrlithRequested)
    kitSession.cancelSamplerOutputRefresh();
  if (engine == view.stretchEngine) {
    view.setStretchEngine(engine, true);
    view.showStatus({}, false);
    return;
  }
  // The baseline has to be taken before the engine changes. If the view then refuses the engine, a
  // baseline made by this call is dropped again, while one from an earlier change is kept.
  const bool hadBaseline = kitSession.samplerParameterBaseline.has_value();
  kitSession.rememberSamplerParameters();
  if (view.setStretchEngine(engine, false)) {
    processSamplerViewSource();
    return;
  }
  if (!hadBaseline)
    kitSession.samplerParameterBaseline.reset();
}

// Takes the tempo from the view's controls rather than from the session's samplerTempo, so the
// values shown are the ones processed.
void AppWorkspace::processSamplerViewSource() {
  const auto& view = samplerPage->view();
  kitSession.processSamplerSource(kitSession.stemSelection, {view.sourceBpm, view.targetBpm, view.followHostTempo},
                                  false, true, false);
}

// Does not cover a preparation in flight. A caller that must wait for one has to test for it as
// well, as the selectPad callback does.
bool AppWorkspace::samplerActionBlocked() const {
  return kitSession.samplerLoadInFlight || kitSession.pendingCueAssignment.has_value() || kitSession.samplerBusy ||
         kitSession.isConfirmationOpen() || interactionOpen || selectedPadsOpen;
}

// Returns whether the pad was triggered. A press has two effects, in this order: the pad sounds,
// then its source may open in the view.
bool AppWorkspace::pressCuePad(int pad, bool fromKey) {
  if (pad < 0 || pad >= padCount)
    return false;
  const auto press = [&] {
    auto& tokens = fromKey ? cuePadKeyTokens : cuePadMouseTokens;
    // Pads 3 and 19 share slot 3, so whatever the slot still holds is released before the new
    // token overwrites it; otherwise that sound could no longer be let go. Keys and mouse have
    // separate tables and do not cut each other off.
    auto& slot = tokens[static_cast<std::size_t>(pad % 16)];
    releaseGuiTrigger(slot);
    slot = pressPadFromGui(pad);
  };
  const bool outputAvailable = kitSession.engineOutputReady();
  // A pad still being prepared may be pressed despite the preparation, but its source is not
  // opened.
  if (kitSession.isPadPreparing(pad) && outputAvailable && !kitSession.isConfirmationOpen() && !interactionOpen) {
    press();
    return true;
  }
  if ((kitSession.isPreparationInFlight() && !kitSession.isPreparationNonBlocking()) ||
      kitSession.samplerLoadInFlight || kitSession.pendingCueAssignment || !outputAvailable ||
      !kitSession.outputCurrent() || hasPendingNumericEntry() ||
      kitSession.state()->kit.pad(static_cast<std::size_t>(pad)).layers().empty())
    return false;
  press();
  SamplerView::fire(samplerPage->view().openPadAsSource, pad);
  return true;
}

// True means the request is settled, either because the source is loaded or because nothing is to
// be opened. False means that something is still busy, which includes a load that this call has
// just started.
bool AppWorkspace::reopenCuePadSource(int pad) {
  auto& view = samplerPage->view();
  if (page() != static_cast<int>(WorkspaceView::Sampler) || pad < 0 || pad >= padCount ||
      kitSession.isConfirmationOpen() || interactionOpen || selectedPadsOpen || kitSession.selectionMode ||
      pendingPadDrag || blocked() || hasPendingNumericEntry() || view.markerDragPad >= 0)
    return true;
  if (view.isCuePadPressed() || kitSession.isPreparationInFlight() || kitSession.samplerLoadInFlight ||
      kitSession.pendingCueAssignment || kitSession.samplerBusy || !kitSession.engineOutputReady() ||
      !kitSession.outputCurrent())
    return false;
  const auto& state = *kitSession.state();
  const auto& recorded = state.padCueSources[static_cast<std::size_t>(pad)];
  const auto& layers = state.kit.pad(static_cast<std::size_t>(pad)).layers();
  // The pad must play just the source recorded for it, that source must not be the one shown, and
  // the pad must use a trimmed part of it. A pad that plays the whole sample leaves the view
  // alone.
  if (!recorded || layers.size() != 1 || layers.front().sampleId() != recorded->source.id() ||
      (view.source && view.source->source.id() == recorded->source.id()) || !hasTrimRange(layers.front().edit()))
    return true;
  // The recorded sample is passed in place of a file, hence the empty first argument.
  kitSession.loadSamplerViewSource({}, recorded, false, pad, std::nullopt);
  return !kitSession.samplerLoadInFlight;
}

void AppWorkspace::requestSamplerCueAssignment(const LoadedSample& source, const std::vector<SamplerCue>& cues) {
  const bool ownPreparation = kitSession.cueAssignmentInFlight;
  if (kitSession.isConfirmationOpen() || interactionOpen || kitSession.samplerLoadInFlight ||
      (kitSession.isPreparationInFlight() && !ownPreparation) || !requireAppliedEditEntry()) {
    samplerPage->view().showStatus("Finish the pending operation or sample edit before assigning cues.", true);
    // The view may already show the refused cues, so the pads and cues are put back to what the
    // kit holds.
    syncSamplerViewPads();
    return;
  }
  kitSession.requestSamplerCueAssignment(source, cues);
}

void AppWorkspace::chooseSamplerViewSource() {
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || interactionOpen ||
      kitSession.samplerLoadInFlight || kitSession.pendingCueAssignment)
    return;
  lastChooserTitle = "Load a sample to chop";
  // The chooser is a member because it has to outlive this call: the dialog answers later, and
  // destroying the chooser would close it.
  activeFileChooser = makeFileChooser(
      this, lastChooserTitle, {}, "*.wav;*.wave;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.oga;*.opus;*.caf;*.aifc;*.m4a;*.aac");
  // Blocks other actions until the answer comes. The callback clears it before looking at the
  // result, so a cancelled dialog, which gives an empty file, unblocks them too.
  interactionOpen = true;
  juce::Component::SafePointer<AppWorkspace> self(this);
  activeFileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                 [self](const juce::FileChooser& chooser) {
                                   auto* workspace = self.getComponent();
                                   if (workspace == nullptr)
                                     return;
                                   workspace->interactionOpen = false;
                                   const auto file = chooser.getResult();
                                   if (file != juce::File())
                                     workspace->kitSession.loadSamplerViewSource(file, std::nullopt, false, -1,
                                                                                 std::nullopt);
                                 });
}

bool AppWorkspace::isInterestedInTextDrag(const juce::String& text) {
  return page() == static_cast<int>(WorkspaceView::Sampler) && parseDawClip(text).has_value();
}

void AppWorkspace::textDropped(const juce::String& text, int, int) {
  // The drop brings the text alone, so the clip is parsed again, and the page is tested again as
  // well.
  const auto clip = parseDawClip(text);
  if (!clip || page() != static_cast<int>(WorkspaceView::Sampler))
    return;
  kitSession.loadSamplerViewSource(
      clip->source, std::nullopt, false, -1,
      HostAudioRegion{clip->source, clip->startFrame, clip->endFrame, clip->name, clip->tempo});
}

// Works in two parts: labels and loaded marks are refreshed on each call, while the cues are
// rebuilt only with a source open and no cue assignment under way.
void AppWorkspace::syncSamplerViewPads() {
  auto& view = samplerPage->view();
  const auto& state = *kitSession.state();
  view.setCurrentSamplesAvailable(!kitSession.reopenableSamplerPads().empty());
  std::bitset<padCount> loaded;
  for (int pad = 0; pad < padCount; ++pad) {
    const auto index = static_cast<std::size_t>(pad);
    const auto& kitPad = state.kit.pad(index);
    const auto& recorded = state.padCueSources[index];
    // A recorded cue source is enough to count as loaded, even while the pad has no layers.
    loaded.set(index, recorded.has_value() || !kitPad.layers().empty());
    const bool preparing = kitSession.isPadPreparing(pad);
    const auto& pending = kitSession.pendingPadLabel(pad);
    // A pad in preparation shows the name and appearance it is about to get, if these are known;
    // otherwise the label comes from the kit.
    if (preparing && pending)
      view.setPadSummary(pad, pending->second, pending->first, true);
    else
      view.setPadSummary(pad, domain::packPadAppearance(kitPad.appearance().colour, kitPad.appearance().icon),
                         recorded ? recorded->displayName : juce::String(), preparing);
  }
  // Integer division gives the first pad of the bank: for pad 37, 37 / 16 * 16 is 32.
  view.showBankOfPad(kitSession.selectedPad() / 16 * 16);
  view.setLoadedPads(loaded);

  // During a cue assignment the kit can still hold the earlier cues, and rebuilding from it would
  // overwrite the newer ones in the view.
  if (!view.source || kitSession.pendingCueAssignment || kitSession.cueAssignmentInFlight)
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
    // A missing end becomes the length of the audio: start 1000 with no end in 48000 frames gives
    // a cue from 1000 to 48000.
    cues.push_back({pad, edit.trimStart, edit.trimEnd.value_or(frames), edit.pitchCents, edit.engine});
  }
  view.setCues(std::move(cues));
}

} // namespace sorvane::prototype
