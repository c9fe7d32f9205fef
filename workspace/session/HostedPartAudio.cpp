/*
 * Hands the session's kit to the host as a project snapshot and prepares a new kit's sounds for
 * the host's engine. publishState compares the current state, mapping counter and pad with the
 * last published record, and builds a snapshot when one of them differs. installProjectAudio works
 * the other way: it charges what is alive to the sound budget, converts the new kit through
 * prepareSounds, compiles a playback snapshot and puts it in the engine. Both run under the engine
 * state lock.
 */
#include "workspace/session/HostedPart.h"

#include "workspace/LiveAudioAccounting.h"
#include "workspace/session/Session.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::prototype::workspace {
namespace {

// Given to each conversion in prepareSounds next to the bytes left. Unlike those bytes, it is not
// reduced from one sound to the next.
constexpr std::uint64_t conversionWorkBound = 160'000'000'000ULL;

// Used for both the comparison and the relinking in buildProjectSnapshot, so a path recorded there
// compares equal the next time.
domain::OriginalSamplePath nativePath(const juce::File& file) {
  return domain::OriginalSamplePath(file.getFullPathName().toStdString(), domain::SamplePathSyntax::native,
                                    std::nullopt);
}

} // namespace

// Can be called again and again: it does nothing unless the part is hosted, has a publisher and
// something changed since the last record. May throw from the snapshot or the publisher;
// publishStateReporting is the form that does not pass such exceptions on.
void HostedPart::publishState() {
  if (!shared.isHosted() || !publisher)
    return;
  const auto lock = shared.lockEngineState();
  if (!recallCurrent())
    return;
  const auto& state = shared.state();
  const int pad = shared.currentPad();
  // A new mapping is the one project change that leaves the state object as
  // it is (it moves the counter); an opened project always brings a new one.
  if (record.lastPublished == state && record.mappingCounter == mappingCounter && record.padPublished == pad)
    return;
  retainAudio();
  const auto snapshot = buildProjectSnapshot();
  // The record is updated only after the publisher has returned. If building or publishing throws,
  // the old record stays, so the next call sees the same difference and tries again.
  record.recallId = publisher(snapshot.project, snapshot.samples);
  record.lastPublished = state;
  record.mappingCounter = mappingCounter;
  record.padPublished = pad;
}

// Turns a failure into a status text. The record is unchanged by then, so a later call publishes
// the same state again.
void HostedPart::publishStateReporting() {
  try {
    publishState();
  } catch (const std::exception& error) {
    shared.setStatus("Could not hand the kit to the host: " + juce::String::fromUTF8(error.what()), true);
  }
}

// The relinking below is done on the snapshot's own kit member, so that it names the files the
// loaded samples use now.
HostProjectSnapshot HostedPart::buildProjectSnapshot() const {
  const auto lock = shared.lockEngineState();
  const auto& currentState = shared.state();
  HostProjectSnapshot snapshot{{currentState->kit, session.controller().binding(), currentState->renderer,
                                domain::PadAddress::fromIndex(static_cast<std::size_t>(shared.currentPad()))},
                               currentState->samples,
                               {}};
  auto& kit = snapshot.project.kit;
  for (const auto& sample : currentState->samples) {
    if (!sample || sample->file == juce::File())
      continue;
    const auto& id = sample->source.id();
    const auto path = nativePath(sample->file);
    // A source already recorded at its file with these bytes (a restored
    // project, a second pad of one sound) is left as it is: relinking it
    // again would change nothing.
    const auto known = kit.findSource(id);
    // Relinks when the kit lacks the source, or has it under another path or with another
    // identity. A source recorded at /a/kick.wav whose sample now lies at /b/kick.wav is relinked;
    // one with the same path and identity is skipped.
    if (known == kit.sources().end() || !(known->originalPath() == path) ||
        !(known->identity() == sample->source.identity()))
      kit.relinkSource(id, domain::RelinkCandidate(path, sample->source.identity()));
    if (sample->pcmFile == juce::File())
      continue;
    const auto pcmPath = nativePath(sample->pcmFile);
    // Looked up again because `known` was taken before the relink and may be the end iterator. The
    // path is moved only when a portable rendition exists and lies elsewhere.
    const auto rendition = kit.findSource(id)->portablePcm();
    if (rendition && !(rendition->pcmPath() == pcmPath))
      kit.relocatePortablePcm(id, pcmPath);
  }
  return snapshot;
}

// Gives the engine the complete list of buffers to keep: those the session still retains and those
// of the current kit. It reads both lists at the time of the call, so it has to run after a change
// to either.
void HostedPart::retainAudio() {
  if (!shared.isHosted())
    return;
  std::vector<std::shared_ptr<const engine::DecodedAudio>> live;
  // The retained list holds weak references. Locking one keeps its buffer alive until the engine
  // has the list; expired ones are left out.
  for (const auto& weak : session.preparedAudio().retained())
    if (auto buffer = weak.lock())
      live.push_back(std::move(buffer));
  for (const auto& sample : shared.state()->samples)
    if (sample && sample->audio != nullptr)
      live.push_back(sample->audio);
  // The engine compares each buffer with all it holds: hand each over once.
  std::sort(live.begin(), live.end());
  // unique removes only neighbours, hence the sort by address before it: A, B, A becomes A, A, B
  // and then A, B.
  live.erase(std::unique(live.begin(), live.end()), live.end());
  shared.engine().retainAudio(live);
}

