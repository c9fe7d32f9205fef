/*
 * Plays a browser file before it is put on a pad, optionally matched to the current tempo.
 * select() resets the state and asks the loader for the file; refresh(), which has to be called
 * repeatedly, collects the result, starts playback and follows later tempo changes. Audio arrives
 * either decoded or as a stream. The request id and output generation stored with each request
 * decide whether a result still belongs to the current preview. A non-empty message stands for a
 * failure and keeps seek() from taking the preview as still loading.
 */
#include "workspace/session/BrowserAuditionPart.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype::workspace {
namespace {

constexpr double maxTempoRatio = 15.0;
const char* const tempoTooFarText = "The selected sample's tempo is too far from the current tempo to match.";

} // namespace

BrowserAuditionPart::BrowserAuditionPart(SamplerAudio& engine, std::function<bool()> ready)
    : audio(engine), sessionReady(std::move(ready)) {}

// File tempo over engine tempo: 90 against 120 gives 0.75. Values that are zero, negative or not
// finite are refused before the division, and a ratio must lie between 1/15 and 15, both included.
std::optional<double> BrowserAuditionPart::tempoRatio(double fileTempo, double engineTempo) {
  if (!std::isfinite(fileTempo) || !std::isfinite(engineTempo) || fileTempo <= 0 || engineTempo <= 0)
    return std::nullopt;
  const double ratio = fileTempo / engineTempo;
  if (!std::isfinite(ratio) || ratio < 1.0 / maxTempoRatio || ratio > maxTempoRatio)
    return std::nullopt;
  return ratio;
}

void BrowserAuditionPart::setActive(bool isActive) {
  if (isActive == active)
    return;
  // Changed before stop(), which halts the loader only when conditionsHold() already fails.
  active = isActive;
  if (!active)
    stop(true);
}

// Without a sessionReady function, being active is enough.
bool BrowserAuditionPart::conditionsHold() const {
  return active && (!sessionReady || sessionReady());
}

void BrowserAuditionPart::select(const juce::File& file, bool play, bool tempoMatch, std::optional<double> fileTempo) {
  if (file == juce::File() || !conditionsHold()) {
    if (current.previewFile == juce::File())
      previewLoader->cancel(true);
    return;
  }
  // Resets current, so the fields of the new request can only be filled in afterwards.
  stop(true);
  auto& a = current;
  a.previewFile = file;
  a.playRequested = play;
  a.tempoMatch = tempoMatch;
  a.fileTempo = fileTempo;
  a.outputGeneration = audio.outputGeneration();
  a.requestId = ++requestCounter;
  previewLoader->request(file, static_cast<std::uint32_t>(audio.deviceSampleRate()), a.requestId, tempoMatch);
  refresh();
}

// Starts what is loaded at the given frame and returns false when nothing is loaded, the tempo
// cannot be matched or the engine refuses. A stream is started without a ratio. For decoded audio
// the tempo given by the caller wins over the one from the loader, and without either the preview
// plays unmatched.
bool BrowserAuditionPart::startPlayback(std::uint64_t frame) {
  auto& a = current;
  const auto generation = audio.auditionGeneration();
  if (a.stream != nullptr)
    return audio.startStreamedPreview(a.stream, generation, frame, 0, 1.0f);
  if (a.decoded == nullptr)
    return false;
  // Zero means unmatched. The ratio is stored only after a successful start, so refresh() does not
  // adjust a preview that never began.
  a.matchedRatio = 0;
  if (const auto tempo = a.fileTempo ? a.fileTempo : a.tempo; a.tempoMatch && tempo && *tempo > 0) {
    const auto ratio = tempoRatio(*tempo, audio.effectiveTempoValue());
    if (!ratio) {
      a.message = tempoTooFarText;
      return false;
    }
    if (!audio.startPreview(a.decoded, generation, frame, 0, 0, *ratio, 1, a.elastic))
      return false;
    a.matchedRatio = *ratio;
    return true;
  }
  return audio.startPreview(a.decoded, generation, frame, 0, 0, 1.0, 0, nullptr);
}

