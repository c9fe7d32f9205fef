// Qualifies a decoder before it sees a file: the container's structure is
// walked (or the stream decoded once, checked) inside the scan's budgets, and
// the decoder's working memory is estimated and reserved.
#include "browser/WaveformAnalysisDetail.h"
#include "decoding/FlacDecoder.h"
#include "decoding/OggCrc.h"
#include "decoding/TempoTags.h"
#include "decoding/WavAiffContainer.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace sorvane::prototype::waveform_analysis_detail {

namespace {

using Request = BrowserWaveformAnalysis::Request;
using Format = preview_reader::PreviewReaderFormat;

constexpr std::uint64_t fixedBytes = BrowserWaveformAnalysis::fixedBytes;
// Caps ID3 tags, APE items and FLAC metadata blocks, so a file of countless tiny ones cannot keep
// a walk going.
constexpr int itemLimit = 4096;

std::uint32_t le16(const std::uint8_t* b) {
  return b[0] | (std::uint32_t{b[1]} << 8);
}
std::uint32_t le32(const std::uint8_t* b) {
  return le16(b) | (le16(b + 2) << 16);
}
std::uint32_t be16(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 8) | b[1];
}
std::uint32_t be24(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 16) | be16(b + 1);
}

bool startsWith(const std::uint8_t* b, const char* text) {
  return std::memcmp(b, text, std::strlen(text)) == 0;
}

// Each check opens an Input of its own, so its seeks leave the caller's stream position alone.
// With audioOffset as base, position 0 is the first audio byte, past any leading tag.
std::unique_ptr<Input> openCheckInput(const Request& request, State& state, std::int64_t base) {
  auto input = std::make_unique<Input>(state, request.source, base);
  if (!input->opened() || input->getTotalLength() < 0)
    damage();
  return input;
}

void readAt(Input& input, std::int64_t position, std::uint8_t* out, std::size_t count) {
  input.seekExact(position);
  input.readExact(out, count);
}

} // namespace

std::uint32_t oggCrcUpdate(State& state, std::uint32_t crc, const std::uint8_t* bytes, std::size_t offset,
                           std::size_t size) {
  state.chargeWork(8 * static_cast<std::uint64_t>(size));
  return oggPageCrcUpdate(crc, bytes, offset, size);
}

// Requires back-to-back ID3v2 tags to fill the file from byte 0 exactly up to audioOffset; a gap,
// an overrun or a foreign byte there is damage. An offset of 0 means no tags and opens nothing.
void checkId3Prefix(const Request& request, State& state, std::int64_t audioOffset) {
  if (audioOffset == 0)
    return;
  auto input = openCheckInput(request, state, 0);
  if (audioOffset < 0 || audioOffset > input->getTotalLength())
    damage();
  std::int64_t position = 0;
  for (int tags = 0; audioOffset - position >= 10; ++tags) {
    if (tags >= itemLimit)
      damage();
    std::array<std::uint8_t, 10> header{};
    readAt(*input, position, header.data(), header.size());
    if (!startsWith(header.data(), "ID3") || header[3] < 2 || header[3] > 4 || header[4] == 0xFF)
      damage();
    // Version 2 has two flag bits, version 3 three and version 4 four, so the footer bit 0x10 gets
    // past this test only in version 4.
    const std::uint8_t allowed = header[3] == 2 ? 0xC0 : header[3] == 3 ? 0xE0 : 0xF0;
    if ((header[5] & ~allowed) != 0)
      damage();
    const auto size = readSynchsafeInteger(std::span<const std::uint8_t>(header.data() + 6, 4));
    if (!size || *size > static_cast<std::uint64_t>(audioOffset - position - 10))
      damage();
    std::int64_t end = position + 10 + static_cast<std::int64_t>(*size);
    if ((header[5] & 0x10) != 0) {
      if (audioOffset - end < 10)
        damage();
      std::array<std::uint8_t, 10> footer{};
      readAt(*input, end, footer.data(), footer.size());
      if (!startsWith(footer.data(), "3DI") || !std::equal(header.begin() + 3, header.end(), footer.begin() + 3))
        damage();
      end += 10;
    }
    position = end;
  }
  if (position != audioOffset)
    damage();
}

void checkPcmContainer(const Request& request, State& state, bool riff) {
  // The pad loader's own walk of the whole file decides the layout, through
  // the scan's budgets: a tag in front of the container is damage, as it is
  // to the pad loader.
  auto input = openCheckInput(request, state, 0);
  bool sound = false;
  // A std::exception from the walk only means an unsound container. Cancelled and BudgetExceeded
  // do not derive from it and pass through, and an error kept in the State is rethrown below
  // before damage can be reported in its place.
  try {
    sound = pcm_container::readContainerLayout(*input, true).isWave == riff;
  } catch (const std::exception&) {
  }
  state.checkCancelled();
  if (!sound)
    damage();
}

