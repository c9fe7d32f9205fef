#pragma once

#include "browser/BrowserWaveformAnalysis.h"
#include "browser/PreviewReader.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>

// The machinery one waveform scan runs on: its budgets, its charged input
// and its decoder qualification. Shared by the analysis and the
// qualification only.
namespace sorvane::prototype::waveform_analysis_detail {

struct Cancelled {};
struct BudgetExceeded {};
struct Unsupported {};

inline constexpr const char* damagedMessage = "The waveform source is damaged or changed.";
[[noreturn]] void damage();

// One scan's limits, spending and callbacks.
struct State {
  using Request = BrowserWaveformAnalysis::Request;
  using Usage = BrowserWaveformAnalysis::Usage;
  using Phase = BrowserWaveformAnalysis::Phase;

  State(const Request& request, BrowserWaveformAnalysis::CancelCheck cancelled,
        BrowserWaveformAnalysis::PhaseObserver phase, BrowserWaveformAnalysis::ProgressObserver progress);

  const Request& request;
  BrowserWaveformAnalysis::CancelCheck cancelled;
  BrowserWaveformAnalysis::PhaseObserver phaseObserver;
  BrowserWaveformAnalysis::ProgressObserver progressObserver;
  std::uint64_t memoryLimit = 0;
  std::uint64_t inputLimit = 0;
  std::uint64_t workLimit = 0;
  Usage usage;
  std::uint64_t decoderBytes = 0;
  std::uint64_t progressBytes = 0;
  std::uint64_t workPerInputByte = 1;
  std::exception_ptr stored;

  // Rethrows the stored error, else throws Cancelled when the predicate says
  // so (a predicate that throws cancels too).
  void checkCancelled();
  // Raises peakBytes to bytes + the progress bytes, or throws BudgetExceeded.
  void reserveMemory(std::uint64_t bytes);
  void chargeWork(std::uint64_t units);
  void chargeInput(std::uint64_t bytes);
  // checkCancelled, the observer, checkCancelled.
  void enter(Phase phase);
  void store(std::exception_ptr error) noexcept {
    if (!stored)
      stored = std::move(error);
  }
};

// A file read through the scan's budgets: every byte and seek is charged,
// cancellation is seen between chunks, and errors are kept in the State
// rather than thrown into the decoder that called.
class Input final : public juce::InputStream {
public:
  Input(State& state, const juce::File& file, std::int64_t base);
  ~Input() override;

  bool opened() const noexcept { return stream_ != nullptr; }
  void setMp3Accounting(bool on) noexcept { mp3_ = on; }
  State& state() noexcept { return state_; }

  juce::int64 getTotalLength() override;
  bool isExhausted() override;
  int read(void* destination, int count) override;
  juce::int64 getPosition() override;
  bool setPosition(juce::int64 position) override;

  // Exactly `count` bytes, or damage.
  void readExact(void* destination, std::size_t count);
  // Positions or damage.
  void seekExact(std::int64_t position);

private:
  int readChunk(std::uint8_t* destination, int count);

  State& state_;
  std::unique_ptr<juce::FileInputStream> stream_;
  std::int64_t base_ = 0;
  std::uint64_t candidates_ = 0;
  bool mp3_ = false;
  bool previousFF_ = false;
  std::unique_ptr<std::array<std::uint8_t, 65536>> buffer_;
};

// What analyse reads: frames delivered block by block, in any order the
// reduction asks for.
struct Source {
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  bool prepared = false;
  // Fills interleaved floats of span.size() / channels frames from a frame.
  std::function<void(std::uint64_t, std::span<float>)> read;
};

BrowserWaveformCache::Result analyse(State& state, const Source& source);

// Qualifies the decoder for the container found by the preview opener, or
// throws (damage, BudgetExceeded, Unsupported). Sets `mp3` for MPEG audio.
void qualifyWaveformDecoder(const BrowserWaveformAnalysis::Request& request, State& state, bool& mp3, Input& input,
                            preview_reader::PreviewReaderFormat format, std::int64_t audioOffset);

void checkId3Prefix(const BrowserWaveformAnalysis::Request& request, State& state, std::int64_t audioOffset);
void checkPcmContainer(const BrowserWaveformAnalysis::Request& request, State& state, bool riff);
std::uint64_t estimateMp3Memory(const BrowserWaveformAnalysis::Request& request, State& state,
                                std::int64_t audioOffset);
void checkMp3Frames(const BrowserWaveformAnalysis::Request& request, State& state, std::int64_t audioOffset);
std::int64_t mp3AudioEnd(Input& input);
std::uint64_t checkFlacMetadata(const BrowserWaveformAnalysis::Request& request, State& state,
                                std::int64_t audioOffset);
void checkFlacDecode(const BrowserWaveformAnalysis::Request& request, State& state, std::int64_t audioOffset);
std::uint64_t checkOggVorbisStream(const BrowserWaveformAnalysis::Request& request, State& state,
                                   std::int64_t audioOffset);
std::uint64_t estimateVorbisSetup(State& state, std::span<const std::uint8_t> setup);
void checkVorbisDecode(const BrowserWaveformAnalysis::Request& request, State& state, std::int64_t audioOffset);
std::uint32_t oggCrcUpdate(State& state, std::uint32_t crc, const std::uint8_t* bytes, std::size_t offset,
                           std::size_t size);

} // namespace sorvane::prototype::waveform_analysis_detail
