/*
 * Finds where the linear PCM lies in an AIFF-C or CAF file and how its samples are laid out. Each
 * entry point wraps a buffer or a stream in a ChunkSource and passes it to one parser per
 * container. The parser walks the top-level chunks in file order, fills a RestrictedTrack from the
 * format and audio chunks, and checks the whole once the walk ends. Audio is located but not read,
 * and a layout outside the accepted set throws instead of returning a partial track. Cancellation
 * is polled at the start and before each chunk.
 */
#include "decoding/CafAiffcParser.h"

#include "decoding/BigEndian.h"
#include "decoding/RestrictedErrors.h"
#include "platform/Cancellation.h"

#include <juce_core/juce_core.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace sorvane::prototype {

using namespace restricted_detail;
using byte_order::fourCC;
using byte_order::loadBe16;
using byte_order::loadBe32;
using byte_order::loadBe64;

namespace {

constexpr std::uint32_t chunkLimit = 4096;
// Budget for everything but the audio chunk, with chunk headers and padding counted.
constexpr std::uint64_t metadataBudget = 8388608;
constexpr std::uint32_t aiffCVersion1 = 0xA2805140;
// Sized for the largest COMM chunk accepted: 22 fixed bytes, a length byte and a 255-byte name
// make 278. Raising the COMM limit means raising this too.
constexpr std::size_t scratchBytes = 278;

// Reads exact byte ranges of the file or refuses the layout.
class ChunkSource {
public:
  virtual ~ChunkSource() = default;
  virtual void read(std::uint64_t at, std::uint8_t* destination, std::size_t count) = 0;
};

// Views the caller's bytes without copying, so they must stay valid while parsing runs.
class BufferSource final : public ChunkSource {
public:
  explicit BufferSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  void read(std::uint64_t at, std::uint8_t* destination, std::size_t count) override {
    // Comparing count with what is left avoids computing at + count, which could wrap.
    if (at > bytes_.size() || count > bytes_.size() - at)
      throwPcmLayoutError();
    std::memcpy(destination, bytes_.data() + at, count);
  }

private:
  std::span<const std::uint8_t> bytes_;
};

class StreamSource final : public ChunkSource {
public:
  explicit StreamSource(juce::InputStream& stream) : stream_(stream) {}
  void read(std::uint64_t at, std::uint8_t* destination, std::size_t count) override {
    // An offset beyond the signed range would turn negative in the cast, so it is refused first.
    // Counts fit an int because the parsers ask for at most 278 bytes at a time. A short read
    // counts as a failure.
    if (at > static_cast<std::uint64_t>(std::numeric_limits<juce::int64>::max()) ||
        !stream_.setPosition(static_cast<juce::int64>(at)) ||
        stream_.read(destination, static_cast<int>(count)) != static_cast<int>(count))
      throwPcmLayoutError();
  }

private:
  juce::InputStream& stream_;
};

void addMetadata(std::uint64_t& total, std::uint64_t bytes) {
  // total starts at 0 and stays within the budget, so the subtraction can't wrap.
  if (bytes > metadataBudget - total)
    throwPcmMetadataBudget();
  total += bytes;
}

// The COMM rate: an 80-bit extended value that must be a whole number below 2^18.
std::uint32_t readExtendedRate(const std::uint8_t* p) {
  const std::uint16_t exponentWord = loadBe16(p);
  const std::uint64_t mantissa = loadBe64(p + 2);
  // 16383 is the exponent bias, so exponents 0 to 17 pass. A negative number has the top bit of
  // this word set and fails the upper test. The mantissa's leading 1 is stored explicitly and must
  // be there.
  if (exponentWord < 16383 || exponentWord - 16383 > 17 || (mantissa >> 63) == 0)
    throwPcmLayoutError();
  // The shift drops the fraction bits, which must all be zero. For 44100 the exponent word is
  // 16398, the shift is 63 - 15 = 48, and the top 16 mantissa bits are 44100. The shift stays
  // between 46 and 63, so it is always defined.
  const unsigned shift = 63 - (exponentWord - 16383U);
  if ((mantissa & ((std::uint64_t{1} << shift) - 1)) != 0)
    throwPcmLayoutError();
  return static_cast<std::uint32_t>(mantissa >> shift);
}

RestrictedTrack parseAiffC(ChunkSource& source, std::uint64_t length, const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  std::array<std::uint8_t, scratchBytes> scratch{};
  if (length < 12)
    throwPcmLayoutError();
  source.read(0, scratch.data(), 12);
  if (loadBe32(scratch.data()) != fourCC("FORM") || loadBe32(scratch.data() + 8) != fourCC("AIFC"))
    throwPcmLayoutError();
  // The FORM size leaves out its own 8-byte header. Widening first keeps a size near 2^32 from
  // wrapping.
  const std::uint64_t formEnd = static_cast<std::uint64_t>(loadBe32(scratch.data() + 4)) + 8;
  bool padFlag = false;
  if (formEnd != length) {
    // One byte beyond the form is tolerated if it is zero and the form ends at an odd offset: a
    // formEnd of 1001 allows a length of 1002. Whether it really pads the audio chunk is settled
    // after the walk.
    if ((formEnd & 1) == 0 || length != formEnd + 1)
      throwPcmLayoutError();
    std::uint8_t last = 0xFF;
    source.read(formEnd, &last, 1);
    if (last != 0)
      throwPcmLayoutError();
    padFlag = true;
  }
  if (formEnd <= 12)
    throwPcmLayoutError();

  RestrictedTrack track;
  track.container = RestrictedContainer::AiffC;
  track.codec = RestrictedCodec::Pcm;
  // 1 means big-endian, the AIFF-C default, and sampleKind 0 means integer. COMM overrides these
  // for sowt and fl32.
  track.byteOrder = 1;
  track.sampleKind = 0;
  bool haveFver = false;
  bool haveComm = false;
  bool haveSsnd = false;
  bool padUsed = false;
  std::uint32_t frameCount = 0;
  std::uint64_t metadata = 0;
  std::uint32_t chunks = 0;
  std::uint64_t at = 12;
  while (at < formEnd) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    if (++chunks > chunkLimit)
      throwPcmLayoutError();
    if (formEnd - at < 8 || length - at < 8)
      throwPcmLayoutError();
    source.read(at, scratch.data(), 8);
    const std::uint32_t id = loadBe32(scratch.data());
    const std::uint64_t size = loadBe32(scratch.data() + 4);
    const std::uint64_t left = formEnd - at - 8;
    if (size > left)
      throwPcmLayoutError();
    // Chunks are padded to even length and the pad byte isn't part of size, so a size of 5
    // occupies 6.
    std::uint64_t padded = size + (size & 1);
    // This happens when an odd chunk ends exactly at formEnd, leaving its pad byte outside the
    // form. It is accepted for SSND with the trailing zero byte found above; padded then drops to
    // size so that the walk stops at formEnd.
    if (padded > left) {
      if (!padFlag || id != fourCC("SSND") || size != left)
        throwPcmLayoutError();
      padUsed = true;
      padded = size;
    }
    if (id == fourCC("FVER")) {
      if (size != 4 || haveFver)
        throwPcmLayoutError();
      source.read(at + 8, scratch.data(), 4);
      if (loadBe32(scratch.data()) != aiffCVersion1)
        throwPcmLayoutError();
      haveFver = true;
    } else if (id == fourCC("COMM")) {
      if (size < 24 || size > 278 || haveComm)
        throwPcmLayoutError();
      source.read(at + 8, scratch.data(), static_cast<std::size_t>(size));
      const std::uint8_t nameLength = scratch[22];
      // The name is a length byte plus characters, padded so the two together are even. A 3-letter
      // name gives 23 + 3 = 26 bytes, a 4-letter one 24 + 4 = 28.
      if (size != ((nameLength & 1) ? 23U + nameLength : 24U + nameLength))
        throwPcmLayoutError();
      track.channels = loadBe16(scratch.data());
      frameCount = loadBe32(scratch.data() + 2);
      const std::uint16_t sampleSize = loadBe16(scratch.data() + 6);
      track.sampleRate = readExtendedRate(scratch.data() + 8);
      const std::uint32_t compression = loadBe32(scratch.data() + 18);
      // Each compression type fixes the sample sizes it may carry; sowt is the little-endian one
      // and fl32 the float one.
      if (compression == fourCC("NONE") || compression == fourCC("twos")) {
        if (sampleSize != 16 && sampleSize != 24)
          throwPcmLayoutError();
      } else if (compression == fourCC("sowt")) {
        if (sampleSize != 16)
          throwPcmLayoutError();
        track.byteOrder = 0;
      } else if (compression == fourCC("in24")) {
        if (sampleSize != 24)
          throwPcmLayoutError();
      } else if (compression == fourCC("fl32")) {
        if (sampleSize != 32)
          throwPcmLayoutError();
        track.sampleKind = 1;
      } else {
        throwPcmLayoutError();
      }
      track.validBits = static_cast<std::uint8_t>(sampleSize);
      track.storageBytes = static_cast<std::uint8_t>(sampleSize / 8);
      haveComm = true;
    } else if (id == fourCC("SSND")) {
      if (size < 8 || haveSsnd)
        throwPcmLayoutError();
      source.read(at + 8, scratch.data(), 8);
      // These are the SSND offset and block size. Requiring zero for both means the samples start
      // right behind them, 16 bytes after the chunk's start.
      if (loadBe32(scratch.data()) != 0 || loadBe32(scratch.data() + 4) != 0)
        throwPcmLayoutError();
      track.dataOffset = at + 16;
      track.dataBytes = size - 8;
      // COMM may come before or after SSND, so the two are compared after the loop.
      haveSsnd = true;
    } else if (id != fourCC("NAME") && id != fourCC("AUTH") && id != fourCC("ANNO") && id != fourCC("(c) ") &&
               id != fourCC("FLLR")) {
      // The five types named above are skipped unread; an unknown type refuses the file.
      throwPcmLayoutError();
    }
    if (id != fourCC("SSND"))
      addMetadata(metadata, padded + 8);
    at += 8 + padded;
  }

