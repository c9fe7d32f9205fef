/*
 * Keeps two independent lists, one of source analyses and one of rendered audio, each searched
 * linearly and matched on the identity of the source object plus the exact range or settings.
 * Entries are added at the back and evicted from the front; a hit in prepare or findRendered moves
 * its entry to the back, so the front is the least recently used. The const lookups leave that
 * order alone. Results are shared pointers, so evicting an entry does not invalidate what a caller
 * already holds.
 */
#include "engine/OrlithPreparationCache.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "edit/SampleEffectTiming.h"
#include "engine/ElasticPlayback.h"
#include "engine/OfflineSoundRender.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::engine {

namespace {

constexpr std::uint64_t MiB = 1048576;

// Locking, rather than comparing a remembered address, keeps an entry of a destroyed source from
// matching new audio allocated at the same address.
bool sameSource(const std::weak_ptr<const DecodedAudio>& entry, const DecodedAudio* source) {
  const auto live = entry.lock();
  return live && live.get() == source;
}

// Four bytes per float sample over all channels: one second of 48000 Hz stereo is 96000 samples,
// or 384000 bytes.
std::uint64_t audioBytes(const DecodedAudio& audio) {
  return 4 * static_cast<std::uint64_t>(audio.samples().size());
}

// A whole-source preparation that reads exactly these samples.
bool describes(const orlith::PreparedSource& prepared, const DecodedAudio& source) {
  // The view points into the source's interleaved samples, so channel c must start at element c
  // with the channel count as stride. Equal audio in another buffer fails this test.
  const auto& view = prepared.view;
  if (view.frameCount != source.frameCount() || view.sampleRate != static_cast<double>(source.sampleRate()) ||
      view.channelCount != source.channelCount() || view.stride != source.channelCount())
    return false;
  for (unsigned c = 0; c < view.channelCount; ++c)
    if (view.channels[c] != source.samples().data() + c)
      return false;
  return true;
}

} // namespace

// Read anew at each use, so the limit can shrink below what a list already holds. With 1 GiB
// available it is 128 MiB; from 4 GiB up it stays at 512 MiB.
std::uint64_t OrlithPreparationCache::cap() {
  return std::min(AudioProcessingMemory::available() / 8, 512 * MiB);
}

void OrlithPreparationCache::dropDeadPrepared() {
  std::erase_if(prepared_, [](const PreparedEntry& e) { return e.source.expired(); });
}

void OrlithPreparationCache::dropDeadRendered() {
  std::erase_if(rendered_, [](const RenderedEntry& e) { return e.source.expired(); });
}

std::shared_ptr<const orlith::PreparedSource>
OrlithPreparationCache::prepare(const std::shared_ptr<const DecodedAudio>& source, std::uint64_t start,
                                std::uint64_t length, const std::atomic<bool>* cancel,
                                std::shared_ptr<const orlith::PreparedSource> made) {
  // The start is checked first so that the subtraction cannot wrap. With 1000 frames and start
  // 900, a length of 100 passes and 101 throws.
  if (!source || start >= source->frameCount() || length == 0 || length > source->frameCount() - start)
    throw std::invalid_argument("Orlith preparation range is outside the source.");
  dropDeadPrepared();
  for (auto it = prepared_.begin(); it != prepared_.end(); ++it)
    if (sameSource(it->source, source.get()) && it->start == start && it->length == length) {
      // Moved out before the erase, which invalidates the iterator; putting it at the back marks
      // it as most recently used.
      PreparedEntry hit = std::move(*it);
      prepared_.erase(it);
      prepared_.push_back(std::move(hit));
      return prepared_.back().result;
    }

  const std::uint64_t limit = cap();
  // Room is made from an estimate before the analysis runs, so old entries are released before new
  // memory is taken. If the preparation then throws, those evictions stand and nothing is added.
  std::uint64_t need = orlith::retainedAnalysisBytes(orlithSourceView(*source, start, length));
  for (const auto& e : prepared_)
    need += e.result->memoryBytes();
  while (!prepared_.empty() && (need > limit || prepared_.size() >= maxEntries)) {
    need -= prepared_.front().result->memoryBytes();
    prepared_.erase(prepared_.begin());
  }
  auto result = made ? std::move(made) : ElasticPlayback::prepareSource(*source, start, length, cancel);
  // The actual size decides whether the result is kept; one over the limit is still returned, only
  // not cached.
  if (limit >= result->memoryBytes())
    prepared_.push_back({source, result, start, length});
  return result;
}

