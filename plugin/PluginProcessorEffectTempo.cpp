/*
 * Runs a background thread that renders the kit's tempo-synced effects again when the effective
 * tempo changes. Each pass copies the processor's state under its mutex, does the slow conversion
 * and compile unlocked, then locks again and installs the snapshot only if nothing it was built
 * from has moved. A key of generation, rate and tempo remembers what was last handled, so an
 * unchanged pass ends early. The render cache belongs to the thread's own loop and is replaced
 * only after a successful install. When an update fails, the previous sound stays installed and a
 * notice is set.
 */
#include "plugin/EffectTempoWorker.h"

#include "engine/PlaybackSnapshot.h"
#include "workspace/LiveAudioAccounting.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace sorvane::plugin {
namespace {

constexpr const char* waitingText =
    "Effects tempo is waiting for playback preparation. The previous sound is still playing.";

// A layer counts only when a synced delay or echo would be heard: neither the whole effects block
// nor that effect is bypassed, and its percentage is not zero. A synced delay at 0 percent
// therefore causes no re-rendering.
bool usesSyncedEffect(const domain::Kit& kit) {
  for (const auto& pad : kit.pads())
    for (const auto& layer : pad.layers()) {
      const auto& e = layer.edit().effects;
      if (e.bypassed)
        continue;
      if ((e.delaySync && !e.delayBypassed && e.delayPercent != 0) ||
          (e.echoSync && !e.echoBypassed && e.echoPercent != 0))
        return true;
    }
  return false;
}

} // namespace

void PluginProcessor::EffectTempoWorker::run() {
  Key key;
  engine::OrlithPreparationCache cache;
  auto& clock = *owner_->effectTempoClock_;
  for (;;) {
    if (threadShouldExit())
      return;
    clock.pause(*this, pauseMilliseconds);
    // Exit may have been requested during the pause, so it is checked again before a pass takes
    // the processor's mutex.
    if (threadShouldExit())
      return;
    pass(key, cache);
  }
}

