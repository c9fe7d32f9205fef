/*
 * Turns a kit and its decoded samples into a finished, read-only snapshot that holds the pads,
 * their layers in one flat list, and the assets those layers play. Compiling checks the input,
 * charges live buffers against a memory budget, optionally renders effect beds and analyses on
 * several threads, then walks pads and layers in order. That walk decides the outcome: it looks up
 * results made ahead by key or frame range and does the work itself where one is absent. Layers
 * hold raw pointers to assets, so the snapshot must own the assets for as long as its layers are
 * in use. Failures and cancellation leave by exception, without a partial snapshot.
 */
#include "engine/PlaybackSnapshot.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "edit/SampleEffectTiming.h"
#include "engine/ElasticPlayback.h"
#include "engine/OfflineSoundRender.h"
#include "engine/OrlithPreparationCache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace sorvane::engine {

namespace {

// The 64-bit cast matters, because 4 << 30 is 4294967296 and does not fit a 32-bit int.
constexpr std::uint64_t renderOutputBudget = std::uint64_t{4} << 30;

// A null flag means the work cannot be cancelled. Relaxed order is enough since no other data is
// read on the strength of the flag. It throws runtime_error, a type that compile also catches
// around the analysis, which is why that handler calls this again.
void checkCancel(const std::atomic<bool>* cancel) {
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
    throw std::runtime_error("Playback preparation cancelled.");
}

// Adding 500 rounds to the nearest frame, halves upwards: 5 ms at 44100 gives (220500 + 500) /
// 1000 = 221.
std::uint64_t framesFromMilliseconds(std::uint64_t ms, std::uint32_t rate) {
  return (ms * rate + 500) / 1000;
}

// frames and the step across them, or 0 and 0 for a time of 0 ms.
std::pair<std::uint64_t, double> envelopeStage(std::uint64_t ms, std::uint32_t rate) {
  if (ms == 0)
    return {0, 0.0};
  // A time that isn't zero lasts at least one frame. Dividing by frames - 1 makes the last frame
  // land exactly on 1: 10 ms at 48000 is 480 frames with a step of 1/479. One frame would divide
  // by zero, so its step is 0.
  const std::uint64_t frames = std::max<std::uint64_t>(1, framesFromMilliseconds(ms, rate));
  return {frames, frames <= 1 ? 0.0 : 1.0 / static_cast<double>(frames - 1)};
}

CompiledPad compilePad(const domain::PadPlaybackSettings& playback, std::uint32_t rate) {
  CompiledPad pad;
  pad.voiceLimit = playback.voiceLimit();
  pad.chokeGroupNumber = playback.chokeGroup();
  pad.mode = static_cast<std::uint8_t>(playback.mode());
  // Unlike attack and decay, a release of 0 ms still gets one frame, so releaseFrames is at least
  // 1.
  pad.releaseFrames = std::max<std::uint64_t>(1, framesFromMilliseconds(playback.gateReleaseMilliseconds(), rate));
  pad.releaseStep = pad.releaseFrames == 1 ? 0.0 : 1.0 / static_cast<double>(pad.releaseFrames - 1);
  const std::int32_t b = playback.balancePercent();
  // Balance turns down the opposite side and leaves the other gain untouched: 30 sets the left
  // gain to 0.7, -30 sets the right gain to 0.7.
  if (b > 0)
    pad.leftGain = static_cast<float>(100 - b) / 100.0f;
  else if (b < 0)
    pad.rightGain = static_cast<float>(100 + b) / 100.0f;
  std::tie(pad.attackFrames, pad.attackStep) = envelopeStage(playback.attackMilliseconds(), rate);
  std::tie(pad.decayFrames, pad.decayStep) = envelopeStage(playback.decayMilliseconds(), rate);
  pad.sustainLevel = static_cast<double>(playback.sustainPercent()) / 100.0;
  return pad;
}

// The distinct buffers the kit keeps live, against what the caller allows.
class LiveBudget {
public:
  // The cache is held by reference and must outlive the budget.
  LiveBudget(std::uint64_t budget, OrlithPreparationCache& cache) : remaining_(budget), cache_(cache) {}

