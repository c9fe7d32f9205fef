/*
 * Reduces a sound file, a decoded PCM file or audio in memory to min/max peaks within limits on
 * memory, input and work. Each public scan passes a body to runScan, which owns the State, checks
 * the key and turns exceptions into an outcome. The body describes its audio as a Source, and
 * analyse pulls interleaved frames from it, converts the rate if needed and folds them in order.
 * Input sits between the decoder and the file: it charges reads and stores its exceptions in the
 * State, so checkCancelled must follow decoder calls to bring them out.
 */
#include "browser/BrowserWaveformAnalysis.h"

#include "browser/PreviewReader.h"
#include "browser/SampleProbe.h"
#include "browser/WaveformAnalysisDetail.h"
#include "decoding/LocalPathChecks.h"
#include "decoding/RegularFileStream.h"
#include "decoding/TempoMetadata.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "engine/SampleRateConversion.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace sorvane::prototype {

namespace waveform_analysis_detail {

namespace {

// Upper bounds in bytes: 64 MiB and 32 MiB of memory, then 16 GiB and 4 GiB of input. A request
// can lower its limits but not raise them beyond these.
constexpr std::uint64_t interactiveMemoryCap = 67108864;
constexpr std::uint64_t backgroundMemoryCap = 33554432;
constexpr std::uint64_t interactiveInputCap = 17179869184ULL;
constexpr std::uint64_t backgroundInputCap = 4294967296ULL;
constexpr std::uint64_t workCap = 640000000000ULL;
constexpr std::uint64_t chunkBytes = 65536;
constexpr std::uint64_t mp3BaseCandidates = 65792;

// Tests by subtraction, since the sum itself would wrap.
bool addOverflows(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b;
}

} // namespace

// The common way out for whatever does not fit: unreadable data, values that are not finite, a
// changed file or an unexpected count. It always throws.
void damage() {
  throw std::runtime_error(damagedMessage);
}

State::State(const Request& r, BrowserWaveformAnalysis::CancelCheck c, BrowserWaveformAnalysis::PhaseObserver p,
             BrowserWaveformAnalysis::ProgressObserver g)
    : request(r), cancelled(std::move(c)), phaseObserver(std::move(p)), progressObserver(std::move(g)) {
  memoryLimit = std::min(r.memoryLimit, r.interactive ? interactiveMemoryCap : backgroundMemoryCap);
  inputLimit = std::min(r.inputLimit, r.interactive ? interactiveInputCap : backgroundInputCap);
  workLimit = std::min(r.workLimit, workCap);
  // Counts 8 bytes a peak plus 48, and only when progress is observed: 1000 peaks give 8048. The
  // cap keeps the product small, because runScan has not checked the key yet at this point.
  if (progressObserver)
    progressBytes = std::min<std::uint64_t>(r.key.extra2, 1u << 24) * 8 + 48;
}

// A stored error comes before the cancel question and is not cleared, so each later call throws it
// again. A cancel callback that throws counts as a yes.
void State::checkCancelled() {
  if (stored)
    std::rethrow_exception(stored);
  if (!cancelled)
    return;
  bool stop = true;
  try {
    stop = cancelled();
  } catch (...) {
    stop = true;
  }
  if (stop)
    throw Cancelled{};
}

// Takes the total in use, not an addition. Calls with 10 and then 30 leave a peak of 30 plus the
// progress bytes, so callers must include what they reserved before.
void State::reserveMemory(std::uint64_t bytes) {
  if (addOverflows(bytes, progressBytes) || bytes + progressBytes > memoryLimit)
    throw BudgetExceeded{};
  usage.peakBytes = std::max(usage.peakBytes, bytes + progressBytes);
}

// The first test keeps the subtraction from wrapping. Reaching the limit exactly is allowed, and a
// refused charge changes nothing.
void State::chargeWork(std::uint64_t units) {
  if (units > workLimit || usage.workUnits > workLimit - units)
    throw BudgetExceeded{};
  usage.workUnits += units;
}

void State::chargeInput(std::uint64_t bytes) {
  if (bytes > inputLimit || usage.inputBytes > inputLimit - bytes)
    throw BudgetExceeded{};
  // Guards the multiplication below against overflow.
  if (workPerInputByte != 0 && bytes > std::numeric_limits<std::uint64_t>::max() / workPerInputByte)
    throw BudgetExceeded{};
  // Charged before the input is recorded, so a refusal leaves inputBytes as it was.
  chargeWork(bytes * workPerInputByte);
  usage.inputBytes += bytes;
}

// Asks again after the observer, so that a cancel arriving during that call takes effect before
// the phase begins.
void State::enter(Phase phase) {
  checkCancelled();
  if (phaseObserver)
    phaseObserver(phase, usage);
  checkCancelled();
}

// Positions are relative to base. On failure stream_ stays empty, and the object then reports
// length -1, position 0 and exhausted.
Input::Input(State& state, const juce::File& file, std::int64_t base) : state_(state), base_(base) {
  auto stream = openRegularFile(file);
  if (stream == nullptr || base < 0 || stream->getTotalLength() < base || !stream->setPosition(base))
    return;
  stream_ = std::move(stream);
}

Input::~Input() = default;

juce::int64 Input::getTotalLength() {
  return stream_ ? stream_->getTotalLength() - base_ : -1;
}

// A stored error also reads as the end, which gives a decoder reason to stop asking.
bool Input::isExhausted() {
  return !stream_ || state_.stored || stream_->isExhausted();
}

juce::int64 Input::getPosition() {
  return stream_ ? stream_->getPosition() - base_ : 0;
}

// Expects at most 65536 bytes, the size of the MP3 buffer; read cuts its pieces to that.
int Input::readChunk(std::uint8_t* destination, int count) {
  state_.checkCancelled();
  const auto bytes = static_cast<std::uint64_t>(count);
  // Both limits are checked before anything is read.
  if (bytes > state_.inputLimit || state_.usage.inputBytes > state_.inputLimit - bytes)
    throw BudgetExceeded{};
  // Charges what is asked for, so a short read at the end of the file pays for the whole piece.
  state_.chargeInput(bytes);
  if (!mp3_) {
    const int got = stream_->read(destination, count);
    if (got < 0 || stream_->getStatus().failed())
      damage();
    return got;
  }
  // MP3 data goes through a buffer of its own, so it can be counted and budgeted before the
  // decoder sees it.
  if (buffer_ == nullptr)
    buffer_ = std::make_unique<std::array<std::uint8_t, 65536>>();
  const int got = stream_->read(buffer_->data(), count);
  if (got < 0 || stream_->getStatus().failed())
    damage();
  state_.chargeWork(2 * static_cast<std::uint64_t>(got));
  // Counts places where a 0xFF byte is followed by 0xE0 or more, the start pattern of an MP3
  // frame. FF FB counts once, FF FF FB twice. The flag survives from one chunk to the next, so a
  // pair split between them is found.
  for (int i = 0; i < got; ++i) {
    const std::uint8_t b = (*buffer_)[static_cast<std::size_t>(i)];
    if (previousFF_ && b >= 0xE0)
      ++candidates_;
    previousFF_ = b == 0xFF;
  }
  // Allows 16 bytes for each candidate on top of a base amount: 1000 candidates give (1000 +
  // 65792) * 16 = 1068672 bytes. Only growth beyond decoderBytes is added to the peak.
  const std::uint64_t needed = (candidates_ + mp3BaseCandidates) * 16;
  if (needed > state_.decoderBytes) {
    const std::uint64_t grown = state_.usage.peakBytes + (needed - state_.decoderBytes);
    if (grown > state_.memoryLimit)
      throw BudgetExceeded{};
    state_.usage.peakBytes = grown;
    state_.decoderBytes = needed;
  }
  std::memcpy(destination, buffer_->data(), static_cast<std::size_t>(got));
  return got;
}

// Lets no exception out of its loop into the decoder that calls it. The error is stored and the
// bytes of the finished pieces are returned, so a short count alone does not tell the end of the
// file from a failure.
int Input::read(void* destination, int count) {
  if (!stream_ || count < 0) {
    state_.store(std::make_exception_ptr(std::runtime_error(damagedMessage)));
    return 0;
  }
  auto* out = static_cast<std::uint8_t*>(destination);
  int delivered = 0;
  try {
    while (delivered < count) {
      const int piece =
          static_cast<int>(std::min<std::uint64_t>(chunkBytes, static_cast<std::uint64_t>(count - delivered)));
      const int got = readChunk(out + delivered, piece);
      delivered += got;
      if (got < piece)
        break;
    }
  } catch (...) {
    state_.store(std::current_exception());
  }
  return delivered;
}

// Costs one work unit, so endless seeking runs into the budget. The position just past the last
// byte is allowed; beyond it the call returns false without storing an error.
bool Input::setPosition(juce::int64 position) {
  try {
    state_.checkCancelled();
    if (state_.usage.workUnits >= state_.workLimit)
      throw BudgetExceeded{};
    state_.chargeWork(1);
    if (!stream_ || position < 0 || position > getTotalLength())
      return false;
    const juce::int64 current = getPosition();
    if (!stream_->setPosition(base_ + position))
      return false;
    // After a jump the preceding byte is unknown. Assuming 0xFF may count one candidate too many
    // but cannot miss one.
    if (mp3_ && position != current)
      previousFF_ = true;
    return true;
  } catch (...) {
    state_.store(std::current_exception());
    return false;
  }
}

void Input::readExact(void* destination, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    // Keeps the piece within the range of int.
    const int piece = static_cast<int>(std::min<std::size_t>(count - done, 1u << 30));
    const int got = read(static_cast<std::uint8_t*>(destination) + done, piece);
    // Comes before the size test, so a cancel or an exceeded budget is reported as such and not as
    // damage. seekExact keeps the same order.
    state_.checkCancelled();
    if (got != piece)
      damage();
    done += static_cast<std::size_t>(got);
  }
}

