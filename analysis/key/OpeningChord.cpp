/*
 * Finds the root of the chord sounding right after the music starts and stores it in the
 * diagnostics. compareOpeningChord drives the work: findOpeningOnset picks the start by block
 * power, collectWhitenedFrames turns a short window from there into pitch class profiles, and
 * estimateChordRoot lets those profiles vote. An early return leaves the diagnostics as they were.
 */
#include "analysis/key/OpeningChord.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace sorvane::engine::key_detail {

OpeningOnset findOpeningOnset(const DecodedAudio& audio, DetectionRange window, ChannelLayout layout,
                              const std::atomic<bool>* cancel) {
  const std::uint64_t rate = audio.sampleRate();
  // 1024 frames at 44100 Hz scaled to the source rate, so 48000 Hz gives 1115. The minimum of 1
  // keeps the loop below advancing at very low rates.
  const auto block =
      static_cast<std::uint64_t>(std::max<long long>(1, std::llround(static_cast<double>(rate) * 1024.0 / 44100.0)));
  const float* data = audio.samples().data();
  const std::uint64_t channels = audio.channelCount();
  std::vector<double> powers;
  for (std::uint64_t s = window.startFrame; s < window.endFrame; s += block) {
    if (platform::isCancelled(cancel))
      return {};
    const std::uint64_t t = std::min(window.endFrame, s + block);
    double power = 0.0;
    for (unsigned c = layout.firstChannel; c < layout.firstChannel + layout.analysedChannels; ++c) {
      // Measuring from the block's first sample keeps rounding loss small under a large constant
      // offset. The variance formula below removes the mean, so a constant signal has zero power.
      const double x0 = data[s * channels + c];
      double sum = 0.0;
      double squares = 0.0;
      for (std::uint64_t f = s; f < t; ++f) {
        const double d = static_cast<double>(data[f * channels + c]) - x0;
        sum += d;
        squares += d * d;
      }
      power += std::max(squares - sum * sum / static_cast<double>(t - s), 0.0);
    }
    powers.push_back(power / static_cast<double>(t - s));
  }
  if (powers.empty())
    return {};
  const double loudest = *std::max_element(powers.begin(), powers.end());
  // Written as a negation so that a NaN maximum is refused along with silence.
  if (!(loudest > 0.0))
    return {};
  for (std::size_t i = 0; i < powers.size(); ++i)
    if (powers[i] >= 0.1 * loudest)
      return {window.startFrame + i * block, true};
  return {};
}

// Profiles must lie channel after channel with equal counts: frame t of channel c is at c * d + t.
// Each frame names at most one root.
ChordRoot estimateChordRoot(const std::vector<PitchClassProfile>& frames, std::size_t channels) {
  if (channels == 0 || frames.empty() || frames.size() % channels != 0)
    return {};
  const std::size_t d = frames.size() / channels;
  std::vector<std::int32_t> roots;
  for (std::size_t t = 0; t < d; ++t) {
    PitchClassProfile p{};
    for (std::size_t c = 0; c < channels; ++c)
      for (std::size_t k = 0; k < 12; ++k)
        p[k] += frames[c * d + t][k];
    const double top = *std::max_element(p.begin(), p.end());
    for (auto& v : p)
      if (v < 0.25 * top)
        v = 0.0;
    double best = 0.0;
    std::int32_t root = -1;
    for (std::size_t i = 0; i < 12; ++i)
      for (const std::size_t third : {std::size_t{4}, std::size_t{3}}) {
        // A triad is worth its weakest tone: C 1.0, E 0.6 and G 0.8 score 0.6 for root 0. The
        // strict comparison keeps the earlier candidate on a tie.
        const double score = std::min({p[i], p[(i + third) % 12], p[(i + 7) % 12]});
        if (score > best) {
          best = score;
          root = static_cast<std::int32_t>(i);
        }
      }
    // Frames without a triad are left out, so a run can continue across them, yet they still count
    // in d.
    if (root >= 0)
      roots.push_back(root);
  }
  struct Run {
    std::int32_t root;
    std::size_t length;
  };
  std::vector<Run> runs;
  for (const auto r : roots) {
    if (!runs.empty() && runs.back().root == r)
      ++runs.back().length;
    else
      runs.push_back({r, 1});
  }
  const auto candidate = std::find_if(runs.begin(), runs.end(), [](const Run& r) { return r.length >= 3; });
  if (candidate == runs.end())
    return {};
  std::size_t counted = 0;
  bool any = false;
  // Runs 0 x 2, 7 x 1, 0 x 4, 5 x 3, 0 x 6 count 6 for root 0: the short 7 is skipped and the held
  // 5 ends the chord.
  for (const auto& run : runs) {
    if (run.root == candidate->root) {
      counted += run.length;
      any = true;
    } else if (run.length >= 3 && any) {
      break;
    }
  }
  if (5 * counted >= d)
    return {candidate->root, true};
  return {};
}