void PluginProcessor::EffectTempoWorker::pass(Key& key, engine::OrlithPreparationCache& cache) {
  auto& p = *owner_;
  auto& engine = p.engine_;
  std::unique_lock<std::recursive_mutex> lock(p.mutex_);
  // Hands the clock's current reading to the engine before asking for the value, so each call
  // gives a fresh tempo. It touches the engine and is called only with the mutex held.
  const auto tempoNow = [&] {
    engine.effectiveTempo(p.effectTempoClock_->now());
    return engine.effectiveTempoValue();
  };
  const double tempo = tempoNow();
  const std::uint64_t generation = p.playbackGeneration();
  const std::uint32_t rate = p.hostRate();
  const std::uint64_t engineGeneration = engine.playbackGeneration();
  // The tempo is compared exactly: a move from 120.0 to 120.01 starts a new render.
  if (key.set && key.generation == generation && key.rate == rate && key.tempo == tempo)
    return;
  const auto blocked = [&] { return p.retained_ != nullptr || p.bypassed_.load(std::memory_order_acquire); };
  // Leaving before the key is written keeps the change pending, so later passes try again until a
  // rate, a kernel and playback are there and nothing blocks.
  if (rate == 0 || engine.kernel() == nullptr || !engine.playbackReady() || blocked())
    return;
  // When only the tempo changed, key.generation already matches, so from here the key reads as
  // handled. A path that drops the work and wants another try has to clear key.set.
  key.rate = rate;
  key.tempo = tempo;
  key.set = true;
  if (!usesSyncedEffect(p.project_.kit)) {
    cache.clear();
    p.effectTempoNotice_ = {};
    key.generation = generation;
    return;
  }
  // Must be called with the mutex held. It repeats every condition the pass started from,
  // including the engine's own generation, because all of them can change while the mutex is
  // released.
  const auto unmoved = [&] {
    return !threadShouldExit() && p.playbackGeneration() == generation && p.hostRate() == rate && tempoNow() == tempo &&
           engine.playbackGeneration() == engineGeneration && !blocked();
  };

  // Declared before the work so that whatever is dropped goes after the lock.
  std::optional<state::ProjectState> project;
  HostPadSamples samples;
  std::vector<engine::PreparedSample> previous, prepared;
  SharedAudioList live, snapshotAudio;
  prototype::AccountedAudio counted;
  engine::OrlithPreparationCache working;
  std::unique_ptr<const engine::PlaybackSnapshot> snapshot;
  try {
    project.emplace(p.project_);
    samples = *p.padSamples_;
    previous = p.playback_.preparedSamples;
    engine.collectLiveAudio(live);
    live.insert(live.end(), p.playback_.snapshotAudio.begin(), p.playback_.snapshotAudio.end());
    const std::uint64_t budget = p.effectTempoBudget_.load(std::memory_order_relaxed);
    // From here to the next lock only local copies and the thread's own cache are used, so the
    // processor stays available during conversion and rendering.
    lock.unlock();

    const auto count = [&](const std::shared_ptr<const engine::DecodedAudio>& audio) {
      prototype::accountLiveAudio(counted, audio, budget, liveAudioExceededText);
    };
    for (const auto& audio : live)
      count(audio);
    for (const auto& sample : samples)
      if (sample)
        count(sample->audio);
    for (const auto& audio : cache.retainedAudio())
      count(audio);

    for (const auto& sample : samples) {
      if (threadShouldExit())
        return;
      if (!sample || sample->audio == nullptr)
        continue;
      const auto& id = sample->source.id();
      if (std::any_of(prepared.begin(), prepared.end(), [&](const engine::PreparedSample& s) { return s.id() == id; }))
        continue;
      // Conversion is skipped when an earlier result has the same id, the very same source audio
      // object and the current rate. After a plain tempo change this usually holds for all
      // samples, leaving only the effects to render.
      const auto reuse = std::find_if(previous.begin(), previous.end(), [&](const engine::PreparedSample& s) {
        return s.id() == id && s.source() == sample->audio && s.prepared() != nullptr &&
               s.prepared()->sampleRate() == rate;
      });
      if (reuse != previous.end()) {
        prepared.push_back(*reuse);
      } else {
        // Taking the smaller value first stops the unsigned subtraction from wrapping: with a
        // budget of 100 and 120 bytes counted, 0 remains.
        const std::uint64_t remaining = budget - std::min(budget, prototype::accountedBytes(counted));
        prepared.emplace_back(
            id, sample->audio, rate,
            engine::SampleConversionLimits{remaining, 160'000'000'000ULL, [this] { return threadShouldExit(); }, 2});
      }
      count(prepared.back().prepared());
    }

    // The compile works on a copy, so a failed or abandoned pass leaves the thread's cache as it
    // was.
    working = cache;
    // The thread count is held between 1 and 8: hardware_concurrency may report 0 when it doesn't
    // know, which becomes 1, and 16 becomes 8.
    engine::PitchPreparationContext context;
    context.cache = &working;
    context.retainedAudio = counted;
    context.liveBudget = budget;
    context.cancel = &p.effectTempoCancel_;
    context.tempo = tempo;
    // A tempo change re-renders every synced bed; the host waits to hear it.
    context.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    snapshot = engine::PlaybackSnapshot::compile(project->kit, prepared, rate, project->renderer, context);
    snapshotAudio = snapshot->retainedAudio();
    const double tailBySource = snapshot->longestLayerSeconds(true);
    const double tailByEdit = snapshot->longestLayerSeconds(false);
    p.effectTempoClock_->compiled();

    lock.lock();
    if (!unmoved()) {
      key.set = false;
      lock.unlock();
      return;
    }
    // Live audio is collected a second time because the engine may hold other audio than it did
    // before the unlock. The new snapshot and the working cache are counted with it before
    // anything is installed.
    SharedAudioList again;
    engine.collectLiveAudio(again);
    again.insert(again.end(), snapshotAudio.begin(), snapshotAudio.end());
    for (const auto& audio : working.retainedAudio())
      again.push_back(audio);
    for (const auto& audio : again)
      count(audio);
    engine.retainAudio(counted);

    if (engine.installPlaybackSnapshot(snapshot, std::nullopt, engineGeneration)) {
      // Swapping moves the old samples and audio into locals, which are destroyed after the mutex
      // is released.
      std::swap(p.playback_.preparedSamples, prepared);
      std::swap(p.playback_.snapshotAudio, snapshotAudio);
      p.playback_.tailBySource = tailBySource;
      p.playback_.tailByEdit = tailByEdit;
      // Beds rendered for earlier tempos would pile up with every change;
      // the analyses stay.
      working.trimRendered(p.playback_.snapshotAudio, 0);
      std::swap(cache, working);
      p.effectTempoNotice_ = {};
      p.appliedEffectTempo_.exchange(tempo);
      p.effectTempoChanges_.fetch_add(1, std::memory_order_acq_rel);
    } else {
      // A refused install clears the key, so the next pass builds again without waiting for
      // another tempo change.
      key.set = false;
      p.effectTempoNotice_ = waitingText;
    }
    key.generation = generation;
    lock.unlock();
  } catch (const std::exception& e) {
    // An exception can arrive from the unlocked work or from the locked install, so the mutex is
    // taken only if it isn't held.
    if (!lock.owns_lock())
      lock.lock();
    if (unmoved()) {
      p.effectTempoNotice_ = "Could not update effects tempo: " + juce::String::fromUTF8(e.what()) +
                             " The previous sound is still playing. Change the tempo or edit the effects to retry.";
      // The key stays set here, so the same failing input isn't rendered again on every pass. A
      // new tempo, rate or generation starts the next attempt.
      key.generation = generation;
    } else {
      key.set = false;
    }
    lock.unlock();
  }
}

} // namespace sorvane::plugin