void Input::seekExact(std::int64_t position) {
  const bool ok = setPosition(position);
  state_.checkCancelled();
  if (!ok)
    damage();
}

namespace {

// Folds interleaved frames, in order, into the points.
class PeakFolder {
public:
  // The peaks must already have their final size, which must not be zero, because the bounds of
  // the points are divided by it.
  PeakFolder(State& state, std::vector<BrowserWaveformCache::Peak>& peaks, std::uint64_t analysed, unsigned channels,
             bool roundDown)
      : state_(state), peaks_(peaks), analysed_(analysed), channels_(channels), roundDown_(roundDown) {
    end_ = pointEnd(0);
  }

  void fold(std::span<const float> samples) {
    if (samples.size() % channels_ != 0)
      damage();
    const std::uint64_t frames = samples.size() / channels_;
    // Frames beyond the announced count would all land in the last point, so they are refused.
    if (frames > analysed_ - folded_)
      damage();
    state_.chargeWork(2 * static_cast<std::uint64_t>(samples.size()));
    for (std::uint64_t f = 0; f < frames; ++f, ++folded_) {
      // Moves on to the point that holds this frame. The last point has no successor and takes
      // whatever remains.
      while (folded_ >= end_ && point_ + 1 < peaks_.size())
        end_ = pointEnd(++point_);
      auto& peak = peaks_[point_];
      for (unsigned c = 0; c < channels_; ++c) {
        const float v = samples[f * channels_ + c];
        // A NaN would pass through min and max unnoticed, and an infinity would stay in the peak.
        if (!std::isfinite(v))
          damage();
        // All channels share one peak.
        peak.min = std::min(peak.min, v);
        peak.max = std::max(peak.max, v);
      }
    }
  }

