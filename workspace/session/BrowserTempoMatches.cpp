/*
 * Prefetches the selected files that tempo matching may switch to. `candidateOf` filters an entry
 * and estimates its decoded size; `refresh` rebuilds the set when the selection or the output
 * changed and then runs `advance`, which collects finished prefetches and submits those that are
 * due. Delayed prefetches start only from a later `refresh`, so it has to be called again after
 * the wait.
 */
#include "workspace/session/BrowserTempoMatches.h"

#include <algorithm>

namespace sorvane::prototype::workspace {
namespace {

bool rateInRange(std::uint32_t rate) {
  return rate >= 8000 && rate <= 192000;
}

bool tempoExtension(const juce::File& file) {
  const auto extension = file.getFileExtension().toLowerCase();
  return extension == ".wav" || extension == ".wave" || extension == ".aif" || extension == ".aiff" ||
         extension == ".mp3";
}

} // namespace

std::optional<BrowserTempoMatches::Candidate>
BrowserTempoMatches::candidateOf(const BrowserEntry& entry, std::int64_t fileSize, std::uint32_t outputRate) {
  // The negated comparison refuses a NaN tempo too.
  if (entry.isDirectory || !entry.available || !entry.tempo || !(*entry.tempo > 0))
    return std::nullopt;
  // The rate is checked first, so the division cannot meet a zero. Files longer than 6000 seconds
  // are refused.
  if (!rateInRange(entry.sampleRate) || !rateInRange(outputRate) || entry.channels < 1 || entry.channels > 2 ||
      entry.frames < 1 || static_cast<double>(entry.frames) / entry.sampleRate > 6000.0 || fileSize < 1 ||
      fileSize > largestFile || !tempoExtension(entry.file))
    return std::nullopt;
  Candidate c;
  c.file = entry.file;
  c.size = fileSize;
  c.sourceRate = entry.sampleRate;
  c.channels = entry.channels;
  c.frames = entry.frames;
  c.tempo = *entry.tempo;
  c.outputRate = outputRate;
  const double frameBytes = static_cast<double>(entry.channels) * 4.0;
  // One minute of 44100 Hz stereo is 2,646,000 frames of 8 bytes, about 21.2 MB; at a 48000 Hz
  // output the converted copy adds 23.0 MB, and the 44.2 MB together no longer fit.
  double decoded = static_cast<double>(entry.frames) * frameBytes;
  if (entry.sampleRate != outputRate)
    decoded += static_cast<double>(entry.frames) * outputRate / entry.sampleRate * frameBytes;
  c.fits = decoded <= static_cast<double>(fitBytes);
  const bool shortFile = static_cast<double>(entry.frames) / entry.sampleRate <= 10.0;
  c.needsPreparation = !(shortFile && decoded <= 8.0 * 1024 * 1024 && entry.sampleRate == outputRate &&
                         entry.file.getFileExtension().toLowerCase() != ".mp3");
  return c;
}

BrowserTempoMatches::BrowserTempoMatches(SamplePreviewLoader& l) : loader(l) {}

void BrowserTempoMatches::refresh(const std::vector<Candidate>& candidates, std::uint32_t outputRate,
                                  std::uint64_t outputIdentity, bool force, std::uint32_t nowMs) {
  // Order counts: the same files in another order are a change.
  const bool sameFiles =
      candidates.size() == set.size() &&
      std::equal(candidates.begin(), candidates.end(), set.begin(), [](const Candidate& c, const Entry& e) {
        return c.file == e.candidate.file && c.size == e.candidate.size;
      });
  const bool outputChanged = outputRate != rate || outputIdentity != identity;
  if (force || !sameFiles || outputChanged) {
    // Nothing prepared for the old output may survive, so the set is emptied before the lookup
    // below.
    if (outputChanged)
      clear();
    std::vector<Entry> rebuilt;
    for (const auto& candidate : candidates) {
      // What is prepared or in flight for a file still selected survives.
      const auto old = std::find_if(set.begin(), set.end(), [&](const Entry& e) {
        return e.candidate.file == candidate.file && e.candidate.size == candidate.size;
      });
      if (old != set.end()) {
        // The copy keeps its id and flags, so the file is not submitted twice.
        rebuilt.push_back(*old);
        rebuilt.back().candidate = candidate;
      } else {
        rebuilt.push_back({candidate});
      }
    }
    // This has to run before the old set, which holds the ids to cancel, is replaced.
    for (const auto& entry : set)
      if (entry.submitted && !entry.settled && std::none_of(rebuilt.begin(), rebuilt.end(), [&](const Entry& e) {
            return e.prefetchId == entry.prefetchId;
          }))
        loader.cancelPrefetch(entry.prefetchId);
    set = std::move(rebuilt);
    rate = outputRate;
    identity = outputIdentity;
    rebuiltAt = nowMs;
    ++rebuildCount;
  }
  advance(nowMs);
}

void BrowserTempoMatches::advance(std::uint32_t nowMs) {
  while (const auto report = loader.prefetchSnapshot())
    for (auto& entry : set)
      if (entry.submitted && entry.prefetchId == report->id)
        entry.settled = true;
  // Unsigned subtraction gives the right wait even when the counter wraps.
  const bool waited = nowMs - rebuiltAt >= preparationDelayMs;
  std::uint64_t order = 0;
  for (auto& entry : set) {
    // Skipped entries count too, so the order is the position in the selection.
    ++order;
    if (entry.submitted || !entry.candidate.fits || (entry.candidate.needsPreparation && !waited))
      continue;
    const auto key = LocalFileStamp::capture(entry.candidate.file, entry.candidate.outputRate, 0);
    // Set before the stamp is checked, so a file whose stamp cannot be taken is not tried again on
    // each call.
    entry.submitted = true;
    if (!key) {
      entry.settled = true;
      continue;
    }
    const auto result = loader.prefetch(*key, loader.browsingContext(), order);
    entry.prefetchId = result.id;
    entry.settled = result.status != 0;
  }
}

void BrowserTempoMatches::clear() {
  if (!set.empty())
    loader.cancelPrefetches();
  set.clear();
}

} // namespace sorvane::prototype::workspace