// Gives the position where MPEG frames must stop, after taking off a 128-byte TAG block and then
// an APE tag in front of it. For 10000 bytes with both, a tagSize of 232 and an APE header, the
// end moves to 9872, the items start at 9640 and the audio ends at 9608. A malformed APE tag is
// damage.
std::int64_t mp3AudioEnd(Input& input) {
  std::int64_t end = input.getTotalLength();
  if (end >= 128) {
    std::array<std::uint8_t, 3> tag{};
    readAt(input, end - 128, tag.data(), tag.size());
    if (startsWith(tag.data(), "TAG")) {
      end -= 128;
      if (end <= 31)
        return end;
    }
  }
  if (end < 32)
    return end;
  std::array<std::uint8_t, 32> footer{};
  readAt(input, end - 32, footer.data(), footer.size());
  if (!startsWith(footer.data(), "APETAGEX"))
    return end;
  const std::uint32_t version = le32(footer.data() + 8);
  const std::uint32_t tagSize = le32(footer.data() + 12);
  const std::uint32_t items = le32(footer.data() + 16);
  const std::uint32_t flags = le32(footer.data() + 20);
  // tagSize covers the items and this footer but not the optional header, hence the minimum of 32.
  // Only the header-present bit and the lowest bit may be set in the flags.
  if ((version != 1000 && version != 2000) || tagSize < 32 || tagSize > end || (flags & ~0x80000001u) != 0 ||
      std::any_of(footer.begin() + 24, footer.end(), [](auto b) { return b != 0; }))
    damage();
  if (items > static_cast<std::uint32_t>(itemLimit))
    throw BudgetExceeded{};
  const std::int64_t footerAt = end - 32;
  const std::int64_t itemsAt = end - tagSize;
  std::int64_t audioEnd = itemsAt;
  if ((flags & 0x80000000u) != 0) {
    if (itemsAt < 32)
      damage();
    std::array<std::uint8_t, 32> header{};
    readAt(input, itemsAt - 32, header.data(), header.size());
    // The header must equal the footer byte for byte except for bit 29 of the flags, which is 0x20
    // in byte 23 and marks it as a header.
    auto expected = footer;
    expected[23] |= 0x20;
    if (header != expected)
      damage();
    audioEnd = itemsAt - 32;
  }
  std::int64_t position = itemsAt;
  std::vector<std::uint8_t> key(256);
  for (std::uint32_t i = 0; i < items; ++i) {
    input.state().chargeWork(256);
    if (footerAt - position < 8)
      damage();
    std::array<std::uint8_t, 8> item{};
    readAt(input, position, item.data(), item.size());
    const std::uint32_t valueSize = le32(item.data());
    const std::uint32_t itemFlags = le32(item.data() + 4);
    if (itemFlags >= 8 || (itemFlags & 6) == 6)
      damage();
    position += 8;
    // Reads room for the longest key, 255 characters, and its terminator. The read may run on into
    // the value, so the position is set afterwards from keyLength and not from the bytes read.
    const auto keyBytes = static_cast<std::size_t>(std::min<std::int64_t>(256, footerAt - position));
    if (keyBytes < 2)
      damage();
    readAt(input, position, key.data(), keyBytes);
    std::size_t keyLength = 0;
    while (keyLength < keyBytes && key[keyLength] != 0) {
      if (key[keyLength] < 0x20 || key[keyLength] > 0x7E)
        damage();
      ++keyLength;
    }
    if (keyLength == 0 || keyLength > 255 || keyLength == keyBytes)
      damage();
    position += static_cast<std::int64_t>(keyLength) + 1;
    if (valueSize > footerAt - position)
      damage();
    position += valueSize;
  }
  if (position != footerAt)
    damage();
  return audioEnd;
}