  // Buffers are told apart by pointer, so one shared by several samples or layers is charged once,
  // and null costs nothing. After charging, the cache is trimmed against what is left.
  void count(const std::shared_ptr<const DecodedAudio>& audio) {
    if (!audio || std::find(counted_.begin(), counted_.end(), audio) != counted_.end())
      return;
    // Four bytes for each float sample: 1,000,000 samples cost 4,000,000 bytes.
    const std::uint64_t bytes = 4 * static_cast<std::uint64_t>(audio->samples().size());
    // Testing before the subtraction keeps the unsigned remainder from wrapping.
    if (bytes > remaining_)
      throw std::length_error("Pitch playback exceeds the 8 GiB live sound budget.");
    remaining_ -= bytes;
    counted_.push_back(audio);
    cache_.trimRendered(counted_, remaining_);
  }
  // Trims the cache as if less further bytes were already spent, without charging them; the charge
  // comes later through count. The min stops a wrap: with 100 left and less at 150, the cache gets
  // 0.
  void trim(std::uint64_t less = 0) { cache_.trimRendered(counted_, remaining_ - std::min(less, remaining_)); }
  std::uint64_t remaining() const noexcept { return remaining_; }

private:
  std::uint64_t remaining_;
  // Owning the buffers keeps their addresses from being reused while the budget lives, so the
  // pointer comparison in count stays reliable.
  std::vector<std::shared_ptr<const DecodedAudio>> counted_;
  OrlithPreparationCache& cache_;
};

// Pitch, time, trim, fades and reverse don't ask for a bed by themselves; compile handles those
// through the elastic engine, the frame range and the layer's fields.
bool needsRender(const domain::SampleEditSettings& edit) {
  return edit.effects.isActive() || edit.equalizer.isActive();
}

// Both ends are included. At other rates a layer gets no Orlith analysis.
bool orlithRate(std::uint32_t sampleRate) {
  return sampleRate >= 8000 && sampleRate <= 192000;
}

// A bed or an analysis that the compile's walk would make in turn, made
// ahead. A job that fails leaves its result empty, and the walk then makes
// it itself, failing as it always did.
struct AheadJob {
  // Both pointers refer to the caller's prepared samples and kit, which must stay in place until
  // the jobs have been run and looked up.
  const PreparedSample* sample = nullptr;
  const domain::SampleEditSettings* edit = nullptr;
  domain::SampleEditSettings key;            // a bed's cache key
  // For a bed this starts null and is set to the rendered audio once that exists, so the same
  // analysis step serves both kinds of job.
  std::shared_ptr<const DecodedAudio> audio; // an analysis of the plain sound
  std::uint64_t start = 0, length = 0;
  bool bed = false, analyse = false;
  std::shared_ptr<const DecodedAudio> rendered;
  std::shared_ptr<const orlith::PreparedSource> analysis;
};

// Lists the work in walk order, leaving out what the cache already holds and what an earlier job
// covers. An empty result is valid and means that the walk does everything in turn.
std::vector<AheadJob> planAhead(const domain::Kit& kit, std::span<const PreparedSample> prepared,
                                std::uint32_t sampleRate, const std::optional<double>& tempo,
                                const OrlithPreparationCache& cache, std::uint64_t budget) {
  std::vector<AheadJob> jobs;
  std::uint64_t bedBytes = 0;
  for (const auto& e : cache.renderedEntries())
    bedBytes += 4 * static_cast<std::uint64_t>(e.audio->samples().size());
  for (std::size_t padIndex = 0; padIndex < PlaybackSnapshot::padCount; ++padIndex)
    for (const domain::Layer& layer : kit.pad(padIndex).layers()) {
      const auto found = std::find_if(prepared.begin(), prepared.end(),
                                      [&](const PreparedSample& s) { return s.id() == layer.sampleId(); });
      // Samples that are absent or incomplete are passed over here, as compile reports them
      // itself.
      if (found == prepared.end() || !found->source() || !found->prepared())
        continue;
      const DecodedAudio& source = *found->source();
      const domain::SampleEditSettings& edit = layer.edit();
      const bool orlith = edit.engine == domain::StretchEngine::Orlith && orlithRate(sampleRate);
      try {
        edit.validateForSource(source.frameCount());
        if (needsRender(edit)) {
          // The key must be built exactly as compile builds it, with the effects resolved at the
          // tempo, or bedAhead won't find the result.
          domain::SampleEditSettings key = effectsBedSettings(edit);
          key.effects = domain::effectiveEffectSettings(key.effects, tempo);
          const auto version = static_cast<std::int32_t>(PlaybackSnapshot::currentRendererVersion);
          if (cache.holdsRendered(found->source(), key, sampleRate, version) ||
              std::any_of(jobs.begin(), jobs.end(), [&](const AheadJob& j) {
                return j.bed && j.sample->source() == found->source() && j.key == key;
              }))
            continue;
          const domain::SampleEditSettings bed = effectsBedSettings(edit);
          // Converts the bed's length to the target rate, rounded to nearest: 100 frames from
          // 44100 to 48000 give (4800000 + 22050) / 44100 = 109.
          const std::uint64_t frames =
              (bedFrameCount(source, bed, tempo) * sampleRate + source.sampleRate() / 2) / source.sampleRate();
          bedBytes += renderOutputChannels(source, bed, tempo) * std::max<std::uint64_t>(1, frames) * 4;
          // The walk trims the cache before each bed; made ahead, the new
          // beds and the old must fit together.
          if (bedBytes > budget)
            return {};
          jobs.push_back({&*found, &edit, key, nullptr, 0, 0, true, orlith, nullptr, nullptr});
        } else if (orlith) {
          const auto& converted = found->prepared();
          const std::uint64_t convertedFrames = converted->frameCount();
          if (convertedFrames == 0)
            continue;
          // The range has to equal the one compile works out for the layer, since analysisAhead
          // matches start and length exactly.
          const std::uint64_t start = std::min(convertedFrames - 1, found->toPreparedFrame(edit.trimStart));
          const std::uint64_t end = std::min(
              convertedFrames, std::max(found->toPreparedFrame(edit.effectiveTrimEnd(source.frameCount())), start + 1));
          if (cache.holdsPrepared(converted, start, end - start) ||
              std::any_of(jobs.begin(), jobs.end(), [&](const AheadJob& j) {
                return !j.bed && j.audio == converted && j.start == start && j.length == end - start;
              }))
            continue;
          jobs.push_back({&*found, &edit, {}, converted, start, end - start, false, true, nullptr, nullptr});
        }
      } catch (const std::exception&) {
        // The walk meets the same fault and reports it.
      }
    }
  return jobs;
}

// Runs the jobs on the calling thread plus helpers and returns after they have finished. With 4
// threads and 3 jobs there are 2 helpers. Exceptions, cancellation included, stay inside the job;
// compile checks the flag again in its walk.
void runAhead(std::vector<AheadJob>& jobs, unsigned threads, std::uint32_t sampleRate,
              const std::optional<double>& tempo, const SampleConversionLimits& limits,
              const std::atomic<bool>* cancel) {
  std::atomic<std::size_t> next{0};
  // The memory limit belongs to a thread, so the caller's is read here and applied in each worker,
  // then put back when that worker ends.
  const std::uint64_t cap = AudioProcessingMemory::threadLimit();
  const auto work = [&] {
    const std::uint64_t previous = AudioProcessingMemory::limitThread(cap);
    // The atomic increment hands an index to one thread alone, so jobs can be written without a
    // lock. The joins below make the results visible to the caller.
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      auto& job = jobs[i];
      try {
        if (job.bed) {
          auto bedAudio = std::make_shared<const DecodedAudio>(
              renderEffectsBed(*job.sample->source(), *job.edit, renderOutputBudget, cancel, tempo, nullptr));
          PreparedSample converted(job.sample->id(), std::move(bedAudio), sampleRate, limits);
          job.rendered = converted.prepared();
          // Stored before the analysis begins, so a bed survives when its analysis fails and the
          // walk can still use it.
          job.audio = job.rendered;
          job.length = job.rendered->frameCount();
        }
        if (job.analyse && job.audio)
          job.analysis = ElasticPlayback::prepareSource(*job.audio, job.start, job.length, cancel);
      } catch (const std::exception&) {
        job.analysis = nullptr;
      }
    }
    AudioProcessingMemory::restoreThreadLimit(previous);
  };
  std::vector<std::thread> helpers;
  const auto count = std::min<std::size_t>(threads, jobs.size());
  for (std::size_t t = 1; t < count; ++t)
    helpers.emplace_back(work);
  work();
  // The helpers refer to locals of this function, and destroying a joinable std::thread ends the
  // program, so the joins must come before returning.
  for (auto& helper : helpers)
    helper.join();
}

} // namespace