  std::uint64_t folded() const noexcept { return folded_; }

private:
  std::uint64_t pointEnd(std::size_t k) const {
    const std::uint64_t points = peaks_.size();
    // (k + 1) x analysed / points without overflow: analysed < 2^63.
    const unsigned __int128 product = static_cast<unsigned __int128>(k + 1) * analysed_;
    auto end = static_cast<std::uint64_t>(product / points);
    // With 10 frames in 4 points, rounding down ends the points at 2, 5, 7 and 10, and rounding up
    // at 3, 5, 8 and 10. The last end equals the frame count either way.
    if (!roundDown_ && product % points != 0)
      ++end;
    return end;
  }

  State& state_;
  std::vector<BrowserWaveformCache::Peak>& peaks_;
  std::uint64_t analysed_;
  unsigned channels_;
  bool roundDown_;
  std::size_t point_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t folded_ = 0;
};

// At most 32 reports: the first after the first block, the last at completion.
class ProgressReports {
public:
  ProgressReports(State& state, const BrowserWaveformCache::Result& result) : state_(state), result_(result) {}

  void after(std::uint64_t reduced) {
    if (!state_.progressObserver || reduced == 0 || reports_ >= 32)
      return;
    const std::uint64_t total = result_.frames;
    // Reports before completion stop at 31, which keeps the last one free for the end. The
    // threshold starts at zero, so the first call passes.
    if (!(reduced == total || (reports_ < 31 && reduced >= threshold_)))
      return;
    state_.checkCancelled();
    state_.chargeWork(2 * static_cast<std::uint64_t>(result_.peaks.size()));
    BrowserWaveformAnalysis::Progress progress;
    progress.peaks = result_.peaks;
    progress.reducedFrames = reduced;
    progress.totalFrames = total;
    progress.duration = result_.duration;
    state_.progressObserver(progress);
    state_.checkCancelled();
    ++reports_;
    if (reduced < total) {
      const unsigned __int128 product = static_cast<unsigned __int128>(reports_) * total;
      // Rounds up. With 3100 frames the threshold is 100 after the first report and 200 after the
      // second.
      threshold_ = static_cast<std::uint64_t>((product + 30) / 31);
    }
  }

private:
  State& state_;
  const BrowserWaveformCache::Result& result_;
  std::uint64_t reports_ = 0;
  std::uint64_t threshold_ = 0;
};

bool validRate(std::uint64_t rate) {
  return rate >= 8000 && rate <= 192000;
}

} // namespace