void compareOpeningChord(const DecodedAudio& audio, const KeyDetection& result, const std::atomic<bool>* cancel,
                         KeyDiagnostics& diagnostics, ChannelLayout layout) {
  if (!result.hasKey || result.status != KeyDetectionStatus::suggestion || !result.coversWholeRange ||
      result.windows.size() != 1 || platform::isCancelled(cancel))
    return;
  const DetectionRange window = result.windows.front();
  const auto onset = findOpeningOnset(audio, window, layout, cancel);
  if (!onset.found || platform::isCancelled(cancel))
    return;
  const std::uint64_t rate = audio.sampleRate();
  const std::uint64_t g = std::gcd<std::uint64_t>(44100, rate);
  // Low rates count as 44100 Hz when the reduced ratio stays within 4096; others are divided by a
  // whole number, so 96000 Hz gives 48000.
  const double analysisRate =
      rate < 44100 && std::max(44100 / g, rate / g) <= 4096
          ? 44100.0
          : static_cast<double>(rate) / static_cast<double>(std::max<std::uint64_t>(1, rate / 44100));
  const auto frames = static_cast<std::size_t>(std::max<long long>(1, std::llround(0.75 * analysisRate / 1024.0)));
  // Five spare profiles' worth of audio is added: at 44100 Hz, 32 profiles become 37 * 1024 =
  // 37888 frames.
  const auto span = static_cast<std::uint64_t>(
      std::ceil(static_cast<double>(frames + 5) * 1024.0 * static_cast<double>(rate) / analysisRate));
  DetectionWindows opening;
  opening.windows.push_back({onset.frame, std::min(onset.frame + span, window.endFrame)});
  opening.rangeFrames = result.rangeFrames;
  opening.analysedFrames = opening.windows.front().endFrame - opening.windows.front().startFrame;
  opening.coversWholeRange = true;
  const AudioProcessingMemory::Scoped reservation(1048576, "Comparing source opening chord");
  const double lowCut = diagnostics.passIndex == 1 ? 160.0 : 0.0;
  auto whitened = collectWhitenedFrames(audio, opening, cancel, layout, true, lowCut);
  if (!whitened.completed || platform::isCancelled(cancel))
    return;
  const std::size_t channels = layout.analysedChannels;
  const std::size_t perChannel = whitened.frames.size() / channels;
  std::vector<PitchClassProfile> kept;
  if (perChannel > frames) {
    // Trimming has to happen per channel. With 37 profiles in each of two channels and 32 wanted,
    // it keeps 0 to 31 and 37 to 68.
    for (std::size_t c = 0; c < channels; ++c)
      kept.insert(kept.end(), whitened.frames.begin() + static_cast<std::ptrdiff_t>(c * perChannel),
                  whitened.frames.begin() + static_cast<std::ptrdiff_t>(c * perChannel + frames));
  } else {
    kept = std::move(whitened.frames);
  }
  const auto root = estimateChordRoot(kept, channels);
  diagnostics.openingRoot = root.found ? root.root : -1;
  diagnostics.openingReplacedKey = {};
  diagnostics.openingReplacedHasKey = false;
  diagnostics.openingReplacedReason = "";
  diagnostics.openingPresent = true;
}

} // namespace sorvane::engine::key_detail
