/*
 * Wraps two pitch/time voices behind one interface and prepares source analyses for Orlith. The
 * constructor reserves memory first and then builds exactly one voice, so the forwarding methods
 * pick the voice by testing which pointer is set. Orlith playback needs an analysis made
 * beforehand: prepareSource checks the range, analyses it under a working and a retained
 * reservation, and returns a pointer whose target is passed to start. One instance can take over
 * another's state only when both were built for the same engine.
 */
#include "engine/ElasticPlayback.h"

#include "platform/Cancellation.h"

#include <stdexcept>

namespace sorvane::engine {

namespace {

constexpr const char* reservationLabel = "Preparing elastic audio";
constexpr const char* preparationLabel = "Preparing Orlith source";
constexpr std::uint64_t MiB = 1048576;

void checkEngine(domain::StretchEngine engine) {
  if (engine != domain::StretchEngine::Signalsmith && engine != domain::StretchEngine::Orlith)
    throw std::invalid_argument("Unknown pitch/time engine");
}

void checkSignalsmithRate(std::uint32_t outputRate) {
  if (outputRate < 8000 || outputRate > 192000)
    throw std::invalid_argument("Elastic playback requires an output rate from 8 to 192 kHz.");
}

// Owns a prepared source and its share of the pitch playback pool.
struct OrlithAnalysis {
  // Declared before the analysis so that it is destroyed after it: the analysis is freed first and
  // its reservation is returned last.
  PitchPlaybackMemory memory;
  std::unique_ptr<orlith::PreparedSource> prepared;
};

std::shared_ptr<const orlith::PreparedSource> prepareView(const orlith::SourceView& view,
                                                          const std::function<bool()>& cancelled) {
  platform::throwIfCancelled(cancelled, "Orlith preparation cancelled.");
  // The working reservation lasts until this function returns; the retained one below lives on in
  // the holder.
  AudioProcessingMemory::Scoped working(orlith::workingAnalysisBytes(view), preparationLabel);
  auto holder = std::make_shared<OrlithAnalysis>();
  // Reserved from an estimate before the analysis runs, so a refusal costs no work, then shrunk to
  // the size the result really has.
  holder->memory.reserve(orlith::retainedAnalysisBytes(view), preparationLabel);
  holder->prepared = orlith::analyseSource(view, cancelled);
  holder->memory.shrink(holder->prepared->memoryBytes());
  const orlith::PreparedSource* prepared = holder->prepared.get();
  // Shares ownership of the holder while pointing at the analysis inside it, so the last copy to
  // go frees both the analysis and its reservation.
  return std::shared_ptr<const orlith::PreparedSource>(std::move(holder), prepared);
}

std::function<bool()> flagCheck(const std::atomic<bool>* cancel) {
  // Captures the bare pointer, so the flag must outlive the returned check.
  return [cancel] { return platform::isCancelled(cancel); };
}

} // namespace

orlith::SourceView orlithSourceView(const DecodedAudio& source, std::uint64_t startFrame, std::uint64_t length) {
  const unsigned channels = source.channelCount();
  if (channels < 1 || channels > 2 || source.sampleRate() < 8000 || source.sampleRate() > 192000)
    throw std::invalid_argument("Orlith requires mono or stereo audio from 8 to 192 kHz.");
  const std::uint64_t frames = source.frameCount();
  // Subtracting avoids the wrap that startFrame + length could give: with 1000 frames and a start
  // of 900, a length of 100 passes and 101 is refused.
  if (length == 0 || startFrame >= frames || length > frames - startFrame)
    throw std::invalid_argument("Orlith source range is invalid.");
  // Samples are interleaved, so frame 900 of a stereo source begins at sample 1800.
  return orlith::SourceView::interleaved(source.samples().data() + startFrame * channels, channels, length,
                                         static_cast<double>(source.sampleRate()));
}

std::uint64_t ElasticPlayback::memoryEstimate(std::uint32_t outputRate, domain::StretchEngine engine) {
  checkEngine(engine);
  if (engine == domain::StretchEngine::Orlith)
    return orlith::Stream::memoryBytes(static_cast<double>(outputRate), 2) + sizeof(OrlithVoice);
  checkSignalsmithRate(outputRate);
  // Rounds up to one MiB for each started 48000 Hz: 44100 gives 1, 96000 gives 2 and 192000 gives
  // 4.
  return ((std::uint64_t{outputRate} + 47999) / 48000) * MiB;
}

ElasticPlayback::ElasticPlayback(std::uint32_t outputRate, domain::StretchEngine engine) : engine_(engine) {
  // The estimate rejects an unknown engine, so the else branch below can only mean Signalsmith.
  const std::uint64_t bytes = memoryEstimate(outputRate, engine);
  reservation_.reserve(bytes, reservationLabel);
  // A throw from here on returns the reservation with the member.
  if (engine == domain::StretchEngine::Orlith)
    orlith_ = std::make_unique<OrlithVoice>(outputRate);
  else
    signalsmith_ = std::make_unique<SignalsmithVoice>(outputRate);
}

ElasticPlayback::~ElasticPlayback() = default;

void ElasticPlayback::start(const DecodedAudio& source, std::uint64_t startFrame, std::uint64_t frameCount,
                            bool reverse, double semitones, double timeRatio, double startPosition,
                            const orlith::PreparedSource* prepared) noexcept {
  if (signalsmith_)
    signalsmith_->start(source, startFrame, frameCount, reverse, semitones, timeRatio, startPosition);
  else
    orlith_->start(source, startFrame, frameCount, reverse, semitones, timeRatio, startPosition, prepared);
}

void ElasticPlayback::setParameters(double semitones, double timeRatio) noexcept {
  if (signalsmith_)
    signalsmith_->setParameters(semitones, timeRatio);
  else
    orlith_->setParameters(semitones, timeRatio);
}

double ElasticPlayback::position() const noexcept {
  return signalsmith_ ? signalsmith_->position() : orlith_->position();
}

bool ElasticPlayback::failed() const noexcept {
  return orlith_ ? orlith_->failed() : false;
}

void ElasticPlayback::drain() noexcept {
  // Without an Orlith voice this does nothing, so callers need not ask for the engine first.
  if (orlith_)
    orlith_->drain();
}

bool ElasticPlayback::copyStateFrom(const ElasticPlayback& other) noexcept {
  if (engine_ != other.engine_)
    return false;
  if (signalsmith_)
    return other.signalsmith_ && signalsmith_->copyStateFrom(*other.signalsmith_);
  return other.orlith_ && orlith_->copyStateFrom(*other.orlith_);
}

std::shared_ptr<const orlith::PreparedSource> ElasticPlayback::prepareSource(const DecodedAudio& source,
                                                                             const std::atomic<bool>* cancel) {
  return prepareView(orlithSourceView(source, 0, source.frameCount()), flagCheck(cancel));
}

std::shared_ptr<const orlith::PreparedSource> ElasticPlayback::prepareSource(const DecodedAudio& source,
                                                                             std::uint64_t startFrame,
                                                                             std::uint64_t length,
                                                                             const std::atomic<bool>* cancel) {
  return prepareView(orlithSourceView(source, startFrame, length), flagCheck(cancel));
}

std::shared_ptr<const orlith::PreparedSource> ElasticPlayback::prepareSource(const DecodedAudio& source,
                                                                             const std::function<bool()>& cancelled) {
  return prepareView(orlithSourceView(source, 0, source.frameCount()), cancelled);
}

} // namespace sorvane::engine