// Moving the asset vector moves the shared pointers and not the assets, so the raw asset pointers
// inside the layers remain valid.
PlaybackSnapshot::PlaybackSnapshot(std::uint32_t sampleRate, std::uint32_t rendererVersion,
                                   std::vector<std::shared_ptr<PlaybackAsset>> assets,
                                   const std::array<CompiledPad, padCount>& pads, std::vector<CompiledLayer> layers)
    : sampleRate_(sampleRate), rendererVersion_(rendererVersion), assets_(std::move(assets)), pads_(pads),
      layers_(std::move(layers)) {}

const CompiledPad& PlaybackSnapshot::pad(std::size_t index) const {
  if (index >= padCount)
    throw std::out_of_range("Playback snapshot pad index must be in [0, 127]");
  return pads_[index];
}

// Has no range check, unlike pad(), so the address must hold an index below padCount.
const CompiledPad& PlaybackSnapshot::padAt(const domain::PadAddress& address) const noexcept {
  return pads_[address.index()];
}

std::pair<const CompiledLayer*, std::size_t> PlaybackSnapshot::padLayers(std::size_t index) const {
  if (index >= padCount)
    throw std::out_of_range("Playback snapshot pad index must be in [0, 127]");
  return layersUnchecked(index);
}

std::pair<const CompiledLayer*, std::size_t>
PlaybackSnapshot::layersAt(const domain::PadAddress& address) const noexcept {
  return layersUnchecked(address.index());
}

