#pragma once

#include "decoding/DecodedAudio.h"
#include "engine/orlith/SourceAnalysis.h"
#include "kit/SampleEditSettings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::engine {

// Keeps prepared Orlith sources and rendered sounds between playback
// snapshot compiles, so that an unchanged sound is not prepared or rendered
// again. Both lists are oldest first and refer to their source audio weakly:
// the cache never keeps a sound alive that nobody else holds, and an entry
// whose source has gone is never used. A value type: copies share the
// results. No lock; one thread at a time.
class OrlithPreparationCache {
public:
  static constexpr std::size_t maxEntries = 128;

  struct PreparedEntry {
    std::weak_ptr<const DecodedAudio> source;
    std::shared_ptr<const orlith::PreparedSource> result;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
  };
  struct RenderedEntry {
    std::weak_ptr<const DecodedAudio> source;
    domain::SampleEditSettings edit;
    std::uint32_t sampleRate = 0;
    std::int32_t rendererVersion = 0;
    std::shared_ptr<const DecodedAudio> audio;
  };

  // min(what the calling thread may still reserve / 8, 512 MiB): the most
  // either list holds.
  static std::uint64_t cap();

  // The prepared range, from the list or newly made. Throws
  // std::invalid_argument "Orlith preparation range is outside the source."
  // and whatever the preparation throws.
  // `made`, when given, is that range's preparation made ahead elsewhere:
  // it stands in for a new one.
  std::shared_ptr<const orlith::PreparedSource> prepare(const std::shared_ptr<const DecodedAudio>& source,
                                                        std::uint64_t start, std::uint64_t length,
                                                        const std::atomic<bool>* cancel,
                                                        std::shared_ptr<const orlith::PreparedSource> made = {});
  std::shared_ptr<const orlith::PreparedSource> prepareWholeSource(const std::shared_ptr<const DecodedAudio>& source,
                                                                   const std::atomic<bool>* cancel);
  // Makes nothing and keeps the order.
  std::shared_ptr<const orlith::PreparedSource>
  findWholeSource(const std::shared_ptr<const DecodedAudio>& source) const;
  // Stores a whole-source preparation made elsewhere, when it was made from
  // this very audio and fits.
  bool adoptWholeSource(const std::shared_ptr<const DecodedAudio>& source,
                        std::shared_ptr<const orlith::PreparedSource> prepared);

  // Whether the list holds either, without reordering it.
  bool holdsRendered(const std::shared_ptr<const DecodedAudio>& source, const domain::SampleEditSettings& edit,
                     std::uint32_t sampleRate, std::int32_t rendererVersion) const;
  bool holdsPrepared(const std::shared_ptr<const DecodedAudio>& source, std::uint64_t start,
                     std::uint64_t length) const;

  std::shared_ptr<const DecodedAudio> findRendered(const std::shared_ptr<const DecodedAudio>& source,
                                                   const domain::SampleEditSettings& edit, std::uint32_t sampleRate,
                                                   std::int32_t rendererVersion);
  void storeRendered(const std::shared_ptr<const DecodedAudio>& source, const domain::SampleEditSettings& edit,
                     std::int32_t rendererVersion, std::shared_ptr<const DecodedAudio> audio);
  // Evicts the oldest rendered sounds not kept until the rest fits.
  void trimRendered(const std::vector<std::shared_ptr<const DecodedAudio>>& keep, std::uint64_t budget);
  std::vector<std::shared_ptr<const DecodedAudio>> retainedAudio() const;
  void clear();

  const std::vector<PreparedEntry>& preparedEntries() const noexcept { return prepared_; }
  const std::vector<RenderedEntry>& renderedEntries() const noexcept { return rendered_; }

private:
  void dropDeadPrepared();
  void dropDeadRendered();

  std::vector<PreparedEntry> prepared_;
  std::vector<RenderedEntry> rendered_;
};

// The rendered effects bed that an edit of the source plays, without
// rendering or reordering: the edit is reduced to what the bed depends on,
// with effect settings as played at the tempo (120 BPM unless it is given and
// within 20 to 300), and looked up at the source's rate.
std::shared_ptr<const DecodedAudio> findRenderedForPreview(const OrlithPreparationCache& cache,
                                                           const std::shared_ptr<const DecodedAudio>& source,
                                                           const domain::SampleEditSettings& edit,
                                                           std::int32_t rendererVersion,
                                                           const std::optional<double>& tempo);

} // namespace sorvane::engine
