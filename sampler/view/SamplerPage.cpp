/*
 * Connects the sampler view to the session and the window around it. The constructor installs
 * callbacks through which source loads and sampler operations report into the view and read its
 * state back; the destructor withdraws them. While the page lives, dropped text becomes a source
 * load, ticks bring MIDI notifications to the view, and tempo changes are forwarded when they
 * differ from the last ones sent. The view's busy flags decide whether drops are taken, and
 * pageShown decides whether a pad selection may arm the engine.
 */
#include "sampler/view/SamplerPage.h"

#include "workspace/AudioFileNames.h"
#include "workspace/DawClip.h"

namespace sorvane::prototype {
namespace {

// While the page shows a pad selection, the engine takes the next MIDI hit
// as the end of the selection rather than playing it.
void followSelectionMode(workspace::Session& session, bool pageShown) {
  // Disarms as well as arms: hiding the page or ending the selection yields false here.
  session.engineAudio().setMidiPadSelectArmed(pageShown && session.padSelection().active());
}

} // namespace

// The hooks installed here capture this, so the page has to stay at one address until the
// destructor has replaced them.
SamplerPage::SamplerPage(workspace::Session& s, workspace::WorkspaceFrame& f)
    : session(s), frame(f), samplerView(s.engineAudio(), s.analysisJobs()) {
  samplerView.setVisible(false);
  // Hidden until the window shows the page.
  samplerView.setPageShown(false);
  samplerView.setHostTempoSync(session.isHosted());
  workspace::LoadingAuditionPart::SamplerHooks hooks;
  // Each of these four hooks carries a generation number, which is handed on unchanged so that the
  // view can tell which load a report belongs to.
  hooks.started = [this](std::uint64_t generation, const juce::String& name, std::function<void()> observer) {
    samplerView.beginSourceReplacement(generation, name);
    samplerView.loadingPlayObserver = std::move(observer);
  };
  hooks.playback = [this](std::uint64_t generation, std::shared_ptr<StreamingPreview> stream) {
    samplerView.setLoadingPlayback(generation, std::move(stream));
  };
  hooks.peaks = [this](std::uint64_t generation, std::vector<engine::DecodedAudio::Peak> peaks, std::uint64_t decoded,
                       std::uint64_t expected) {
    samplerView.setLoadingPeaks(generation, std::move(peaks), decoded, expected);
  };
  hooks.finished = [this](std::uint64_t generation, bool success) {
    samplerView.finishLoadingSession(generation, success);
  };
  session.loadingAuditions().setSamplerHooks(std::move(hooks));
  bindSamplerSources();
  bindProcessingHooks();
  // The processing controls come before the view's other callbacks.
  initialiseProcessing();
  samplerView.flashPad = [this](int pad) { frame.flashPad(pad); };
  // The engine captures MIDI for as long as the detection window is open.
  samplerView.setDetectionWindowOpen = [this](bool open) { session.engineAudio().setMidiCapture(open); };
  samplerView.findOpenDialog = [this] { return frame.openDialog(); };
  samplerView.attachProcessingLight(frame.processingState());
  initialiseMenus();
  wireView();
}

// What the session tells the view of its stems and operations.
void SamplerPage::bindProcessingHooks() {
  // The lambdas below hold a reference to the samplerView member rather than a copy, so they must
  // not outlive the page.
  auto& view = samplerView;
  workspace::SamplerOperationPart::Hooks hooks;
  hooks.progress = [&view](bool running, const juce::String& text, bool available, bool, double fraction) {
    view.setOperationProgress(running, text, available, fraction);
  };
  hooks.stemPreset = [&view](int preset, bool matching) { view.setStemPreset(preset, matching); };
  hooks.soloStem = [&view](int selection) { view.soloStem(selection); };
  hooks.stemMask = [&view](int mask) { view.setStemMask(mask); };
  hooks.appliedMixCurrent = [&view](bool current) {
    view.stemSelectionCurrent = current;
    view.updateControls();
  };
  hooks.retryableFailure = [&view](const juce::String& text) { view.setOperationFailure(text); };
  hooks.tempoOptions = [&view](const SamplerTempoOptions& options, std::optional<bool> sourceKnown) {
    // When the operation leaves it open whether the source tempo is known, the view's present
    // answer is kept.
    view.setTempoOptions(options, sourceKnown.value_or(view.sourceBpmKnown));
  };
  hooks.operationEnded = [&view] {
    view.setSourceBusy(false, false);
    view.endProcessingPreview();
  };
  hooks.preparedPlayback = [&view](std::shared_ptr<StreamingPreview> stream) {
    view.setPreparedPlayback(std::move(stream));
  };
  hooks.clearPreparedPlayback = [&view] { view.clearPreparedPlayback(); };
  // Applies the pitch the view already has once more; the value itself does not change.
  hooks.reapplyPitch = [&view] { view.applyPitch(view.pitchCents, false); };
  hooks.pitch = [&view] { return view.pitchCents; };
  // The answer depends on the button's visible text, so rewording that label also changes what
  // this hook reports.
  hooks.applyMixOffered = [&view] {
    return view.renderStemsButton.isShowing() && view.renderStemsButton.getButtonText() == "Apply mix";
  };
  hooks.viewPlayback = [&view] { return view.sourcePlayback; };
  // Null while the view has no source.
  hooks.viewSourceAudio = [&view]() -> std::shared_ptr<const engine::DecodedAudio> {
    return view.source ? view.source->audio : nullptr;
  };
  hooks.viewOrlith = [&view] { return view.orlithSource; };
  hooks.giveOrlith = [&view](const std::shared_ptr<const engine::DecodedAudio>& playback,
                             std::shared_ptr<const orlith::PreparedSource> orlith) {
    view.setPreparedOrlithSource(playback, std::move(orlith), {});
  };
  hooks.installSource = [&view](const LoadedSample& source, std::shared_ptr<const engine::DecodedAudio> playback,
                                std::shared_ptr<const orlith::PreparedSource> orlith, const juce::String& notice) {
    view.setSource(source, std::move(playback), false, std::move(orlith), notice);
  };
  hooks.resetMusicAnalysis = [&view](const LoadedSample& sample) { view.resetMusicAnalysis(sample); };
  // The engine is set first, so the pitch is applied with the new engine already chosen.
  hooks.enginePitch = [&view](domain::StretchEngine engine, int cents) {
    view.setStretchEngine(engine);
    view.applyPitch(cents, false);
  };
  hooks.engine = [&view] { return view.stretchEngine; };
  hooks.beginProcessingPreview = [&view] { view.beginProcessingPreview(); };
  hooks.processingPeaks = [&view](std::vector<engine::DecodedAudio::Peak> peaks) {
    view.showProcessingPeaks(std::move(peaks));
  };
  session.samplerOperations().setHooks(std::move(hooks));
}

// Members are destroyed only after this body has run, so the view still exists while the hooks
// that refer to it are replaced with empty ones.
SamplerPage::~SamplerPage() {
  unbindWiring();
  session.loadingAuditions().setSamplerHooks({});
  unbindSamplerSources();
  session.samplerOperations().setHooks({});
}

void SamplerPage::shown(bool isShown) {
  pageShown = isShown;
  samplerView.setVisible(isShown);
  samplerView.setPageShown(isShown);
  // Reads pageShown, so it has to follow the assignment above; on hiding, it disarms the engine at
  // once instead of at the next tick.
  followSelectionMode(session, pageShown);
  // The pad made current on another page is the one whose cue is edited here.
  if (isShown)
    samplerView.selectCuePad(session.selectedPad());
}

namespace {

// Empty when the text does not parse as a clip, or when it parses but its source is not named like
// an audio file.
std::optional<workspace_state::DawClip> usableClip(const juce::String& text) {
  auto clip = workspace_state::parseDawClip(text);
  if (clip && !workspace_state::isAudioFileName(clip->source))
    clip.reset();
  return clip;
}

} // namespace

bool SamplerPage::samplerBusy() const {
  return samplerView.sourceBusy || samplerView.operationRunning;
}

bool SamplerPage::textDragAccepted(const juce::String& text) const {
  return !samplerBusy() && usableClip(text).has_value();
}

// Checks again what textDragAccepted checked, since a load or an operation may have begun between
// the drag and the drop. A busy sampler ignores the drop silently, while an unusable clip gets a
// message.
void SamplerPage::textDropped(const juce::String& text) {
  if (samplerBusy())
    return;
  const auto clip = usableClip(text);
  if (!clip) {
    samplerView.showStatus("Drop one audio event with a source file and valid start/end points.", true);
    return;
  }
  // The whole source file is named for loading, and the clip's start, end, name and tempo travel
  // beside it as the host region.
  session.samplerLoad().load(clip->source, std::nullopt, false, -1,
                             HostAudioRegion{clip->source, clip->startFrame, clip->endFrame, clip->name, clip->tempo});
}

void SamplerPage::audioFileDraggedOver(std::optional<juce::Point<int>> point) {
  const auto* parent = samplerView.getParentComponent();
  // The point arrives in the parent's coordinates and is converted before the test. No point, a
  // hidden view or a busy sampler all switch the highlight off.
  samplerView.setFileDragHighlight(point && parent != nullptr && samplerView.isVisible() && !samplerBusy() &&
                                   samplerView.waveformArea.contains(samplerView.getLocalPoint(parent, *point)));
}

void SamplerPage::ticked(const workspace::Session::TickReport& report) {
  // Repeated on each tick so that a selection begun or ended while the page stays shown still
  // reaches the engine.
  followSelectionMode(session, pageShown);
  for (const auto& notification : report.notifications) {
    // Notifications are handled in the order reported, so a reset ends an audition that an earlier
    // note in the same report began. Other kinds are skipped.
    if (notification.kind == SamplerAudio::MidiNotification::noteOn)
      samplerView.auditionTriggeredPads(notification.pads, notification.owner);
    else if (notification.kind == SamplerAudio::MidiNotification::reset)
      samplerView.endTriggeredAudition();
  }
}

void SamplerPage::padsFlashing(const std::bitset<padCount>& pads) {
  for (int pad = 0; pad < padCount; ++pad)
    samplerView.setPadLit(pad, pads.test(static_cast<std::size_t>(pad)));
}

// Returns true on every path, including those where no window opens.
bool SamplerPage::tempoOptionsRequested() {
  // suspendEditing comes last because it has an effect: when an earlier test already refuses the
  // request, editing has not been suspended and needs no resuming.
  if (session.preparations().inFlight() || samplerView.sourceBusy || !frame.suspendEditing())
    return true;
  // Set before the window is shown, so the callback is in place however soon it closes. If it does
  // not open, the callback is dropped and editing resumes here instead.
  samplerView.tempoOptionsClosed = [this] { frame.resumeEditing(true); };
  if (!samplerView.showTempoOptions()) {
    samplerView.tempoOptionsClosed = nullptr;
    frame.resumeEditing(true);
  }
  return true;
}

// The kit's tempo, and in the hosted build the host's while it is followed.
void SamplerPage::tempoChanged() {
  const auto& state = session.state();
  const auto tempo = state != nullptr ? state->kit.playbackTempo() : domain::KitPlaybackTempo{};
  const auto effective = session.engineAudio().effectiveTempo();
  const bool follow = tempo.followExternalTempo;
  // The host's tempo counts only if it is followed, hosted and above zero. With a kit target of
  // 120 and a host at 98, shared is 98 while following and 120 otherwise; a host reporting 0 also
  // gives 120.
  const double shared = follow && effective.hosted && effective.tempo > 0.0 ? effective.tempo : tempo.targetBpm;
  // The last field marks a real entry: sentTempo starts with it false, so the first call is sent
  // even if all other values equal their defaults.
  const SentTempo now{tempo.targetBpm, shared, effective.tempo, follow, effective.hosted, true};
  if (now == sentTempo)
    return;
  // Recorded before the view is told, so a nested call with the same values would return early.
  sentTempo = now;
  samplerView.setHostTempo(tempo.targetBpm, shared, follow, effective);
}

// A pause stops the following without changing the toggle, so both are tested.
bool SamplerPage::followsPlayedPads() const {
  return samplerView.viewButtons[4].getToggleState() && !samplerView.followPaused;
}

} // namespace sorvane::prototype
