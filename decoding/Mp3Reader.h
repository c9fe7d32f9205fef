#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>

// JUCE's MP3 reader behind a stream that can be cancelled while the reader
// scans the file on opening, and that keeps every exception of the stream or
// the cancel predicate out of JUCE's decoder: the input stores the first one
// and fails from then on; the opener and the reader rethrow it.
namespace sorvane::prototype::mp3_reader_detail {

struct State {
  // Asked before every stream operation while the reader opens; cleared
  // afterwards.
  std::function<bool()> shouldCancel;
  std::exception_ptr failure;
};

class Input final : public juce::InputStream {
public:
  Input(std::unique_ptr<juce::InputStream> stream, std::shared_ptr<State> state);
  ~Input() override;

  juce::int64 getTotalLength() override;
  bool isExhausted() override;
  int read(void* destination, int count) override;
  juce::int64 getPosition() override;
  bool setPosition(juce::int64 position) override;

private:
  // False when a failure is stored or the predicate stops the work now.
  bool mayProceed() noexcept;
  void store(std::exception_ptr failure) noexcept;

  std::unique_ptr<juce::InputStream> stream_;
  std::shared_ptr<State> state_;
};

// What countFrames (below) found.
struct FrameCount {
  std::optional<juce::int64> counted;
  juce::int64 samplesPerFrame = 1152; // of the first frame
  // The Xing or Info frame states more frames than follow it: the stream was cut.
  bool cut = false;
  // The encoder delay and padding of a LAME extension whose CRC checks, in
  // samples, with the Xing or Info frame count.
  struct Gapless {
    juce::int64 delay = 0;
    juce::int64 padding = 0;
    juce::int64 frames = 0;
  };
  std::optional<Gapless> gapless;
};

// What a decoder of Layer III puts in front of the encoder's own delay.
inline constexpr juce::int64 layer3DecoderDelay = 529;

// Samples to cut from the start and the end of `samples` decoded samples.
struct GaplessTrim {
  juce::int64 start = 0;
  juce::int64 end = 0;
};
// The encoder and decoder delays at the start; the padding less the
// decoder's delay at the end (none when the padding is shorter). Nothing to
// cut when the trim would leave no sample.
GaplessTrim gaplessTrim(const FrameCount::Gapless& gapless, juce::int64 samples);

// The trim that a checked LAME tag in the first frame at the start of
// `bytes` states for the frames its Xing or Info frame counts (of
// `samplesPerFrame` each); nothing to cut without one.
GaplessTrim gaplessTrimOfFirstFrame(std::span<const std::uint8_t> bytes, juce::int64 samplesPerFrame);

class Reader final : public juce::AudioFormatReader {
public:
  // `frames` corrects the length JUCE estimated.
  Reader(std::unique_ptr<juce::AudioFormatReader> reader, std::shared_ptr<State> state, const FrameCount& frames = {});
  ~Reader() override;

  bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                   juce::int64 startSampleInFile, int numSamples) override;

  // Samples of JUCE's decode cut from the start and from the end: the
  // encoder and decoder delays and the padding a LAME tag states; 0 without.
  juce::int64 trimmedStart() const { return trimmedStart_; }
  juce::int64 trimmedEnd() const { return trimmedEnd_; }

private:
  std::unique_ptr<juce::AudioFormatReader> reader_;
  std::shared_ptr<State> state_;
  juce::int64 trimmedStart_ = 0;
  juce::int64 trimmedEnd_ = 0;
};

// Without a Xing or Info frame JUCE guesses the length from the file size and
// the first frame, which overstates most files; with one it takes the frame
// count from it but assumes 1152 samples a frame, double what MPEG-2 and 2.5
// Layer III frames hold. `counted` counts the frames instead: from the first
// frame header at the stream's position (behind any ID3v2 tags) while the
// headers are valid, agree with the first on version, layer and rate, and the
// frame fits in the stream, so no more samples are promised than JUCE
// decodes. It is empty when the stream has a Xing or Info frame (JUCE's count
// holds, at `samplesPerFrame`), when no frame header stands at the start, or
// when the count cannot be read. With a Xing or Info frame count, `cut` says
// whether fewer whole frames follow, and `gapless` holds a checked LAME tag. Leaves the stream at an unspecified
// position.
FrameCount countFrames(juce::InputStream& stream);

// An MPEG audio stream as a reader, or nothing when JUCE cannot read it.
// With a checked LAME tag the reader is gapless: it starts after the encoder
// and decoder delays and ends before the padding, as other players do.
// Throws the damaged-sample message when the stream was cut (see FrameCount).
// Throws "Sample loading cancelled." when `shouldCancel` answers true while
// the file is scanned, and rethrows what the stream or the predicate threw.
std::unique_ptr<juce::AudioFormatReader> openReader(std::unique_ptr<juce::InputStream> stream,
                                                    std::function<bool()> shouldCancel);

} // namespace sorvane::prototype::mp3_reader_detail