// Audio goes one of two ways. If the key asks for source frames, or the rates already agree,
// blocks are folded directly; otherwise they pass through a ring buffer and the rate converter.
// Both ways read the source from start to end without gaps.
BrowserWaveformCache::Result analyse(State& state, const Source& source) {
  const auto& key = state.request.key;
  if (source.frames == 0 || (source.channels != 1 && source.channels != 2) || !validRate(source.rate) ||
      source.frames > (std::uint64_t{1} << 62))
    damage();
  const std::uint32_t rate = key.sampleRate;
  const bool converted = key.kind == 1;
  // Needed even when the peaks cover source frames, because the duration is always derived from
  // the converted count.
  const std::uint64_t convertedFrames = engine::convertedFrameCount(source.frames, source.rate, rate);
  const std::uint64_t analysed = converted ? convertedFrames : source.frames;
  // A short file gets fewer points, so none is empty: 500 frames with 1000 requested points give
  // 500.
  const std::uint64_t points = std::min<std::uint64_t>(analysed, key.extra2);
  const double duration = static_cast<double>(convertedFrames) / static_cast<double>(rate);
  if (analysed == 0 || points == 0)
    damage();
  if (state.request.expectedFrames != 0 && state.request.expectedFrames != analysed)
    damage();
  // Compared exactly, so the expected value must come from the same division of doubles.
  if (state.request.expectedDuration && *state.request.expectedDuration != duration)
    damage();

  BrowserWaveformCache::Result result;
  result.key = key;
  // Peaks start at zero, so min is never above it and max never below: samples from 0.2 to 0.5
  // give 0 and 0.5.
  result.peaks.assign(points, BrowserWaveformCache::Peak{0.0f, 0.0f});
  result.duration = duration;
  result.details = state.request.knownTempo;
  result.frames = analysed;

  const unsigned channels = source.channels;
  PeakFolder folder(state, result.peaks, analysed, channels, converted);
  ProgressReports progress(state, result);
  std::vector<float> scratch(2 * BrowserWaveformAnalysis::blockFrames);

  if (!converted || source.rate == rate) {
    for (std::uint64_t start = 0; start < source.frames; start += BrowserWaveformAnalysis::blockFrames) {
      state.enter(State::Phase::decoding);
      const std::uint64_t n = std::min(source.frames - start, BrowserWaveformAnalysis::blockFrames);
      std::span<float> block(scratch.data(), n * channels);
      source.read(start, block);
      folder.fold(block);
      state.usage.sourceFrames += n;
      progress.after(folder.folded());
    }
  } else {
    // Lowering the rate widens the filter. From 96000 to 48000 the ratio is 0.5, half is 69 and
    // taps 139; when raising the rate the ratio stays 1, with 35 and 71.
    const double ratio = std::min(1.0, static_cast<double>(rate) / static_cast<double>(source.rate));
    const auto half = static_cast<std::uint64_t>(std::ceil(32.0 / (0.94 * ratio)));
    const std::uint64_t taps = 2 * half + 1;
    // The most source frames one request of the converter may cover: the filter's reach on both
    // sides and the frames behind one output block.
    const std::uint64_t window =
        2 * half + 3 + static_cast<std::uint64_t>(source.rate) * BrowserWaveformAnalysis::blockFrames / rate;
    const std::uint64_t ring = window + 8192;
    // Repeats the decoder and fixed bytes, as reserveMemory expects the full total. The factor 4
    // is the size of a float.
    state.reserveMemory(state.decoderBytes + BrowserWaveformAnalysis::fixedBytes +
                        4 * ((2 * window + 12288) * channels + 2050 * taps));
    state.chargeWork(taps * 65600);
    const std::uint64_t left = state.workLimit - state.usage.workUnits;
    // The successive divisions test the product charged below without computing it, so it can
    // neither overflow nor exceed the limit. The whole conversion is paid for before it starts.
    if (left / channels / taps / 8 < convertedFrames)
      throw BudgetExceeded{};
    state.chargeWork(taps * channels * convertedFrames * 8);

    std::vector<float> ringBuffer(ring * channels);
    std::uint64_t filled = 0;
    // Reads ahead in order and never goes back, which a source that allows only consecutive reads
    // depends on. Frame f sits in slot f % ring, so later frames overwrite the oldest.
    const auto fillTo = [&](std::uint64_t target) {
      while (filled < target) {
        state.enter(State::Phase::decoding);
        const std::uint64_t n = std::min(target - filled, BrowserWaveformAnalysis::blockFrames);
        std::span<float> block(scratch.data(), n * channels);
        source.read(filled, block);
        for (std::uint64_t i = 0; i < n; ++i) {
          float* slot = ringBuffer.data() + ((filled + i) % ring) * channels;
          for (unsigned c = 0; c < channels; ++c) {
            const float v = block[i * channels + c];
            // Checked before the filter, which would spread one bad value over many output frames.
            if (!std::isfinite(v))
              damage();
            slot[c] = v;
          }
        }
        filled += n;
        state.usage.sourceFrames += n;
      }
    };
    engine::convertSampleSpan(
        source.frames, channels, source.rate, rate,
        [&](std::uint64_t start, std::span<float> span) {
          const std::uint64_t count = span.size() / channels;
          // Subtracting avoids overflow in start + count, and it relies on the test of start
          // before it.
          if (start > source.frames || count > source.frames - start || count > window)
            damage();
          fillTo(start + count);
          // Frames further back than the ring is long have been overwritten.
          if (filled - start > ring)
            damage();
          for (std::uint64_t i = 0; i < count; ++i) {
            const float* slot = ringBuffer.data() + ((start + i) % ring) * channels;
            std::copy(slot, slot + channels, span.data() + i * channels);
          }
        },
        [&](std::span<const float> span) {
          // Folding precedes the report, so the peaks shown include this block.
          folder.fold(span);
          state.usage.convertedFrames += span.size() / channels;
          state.enter(State::Phase::reducing);
          progress.after(folder.folded());
        },
        [&] {
          // Cancelling leaves by exception, so the converter is only ever told false.
          state.checkCancelled();
          return false;
        },
        0, 2);
    // Reads any frames the converter did not ask for, so damage at the end of the source is still
    // found.
    fillTo(source.frames);
  }
  if (folder.folded() != analysed)
    damage();
  state.checkCancelled();
  // Peaks of a file that changed during the scan must not be returned under its old key.
  if (BrowserWaveformAnalysis::hasIdentity(key) && !LocalFileStamp::isCurrent(key))
    damage();
  return result;
}

} // namespace waveform_analysis_detail

