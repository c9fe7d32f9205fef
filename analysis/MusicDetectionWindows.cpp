/*
 * Chooses windows by integer frame arithmetic on the rate, length and range; it reads no sample
 * values.
 */
#include "analysis/MusicDetectionWindows.h"

#include <stdexcept>

namespace sorvane::engine {

DetectionWindows musicDetectionWindows(const DecodedAudio& audio, DetectionRange& range) {
  const std::uint64_t rate = audio.sampleRate();
  if (rate < 8000 || rate > 192000)
    throw std::invalid_argument("Music detection requires an 8000..192000 Hz source");
  const std::uint64_t frames = audio.frameCount();
  // The resolved end is written back, so the caller's range holds a real frame number afterwards.
  if (range.endFrame == 0)
    range.endFrame = frames;
  if (range.startFrame >= range.endFrame || range.endFrame > frames)
    throw std::invalid_argument("Music detection requires a nonempty source range");

  DetectionWindows result;
  result.rangeFrames = range.endFrame - range.startFrame;
  const std::uint64_t limit = 36 * rate;
  if (result.rangeFrames <= limit) {
    result.windows.push_back(range);
    result.analysedFrames = result.rangeFrames;
    result.coversWholeRange = true;
    return result;
  }
  const std::uint64_t width = 12 * rate;
  // The range exceeds three widths here, which keeps the windows apart. At 8000 Hz with 400000
  // frames, width is 96000 and middle is 152000, so the windows start at 0, 152000 and 304000.
  const std::uint64_t middle = (result.rangeFrames - width) / 2;
  result.windows.push_back({range.startFrame, range.startFrame + width});
  result.windows.push_back({range.startFrame + middle, range.startFrame + middle + width});
  result.windows.push_back({range.endFrame - width, range.endFrame});
  result.analysedFrames = limit;
  result.coversWholeRange = false;
  return result;
}

} // namespace sorvane::engine