  // Comparing the two pad flags refuses a trailing byte that no audio chunk accounted for.
  if (!haveFver || !haveComm || !haveSsnd || padUsed != padFlag)
    throwPcmLayoutError();
  if ((track.channels != 1 && track.channels != 2) || frameCount == 0 || track.sampleRate < 8000 ||
      track.sampleRate > 192000)
    throwPcmLayoutError();
  // Dividing the limit avoids a product, and channels is known to be 1 or 2 by now.
  if (frameCount > restrictedDecodedSampleLimit / track.channels)
    throwPcmDecodedBudget();
  track.frames = frameCount;
  // The audio must match COMM exactly: 1000 stereo frames of 24 bits need 1000 * 2 * 3 = 6000
  // bytes.
  if (track.dataBytes != track.frames * track.channels * track.storageBytes)
    throwPcmLayoutError();
  track.hasPcmLayout = true;
  return track;
}

RestrictedTrack parseCaf(ChunkSource& source, std::uint64_t length, const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  std::array<std::uint8_t, scratchBytes> scratch{};
  if (length <= 8)
    throwPcmLayoutError();
  source.read(0, scratch.data(), 8);
  if (loadBe32(scratch.data()) != fourCC("caff") || loadBe16(scratch.data() + 4) != 1 ||
      loadBe16(scratch.data() + 6) != 0)
    throwPcmLayoutError();

  RestrictedTrack track;
  track.container = RestrictedContainer::Caf;
  track.codec = RestrictedCodec::Pcm;
  bool haveDesc = false;
  bool haveData = false;
  std::uint64_t metadata = 0;
  std::uint32_t chunks = 0;
  std::uint64_t at = 8;
  while (at < length) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    if (++chunks > chunkLimit)
      throwPcmLayoutError();
    if (length - at < 12)
      throwPcmLayoutError();
    source.read(at, scratch.data(), 12);
    const std::uint32_t type = loadBe32(scratch.data());
    const std::uint64_t size = loadBe64(scratch.data() + 4);
    // Sizes are 64-bit here, so the test subtracts rather than adds. The size of -1 that CAF
    // allows for audio of unknown length reads as a huge number and is refused as well.
    if (size > length - at - 12)
      throwPcmLayoutError();
    if (type == fourCC("desc")) {
      if (size != 32 || haveDesc)
        throwPcmLayoutError();
      source.read(at + 12, scratch.data(), 32);
      const double rate = std::bit_cast<double>(loadBe64(scratch.data()));
      const std::uint32_t format = loadBe32(scratch.data() + 8);
      const std::uint32_t flags = loadBe32(scratch.data() + 12);
      const std::uint32_t bytesPerPacket = loadBe32(scratch.data() + 16);
      const std::uint32_t framesPerPacket = loadBe32(scratch.data() + 20);
      const std::uint32_t channels = loadBe32(scratch.data() + 24);
      const std::uint32_t bits = loadBe32(scratch.data() + 28);
      // Flag bit 0 marks float samples and bit 1 little-endian ones; other bits are refused.
      // Checking channels here also keeps zero out of the divisions below.
      if (format != fourCC("lpcm") || (flags & ~3U) != 0 || framesPerPacket != 1 || (channels != 1 && channels != 2))
        throwPcmLayoutError();
      if (!std::isfinite(rate) || rate < 8000.0 || rate > 192000.0 || rate != std::floor(rate))
        throwPcmLayoutError();
      if (bytesPerPacket % channels != 0)
        throwPcmLayoutError();
      const std::uint32_t storage = bytesPerPacket / channels;
      const bool isFloat = (flags & 1) != 0;
      // 24-bit samples may be packed in 3 bytes or sit in 4: 8 bytes per stereo packet give a
      // storage of 4. Zero bytes per packet matches no case.
      const bool accepted = isFloat ? (bits == 32 && storage == 4)
                                    : ((bits == 16 && storage == 2) || (bits == 24 && (storage == 3 || storage == 4)));
      if (!accepted)
        throwPcmLayoutError();
      track.sampleRate = static_cast<std::uint32_t>(rate);
      track.channels = static_cast<std::uint16_t>(channels);
      track.sampleKind = isFloat ? 1 : 0;
      track.byteOrder = (flags & 2) != 0 ? 0 : 1;
      track.validBits = static_cast<std::uint8_t>(bits);
      track.storageBytes = static_cast<std::uint8_t>(storage);
      haveDesc = true;
    } else if (type == fourCC("data")) {
      // Unlike SSND, the data chunk must follow its format chunk. Its first 4 bytes are an edit
      // count, so the samples start 12 + 4 = 16 bytes in.
      if (!haveDesc || haveData || size < 4)
        throwPcmLayoutError();
      track.dataOffset = at + 16;
      track.dataBytes = size - 4;
      haveData = true;
    } else if (type != fourCC("chan") && type != fourCC("info") && type != fourCC("free")) {
      throwPcmLayoutError();
    }
    if (type != fourCC("data"))
      addMetadata(metadata, size + 12);
    // CAF chunks aren't padded, so the next one starts right after size bytes.
    at += 12 + size;
  }

  if (!haveDesc || !haveData)
    throwPcmLayoutError();
  // Not zero, since an accepted desc has at least 2 storage bytes and 1 channel. CAF states no
  // frame count here, so it comes from the data: 6000 bytes at 6 per frame make 1000 frames.
  const std::uint64_t frameBytes = static_cast<std::uint64_t>(track.storageBytes) * track.channels;
  if (track.dataBytes % frameBytes != 0)
    throwPcmLayoutError();
  track.frames = track.dataBytes / frameBytes;
  track.hasPcmLayout = true;
  return track;
}

} // namespace

// length is taken as given and bounds the walk; the stream's position is moved by the reads.
RestrictedTrack parseAiffCStream(juce::InputStream& stream, std::uint64_t length,
                                 const std::function<bool()>& shouldCancel) {
  StreamSource source(stream);
  return parseAiffC(source, length, shouldCancel);
}

RestrictedTrack parseAiffCBuffer(std::span<const std::uint8_t> bytes, const std::function<bool()>& shouldCancel) {
  BufferSource source(bytes);
  return parseAiffC(source, bytes.size(), shouldCancel);
}

RestrictedTrack parseCafStream(juce::InputStream& stream, std::uint64_t length,
                               const std::function<bool()>& shouldCancel) {
  StreamSource source(stream);
  return parseCaf(source, length, shouldCancel);
}

RestrictedTrack parseCafBuffer(std::span<const std::uint8_t> bytes, const std::function<bool()>& shouldCancel) {
  BufferSource source(bytes);
  return parseCaf(source, bytes.size(), shouldCancel);
}

} // namespace sorvane::prototype