void BrowserAuditionPart::auditionAtTempo(bool tempoMatch) {
  auto& a = current;
  if (a.previewFile == juce::File() || !conditionsHold())
    return;
  a.tempoMatch = tempoMatch;
  const bool present = a.decoded != nullptr || a.stream != nullptr;
  if (!present) {
    if (a.message.isNotEmpty())
      select(a.previewFile, a.playRequested, tempoMatch, a.fileTempo);
    return;
  }
  // The test for zero keeps the unsigned subtraction from wrapping on an empty preview.
  const std::uint64_t last = a.frames > 0 ? a.frames - 1 : 0;
  const auto startFrame = std::min(last, audio.auditionPlayhead());
  const auto tempo = a.fileTempo ? a.fileTempo : a.tempo;
  if (tempoMatch && tempo && *tempo > 0 && !tempoRatio(*tempo, audio.effectiveTempoValue())) {
    audio.stopPreview();
    a.playing = false;
    a.message = tempoTooFarText;
    return;
  }
  // Without the tempo preparation the preview is made again, matched.
  if (a.stream != nullptr || (tempoMatch && a.elastic == nullptr)) {
    // Taken out first, because select() clears current.
    const bool play = a.playing;
    const auto file = a.previewFile;
    const auto fileTempo = a.fileTempo;
    select(file, play, tempoMatch, fileTempo);
    // Kept as a fraction so it fits the length of the new preview. Frame 250 with last frame 1000
    // gives 0.25, which refresh() turns back into a frame.
    current.startPosition = last > 0 ? static_cast<double>(startFrame) / static_cast<double>(last) : 0.0;
    return;
  }
  if (!a.playing)
    return;
  a.message.clear();
  if (!startPlayback(startFrame)) {
    audio.stopPreview();
    a.playing = false;
    if (a.message.isEmpty())
      a.message = "Could not start the preview at the selected tempo. Please try again.";
  }
}

void BrowserAuditionPart::refreshTempoMatches(const std::vector<BrowserEntry>& selected, bool force) {
  if (!conditionsHold()) {
    matches->clear();
    return;
  }
  const auto rate = static_cast<std::uint32_t>(audio.deviceSampleRate());
  std::vector<BrowserTempoMatches::Candidate> candidates;
  for (const auto& entry : selected)
    if (const auto candidate = BrowserTempoMatches::candidateOf(entry, entry.file.getSize(), rate))
      candidates.push_back(*candidate);
  matches->refresh(candidates, rate, audio.outputGeneration(), force, juce::Time::getMillisecondCounter());
}

// True means playback started now. When the file must first be loaded, the position is remembered,
// refresh() starts it later, and the result is false.
bool BrowserAuditionPart::seek(double fraction, const juce::File& selected, bool tempoMatch,
                               std::optional<double> fileTempo) {
  if (!std::isfinite(fraction) || !conditionsHold() || selected == juce::File())
    return false;
  fraction = std::clamp(fraction, 0.0, 1.0);
  auto& a = current;
  const bool present = a.decoded != nullptr || a.stream != nullptr;
  if (a.previewFile != selected || !present || a.outputGeneration != audio.outputGeneration()) {
    // A preview that failed or was made for another output loads nothing
    // more by itself: the seek asks for it again.
    const bool loading = a.previewFile == selected && !present && a.message.isEmpty();
    // A load already running for this file is not restarted; it only gets the new position below.
    // Those fields are written after select(), which would reset them.
    if (!loading)
      select(selected, true, tempoMatch, fileTempo);
    current.playRequested = true;
    current.startPosition = fraction;
    return false;
  }
  a.startPosition = fraction;
  // Scaled by the last frame, so 1.0 stays inside the audio: with 1000 frames, 0.5 gives 499 and
  // 1.0 gives 999.
  const auto frame = static_cast<std::uint64_t>(static_cast<double>(a.frames > 0 ? a.frames - 1 : 0) * fraction);
  if (!startPlayback(frame))
    return false;
  a.playRequested = true;
  a.playing = true;
  return true;
}