// Converts a state's sounds to `rate`, one result for each source id. `accounted` and `remaining`
// are carried in and out: the caller charges what is already alive first, and finds the new
// buffers charged afterwards. Returns nothing when cancelled and throws when the budget is
// exceeded. It works on its arguments alone, so runWaveformJob can use it off the message thread.
std::optional<std::vector<engine::PreparedSample>>
HostedPart::prepareSounds(const workspace_state::State& state, std::uint32_t rate,
                          const std::function<bool()>& cancelled, AccountedAudio& accounted, std::uint64_t& remaining,
                          const char* exceededText) {
  // The originals are charged before the first conversion. With 100 bytes left and originals of 30
  // and 20, the converted copies have 50 to share.
  for (const auto& sample : state.samples)
    if (sample)
      accountHostedAudio(accounted, sample->audio, remaining);
  std::vector<engine::PreparedSample> prepared;
  for (const auto& sample : state.samples) {
    if (cancelled())
      return std::nullopt;
    if (!sample || sample->audio == nullptr)
      continue;
    const auto& id = sample->source.id();
    // Pads that share a source share one prepared sound; callers find it again by id, not by
    // position.
    if (std::any_of(prepared.begin(), prepared.end(), [&](const engine::PreparedSample& s) { return s.id() == id; }))
      continue;
    // Tested before the conversion, so an oversized result is refused before it is made. A 48000
    // Hz sound for a 48000 Hz output skips the test, while a 44100 Hz one must fit.
    if (sample->audio->sampleRate() != rate && convertedAudioBytes(*sample->audio, rate) > remaining)
      throw std::length_error(exceededText);
    prepared.emplace_back(id, sample->audio, rate,
                          engine::SampleConversionLimits{remaining, conversionWorkBound, cancelled, 2});
    accountHostedAudio(accounted, prepared.back().prepared(), remaining);
  }
  return prepared;
}

// Works synchronously and throws when the kit cannot be played, before KitReplacementPart::replace
// has changed the session. With no device rate it returns normally, so the replacement goes on
// without playback being installed here.
void HostedPart::installProjectAudio(const workspace_state::State& next) {
  const auto lock = shared.lockEngineState();
  auto* audio = &shared.engine();
  const std::uint32_t rate = audio->deviceSampleRate();
  if (rate == 0)
    return; // the host has not prepared playback yet

  std::uint64_t remaining = session.preparedAudio().budget();
  AccountedAudio accounted;
  {
    std::vector<std::shared_ptr<const engine::DecodedAudio>> engineLive;
    audio->collectLiveAudio(engineLive);
    for (const auto& buffer : engineLive)
      accountHostedAudio(accounted, buffer, remaining);
  }
  for (const auto& weak : session.preparedAudio().retained())
    accountHostedAudio(accounted, weak.lock(), remaining);

  const auto cancel = shared.shutdownFlag();
  auto sounds = prepareSounds(
      next, rate, [cancel] { return cancel->load(); }, accounted, remaining,
      "Preparing the factory kit exceeds the 8 GiB sound budget.");
  if (!sounds)
    return; // the session is closing
  const auto& prepared = *sounds;

  // A kit that follows the host plays at the host's tempo while one is seen.
  const auto& kitTempo = next.kit.playbackTempo();
  // With a target of 120 and a host at 98.5, a following kit gets 98.5. If the host reports 0, or
  // the kit does not follow, it stays at 120.
  std::optional<double> tempo = kitTempo.targetBpm;
  if (kitTempo.followExternalTempo) {
    const auto external = audio->effectiveTempo();
    if (external.tempo > 0.0)
      tempo = external.tempo;
  }

  engine::PitchPreparationContext context;
  context.retainedAudio = accounted;
  // This is the whole budget, not `remaining`, because the buffers already charged go along in
  // retainedAudio.
  context.liveBudget = session.preparedAudio().budget();
  context.cancel = cancel.get();
  context.tempo = tempo;
  auto snapshot = engine::PlaybackSnapshot::compile(next.kit, prepared, rate, next.renderer, context);
  audio->retainAudio(accounted);
  // Stands in when the session has no controller mapping, since replacePlayback takes a profile by
  // reference.
  static const domain::ControllerProfile unmapped("Project (unmapped)", 2);
  const auto& mapping = session.controller().profile();
  const auto& profile = mapping != nullptr ? *mapping : unmapped;
  // Runs once the snapshot is compiled, right before the engine is asked to switch.
  if (beforeReplace)
    beforeReplace();
  if (!audio->replacePlayback(snapshot, profile, std::nullopt))
    throw std::runtime_error("Could not activate the factory kit. Please try again.");
}

} // namespace sorvane::prototype::workspace
