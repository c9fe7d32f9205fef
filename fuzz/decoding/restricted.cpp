// The restricted container parsers over arbitrary bytes: MP4 (plain and
// fragmented), ADTS, CAF and AIFF-C, in their buffer and stream forms, plus
// PCM decoding and preview reads of whatever qualifies. Every accepted track
// must keep the record's invariants.
#include "decoding/AdtsParser.h"
#include "decoding/CafAiffcParser.h"
#include "decoding/FragmentedMp4.h"
#include "decoding/Mp4Parser.h"
#include "decoding/PcmContainerDecoder.h"
#include "decoding/PcmLayout.h"
#include "decoding/RestrictedInput.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>

namespace {

using namespace sorvane::prototype;

// Aborting is not an exception, so the handler in attempt cannot swallow a broken rule as if it
// were a refusal.
void require(bool condition) {
  if (!condition)
    std::abort();
}

// Packet offsets count from the start of the whole input, hence the file size as their bound.
void checkCodedTrack(const RestrictedTrack& track, std::size_t fileSize) {
  require(track.channels == 1 || track.channels == 2);
  require(track.sampleRate >= 8000 && track.sampleRate <= 192000);
  // The cap of 2^30 counts samples over all channels, so a stereo track may hold at most 536870912
  // frames.
  require(track.frames > 0 && track.frames * track.channels <= (std::uint64_t{1} << 30));
  // Priming and audible frames both come out of the coded ones: with 10240 coded and 2112 priming,
  // at most 8128 are left to play.
  require(track.primingFrames + track.frames <= track.codedFrames);
  require(!track.packets.empty() && track.packets.size() <= 262144);
  std::uint64_t coded = 0;
  std::uint64_t previousEnd = 0;
  for (const RestrictedPacket& packet : track.packets) {
    require(packet.size >= 1 && packet.size <= 65536);
    // Packets run in file order and may leave gaps but not overlap. The offset is tested first so
    // that the subtraction cannot wrap: in a file of 100 bytes, a packet at 90 may hold 10 bytes
    // but not 11.
    require(packet.offset >= previousEnd && packet.offset <= fileSize && packet.size <= fileSize - packet.offset);
    previousEnd = packet.offset + packet.size;
    coded += packet.frames;
  }
  require(coded == track.codedFrames);
  require(track.codec != RestrictedCodec::Pcm);
  if (track.codec == RestrictedCodec::Alac)
    require(track.codecConfig.size() == 36);
  else
    require(track.codecConfig.size() == 2 || track.codecConfig.size() == 5);
}

void checkPcmTrack(const RestrictedTrack& track, std::size_t fileSize) {
  require(track.hasPcmLayout && track.codec == RestrictedCodec::Pcm);
  require(track.dataOffset <= fileSize && track.dataBytes <= fileSize - track.dataOffset);
  // The data size has to match exactly, with no partial frame: 100 stereo frames stored in 3 bytes
  // per sample take 600 bytes.
  require(track.dataBytes == track.frames * track.channels * track.storageBytes);
}

// Each call gets its own handler, so one parser's refusal does not keep the later ones from
// running.
template <typename F> void attempt(F&& call) {
  try {
    call();
  } catch (const std::exception&) {
  }
}

// The stream does not copy the bytes, so they have to outlive it.
juce::MemoryInputStream streamOf(std::span<const std::uint8_t> bytes) {
  return juce::MemoryInputStream(bytes.data(), bytes.size(), false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto check = [&](const RestrictedTrack& track) {
    if (track.codec == RestrictedCodec::Pcm)
      checkPcmTrack(track, size);
    else
      checkCodedTrack(track, size);
  };

  attempt([&] {
    const RestrictedTrack track = parseRestrictedBuffer(bytes, {});
    check(track);
    if (track.codec == RestrictedCodec::Pcm) {
      // Runs only after check has shown that the data range lies inside the input.
      const DecodedSample sample = decodeNativePcm(bytes, track, std::uint64_t{1} << 28, {}, {}, {});
      require(sample.audio && sample.audio->frameCount() == track.frames);
    }
  });
  attempt([&] {
    auto stream = streamOf(bytes);
    check(parseRestrictedStream(stream, {}));
  });
  // The inner parsers directly, so the fuzzer need not find each magic first.
  attempt([&] { check(parseMp4Buffer(bytes, {})); });
  attempt([&] { check(parseFragmentedMp4Buffer(bytes, {})); });
  attempt([&] { check(parseAdtsBuffer(bytes, {})); });
  attempt([&] {
    auto stream = streamOf(bytes);
    check(parseMp4Stream(stream, {}));
  });
  attempt([&] {
    auto stream = streamOf(bytes);
    check(parseAdtsStream(stream, {}));
  });
  // CAF and AIFF-C go straight to the PCM rules, so a coded track from either parser fails.
  attempt([&] { checkPcmTrack(parseCafBuffer(bytes, {}), size); });
  attempt([&] { checkPcmTrack(parseAiffCBuffer(bytes, {}), size); });
  attempt([&] {
    auto reader = openPcmPreviewReader(std::make_unique<juce::MemoryInputStream>(data, size, false), {});
    checkPcmTrack(reader->track(), size);
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), 64);
    reader->read(&buffer, 0, 64, 0, true, true);
    // Asks for 64 frames with only 10 left, so the read crosses the end. On a track of 4 frames it
    // starts at -6, before the beginning.
    reader->read(&buffer, 0, 64, reader->lengthInSamples - 10, true, true);
  });
  return 0;
}
