#include "engine/SoundBounce.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "edit/EqualizerActivity.h"
#include "engine/LivePitchTimeFrames.h"
#include "engine/OfflineSoundRender.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

namespace sorvane::engine {
namespace {

constexpr std::uint64_t fourGiB = std::uint64_t{4} << 30;
constexpr std::uint64_t cancelFrames = 2048;

} // namespace

void renderLivePitchTime(const DecodedAudio& input, std::uint64_t start, std::uint64_t frames, bool reverse,
                         const domain::SampleEditSettings& edit, std::uint64_t outputFrames,
                         const std::atomic<bool>* cancel, std::span<float> output) {
  LivePitchTimeFrames live(input, start, frames, reverse, edit, outputFrames, cancel);
  const bool stereo = input.channelCount() == 2;
  for (std::uint64_t i = 0; i < outputFrames; ++i) {
    if (i % cancelFrames == 0 && live.cancelled())
      break;
    float left, right;
    live.frame(i, left, right);
    if (stereo) {
      output[2 * i] = left;
      output[2 * i + 1] = right;
    } else {
      output[i] = left;
    }
  }
  live.finish();
}

DecodedAudio bounceLivePitchTime(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                                 std::uint64_t pcmBudgetBytes, std::uint32_t rendererVersion,
                                 const std::atomic<bool>* cancel, const std::optional<double>& tempo,
                                 EqualizerActivity* activity) {
  if (activity != nullptr)
    activity->reset();
  platform::throwIfCancelled(cancel, "Sample preparation cancelled.");
  if (rendererVersion < 1 || rendererVersion > 28)
    throw std::invalid_argument("Required renderer is unavailable; no compatible fallback exists");
  const std::uint16_t C = renderOutputChannels(source, edit, tempo);
  const std::uint64_t F = requireRenderer(source, edit, rendererVersion, tempo);
  if (std::min(pcmBudgetBytes, fourGiB) / (C * 4u) < F)
    throw std::length_error("The bounced sound exceeds its available PCM budget.");

  std::optional<DecodedAudio> bed;
  const DecodedAudio* input = &source;
  std::uint64_t start = 0, frames = 0;
  bool reverse = false;
  if (edit.effects.isActive() || edit.equalizer.isActive()) {
    bed.emplace(renderEffectsBed(source, edit, fourGiB, cancel, tempo, activity));
    input = &*bed;
    frames = bed->frameCount();
  } else {
    start = edit.trimStart;
    frames = edit.effectiveTrimEnd(source.frameCount()) - start;
    reverse = edit.reverse;
  }

  const std::uint64_t length = domain::stretchedFrameCount(frames, edit.timePermille);
  const std::uint16_t channels = input->channelCount();
  AudioProcessingMemory::Scoped reservation(AudioProcessingMemory::reservationBytes(length * channels * 4),
                                            "Rendering live pitch and time");
  std::vector<float> samples;
  try {
    samples.assign(length * channels, 0.0f);
  } catch (const std::bad_alloc&) {
    throwAudioAllocationFailure();
  }
  renderLivePitchTime(*input, start, frames, reverse, edit, length, cancel, samples);
  return DecodedAudio(source.sampleRate(), channels, std::move(samples));
}

} // namespace sorvane::engine