// Several assets can share one buffer, for instance with different Orlith analyses, so repeats are
// dropped by pointer.
std::vector<std::shared_ptr<const DecodedAudio>> PlaybackSnapshot::retainedAudio() const {
  std::vector<std::shared_ptr<const DecodedAudio>> out;
  for (const auto& asset : assets_)
    if (asset->audio && std::find(out.begin(), out.end(), asset->audio) == out.end())
      out.push_back(asset->audio);
  return out;
}

// By source, a layer counts with its whole converted sample, ignoring trim and stretch; otherwise
// with its compiled length. 96000 frames at 48000 give 2.0 seconds, and no layers give 0.
double PlaybackSnapshot::longestLayerSeconds(bool bySource) const noexcept {
  std::uint64_t longest = 0;
  for (const auto& layer : layers_) {
    const std::uint64_t frames =
        bySource ? (layer.baseAsset && layer.baseAsset->audio ? layer.baseAsset->audio->frameCount() : 0)
                 : layer.length;
    longest = std::max(longest, frames);
  }
  return layers_.empty() || sampleRate_ == 0 ? 0.0 : static_cast<double>(longest) / sampleRate_;
}

// On failure a cache passed in the context may keep beds and analyses made before the throw.
std::unique_ptr<const PlaybackSnapshot>
PlaybackSnapshot::compile(const domain::Kit& kit, std::span<const PreparedSample> prepared, std::uint32_t sampleRate,
                          const RendererIdentity& renderer, const PitchPreparationContext& context) {
  const auto availability = renderer.availability();
  if (availability == RendererAvailability::unknownAlgorithm || availability == RendererAvailability::newerVersion)
    throw std::invalid_argument("Required renderer is unavailable; no compatible fallback exists");
  if (sampleRate == 0)
    throw std::invalid_argument("Playback snapshot sample rate must be positive");
  // A tempo from the context wins over the kit's target. From here on there is a value, and
  // planning, rendering and cache keys must share it.
  const std::optional<double> tempo =
      context.tempo ? context.tempo : std::optional<double>(kit.playbackTempo().targetBpm);
  const std::atomic<bool>* cancel = context.cancel;
  checkCancel(cancel);

  SampleConversionLimits limits;
  limits.cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
  limits.threads = 2;

  // With these checks done, the lookup by ID has one possible match and its two audio pointers can
  // be dereferenced.
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    if (!prepared[i].source() || !prepared[i].prepared())
      throw std::invalid_argument("Prepared samples must retain decoded audio");
    for (std::size_t j = i + 1; j < prepared.size(); ++j)
      if (prepared[j].id() == prepared[i].id())
        throw std::invalid_argument("Prepared sample IDs must be unique");
  }

  // Declared before the budget, which keeps a reference to the chosen cache. Without one from the
  // caller, results are shared within this compile and then dropped.
  OrlithPreparationCache localCache;
  OrlithPreparationCache& cache = context.cache != nullptr ? *context.cache : localCache;
  LiveBudget budget(context.liveBudget, cache);
  // What the caller still holds is charged first, so samples and beds must fit in what remains.
  for (const auto& audio : context.retainedAudio)
    budget.count(audio);
  for (const auto& sample : prepared) {
    budget.count(sample.source());
    budget.count(sample.prepared());
  }
  budget.trim();

  std::vector<AheadJob> ahead;
  if (context.threads > 1) {
    ahead = planAhead(kit, prepared, sampleRate, tempo, cache, budget.remaining());
    runAhead(ahead, context.threads, sampleRate, tempo, limits, cancel);
  }
  // May return null when the job failed, which sends the walk to its own render.
  const auto bedAhead = [&](const PreparedSample& sample,
                            const domain::SampleEditSettings& key) -> std::shared_ptr<const DecodedAudio> {
    for (const auto& job : ahead)
      if (job.bed && job.sample->source() == sample.source() && job.key == key)
        return job.rendered;
    return {};
  };
  // Matching by buffer, start and length also serves beds, whose jobs are given start 0 and the
  // full bed length.
  const auto analysisAhead = [&](const std::shared_ptr<const DecodedAudio>& audio, std::uint64_t start,
                                 std::uint64_t length) -> std::shared_ptr<const orlith::PreparedSource> {
    for (const auto& job : ahead)
      if (job.analysis && job.audio == audio && job.start == start && job.length == length)
        return job.analysis;
    return {};
  };

  // Runs parallel to prepared. Entries stay null for samples that no layer uses and are left out
  // at the end.
  std::vector<std::shared_ptr<PlaybackAsset>> baseAssets(prepared.size());
  std::vector<std::shared_ptr<PlaybackAsset>> extras;
  std::array<CompiledPad, padCount> pads{};
  std::vector<CompiledLayer> layers;
  // Pads refer to layers by index, so growing past this reserve would cost a reallocation but
  // break nothing.
  layers.reserve(2048);

  // Finds or makes an asset beyond the base ones. Without an analysis to compare, the first extra
  // with that buffer will do. The returned pointer survives growth of extras, because the vector
  // holds shared pointers.
  auto extraFor = [&extras](const std::shared_ptr<const DecodedAudio>& audio,
                            const std::shared_ptr<const orlith::PreparedSource>* orlithSource) -> PlaybackAsset* {
    for (const auto& extra : extras)
      if (extra->audio == audio && (orlithSource == nullptr || extra->orlithSource == *orlithSource))
        return extra.get();
    extras.push_back(std::make_shared<PlaybackAsset>(audio, orlithSource ? *orlithSource : nullptr));
    return extras.back().get();
  };

  for (std::size_t padIndex = 0; padIndex < padCount; ++padIndex) {
    const domain::Pad& kitPad = kit.pad(padIndex);
    // The current size becomes this pad's firstLayer, which has 16 bits, so 65535 is the last
    // value that fits.
    if (layers.size() > 65535)
      throw std::length_error("Playback snapshot has too many compiled layers");
    CompiledPad pad = compilePad(kitPad.playback(), sampleRate);
    pad.firstLayer = static_cast<std::uint16_t>(layers.size());
    pad.layerCount = static_cast<std::uint8_t>(kitPad.layers().size());

    for (const domain::Layer& layer : kitPad.layers()) {
      checkCancel(cancel);
      const auto found = std::find_if(prepared.begin(), prepared.end(),
                                      [&](const PreparedSample& s) { return s.id() == layer.sampleId(); });
      if (found == prepared.end())
        throw std::invalid_argument("Every playback layer must have prepared decoded audio");
      const PreparedSample& sample = *found;
      const std::size_t sampleIndex = static_cast<std::size_t>(found - prepared.begin());
      const DecodedAudio& source = *sample.source();
      const domain::SampleSource kitSource = kit.source(layer.sampleId());
      const auto& fingerprint = kitSource.identity().fingerprint();
      // The kit's edits are in source frames, so decoded audio with another rate, channel count or
      // length would be cut in the wrong places.
      if (fingerprint.sampleRate() != source.sampleRate() || fingerprint.channelCount() != source.channelCount() ||
          fingerprint.frameCount() != source.frameCount())
        throw std::invalid_argument("Prepared audio facts must match the kit's verified sample evidence");
      const auto& converted = sample.prepared();
      if (converted->sampleRate() != sampleRate)
        throw std::invalid_argument("Playback snapshot compilation requires audio prepared at its target sample rate");
      const std::uint64_t sourceFrames = source.frameCount();
      const domain::SampleEditSettings& edit = layer.edit();
      edit.validateForSource(sourceFrames);
      const bool render = needsRender(edit);

      const std::uint64_t convertedFrames = converted->frameCount();
      if (convertedFrames == 0)
        throw std::invalid_argument("Prepared samples must retain decoded audio");
      const std::uint64_t trimEnd = edit.effectiveTrimEnd(sourceFrames);
      // The clamps keep at least one frame in range: with 1000 converted frames and a start mapped
      // to 1000, start becomes 999, endFrame 1000 and the span 1.
      const std::uint64_t start = std::min(convertedFrames - 1, sample.toPreparedFrame(edit.trimStart));
      const std::uint64_t endFrame = std::min(convertedFrames, std::max(sample.toPreparedFrame(trimEnd), start + 1));
      // Positions are signed because a reversed voice steps downwards.
      if (endFrame > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw std::length_error("Playback edit source-frame indexes must fit signed 64-bit traversal");
      std::uint64_t spanFrames = endFrame - start;

      if (!baseAssets[sampleIndex])
        baseAssets[sampleIndex] = std::make_shared<PlaybackAsset>(converted, nullptr);
      PlaybackAsset* base = baseAssets[sampleIndex].get();
      PlaybackAsset* asset = base;

      if (render) {
        domain::SampleEditSettings key = effectsBedSettings(edit);
        key.effects = domain::effectiveEffectSettings(key.effects, tempo);
        std::shared_ptr<const DecodedAudio> rendered =
            cache.findRendered(sample.source(), key, sampleRate, static_cast<std::int32_t>(currentRendererVersion));
        if (rendered) {
          budget.count(rendered);
        } else {
          const domain::SampleEditSettings bed = effectsBedSettings(edit);
          const std::uint64_t bedFrames = bedFrameCount(source, bed, tempo);
          const std::uint64_t frames = (bedFrames * sampleRate + source.sampleRate() / 2) / source.sampleRate();
          const std::uint64_t channels = renderOutputChannels(source, bed, tempo);
          const std::uint64_t bytes = channels * std::max<std::uint64_t>(1, frames) * 4;
          // Tested before the costly render, from the predicted size: 2 channels of 48000 frames
          // need 384000 bytes.
          if (bytes > budget.remaining())
            throw std::length_error("Sample effects exceed the available sound memory budget.");
          // Makes room in the cache for the coming bed; the real charge follows in count, once the
          // bed exists.
          budget.trim(bytes);
          rendered = bedAhead(sample, key);
          if (rendered) {
            checkCancel(cancel);
          } else {
            auto bedAudio = std::make_shared<const DecodedAudio>(
                renderEffectsBed(source, edit, renderOutputBudget, cancel, tempo, nullptr));
            checkCancel(cancel);
            PreparedSample convertedRender(sample.id(), std::move(bedAudio), sampleRate, limits);
            rendered = convertedRender.prepared();
          }
          // Counted before it is stored, so a bed that breaks the budget throws and isn't put in
          // the cache.
          budget.count(rendered);
          cache.storeRendered(sample.source(), key, static_cast<std::int32_t>(currentRendererVersion), rendered);
        }
        asset = extraFor(rendered, nullptr);
        spanFrames = rendered->frameCount();
      }

      // A bed is used whole, from frame 0, and played forwards, so the trim start and reverse are
      // not applied to it again below.
      const std::uint64_t rangeStart = render ? 0 : start;
      if (edit.engine == domain::StretchEngine::Orlith && orlithRate(sampleRate)) {
        std::shared_ptr<const orlith::PreparedSource> orlithSource;
        try {
          orlithSource = cache.prepare(asset->audio, rangeStart, spanFrames, cancel,
                                       analysisAhead(asset->audio, rangeStart, spanFrames));
        } catch (const std::runtime_error&) {
          // Cancellation must not be taken for a failed analysis, so the flag is tested first. A
          // layer at neutral pitch and time can go on without an analysis; others pass the error
          // on.
          checkCancel(cancel);
          if (edit.pitchCents != 0 || edit.timePermille != 1000)
            throw;
        }
        if (orlithSource) {
          // An asset carries one analysis, tied to a frame range. If two layers play frames 0 to
          // 1000 and 500 to 1500 of one sample, the second gets an extra asset with the same
          // audio, so the first layer's analysis isn't replaced.
          if (asset->orlithSource && asset->orlithSource != orlithSource)
            asset = extraFor(asset->audio, &orlithSource);
          asset->orlithSource = orlithSource;
        }
      }

      CompiledLayer compiled;
      compiled.asset = asset;
      compiled.baseAsset = base;
      compiled.length = domain::stretchedFrameCount(spanFrames, edit.timePermille);
      // Fades are held below the layer's length: with 100 frames, a fade of 500 becomes 99. The
      // two are limited separately and may overlap.
      compiled.fadeInFrames = std::min(compiled.length - 1, sample.toPreparedFrame(edit.fadeIn));
      compiled.fadeInStep = compiled.fadeInFrames == 0 ? 0.0 : 1.0 / static_cast<double>(compiled.fadeInFrames);
      compiled.fadeOutFrames = std::min(compiled.length - 1, sample.toPreparedFrame(edit.fadeOut));
      compiled.fadeOutStep = compiled.fadeOutFrames == 0 ? 0.0 : 1.0 / static_cast<double>(compiled.fadeOutFrames);
      // Gain is in thousandths of a decibel: -6000 gives 10^-0.3, about 0.501.
      compiled.gain = static_cast<float>(std::pow(10.0, edit.gain / 20000.0));
      const std::uint64_t shiftSource = framesFromMilliseconds(edit.effects.shiftMilliseconds, source.sampleRate());
      // The shift stretches with the layer's time, rounded: 480 prepared frames at 1500 per mille
      // become 720.
      compiled.startShiftFrames = (sample.toPreparedFrame(shiftSource) * edit.timePermille + 500) / 1000;
      if (render) {
        compiled.startFrame = 0;
        compiled.direction = 1;
      } else if (edit.reverse) {
        // The end is exclusive, so a reversed range of 100 to 200 starts at frame 199 and steps
        // down.
        compiled.startFrame = static_cast<std::int64_t>(endFrame - 1);
        compiled.direction = -1;
      } else {
        compiled.startFrame = static_cast<std::int64_t>(start);
        compiled.direction = 1;
      }
      const double frames = static_cast<double>(sourceFrames);
      const double trimStartD = static_cast<double>(edit.trimStart);
      const double trimEndD = static_cast<double>(trimEnd);
      // Fractions refer to the untrimmed source. The end lies one frame past the last one played
      // in the direction of travel, so a fully reversed source of 1000 frames runs from 0.999 to
      // -0.001.
      compiled.startFraction = (edit.reverse ? trimEndD - 1.0 : trimStartD) / frames;
      compiled.endFraction = (edit.reverse ? trimStartD - 1.0 : trimEndD) / frames;
      compiled.renderedFrames =
          std::max<std::uint64_t>(1, sample.toPreparedFrame(edit.renderedFrameCount(sourceFrames)));
      compiled.sampleId = layer.sampleId().bytes();
      compiled.stretchEngine = static_cast<std::uint8_t>(edit.engine);
      // Orlith needs its analysis before pitch or time can change, while Signalsmith is ready
      // without one.
      compiled.pitchTimeReady =
          edit.engine == domain::StretchEngine::Signalsmith || asset->orlithSource != nullptr ? 1 : 0;
      compiled.pitch = edit.pitchCents;
      compiled.timePermille = edit.timePermille;
      compiled.spanFrames = spanFrames;

      LayerIdentity& id = compiled.identity;
      // A raw pointer that owns nothing; the base asset holds the same buffer alive within this
      // snapshot.
      id.convertedAudio = converted.get();
      id.sampleId = compiled.sampleId;
      id.trimStart = edit.trimStart;
      id.trimEnd = trimEnd;
      id.fadeIn = edit.fadeIn;
      id.fadeOut = edit.fadeOut;
      id.gain = edit.gain;
      id.reverse = edit.reverse ? 1 : 0;
      id.normalized = edit.normalized ? 1 : 0;
      id.effects = edit.effects;
      // An active equalizer does not clear this flag; its settings are stored separately in the
      // identity.
      id.directSource = source.sampleRate() == sampleRate && !edit.effects.isActive() && edit.pitchCents == 0 &&
                                edit.timePermille == 1000
                            ? 1
                            : 0;
      id.equalizer = edit.equalizer;

      // Layers at neutral pitch and time get no prepared engine. The units change on the way in:
      // 250 cents become 2.5 and 1500 per mille becomes 1.5.
      if (edit.pitchCents != 0 || edit.timePermille != 1000) {
        auto elastic = std::make_shared<ElasticPlayback>(sampleRate, edit.engine);
        elastic->start(*asset->audio, rangeStart, spanFrames, render ? false : edit.reverse, edit.pitchCents / 100.0,
                       edit.timePermille / 1000.0, 0.0, asset->orlithSource.get());
        if (elastic->failed())
          throw std::overflow_error("Orlith output exceeds finite float PCM range.");
        compiled.elastic = std::move(elastic);
      }
      layers.push_back(std::move(compiled));
    }
    pads[padIndex] = pad;
  }
  checkCancel(cancel);

  std::vector<std::shared_ptr<PlaybackAsset>> assets;
  // Base assets come first, then extras. Moving the shared pointers leaves the assets where the
  // layers point.
  for (auto& base : baseAssets)
    if (base)
      assets.push_back(std::move(base));
  for (auto& extra : extras)
    assets.push_back(std::move(extra));
  return std::make_unique<const PlaybackSnapshot>(sampleRate, currentRendererVersion, std::move(assets), pads,
                                                  std::move(layers));
}

} // namespace sorvane::engine