namespace {

// The length of the MPEG audio frame whose header starts at `b`, or 0.
std::uint64_t mpegFrameLength(const std::uint8_t* b) {
  if (b[0] != 0xFF || b[1] < 0xE0)
    return 0;
  const unsigned version = (b[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const unsigned layer = (b[1] >> 1) & 3;   // 3 I, 2 II, 1 III
  const unsigned bitrateIndex = b[2] >> 4;
  const unsigned rateIndex = (b[2] >> 2) & 3;
  const unsigned padding = (b[2] >> 1) & 1;
  // Refuses the reserved version, layer and rate codes, bitrate index 15, and index 0 (free
  // format), whose frame length cannot be computed from the header.
  if (version == 1 || layer == 0 || bitrateIndex < 1 || bitrateIndex > 14 || rateIndex == 3)
    return 0;
  static constexpr std::uint16_t v1[3][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                              {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                              {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  static constexpr std::uint16_t v2[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                              {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  static constexpr std::uint32_t rates[3] = {44100, 48000, 32000};
  const unsigned layerNumber = 4 - layer; // 1, 2 or 3
  const bool mpeg1 = version == 3;
  // The bytes FF FB 90 mean MPEG-1 Layer III with bitrate index 9 and rate index 0: 128 kbit/s at
  // 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or 418 with the padding bit set.
  const std::uint64_t bitrate =
      1000ull * (mpeg1 ? v1[layerNumber - 1][bitrateIndex] : v2[layerNumber == 1 ? 0 : 1][bitrateIndex]);
  const std::uint64_t rate = rates[rateIndex] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
  if (layerNumber == 1)
    return (12 * bitrate / rate + padding) * 4;
  if (layerNumber == 3 && !mpeg1)
    return 72 * bitrate / rate + padding;
  return 144 * bitrate / rate + padding;
}

} // namespace

// Steps from header to header by computed frame length; a step that lands on anything but another
// header, a tag, zero padding or the end is damage. At least one frame is needed, so a stream of
// tags alone fails.
void checkMp3Frames(const Request& request, State& state, std::int64_t audioOffset) {
  auto input = openCheckInput(request, state, audioOffset);
  const std::int64_t end = mp3AudioEnd(*input);
  std::int64_t position = 0;
  std::uint64_t frames = 0;
  int tags = 0;
  std::vector<std::uint8_t> zeros;
  while (position < end) {
    state.chargeWork(256);
    const std::int64_t left = end - position;
    std::array<std::uint8_t, 10> b{};
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(10, left));
    readAt(*input, position, b.data(), count);
    // After a first frame, a zero byte where a header belongs is taken as padding, and then
    // everything up to the end must be zero. Before any frame it falls through to the header test
    // and is damage.
    if (b[0] == 0 && frames > 0) {
      zeros.resize(4096);
      while (position < end) {
        const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(4096, end - position));
        readAt(*input, position, zeros.data(), piece);
        if (std::any_of(zeros.begin(), zeros.begin() + static_cast<std::ptrdiff_t>(piece),
                        [](auto v) { return v != 0; }))
          damage();
        position += static_cast<std::int64_t>(piece);
      }
      return;
    }
    if (count >= 3 && startsWith(b.data(), "ID3")) {
      if (++tags > itemLimit || count < 10)
        damage();
      const auto size = readSynchsafeInteger(std::span<const std::uint8_t>(b.data() + 6, 4));
      const std::int64_t footer = (b[5] & 0x10) != 0 ? 10 : 0;
      if (!size || static_cast<std::int64_t>(*size) + 10 + footer > left)
        damage();
      position += static_cast<std::int64_t>(*size) + 10 + footer;
      continue;
    }
    if (left == 128 && startsWith(b.data(), "TAG")) {
      if (frames == 0)
        damage();
      return;
    }
    if (left < 4)
      damage();
    const std::uint64_t length = mpegFrameLength(b.data());
    if (length <= 3 || length > static_cast<std::uint64_t>(left))
      damage();
    position += static_cast<std::int64_t>(length);
    ++frames;
  }
  if (position != end || frames == 0)
    damage();
}

// Estimates the decoder's memory from the byte pairs that could begin a frame, 0xFF followed by
// 0xE0 or more, at 16 bytes each. Real headers match and so do chance pairs in the audio, so the
// count errs upwards. With 1000 pairs the result is (1000 + 65792) * 16 = 1068672 bytes.
std::uint64_t estimateMp3Memory(const Request& request, State& state, std::int64_t audioOffset) {
  state.reserveMemory(7344128);
  auto input = openCheckInput(request, state, audioOffset);
  const std::int64_t length = input->getTotalLength();
  std::vector<std::uint8_t> piece(65536);
  std::uint64_t candidates = 0;
  bool previousFF = false;
  for (std::int64_t position = 0; position < length;) {
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(65536, length - position));
    input->readExact(piece.data(), count);
    state.chargeWork(2 * static_cast<std::uint64_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
      if (previousFF && piece[i] >= 0xE0)
        ++candidates;
      // Carried over from one piece to the next, so a pair split across a 65536-byte boundary
      // still counts.
      previousFF = piece[i] == 0xFF;
    }
    // Reserving inside the loop stops the scan as soon as the running count breaks the memory
    // limit, not after the whole file.
    state.reserveMemory((candidates + 459008) * 16);
    position += static_cast<std::int64_t>(count);
  }
  return (candidates + 65792) * 16;
}

// Follows the chain of metadata blocks without decoding audio and returns the decoder's memory: a
// fixed part plus three times the seek table. A table of 100 points has 1800 bytes and adds 5400.
// The chain must begin with a 34-byte STREAMINFO, and running out of bytes before a block marked
// last is damage.
std::uint64_t checkFlacMetadata(const Request& request, State& state, std::int64_t audioOffset) {
  auto input = openCheckInput(request, state, audioOffset);
  const std::int64_t length = input->getTotalLength();
  std::array<std::uint8_t, 4> b{};
  if (length < 4)
    damage();
  readAt(*input, 0, b.data(), 4);
  if (!startsWith(b.data(), "fLaC"))
    damage();
  std::int64_t position = 4;
  std::uint64_t extra = 0;
  bool seen[7] = {};
  for (int blocks = 0;; ++blocks) {
    state.checkCancelled();
    if (blocks >= itemLimit)
      throw BudgetExceeded{};
    if (length - position < 4)
      damage();
    readAt(*input, position, b.data(), 4);
    const bool last = (b[0] & 0x80) != 0;
    const unsigned type = b[0] & 0x7F;
    const std::uint32_t size = be24(b.data() + 1);
    if (type > 6 || (blocks == 0 && (type != 0 || size != 34)) || size > length - position - 4)
      damage();
    static constexpr std::uint32_t minimum[7] = {34, 0, 4, 0, 8, 396, 32};
    if (size < minimum[type] || (type == 0 && size != 34) || (type == 3 && size % 18 != 0))
      damage();
    if ((type == 0 || type == 3 || type == 4 || type == 5) && seen[type])
      damage();
    seen[type] = true;
    if (type == 3)
      extra = std::max<std::uint64_t>(extra, 3 * std::uint64_t{size});
    state.reserveMemory(31457280 + extra);
    position += 4 + size;
    input->seekExact(position);
    if (last)
      break;
  }
  return 25165824 + extra;
}

namespace {

// What the decoder callbacks and checkFlacDecode share. The callbacks record a failure in error
// instead of throwing, and the decode loop turns it into damage. decoded counts accepted samples
// per channel and is also the sample number at which the next frame must start.
struct FlacCheck {
  State& state;
  Input& input;
  bool error = false;
  bool streamInfo = false;
  FlacMetadataInfo info;
  std::uint64_t decoded = 0;
};

int flacRead(std::uint8_t* buffer, std::size_t* bytes, void* context) {
  auto& check = *static_cast<FlacCheck*>(context);
  if (check.error || check.state.stored) {
    *bytes = 0;
    return 2;
  }
  const int wanted = static_cast<int>(std::min<std::size_t>(*bytes, 65536));
  const int got = check.input.read(buffer, wanted);
  // Input keeps its errors in the State, so a failed read has to be told apart from the end of the
  // file here.
  if (check.state.stored) {
    *bytes = 0;
    return 2;
  }
  *bytes = static_cast<std::size_t>(std::max(got, 0));
  return got <= 0 ? 1 : 0;
}

std::uint64_t flacTell(void* context) {
  return static_cast<std::uint64_t>(static_cast<FlacCheck*>(context)->input.getPosition());
}

void flacMetadata(const FlacMetadataInfo& block, void* context) {
  auto& check = *static_cast<FlacCheck*>(context);
  if (!block.isStreamInfo)
    return;
  if (check.streamInfo || block.length != 34) {
    check.error = true;
    return;
  }
  check.streamInfo = true;
  check.info = block;
  const auto& i = block;
  const bool bitsOk = i.bitsPerSample == 8 || i.bitsPerSample == 16 || i.bitsPerSample == 24 || i.bitsPerSample == 32;
  // A total of 0, which means an unknown length in FLAC, is refused because the decode loop runs
  // up to that total. Frame sizes of 0 also mean unknown, so the two are compared only when both
  // are given.
  if (i.totalSamples == 0 || (i.channels != 1 && i.channels != 2) || i.sampleRate < 8000 || i.sampleRate > 192000 ||
      i.minBlockSize < 16 || i.maxBlockSize < i.minBlockSize ||
      (i.minFrameSize != 0 && i.maxFrameSize != 0 && i.minFrameSize > i.maxFrameSize) || !bitsOk)
    check.error = true;
}

bool flacWrite(const FlacFrameInfo& frame, const std::int32_t* const*, void* context) {
  auto& check = *static_cast<FlacCheck*>(context);
  const auto& i = check.info;
  // Frames must follow one another without gap or overlap, and only the last may be shorter than
  // minBlockSize. With 10000 samples in blocks of 4096, the third frame has 1808 samples and
  // passes because exactly 1808 remain.
  const std::uint64_t remaining = i.totalSamples - std::min(i.totalSamples, check.decoded);
  const bool lastBlock = frame.blockSize == remaining;
  if (check.error || !check.streamInfo || frame.sampleRate != i.sampleRate || frame.channels != i.channels ||
      frame.bitsPerSample != i.bitsPerSample || frame.firstSample != check.decoded || frame.blockSize == 0 ||
      frame.blockSize > i.maxBlockSize || frame.blockSize > remaining ||
      (frame.blockSize < i.minBlockSize && !lastBlock)) {
    check.error = true;
    return false;
  }
  check.decoded += frame.blockSize;
  return true;
}

void flacError(void* context) {
  static_cast<FlacCheck*>(context)->error = true;
}

} // namespace

// Decodes the whole stream once and discards the samples, to test each frame against STREAMINFO.
// The callbacks point at check, which points at input; both are declared before the decoder and so
// outlive it.
void checkFlacDecode(const Request& request, State& state, std::int64_t audioOffset) {
  auto input = openCheckInput(request, state, audioOffset);
  const std::int64_t length = input->getTotalLength();
  FlacCheck check{state, *input, false, false, {}, 0};
  FlacDecoder::Callbacks callbacks;
  callbacks.read = flacRead;
  callbacks.tell = flacTell;
  callbacks.write = flacWrite;
  callbacks.metadata = flacMetadata;
  callbacks.error = flacError;
  callbacks.context = &check;
  auto decoder = FlacDecoder::create(callbacks);
  if (!decoder->initStream())
    damage();
  const bool metadata = decoder->processUntilEndOfMetadata();
  // Comes before the damage test, as after each processSingle, so that a cancelled or exhausted
  // scan is reported as that and not as damage.
  state.checkCancelled();
  auto position = decoder->decodePosition();
  if (!metadata || check.error || !check.streamInfo || !position)
    damage();
  const auto& info = check.info;
  while (check.decoded < info.totalSamples) {
    state.enter(State::Phase::decoding);
    // Charged ahead for the largest block the stream allows: stereo blocks of 4096 samples cost
    // 4096 * 2 * 128 = 1048576 units each.
    state.chargeWork(std::uint64_t{info.maxBlockSize} * info.channels * 128);
    const std::uint64_t before = check.decoded;
    const bool ok = decoder->processSingle();
    state.checkCancelled();
    if (!ok || check.error || check.decoded <= before)
      damage();
    const auto next = decoder->decodePosition();
    if (!next || *next <= *position)
      damage();
    const std::uint64_t frameBytes = *next - *position;
    if ((info.minFrameSize != 0 && frameBytes < info.minFrameSize) ||
        (info.maxFrameSize != 0 && frameBytes > info.maxFrameSize))
      damage();
    position = next;
  }
  // The last frame has to end on the last byte, so data appended to the stream is damage; one
  // further step must then find the end.
  if (*position != static_cast<std::uint64_t>(length))
    damage();
  const bool ok = decoder->processSingle();
  state.checkCancelled();
  if (!ok || check.error || !decoder->isEndOfStream() || !decoder->finish())
    damage();
  state.checkCancelled();
}

namespace {

// Reads a Vorbis packet least significant bit first.
class BitReader {
public:
  explicit BitReader(std::span<const std::uint8_t> bytes, std::size_t start) : bytes_(bytes), bit_(start * 8) {}

  std::uint64_t read(unsigned count) {
    if (count == 0)
      return 0;
    if (bytes_.size() * 8 - std::min(bytes_.size() * 8, bit_) < count)
      damage();
    std::uint64_t value = 0;
    // Bits fill the value from its lowest bit up, across bytes. From the bytes 2C 01, read(4)
    // gives 12 and then read(8) gives 18.
    for (unsigned i = 0; i < count; ++i, ++bit_)
      value |= std::uint64_t{(bytes_[bit_ / 8] >> (bit_ % 8)) & 1u} << i;
    return value;
  }
  void skip(std::uint64_t count) {
    if (bytes_.size() * 8 - std::min(bytes_.size() * 8, bit_) < count)
      damage();
    bit_ += count;
  }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t bit_;
};

unsigned ilog(std::uint64_t value) {
  unsigned bits = 0;
  while (value != 0) {
    ++bits;
    value >>= 1;
  }
  return bits;
}

} // namespace

// Walks the setup header field by field, since its parts state no byte sizes and each table is
// found only by parsing what precedes it. Memory is reserved and work charged once a table's
// dimensions are known, so an oversized codebook ends the walk before libvorbis sees it.
std::uint64_t estimateVorbisSetup(State& state, std::span<const std::uint8_t> setup) {
  if (setup.size() < 8 || setup[0] != 5 || std::memcmp(setup.data() + 1, "vorbis", 6) != 0)
    damage();
  std::uint64_t estimate = 8388608;
  const auto grow = [&](std::uint64_t bytes) {
    // With both terms at or below 2^50 the sum cannot overflow, and reserving at each step lets
    // the first table over the limit stop the walk.
    if (bytes > (std::uint64_t{1} << 50) || estimate > (std::uint64_t{1} << 50))
      throw BudgetExceeded{};
    estimate += bytes;
    state.reserveMemory(estimate + fixedBytes);
  };
  BitReader bits(setup, 8);
  const unsigned books = setup[7] + 1u;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> shapes; // dimensions, entries
  for (unsigned book = 0; book < books; ++book) {
    if (bits.read(24) != 0x564342)
      damage();
    const std::uint64_t dimensions = bits.read(16);
    const std::uint64_t entries = bits.read(24);
    // Keeps dimensions times entries under 2^24, so the products below cannot overflow. With 8
    // dimensions and 256 entries the sum is 4 + 9 = 13, and the book adds 12 * 16 * 256 + 65536 =
    // 114688 bytes.
    if (dimensions == 0 || entries == 0 || ilog(dimensions) + ilog(entries) > 24)
      damage();
    grow((dimensions + 4) * 16 * entries + 65536);
    state.chargeWork(entries * (dimensions * 8 + 32));
    if (bits.read(1) != 0) {
      // An ordered book gives, for each code length in turn, how many entries have it. The width
      // of that count shrinks with the entries left: with 8 left it takes 4 bits, and after a
      // count of 2 the next takes 3.
      std::uint64_t entry = 0;
      std::uint64_t length = bits.read(5) + 1;
      while (entry < entries) {
        if (length > 32)
          damage();
        const std::uint64_t number = bits.read(ilog(entries - entry));
        if (number > entries - entry)
          damage();
        if ((entry / 4096) != ((entry + number) / 4096))
          state.checkCancelled();
        entry += number;
        ++length;
      }
    } else {
      const bool sparse = bits.read(1) != 0;
      for (std::uint64_t entry = 0; entry < entries; ++entry) {
        if (entry % 4096 == 4095)
          state.checkCancelled();
        if (!sparse || bits.read(1) != 0)
          bits.read(5);
      }
    }
    const std::uint64_t lookup = bits.read(4);
    if (lookup > 2)
      damage();
    if (lookup != 0) {
      bits.read(32);
      bits.read(32);
      const std::uint64_t valueBits = bits.read(4) + 1;
      bits.read(1);
      std::uint64_t values = 0;
      if (lookup == 1) {
        // The largest r with r^dimensions at most entries.
        std::uint64_t r = static_cast<std::uint64_t>(
            std::floor(std::pow(static_cast<double>(entries), 1.0 / static_cast<double>(dimensions))));
        // pow can land just off a whole root, so the guess is corrected in whole numbers. For 125
        // entries and 3 dimensions a guess of 4 is raised to 5, since 5 * 5 * 5 is 125. Dividing
        // first keeps power from growing past entries.
        const auto fits = [&](std::uint64_t base) {
          std::uint64_t power = 1;
          for (std::uint64_t d = 0; d < dimensions; ++d) {
            if (base != 0 && power > entries / base)
              return false;
            power *= base;
          }
          return power <= entries;
        };
        while (r > 0 && !fits(r))
          --r;
        while (fits(r + 1))
          ++r;
        values = r;
      } else {
        values = entries * dimensions;
      }
      bits.skip(values * valueBits);
    }
    shapes.emplace_back(dimensions, entries);
  }
  const unsigned transforms = static_cast<unsigned>(bits.read(6)) + 1;
  for (unsigned i = 0; i < transforms; ++i)
    if (bits.read(16) != 0)
      damage();
  const unsigned floors = static_cast<unsigned>(bits.read(6)) + 1;
  for (unsigned i = 0; i < floors; ++i) {
    const std::uint64_t type = bits.read(16);
    if (type == 0) {
      bits.read(8);
      bits.read(16);
      bits.read(16);
      bits.read(6);
      bits.read(8);
      const unsigned count = static_cast<unsigned>(bits.read(4)) + 1;
      for (unsigned b = 0; b < count; ++b)
        if (bits.read(8) >= books)
          damage();
    } else if (type == 1) {
      const unsigned partitions = static_cast<unsigned>(bits.read(5));
      std::vector<unsigned> classOf(partitions);
      int maximum = -1;
      for (auto& c : classOf) {
        c = static_cast<unsigned>(bits.read(4));
        maximum = std::max(maximum, static_cast<int>(c));
      }
      std::vector<unsigned> classDimensions(static_cast<std::size_t>(maximum + 1));
      for (int c = 0; c <= maximum; ++c) {
        classDimensions[static_cast<std::size_t>(c)] = static_cast<unsigned>(bits.read(3)) + 1;
        const unsigned subclasses = static_cast<unsigned>(bits.read(2));
        if (subclasses != 0 && bits.read(8) >= books)
          damage();
        // These numbers are stored plus one, with 0 for no book, so a value equal to books is
        // valid: with 10 books, 10 names the last.
        for (unsigned s = 0; s < (1u << subclasses); ++s)
          if (bits.read(8) > books)
            damage();
      }
      bits.read(2);
      const unsigned rangeBits = static_cast<unsigned>(bits.read(4));
      for (unsigned c : classOf)
        bits.skip(std::uint64_t{classDimensions[c]} * rangeBits);
    } else {
      damage();
    }
  }
  const unsigned residues = static_cast<unsigned>(bits.read(6)) + 1;
  for (unsigned i = 0; i < residues; ++i) {
    if (bits.read(16) > 2)
      damage();
    bits.read(24);
    bits.read(24);
    bits.read(24);
    const std::uint64_t classifications = bits.read(6) + 1;
    const std::uint64_t classbook = bits.read(8);
    if (classbook >= books)
      damage();
    std::vector<unsigned> cascade(classifications);
    // Three low bits, a flag, and five high bits if the flag is set. Low 5 and high 1 give 13,
    // binary 1101, so three book numbers are read for it below, one for each set bit.
    for (auto& c : cascade) {
      c = static_cast<unsigned>(bits.read(3));
      if (bits.read(1) != 0)
        c |= static_cast<unsigned>(bits.read(5)) << 3;
    }
    for (unsigned c : cascade)
      for (unsigned b = 0; b < 8; ++b)
        if ((c >> b) & 1u)
          if (bits.read(8) >= books)
            damage();
    const auto [dimensions, entries] = shapes[classbook];
    // The classbook needs an entry for every combination of classifications over its dimensions.
    // Ten classifications in 2 dimensions need 100 entries; with 99 the division gives 9 and the
    // second round is damage.
    std::uint64_t power = 1;
    for (std::uint64_t d = 0; d < dimensions; ++d) {
      if (power > entries / classifications)
        damage();
      power *= classifications;
    }
    grow((dimensions * 8 + 16) * power + 8192);
    state.chargeWork(power * (dimensions + 8));
  }
  return estimate;
}

// Checks every page's order, checksum and packet framing, and sizes the decoder from the header
// packets. Streams may follow one another, each with page numbers from 0 and three header packets,
// and the estimate adds up over all of them. A page with another serial inside an open stream is
// Unsupported.
std::uint64_t checkOggVorbisStream(const Request& request, State& state, std::int64_t audioOffset) {
  auto input = openCheckInput(request, state, audioOffset);
  const std::int64_t length = input->getTotalLength();
  std::uint64_t estimate = 8388608;
  std::vector<std::uint8_t> packet;
  std::vector<std::uint8_t> payload;
  // open lasts from a stream's first page to its last; pending means that a packet is unfinished
  // and must continue on the next page.
  bool open = false;
  bool pending = false;
  std::uint64_t pendingBytes = 0;
  std::uint32_t serial = 0;
  std::uint32_t expectedPage = 0;
  std::uint64_t packets = 0;
  std::int64_t position = 0;
  input->seekExact(0);
  const auto headerPacket = [&] {
    if (packets == 0) {
      if (packet.size() < 30 || packet[0] != 1 || std::memcmp(packet.data() + 1, "vorbis", 6) != 0 ||
          (packet[11] != 1 && packet[11] != 2) || (packet[28] >> 4) > 13)
        damage();
    } else if (packets == 1) {
      estimate += 8 * static_cast<std::uint64_t>(packet.size());
    } else {
      estimate += estimateVorbisSetup(state, packet);
    }
    state.reserveMemory(estimate + fixedBytes);
  };
  while (position < length) {
    state.checkCancelled();
    std::array<std::uint8_t, 27> header{};
    if (length - position < 27)
      damage();
    input->readExact(header.data(), header.size());
    if (!startsWith(header.data(), "OggS") || header[4] != 0)
      damage();
    const std::uint32_t kept = le32(header.data() + 22);
    std::fill(header.begin() + 22, header.begin() + 26, 0);
    std::uint32_t crc = oggCrcUpdate(state, 0, header.data(), 0, header.size());
    const std::uint8_t flags = header[5];
    const std::uint32_t pageSerial = le32(header.data() + 14);
    const std::uint32_t sequence = le32(header.data() + 18);
    if (!open) {
      if ((flags & 0x02) == 0 || pending)
        damage();
      open = true;
      serial = pageSerial;
      expectedPage = 0;
      packets = 0;
    } else if (pageSerial != serial) {
      throw Unsupported{};
    }
    if (sequence != expectedPage++ || ((flags & 0x01) != 0) != pending)
      damage();
    const unsigned segments = header[26];
    std::array<std::uint8_t, 255> lacing{};
    input->readExact(lacing.data(), segments);
    crc = oggCrcUpdate(state, crc, lacing.data(), 27, segments);
    std::size_t total = 0;
    for (unsigned i = 0; i < segments; ++i)
      total += lacing[i];
    payload.resize(total);
    input->readExact(payload.data(), total);
    crc = oggCrcUpdate(state, crc, payload.data(), 27 + segments, total);
    std::size_t at = 0;
    for (unsigned i = 0; i < segments; ++i) {
      // A lacing value of 255 says the packet goes on, and a smaller one ends it. 255, 255, 10 is
      // one packet of 520 bytes, and a packet of exactly 510 needs a closing 0. A page that ends
      // on 255 leaves pending set.
      const unsigned value = lacing[i];
      pending = true;
      pendingBytes += value;
      if (pendingBytes > 1048576)
        throw BudgetExceeded{};
      if (packets < 3)
        packet.insert(packet.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                      payload.begin() + static_cast<std::ptrdiff_t>(at + value));
      at += value;
      if (value < 255) {
        if (packets < 3)
          headerPacket();
        ++packets;
        packet.clear();
        pending = false;
        pendingBytes = 0;
      }
    }
    if (crc != kept)
      damage();
    // The last page of a stream must leave no packet unfinished and come after all three headers.
    // A page after it has to begin a new stream.
    if ((flags & 0x04) != 0) {
      if (pending || packets < 3)
        damage();
      open = false;
    }
    position += 27 + segments + static_cast<std::int64_t>(total);
  }
  if (open || pending)
    damage();
  return estimate;
}

namespace {

struct VorbisInput {
  Input* input = nullptr;
};

// Works like fread: it returns whole items and trims the request to what fits an int. A failed
// read also returns 0, which looks like the end of the file, so the State must be asked after the
// library call.
size_t vorbisRead(void* buffer, size_t size, size_t count, void* opaque) {
  auto* input = static_cast<VorbisInput*>(opaque)->input;
  if (size == 0 || count == 0)
    return 0;
  const std::size_t wanted = std::min<std::size_t>(count, 2147483647 / size) * size;
  const int got = input->read(buffer, static_cast<int>(wanted));
  return got <= 0 ? 0 : static_cast<std::size_t>(got) / size;
}

int vorbisSeek(void* opaque, ogg_int64_t offset, int whence) {
  auto* input = static_cast<VorbisInput*>(opaque)->input;
  std::int64_t base = 0;
  if (whence == SEEK_CUR)
    base = input->getPosition();
  else if (whence == SEEK_END)
    base = input->getTotalLength();
  else if (whence != SEEK_SET)
    return -1;
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) ||
      (offset < 0 && base < std::numeric_limits<std::int64_t>::min() - offset))
    return -1;
  return input->setPosition(base + offset) ? 0 : -1;
}

long vorbisTell(void* opaque) {
  return static_cast<long>(static_cast<VorbisInput*>(opaque)->input->getPosition());
}

} // namespace

void checkVorbisDecode(const Request& request, State& state, std::int64_t audioOffset) {
  auto input = openCheckInput(request, state, audioOffset);
  VorbisInput opaque{input.get()};
  // There is no close callback, because input belongs to the unique_ptr above and not to the
  // library.
  ov_callbacks callbacks{vorbisRead, vorbisSeek, nullptr, vorbisTell};
  OggVorbis_File file{};
  const int opened = ov_open_callbacks(&opaque, &file, nullptr, 0, callbacks);
  // Releases the decoder on every exit, throws included, but only when opening succeeded, because
  // ov_open_callbacks cleans up after its own failure. It is declared after input, so it runs
  // while the callbacks can still reach it.
  struct Clear {
    OggVorbis_File* file;
    bool active;
    ~Clear() {
      if (active)
        ov_clear(file);
    }
  } clear{&file, opened == 0};
  state.checkCancelled();
  if (opened != 0)
    damage();
  const ogg_int64_t total = ov_pcm_total(&file, -1);
  if (total <= 0)
    damage();
  std::uint64_t decoded = 0;
  for (;;) {
    state.enter(State::Phase::decoding);
    state.chargeWork(4194304);
    float** pcm = nullptr;
    int link = 0;
    const long got = ov_read_float(&file, &pcm, 4096, &link);
    state.checkCancelled();
    if (got < 0)
      damage();
    if (got == 0)
      break;
    const vorbis_info* info = ov_info(&file, -1);
    // Asked again after each read, since a chained file may change channels or rate from one
    // stream to the next.
    if (info == nullptr || (info->channels != 1 && info->channels != 2) || info->rate < 8000 || info->rate > 192000)
      damage();
    decoded += static_cast<std::uint64_t>(got);
    if (decoded > static_cast<std::uint64_t>(total))
      damage();
    for (int c = 0; c < info->channels; ++c)
      for (long i = 0; i < got; ++i)
        if (!std::isfinite(pcm[c][i]))
          damage();
  }
  if (decoded != static_cast<std::uint64_t>(total))
    damage();
}

// Turns away unsupported formats before reading anything, checks the leading tags, then runs the
// container's own checks and sets the memory and work figures. The qualified phase is entered only
// when nothing has thrown, so a caller that gets there has its decoder memory reserved.
void qualifyWaveformDecoder(const Request& request, State& state, bool& mp3, Input& input, Format format,
                            std::int64_t audioOffset) {
  if (format == Format::restricted)
    throw Unsupported{};
  if (!request.interactive && (format == Format::flac || format == Format::oggVorbis || format == Format::oggOpus))
    throw Unsupported{};
  checkId3Prefix(request, state, audioOffset);
  switch (format) {
  case Format::mp3:
    mp3 = true;
    state.decoderBytes = estimateMp3Memory(request, state, audioOffset);
    checkMp3Frames(request, state, audioOffset);
    state.workPerInputByte = 2048;
    break;
  case Format::flac:
    state.decoderBytes = checkFlacMetadata(request, state, audioOffset);
    state.workPerInputByte = 1024;
    checkFlacDecode(request, state, audioOffset);
    break;
  case Format::oggVorbis:
    state.decoderBytes = checkOggVorbisStream(request, state, audioOffset);
    state.workPerInputByte = 2048;
    checkVorbisDecode(request, state, audioOffset);
    break;
  // No walk or test decode is made here; the memory and work figures are fixed.
  case Format::oggOpus:
    state.decoderBytes = 33554432;
    state.workPerInputByte = 2048;
    break;
  case Format::caf:
  case Format::aiffc:
    state.decoderBytes = 262144;
    state.workPerInputByte = 64;
    break;
  case Format::wav:
  case Format::aiff:
    state.decoderBytes = 262144;
    state.reserveMemory(state.decoderBytes + fixedBytes);
    checkPcmContainer(request, state, format == Format::wav);
    break;
  default:
    throw Unsupported{};
  }
  state.reserveMemory(state.decoderBytes + fixedBytes);
  // The checks above read through inputs of their own, so this accounting applies only to the
  // caller's input.
  if (mp3)
    input.setMp3Accounting(true);
  state.enter(State::Phase::qualified);
}

} // namespace sorvane::prototype::waveform_analysis_detail