std::shared_ptr<const orlith::PreparedSource>
OrlithPreparationCache::prepareWholeSource(const std::shared_ptr<const DecodedAudio>& source,
                                           const std::atomic<bool>* cancel) {
  if (!source)
    throw std::invalid_argument("Orlith preparation requires source audio.");
  return prepare(source, 0, source->frameCount(), cancel);
}

std::shared_ptr<const orlith::PreparedSource>
OrlithPreparationCache::findWholeSource(const std::shared_ptr<const DecodedAudio>& source) const {
  if (!source)
    return {};
  for (const auto& e : prepared_)
    if (sameSource(e.source, source.get()) && e.start == 0 && e.length == source->frameCount())
      return e.result;
  return {};
}

bool OrlithPreparationCache::adoptWholeSource(const std::shared_ptr<const DecodedAudio>& source,
                                              std::shared_ptr<const orlith::PreparedSource> prepared) {
  if (!source || !prepared || !describes(*prepared, *source))
    return false;
  const std::uint64_t frames = source->frameCount();
  // An earlier whole-source entry is replaced, so a source never has two; entries for parts of it
  // are left in place.
  std::erase_if(prepared_, [&](const PreparedEntry& e) {
    return e.source.expired() || (sameSource(e.source, source.get()) && e.start == 0 && e.length == frames);
  });
  const std::uint64_t limit = cap();
  const std::uint64_t bytes = prepared->memoryBytes();
  if (bytes > limit)
    return false;
  std::uint64_t need = bytes;
  for (const auto& e : prepared_)
    need += e.result->memoryBytes();
  // Stops at the latest with an empty list, since the new entry alone fits. Testing the count with
  // >= leaves a free place, so the push never exceeds maxEntries.
  while (!prepared_.empty() && (need > limit || prepared_.size() >= maxEntries)) {
    need -= prepared_.front().result->memoryBytes();
    prepared_.erase(prepared_.begin());
  }
  prepared_.push_back({source, std::move(prepared), 0, frames});
  return true;
}

bool OrlithPreparationCache::holdsRendered(const std::shared_ptr<const DecodedAudio>& source,
                                           const domain::SampleEditSettings& edit, std::uint32_t sampleRate,
                                           std::int32_t rendererVersion) const {
  return source && std::any_of(rendered_.begin(), rendered_.end(), [&](const RenderedEntry& e) {
           return sameSource(e.source, source.get()) && e.edit == edit && e.sampleRate == sampleRate &&
                  e.rendererVersion == rendererVersion;
         });
}

bool OrlithPreparationCache::holdsPrepared(const std::shared_ptr<const DecodedAudio>& source, std::uint64_t start,
                                           std::uint64_t length) const {
  return source && std::any_of(prepared_.begin(), prepared_.end(), [&](const PreparedEntry& e) {
           return sameSource(e.source, source.get()) && e.start == start && e.length == length;
         });
}

std::shared_ptr<const DecodedAudio>
OrlithPreparationCache::findRendered(const std::shared_ptr<const DecodedAudio>& source,
                                     const domain::SampleEditSettings& edit, std::uint32_t sampleRate,
                                     std::int32_t rendererVersion) {
  // Expired entries go first, even when the source is null, which releases their audio.
  dropDeadRendered();
  if (!source)
    return {};
  for (auto it = rendered_.begin(); it != rendered_.end(); ++it)
    if (sameSource(it->source, source.get()) && it->edit == edit && it->sampleRate == sampleRate &&
        it->rendererVersion == rendererVersion) {
      RenderedEntry hit = std::move(*it);
      rendered_.erase(it);
      rendered_.push_back(std::move(hit));
      return rendered_.back().audio;
    }
  return {};
}