namespace {

using namespace waveform_analysis_detail;
using Outcome = BrowserWaveformAnalysis::Outcome;

constexpr const char* budgetMessage = "Waveform analysis exceeded its resource budget.";
constexpr const char* unsupportedMessage = "This format has no qualified bounded waveform decoder.";

// Runs the checks in a fixed order: cancel, key, file stamp, memory, then the body, and the stamp
// again. Each kind of exception maps to one status, and usage is filled in for failures too.
template <typename Body>
Outcome runScan(const BrowserWaveformAnalysis::Request& request, BrowserWaveformAnalysis::CancelCheck cancelled,
                BrowserWaveformAnalysis::PhaseObserver phase, BrowserWaveformAnalysis::ProgressObserver progress,
                Body&& body) {
  Outcome outcome;
  State state(request, std::move(cancelled), std::move(phase), std::move(progress));
  // An exceeded budget or unsupported format is a failure for an interactive request but only a
  // refusal for a background one.
  const auto refusedOrFailed = request.interactive ? Outcome::Status::failed : Outcome::Status::refused;
  try {
    state.checkCancelled();
    const auto& key = request.key;
    // Must come before the body, which sizes the peaks from extra2.
    if (key.extra2 < 1 || key.extra2 > BrowserWaveformAnalysis::maxPeakCount || key.extra1 != 1 ||
        key.sampleRate < 8000 || key.sampleRate > 192000 || key.kind > 1)
      damage();
    if (BrowserWaveformAnalysis::hasIdentity(key) && !LocalFileStamp::isCurrent(key))
      damage();
    state.reserveMemory(BrowserWaveformAnalysis::fixedBytes);
    // Lasts until the end of the try block and so covers the body and the closing checks.
    engine::AudioProcessingMemory::Scoped reservation(state.memoryLimit, "Analysing this waveform");
    state.enter(State::Phase::started);
    BrowserWaveformCache::Result result;
    try {
      result = body(state);
    } catch (...) {
      // The body's exception may only be a consequence. If a read ran out of budget and the
      // decoder then gave up, the stored budget error is thrown here in place of the decoder's.
      state.checkCancelled();
      throw;
    }
    state.enter(State::Phase::finished);
    if (BrowserWaveformAnalysis::hasIdentity(key) && !LocalFileStamp::isCurrent(key))
      damage();
    outcome.status = Outcome::Status::ready;
    outcome.result = std::move(result);
  } catch (const Cancelled&) {
    outcome.status = Outcome::Status::cancelled;
  } catch (const BudgetExceeded&) {
    outcome.status = refusedOrFailed;
    outcome.message = budgetMessage;
  } catch (const Unsupported&) {
    outcome.status = refusedOrFailed;
    outcome.unsupported = true;
    outcome.message = unsupportedMessage;
  } catch (const std::bad_alloc&) {
    outcome.status = Outcome::Status::failed;
    outcome.message = "Not enough memory to analyse this waveform.";
  } catch (const std::exception& error) {
    outcome.status = Outcome::Status::failed;
    outcome.message = error.what();
  } catch (...) {
    outcome.status = Outcome::Status::failed;
    outcome.message = "Waveform analysis failed.";
  }
  if (outcome.status != Outcome::Status::ready)
    outcome.result.reset();
  outcome.usage = state.usage;
  // Set whatever the status, so it does not mean that the scan succeeded.
  outcome.usage.complete = true;
  return outcome;
}

// Size and modification time, used to notice a change when the key has no file identity.
struct FileFacts {
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
};

// Only a regular file that is no link and no mount root; a FIFO, socket or
// device is refused here, before any open that could wait.
FileFacts lookAtSource(const juce::File& file) {
  const std::string path = file.getFullPathName().toStdString();
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || isMountRoot(path))
    damage();
  return {info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// The first name whose value parses wins. A missing, overlong or unreadable value passes the turn
// to the next name.
std::optional<double> metadataTempo(const juce::StringPairArray& values) {
  for (const char* name : {"tempo", "BPM", "acidTempo"}) {
    if (!values.containsKey(name))
      continue;
    const std::string text = values[name].toStdString();
    if (text.size() > 32)
      continue;
    if (auto tempo = parseTempoNumber(std::string_view(text)))
      return tempo;
  }
  return std::nullopt;
}

} // namespace

// Without an id the key cannot be checked against the file, and scan compares size and
// modification time instead.
bool BrowserWaveformAnalysis::hasIdentity(const BrowserWaveformKey& key) noexcept {
  return key.fileIdLow != 0 || key.fileIdHigh != 0;
}

BrowserWaveformAnalysis::Outcome BrowserWaveformAnalysis::scan(const Request& request, CancelCheck cancelled,
                                                               PhaseObserver phase, ProgressObserver progress) {
  return runScan(request, std::move(cancelled), std::move(phase), std::move(progress), [&request](State& state) {
    const FileFacts facts = lookAtSource(request.source);
    // The stamp check looks at the path in the key, so it must be the file that is read.
    if (hasIdentity(request.key) && request.source.getFullPathName().toStdString() != request.key.path)
      damage();
    // Refuses an empty file; exactly 4 GiB is still accepted.
    if (facts.size < 1 || facts.size > 4294967296LL)
      damage();
    // Called before each block and once at the end, so a change midway stops the scan.
    const auto fresh = [&] {
      if (hasIdentity(request.key)) {
        if (!LocalFileStamp::isCurrent(request.key))
          damage();
        return;
      }
      const FileFacts now = lookAtSource(request.source);
      if (now.size != facts.size || now.modifiedSeconds != facts.modifiedSeconds ||
          now.modifiedNanoseconds != facts.modifiedNanoseconds)
        damage();
    };

    auto input = std::make_unique<Input>(state, request.source, 0);
    if (!input->opened() || input->getTotalLength() < 0 || !input->setPosition(0))
      damage();
    state.checkCancelled();
    // The pointer is given away in the next call, but the callback still needs the object.
    Input& scanInput = *input;
    bool mp3 = false;
    auto reader =
        preview_reader::openReader(std::move(input),
                                   [&](preview_reader::PreviewReaderFormat format, std::int64_t audioOffset) {
                                     qualifyWaveformDecoder(request, state, mp3, scanInput, format, audioOffset);
                                   },
                                   {});
    // Comes before the null test, so a stored read error is not mistaken for an unsupported
    // format.
    state.checkCancelled();
    if (reader == nullptr)
      throw Unsupported{};
    const double readerRate = reader->sampleRate;
    // The negated range also rejects NaN. Only whole rates pass, because the value is cast to an
    // integer below.
    if (!(readerRate >= 8000 && readerRate <= 192000) || readerRate != std::floor(readerRate) ||
        reader->lengthInSamples <= 0 || (reader->numChannels != 1 && reader->numChannels != 2))
      damage();
    const auto channels = static_cast<std::uint16_t>(reader->numChannels);
    std::vector<float> planar(2 * blockFrames);
    std::uint64_t nextFrame = 0;

    Source source;
    source.frames = static_cast<std::uint64_t>(reader->lengthInSamples);
    source.rate = static_cast<std::uint32_t>(readerRate);
    source.channels = channels;
    source.prepared = false;
    source.read = [&](std::uint64_t start, std::span<float> span) {
      state.checkCancelled();
      fresh();
      const std::uint64_t frames = span.size() / channels;
      // MP3 must be decoded straight through, so each read has to start where the last one ended.
      if (frames > blockFrames || (mp3 && start != nextFrame))
        damage();
      state.chargeWork(channels * frames * 64);
      float* destinations[2] = {planar.data(), planar.data() + blockFrames};
      // Two destinations are offered even for mono, where only the first is used afterwards.
      const bool ok = reader->read(destinations, 2, static_cast<juce::int64>(start), static_cast<int>(frames));
      state.checkCancelled();
      if (!ok)
        damage();
      // Turns separate channels into interleaved frames: in stereo, frame 3 goes to positions 6
      // and 7.
      for (std::uint64_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
          span[i * channels + c] = destinations[c][i];
      nextFrame = start + frames;
    };
    BrowserWaveformCache::Result result = analyse(state, source);

    if (!result.details) {
      // The first Input was handed to the reader, so the probe opens one of its own, charged to
      // the same State.
      Input probeInput(state, request.source, 0);
      if (!probeInput.opened())
        damage();
      SampleProbe probe{&probeInput, probeInput.getTotalLength()};
      const SampleProbeResult probed = probeSampleFile(probe);
      state.checkCancelled();
      // A background scan gives up on an incomplete probe, while an interactive one goes on with
      // what was found.
      if (!request.interactive && probed.incomplete)
        throw Unsupported{};
      // The probe comes first, then the reader's metadata, then the file name. If none has a
      // tempo, details stay empty.
      std::optional<double> tempo = probed.tempo;
      if (!tempo)
        tempo = metadataTempo(reader->metadataValues);
      if (!tempo)
        tempo = tempoFromText(std::string_view(request.source.getFileNameWithoutExtension().toStdString()));
      result.details = tempo;
    }
    fresh();
    return result;
  });
}

BrowserWaveformAnalysis::Outcome BrowserWaveformAnalysis::scanPcmFile(const Request& request, const PreviewPcmFile& pcm,
                                                                      CancelCheck cancelled, PhaseObserver phase,
                                                                      ProgressObserver progress) {
  return runScan(request, std::move(cancelled), std::move(phase), std::move(progress), [&](State& state) {
    // Takes only interactive requests of kind 0, whose peaks cover the source frames without
    // conversion.
    if (!request.interactive || request.key.kind != 0)
      throw Unsupported{};
    // Checks the cost of the whole file against a State of its own, so an oversized one fails
    // before anything is read.
    request.checkPcmBudget(pcm.frames(), pcm.channels());
    Input input(state, pcm.file(), 0);
    // The size on disk must match the description exactly; a truncated or longer file is refused.
    if (!input.opened() || input.getTotalLength() < 0 ||
        static_cast<std::uint64_t>(input.getTotalLength()) != pcm.byteSize())
      damage();
    const unsigned channels = pcm.channels();
    Source source;
    source.frames = pcm.frames();
    source.rate = pcm.sampleRate();
    source.channels = pcm.channels();
    source.prepared = true;
    source.read = [&](std::uint64_t start, std::span<float> span) {
      state.checkCancelled();
      // Samples are interleaved 4-byte floats: in stereo, frame 1000 starts at byte 8000.
      input.seekExact(static_cast<std::int64_t>(start * channels * 4));
      input.readExact(span.data(), span.size() * sizeof(float));
      // The file is little-endian, so other machines swap the bytes of each sample.
      if constexpr (std::endian::native != std::endian::little) {
        for (float& value : span) {
          std::uint32_t bits;
          std::memcpy(&bits, &value, 4);
          bits = __builtin_bswap32(bits);
          std::memcpy(&value, &bits, 4);
        }
      }
    };
    return analyse(state, source);
  });
}

BrowserWaveformAnalysis::Outcome BrowserWaveformAnalysis::scanPrepared(const Request& request,
                                                                       const engine::DecodedAudio& audio,
                                                                       CancelCheck cancelled, PhaseObserver phase,
                                                                       ProgressObserver progress) {
  return runScan(request, std::move(cancelled), std::move(phase), std::move(progress), [&](State& state) {
    // As the rate equals the key's, analyse takes its direct way and does not convert.
    if (!request.interactive || request.key.kind != 1 || audio.sampleRate() != request.key.sampleRate)
      throw Unsupported{};
    const unsigned channels = audio.channelCount();
    Source source;
    source.frames = audio.frameCount();
    source.rate = audio.sampleRate();
    source.channels = audio.channelCount();
    source.prepared = true;
    source.read = [&](std::uint64_t start, std::span<float> span) {
      state.checkCancelled();
      const auto samples = audio.samples();
      const std::uint64_t first = start * channels;
      // The first test keeps the subtraction from wrapping.
      if (first > samples.size() || span.size() > samples.size() - first)
        damage();
      std::copy_n(samples.data() + first, span.size(), span.data());
    };
    return analyse(state, source);
  });
}

// Rehearses the charges of scanPcmFile on a throwaway State. A budget overrun leaves as a
// runtime_error with the budget message, and a wrong key or format as damage.
void BrowserWaveformAnalysis::Request::checkPcmBudget(std::uint64_t frames, std::uint32_t channels) const {
  try {
    State state(*this, {}, {}, {});
    if (!interactive || key.kind != 0 || frames == 0 || (channels != 1 && channels != 2))
      damage();
    state.reserveMemory(fixedBytes);
    // Divides instead of multiplying, so a huge frame count cannot overflow.
    if (state.inputLimit / channels / 4 < frames)
      throw BudgetExceeded{};
    state.chargeInput(frames * channels * 4);
    // Two units a sample are what folding charges; the next line adds one for the seek before each
    // block, rounded up for a partial one.
    state.chargeWork(frames * channels * 2);
    state.chargeWork((frames + blockFrames - 1) / blockFrames);
  } catch (const BudgetExceeded&) {
    throw std::runtime_error(budgetMessage);
  }
}

} // namespace sorvane::prototype
