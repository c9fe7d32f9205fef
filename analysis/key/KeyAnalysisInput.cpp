/*
 * Prepares the audio that key detection reads, resampling a short high-rate range to 44100 Hz. The
 * constructor finds the detection windows first, so they exist even when nothing is converted,
 * then looks for one shared signal, reserves memory and streams the range through a read and a
 * write callback. The converted audio is stored as the last step, so an early return leaves it
 * empty.
 */
#include "analysis/key/KeyAnalysisInput.h"

#include "analysis/key/ChannelLayout.h"
#include "engine/SampleRateConversion.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::engine::key_detail {

bool takesConversionPath(const DecodedAudio& source, DetectionRange range) {
  const std::uint64_t rate = source.sampleRate();
  if (rate != 48000 && rate != 96000 && rate != 192000)
    return false;
  // An endFrame of 0 means the end of the source. An empty, reversed or overlong range gives false
  // and is left to the native path. At 48000 Hz the limit is 36 * 48000 = 1728000 frames,
  // inclusive.
  const std::uint64_t end = range.endFrame == 0 ? source.frameCount() : range.endFrame;
  return range.startFrame < end && end <= source.frameCount() && end - range.startFrame <= 36 * rate;
}

KeyAnalysisInput::KeyAnalysisInput(const DecodedAudio& source, DetectionRange range, const std::atomic<bool>* cancel)
    : source_(source) {
  DetectionRange resolved = range;
  windows_ = musicDetectionWindows(source, resolved);
  if (!takesConversionPath(source, range) || platform::isCancelled(cancel))
    return;
  const unsigned channels = source.channelCount();
  const auto identity = channelsCarryOneSignal(source, windows_.windows, cancel);
  if (!identity.completed)
    return;
  const std::uint64_t inputFrames = resolved.endFrame - resolved.startFrame;
  const std::uint64_t frames = convertedFrameCount(inputFrames, source.sampleRate(), 44100);
  const std::uint64_t samples = frames * channels;
  if (reserved_)
    AudioProcessingMemory::release(reservation_);
  reservation_ = AudioProcessingMemory::reserve(AudioProcessingMemory::reservationBytes(samples * 4) + 10485760,
                                                "Analyzing source key");
  reserved_ = true;

  std::vector<float> buffer(samples, 0.0f);
  std::uint64_t written = 0;
  const float* data = source.samples().data();
  const bool copyFirst = channels == 2 && identity.oneSignal;
  const ConversionRead read = [&](std::uint64_t position, std::span<float> out) {
    std::copy_n(data + (resolved.startFrame + position) * channels, out.size(), out.begin());
    if (copyFirst)
      for (std::size_t i = 0; i + 1 < out.size(); i += 2)
        out[i + 1] = out[i];
  };
  const ConversionWrite write = [&](std::span<const float> produced) {
    // written counts what was produced, even samples that no longer fit, so the check after the
    // conversion catches an excess as well as a shortfall.
    const std::uint64_t room = samples - std::min(samples, written);
    const std::uint64_t n = std::min<std::uint64_t>(room, produced.size());
    std::copy_n(produced.begin(), n, buffer.begin() + static_cast<std::ptrdiff_t>(written));
    written += produced.size();
  };
  try {
    convertSampleSpan(
        inputFrames, channels, source.sampleRate(), 44100, read, write,
        [cancel] { return platform::isCancelled(cancel); }, 0, 2);
  } catch (const std::runtime_error&) {
    // A runtime_error raised while the flag is set counts as cancellation; otherwise it is passed
    // on.
    if (platform::isCancelled(cancel))
      return;
    throw;
  }
  if (platform::isCancelled(cancel))
    return;
  if (written != samples)
    throw std::runtime_error("Incomplete key analysis sample conversion");
  converted_.emplace(44100, static_cast<std::uint16_t>(channels), std::move(buffer));
}

KeyAnalysisInput::~KeyAnalysisInput() {
  // The samples are freed before their reservation is given back, so the budget never shows memory
  // as available while it is still held.
  converted_.reset();
  if (reserved_)
    AudioProcessingMemory::release(reservation_);
}

} // namespace sorvane::engine::key_detail