// Neither looks for an equal entry nor drops expired ones, which still count towards the sum here.
// Calling findRendered with the same key first does both.
void OrlithPreparationCache::storeRendered(const std::shared_ptr<const DecodedAudio>& source,
                                           const domain::SampleEditSettings& edit, std::int32_t rendererVersion,
                                           std::shared_ptr<const DecodedAudio> audio) {
  if (!source || !audio)
    return;
  const std::uint64_t limit = cap();
  const std::uint64_t bytes = audioBytes(*audio);
  std::uint64_t sum = 0;
  for (const auto& e : rendered_)
    sum += audioBytes(*e.audio);
  // Audio larger than the limit is not stored, but the list is still brought under the limit,
  // which may have fallen since the last call. Entries that fit survive.
  if (bytes > limit) {
    while (!rendered_.empty() && sum > limit) {
      sum -= audioBytes(*rendered_.front().audio);
      rendered_.erase(rendered_.begin());
    }
    return;
  }
  // With a limit of 512 MiB and a new sound of 20 MiB, the oldest entries go until the others hold
  // at most 492 MiB.
  while (!rendered_.empty() && (sum + bytes > limit || rendered_.size() >= maxEntries)) {
    sum -= audioBytes(*rendered_.front().audio);
    rendered_.erase(rendered_.begin());
  }
  // The rate in the key is that of the rendered audio, so lookups must ask for this rate.
  const std::uint32_t rate = audio->sampleRate();
  rendered_.push_back({source, edit, rate, rendererVersion, std::move(audio)});
}

void OrlithPreparationCache::trimRendered(const std::vector<std::shared_ptr<const DecodedAudio>>& keep,
                                          std::uint64_t budget) {
  dropDeadRendered();
  // Kept audio is matched by object, not content; it neither counts towards the budget nor gets
  // evicted.
  const auto kept = [&](const DecodedAudio* audio) {
    return std::any_of(keep.begin(), keep.end(), [&](const auto& k) { return k.get() == audio; });
  };
  // The sum is taken again after each eviction because entries can share one audio object, which
  // counts until its last entry goes. With two entries sharing 30 MiB, then one of 10 MiB, and a
  // budget of 15 MiB, the first eviction leaves the sum at 40 and the second brings it to 10.
  for (;;) {
    // Distinct audio objects not kept, each counted once.
    std::vector<const DecodedAudio*> counted;
    std::uint64_t sum = 0;
    for (const auto& e : rendered_) {
      const DecodedAudio* audio = e.audio.get();
      if (kept(audio) || std::find(counted.begin(), counted.end(), audio) != counted.end())
        continue;
      counted.push_back(audio);
      sum += audioBytes(*audio);
    }
    if (sum <= budget)
      return;
    const auto oldest =
        std::find_if(rendered_.begin(), rendered_.end(), [&](const RenderedEntry& e) { return !kept(e.audio.get()); });
    if (oldest == rendered_.end())
      return;
    rendered_.erase(oldest);
  }
}

// Audio shared by several entries appears once per entry. The returned pointers keep it alive
// after eviction.
std::vector<std::shared_ptr<const DecodedAudio>> OrlithPreparationCache::retainedAudio() const {
  std::vector<std::shared_ptr<const DecodedAudio>> out;
  out.reserve(rendered_.size());
  for (const auto& e : rendered_)
    out.push_back(e.audio);
  return out;
}

void OrlithPreparationCache::clear() {
  prepared_.clear();
  rendered_.clear();
}

std::shared_ptr<const DecodedAudio> findRenderedForPreview(const OrlithPreparationCache& cache,
                                                           const std::shared_ptr<const DecodedAudio>& source,
                                                           const domain::SampleEditSettings& edit,
                                                           std::int32_t rendererVersion,
                                                           const std::optional<double>& tempo) {
  if (!source)
    return {};
  // Edits that differ only in what the bed leaves out, such as gain or fades, reduce to the same
  // key. An entry matches only if it was stored under settings reduced this way, with its effects
  // already resolved for the tempo.
  domain::SampleEditSettings reduced = effectsBedSettings(edit);
  reduced.effects = domain::effectiveEffectSettings(reduced.effects, tempo);
  for (const auto& e : cache.renderedEntries())
    if (sameSource(e.source, source.get()) && e.edit == reduced && e.sampleRate == source->sampleRate() &&
        e.rendererVersion == rendererVersion)
      return e.audio;
  return {};
}

} // namespace sorvane::engine