// With keepLoader the loader goes on while the conditions hold and the old waveform stays on view.
// Without it the matches, the loader and the waveform all go.
void BrowserAuditionPart::stop(bool keepLoader) {
  if (keepLoader) {
    if (!conditionsHold())
      previewLoader->stop();
  } else {
    matches->clear();
    previewLoader->shutdown();
  }
  auto& a = current;
  // Checked before the state is reset, so the engine is told to stop only if this part had
  // something loaded or playing.
  if (a.playing || a.decoded != nullptr || a.stream != nullptr)
    audio.stopPreview();
  const auto waveform = a.waveform;
  a = State{};
  a.waveform = keepLoader ? waveform : nullptr;
}

void BrowserAuditionPart::refresh() {
  auto& a = current;
  const bool prepared = a.decoded != nullptr || a.stream != nullptr;
  // The preview was made for the output that went; the device change
  // itself is what the user sees.
  if ((prepared || a.playing) && a.outputGeneration != audio.outputGeneration()) {
    stop(true);
    return;
  }
  if (auto result = previewLoader->takeResult()) {
    if (!conditionsHold() || result->source != a.previewFile || result->id != a.requestId ||
        a.outputGeneration != audio.outputGeneration()) {
      stop(true);
    } else if (result->message.isNotEmpty() || (result->audio == nullptr && result->stream == nullptr)) {
      a.message = "Could not preview " + result->source.getFileName() + ": " + result->message;
    } else {
      a.decoded = result->audio;
      a.elastic = result->elastic;
      a.stream = result->stream;
      a.tempo = result->tempo;
      // Results with neither audio nor stream went to the failure branch, so the stream exists
      // whenever decoded is null.
      a.frames = a.decoded != nullptr ? a.decoded->frameCount() : a.stream->frameCount();
      if (a.playRequested) {
        const auto frame =
            static_cast<std::uint64_t>(static_cast<double>(a.frames > 0 ? a.frames - 1 : 0) * a.startPosition);
        a.playing = startPlayback(frame);
        // A refused start is the output moving under the result.
        if (!a.playing && a.message.isEmpty())
          a.message = "The audio output changed. Please try the preview again.";
      }
    }
  }
  // The waveform comes separately from the audio, so it is matched to the request by itself.
  if (auto waveform = previewLoader->takeWaveform())
    if (waveform->source == a.previewFile && waveform->requestId == a.requestId)
      a.waveform = waveform->waveform;
  // Finished prefetches only need collecting here; the browser shows them
  // through the shared waveform cache.
  while (previewLoader->prefetchSnapshot()) {
  }
  // The kit's tempo moved under a matched preview: it follows at once.
  if (a.playing && a.decoded != nullptr && a.tempoMatch && a.matchedRatio > 0) {
    const auto tempo = a.fileTempo ? a.fileTempo : a.tempo;
    // The new ratio is stored only when the engine accepts the switch; after a refusal the values
    // still differ and the next refresh() tries again.
    const auto ratio = tempo ? tempoRatio(*tempo, audio.effectiveTempoValue()) : std::nullopt;
    if (!ratio) {
      audio.stopPreview();
      a.playing = false;
      a.message = tempoTooFarText;
    } else if (*ratio != a.matchedRatio && audio.switchSourceEngine(a.decoded, 0, *ratio, 256, a.elastic)) {
      a.matchedRatio = *ratio;
    }
  }
  // Reported once, since the message set here makes the condition false from then on.
  if (a.stream != nullptr && a.stream->hasFailed() && a.message.isEmpty()) {
    audio.stopPreview();
    a.playing = false;
    a.message = "Could not read the preview audio. Check that the file is available and select it again.";
  }
  // The engine can end the audition by itself, for example at the end of the sound. The loaded
  // audio stays, so seek() can start it again without loading.
  if (a.playing && !audio.auditionActive())
    a.playing = false;
}

std::uint64_t BrowserAuditionPart::position() const {
  return audio.auditionPlayhead();
}

} // namespace sorvane::prototype::workspace
