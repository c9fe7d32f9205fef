/*
 * Walks the FLAC metadata itself before libFLAC is started, then decodes the audio frame by frame
 * and tests each frame against what the metadata promised. walkStreamInfo yields the stream facts,
 * a DecodeContext carries them together with the input position and the output buffer, and
 * FrameDecoder drives libFLAC, whose callbacks work on that same context. libFLAC does not see the
 * original layout: it gets a 42-byte header followed directly by the audio frames. decodeFlac runs
 * this loop to the end, into one buffer or block by block into a sink, while FlacPreviewReader
 * advances it on demand for JUCE reads. Failures inside callbacks are stored in the context and
 * turned into exceptions once libFLAC has returned.
 */
#include "decoding/FlacSample.h"

#include "decoding/BigEndian.h"
#include "decoding/FlacDecoder.h"
#include "decoding/ImportPhaseScope.h"
#include "decoding/RegularFileStream.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"
#include "platform/MemoryAdvice.h"

#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

namespace sorvane::prototype {
namespace {

constexpr const char* damagedMessage = "The FLAC sample is damaged or uses an unsupported format";
// The "fLaC" signature (4), one metadata block header (4) and the STREAMINFO body (34).
constexpr std::uint64_t headerBytes = 42;
// A frame header, one subframe and the frame CRC take at least this much.
constexpr std::uint64_t smallestFrameBytes = 8;

[[noreturn]] void damaged() {
  throw std::runtime_error(damagedMessage);
}

constexpr const char* cancelledMessage = "Sample loading cancelled.";

using byte_order::loadBe16;
using byte_order::loadBe24;

// The values are the type codes stored in the stream. walkStreamInfo relies on pictureBlock being
// the largest, both to reject higher codes and to keep its per-type counters in range.
enum BlockType : unsigned {
  streamInfoBlock = 0,
  paddingBlock = 1,
  applicationBlock = 2,
  seekTableBlock = 3,
  vorbisCommentBlock = 4,
  cueSheetBlock = 5,
  pictureBlock = 6,
};

// State shared by the callbacks and the code that drives them. libFLAC's callbacks keep its
// address, so it must neither move nor be destroyed while a FrameDecoder uses it.
struct DecodeContext {
  FlacStreamInfo info;
  std::array<std::uint8_t, headerBytes> header{};
  const std::uint8_t* frames = nullptr; // null when read from the file
  std::uint64_t frameBytes = 0;
  juce::InputStream* file = nullptr;
  // Offset in the stream presented to libFLAC, from 0 to headerBytes + frameBytes. It differs from
  // the file offset when further metadata blocks lie before the audio.
  std::uint64_t position = 0;
  // Interleaved output. A whole decode appends to it; otherwise it has room for one largest block
  // and each frame overwrites the last.
  std::vector<float> samples;
  bool whole = false;
  // Sample frames accepted so far, which is also the number the next FLAC frame must start at.
  std::uint64_t delivered = 0;
  float scale = 1.0f;
  const SampleSink* sink = nullptr;
  const std::function<bool()>* shouldCancel = nullptr;
  // What the sink or the cancellation check threw, kept until FrameDecoder::next can rethrow it.
  std::exception_ptr captured;
  bool streamInfoSeen = false;
  // Stays set once raised: from then on the read and write callbacks refuse all work.
  bool error = false;
};

DecodeContext& contextOf(void* context) {
  return *static_cast<DecodeContext*>(context);
}

// Joins the patched header and the audio bytes into one continuous stream. A request for 100 bytes
// at position 40 takes 2 from the header and 98 from the start of the frames.
int readCallback(std::uint8_t* buffer, std::size_t* bytes, void* opaque) {
  auto& context = contextOf(opaque);
  if (context.error || *bytes == 0) {
    *bytes = 0;
    return 2;
  }
  const std::uint64_t total = headerBytes + context.frameBytes;
  if (context.position >= total) {
    *bytes = 0;
    return 1;
  }
  const std::uint64_t count = std::min<std::uint64_t>(*bytes, total - context.position);
  std::uint64_t done = 0;
  if (context.position < headerBytes) {
    done = std::min(count, headerBytes - context.position);
    std::memcpy(buffer, context.header.data() + context.position, done);
  }
  if (done < count) {
    // Cannot go below zero: either position is already past the header, or the copy above has just
    // reached its end.
    const std::uint64_t frameOffset = context.position + done - headerBytes;
    const std::uint64_t piece = count - done;
    if (context.frames != nullptr) {
      // Adding firstFrameOffset puts back the metadata that libFLAC was not shown. The end was
      // already tested against the known length, so a short read here is a failure and not the end
      // of the stream.
      std::memcpy(buffer + done, context.frames + frameOffset, piece);
    } else if (!context.file->setPosition(static_cast<juce::int64>(context.info.firstFrameOffset + frameOffset)) ||
               context.file->read(buffer + done, static_cast<int>(piece)) != static_cast<int>(piece)) {
      context.error = true;
      *bytes = 0;
      return 2;
    }
  }
  context.position += count;
  *bytes = static_cast<std::size_t>(count);
  return 0;
}

std::uint64_t tellCallback(void* opaque) {
  return contextOf(opaque).position;
}

// Requires libFLAC's reading of STREAMINFO to equal the one from walkStreamInfo, because buffer
// sizes and limits were derived from the latter. The header is marked as the last block, so a
// second report is an error too.
void metadataCallback(const FlacMetadataInfo& block, void* opaque) {
  auto& context = contextOf(opaque);
  const auto& info = context.info;
  const bool matches = block.isStreamInfo && block.length == 34 && block.sampleRate == info.sampleRate &&
                       block.channels == info.channels && block.bitsPerSample == info.bitsPerSample &&
                       block.totalSamples == info.totalSamples && block.minBlockSize == info.minBlockSize &&
                       block.maxBlockSize == info.maxBlockSize;
  if (!matches || context.streamInfoSeen)
    context.error = true;
  context.streamInfoSeen = true;
}

// libFLAC can report lost sync or a bad CRC and then carry on with later audio. Raising the flag
// makes such a report end the decode.
void errorCallback(void* opaque) {
  contextOf(opaque).error = true;
}

// Accepts a frame only if it continues the stream exactly, then converts it to interleaved floats.
// A refusal sets the error flag, so FrameDecoder sees it whatever libFLAC returns.
bool writeCallback(const FlacFrameInfo& frame, const std::int32_t* const* channelSamples, void* opaque) {
  auto& context = contextOf(opaque);
  const auto& info = context.info;
  const auto refuse = [&] {
    context.error = true;
    return false;
  };
  if (context.error || !context.streamInfoSeen)
    return refuse();
  // Comparing firstSample with delivered rules out skipped, repeated and reordered frames.
  if (frame.sampleRate != info.sampleRate || frame.channels != info.channels ||
      frame.bitsPerSample != info.bitsPerSample || !frame.numberedBySample || frame.firstSample != context.delivered)
    return refuse();
  // Cannot wrap, since a block larger than what remains is refused before delivered grows.
  const std::uint64_t remaining = info.totalSamples - context.delivered;
  const std::uint64_t block = frame.blockSize;
  // A block below the minimum is allowed only as the last one. With 10000 samples and a fixed
  // block size of 4096 the blocks are 4096, 4096 and 1808.
  if (block == 0 || block > info.maxBlockSize || block > remaining || (block < info.minBlockSize && block != remaining))
    return refuse();
  const unsigned channels = info.channels;
  for (unsigned k = 0; k < channels; ++k) {
    if (channelSamples[k] == nullptr)
      return refuse();
  }

  // A whole decode grows its buffer frame by frame within the reserved
  // capacity, so the samples are written while the pages are fresh in cache.
  if (context.whole)
    context.samples.resize(static_cast<std::size_t>((context.delivered + block) * channels));
  // When not decoding whole, output starts at the front again. The block fits because it is no
  // larger than maxBlockSize, which sized the buffer.
  float* out = context.samples.data() + (context.whole ? context.delivered * channels : 0);
  const float scale = context.scale;
  if (channels == 1) {
    const std::int32_t* in = channelSamples[0];
    for (std::uint64_t j = 0; j < block; ++j)
      out[j] = static_cast<float>(in[j]) * scale;
  } else {
    // walkStreamInfo admits one or two channels, so this branch is stereo.
    const std::int32_t* left = channelSamples[0];
    const std::int32_t* right = channelSamples[1];
    for (std::uint64_t j = 0; j < block; ++j) {
      out[2 * j] = static_cast<float>(left[j]) * scale;
      out[2 * j + 1] = static_cast<float>(right[j]) * scale;
    }
  }

  if (context.sink != nullptr) {
    // An exception must not unwind through libFLAC's C frames, so it is caught here and carried
    // out through the context.
    try {
      platform::throwIfCancelled(*context.shouldCancel, cancelledMessage);
      // An empty sink is accepted: the audio is still decoded and checked, but goes nowhere.
      if (*context.sink)
        (*context.sink)(std::span<const float>(out, block * channels));
    } catch (...) {
      context.captured = std::current_exception();
      return refuse();
    }
  }
  // Advanced last, because FrameDecoder::next takes a change in this count as proof that a frame
  // was accepted.
  context.delivered += block;
  return true;
}

// The frame loop of a decode, one frame at a time, with every check: each
// failure throws the damaged message (or what the sink threw).
class FrameDecoder {
public:
  // Reads the stream up to the first audio frame, so the context needs its info, header,
  // frameBytes and byte source beforehand.
  explicit FrameDecoder(DecodeContext& context) : context_(context) {
    FlacDecoder::Callbacks callbacks;
    callbacks.read = readCallback;
    callbacks.tell = tellCallback;
    callbacks.write = writeCallback;
    callbacks.metadata = metadataCallback;
    callbacks.error = errorCallback;
    callbacks.context = &context;
    decoder_ = FlacDecoder::create(callbacks);
    if (!decoder_->initStream() || !decoder_->processUntilEndOfMetadata() || context.error || !context.streamInfoSeen)
      damaged();
    const auto position = decoder_->decodePosition();
    // libFLAC must stand exactly at the end of the header, since frame sizes are measured from
    // this position.
    if (!position || *position != headerBytes)
      damaged();
    position_ = *position;
    streamEnd_ = headerBytes + context.frameBytes;
  }

  bool done() const { return context_.delivered >= context_.info.totalSamples; }

  void next() {
    const std::uint64_t before = context_.delivered;
    const std::uint64_t previous = position_;
    // processSingle can succeed without producing a frame, for instance at the end of the stream.
    // Without the test on delivered, a caller looping until done() would never finish.
    if (!decoder_->processSingle() || context_.error || context_.delivered == before) {
      // Tested first because writeCallback also raises the error flag for these, and the damaged
      // message would hide a cancellation or the sink's own error.
      if (context_.captured)
        std::rethrow_exception(context_.captured);
      damaged();
    }
    const auto position = decoder_->decodePosition();
    if (!position || *position <= previous || *position > streamEnd_)
      damaged();
    position_ = *position;
    // The bytes consumed by this frame: moving from 42 to 5042 means 5000. STREAMINFO uses 0 for
    // an unknown bound, so a zero bound is skipped.
    const std::uint64_t frameSize = position_ - previous;
    const auto& info = context_.info;
    if ((info.minFrameSize != 0 && frameSize < info.minFrameSize) ||
        (info.maxFrameSize != 0 && frameSize > info.maxFrameSize))
      damaged();
  }

  // After the last frame: nothing may follow it, and the MD5 must match.
  void finish() {
    // Compared before the extra step below, so bytes left behind the last frame are refused and
    // not decoded.
    if (position_ != streamEnd_)
      damaged();
    // One more step lets libFLAC run into the end of its input. Only then is its finish called,
    // which compares the MD5 over all decoded audio.
    if (!decoder_->processSingle() || context_.error || !decoder_->isEndOfStream() || !decoder_->finish())
      damaged();
  }

private:
  DecodeContext& context_;
  std::unique_ptr<FlacDecoder> decoder_;
  std::uint64_t position_ = 0;
  std::uint64_t streamEnd_ = 0;
};

// Shared body of the whole and the streaming decodes; a null sink selects the whole one. The image
// supplies the metadata and the total length even when the audio bytes come from a file.
void decodeFlac(std::span<const std::uint8_t> image, std::uint64_t budgetBytes, const juce::File* file,
                const FormatSink* format, const SampleSink* sink, const std::function<bool()>& shouldCancel,
                std::shared_ptr<const engine::DecodedAudio>* result) {
  DecodeContext context;
  // Streaming holds one block at a time, so the decoded-size budgets do not apply to it.
  context.info = readFlacStreamInfo(image, budgetBytes, sink != nullptr);
  const auto& info = context.info;
  std::memcpy(context.header.data(), image.data(), headerBytes);
  // The other metadata blocks are left out, so without the last-block flag libFLAC would take the
  // first audio frame for another metadata block.
  context.header[4] = 0x80; // STREAMINFO, and the last metadata block
  context.frameBytes = image.size() - info.firstFrameOffset;
  context.whole = sink == nullptr;
  context.sink = sink;
  context.shouldCancel = &shouldCancel;
  // Two to the power of 1 - bits: for 16 bits this is 1/32768, which maps -32768 to -1.0.
  context.scale = static_cast<float>(std::ldexp(1.0, 1 - static_cast<int>(info.bitsPerSample)));

  const std::uint64_t bufferFrames = context.whole ? info.totalSamples : info.maxBlockSize;
  const std::uint64_t bufferSamples = bufferFrames * info.channels;
  // Four bytes per float sample. The reservation is made before the buffer is allocated and held
  // until the function returns.
  engine::AudioProcessingMemory::Scoped reservation(engine::AudioProcessingMemory::reservationBytes(bufferSamples * 4),
                                                    "Decoding this FLAC sample");
  if (context.whole) {
    // Reserved without resizing, so that writeCallback can grow the vector without moving it.
    context.samples.reserve(static_cast<std::size_t>(bufferSamples));
    // A long sound's buffer is filled frame by frame right after this; huge
    // pages take most of the page faults out of that.
    if (bufferSamples * 4 >= platform::hugePageAdviceMinimum)
      platform::adviseHugePages(context.samples.data(), static_cast<std::size_t>(bufferSamples * 4));
  } else
    context.samples.resize(static_cast<std::size_t>(bufferSamples));

  // Declared before the FrameDecoder so that it is destroyed after it; the context only borrows
  // the pointer.
  std::unique_ptr<juce::FileInputStream> input;
  if (file != nullptr) {
    input = std::make_unique<RegularFileStream>(*file);
    if (!input->openedOk())
      damaged();
    context.file = input.get();
  } else {
    context.frames = image.data() + info.firstFrameOffset;
  }

  // Called once the metadata has passed and before the first sink call. The audio is still unread,
  // so a failure can follow the announcement.
  if (format != nullptr && *format)
    (*format)(info.sampleRate, info.channels, info.totalSamples);

  FrameDecoder frames(context);
  {
    ImportPhaseScope timing(ImportPhaseScope::decode);
    while (!frames.done()) {
      // For a whole decode this is the one cancellation check, as writeCallback checks only when
      // there is a sink.
      platform::throwIfCancelled(shouldCancel, cancelledMessage);
      frames.next();
    }
  }
  // Must come before the result is stored, so that no DecodedAudio is returned unless the MD5
  // matched. A sink has received all samples by now, so for it an exception here comes after the
  // audio.
  frames.finish();

  if (result != nullptr)
    *result = std::make_shared<const engine::DecodedAudio>(info.sampleRate, info.channels, std::move(context.samples));
}

// Reads `count` bytes at `offset`; false when they are not all there.
using ByteReader = std::function<bool(std::uint64_t offset, std::size_t count, std::uint8_t* into)>;

// Works through readAt so that an image in memory and a JUCE stream pass the same checks. Block
// structure is tested during the walk, and the STREAMINFO values after it.
FlacStreamInfo walkStreamInfo(std::uint64_t length, const ByteReader& readAt, std::uint64_t budgetBytes,
                              bool skipBudget) {
  if (length > (std::uint64_t{1} << 32))
    throw std::length_error("Choose a sample file no larger than 4 GiB");
  std::uint8_t signature[4];
  if (length < headerBytes || !readAt(0, 4, signature) || std::memcmp(signature, "fLaC", 4) != 0)
    damaged();

  FlacStreamInfo info;
  std::array<unsigned, 7> seen{};
  std::size_t blocks = 0;
  std::uint64_t offset = 4;
  bool last = false;
  while (!last) {
    if (++blocks > maximumFlacMetadataBlocks)
      throw std::length_error("The FLAC sample contains too many metadata blocks");
    std::uint8_t header[4];
    // The subtraction cannot wrap: offset starts within the length, and each block body is checked
    // to end within it before offset moves on.
    if (length - offset < 4 || !readAt(offset, 4, header))
      damaged();
    // The top bit marks the last block and the low seven give the type: 0x84 is a final block of
    // type 4.
    last = (header[0] & 0x80) != 0;
    const unsigned type = header[0] & 0x7F;
    const std::uint64_t bodyLength = loadBe24(header + 1);
    if (bodyLength > length - offset - 4 || type > pictureBlock)
      damaged();
    // STREAMINFO must be the first block and may appear nowhere else.
    if ((blocks == 1) != (type == streamInfoBlock))
      damaged();
    // Padding, application and picture blocks may repeat.
    const bool once =
        type == streamInfoBlock || type == seekTableBlock || type == vorbisCommentBlock || type == cueSheetBlock;
    if (once && seen[type] > 0)
      damaged();
    ++seen[type];
    // Seek points take 18 bytes each, and a table without any passes.
    const bool lengthOk =
        (type == streamInfoBlock && bodyLength == 34) || (type == applicationBlock && bodyLength >= 4) ||
        (type == seekTableBlock && bodyLength % 18 == 0) || (type == vorbisCommentBlock && bodyLength >= 8) ||
        (type == cueSheetBlock && bodyLength >= 396) || (type == pictureBlock && bodyLength >= 32) ||
        type == paddingBlock;
    if (!lengthOk)
      damaged();
    if (type == streamInfoBlock) {
      std::uint8_t body[34];
      if (!readAt(offset + 4, sizeof body, body))
        damaged();
      info.minBlockSize = loadBe16(body);
      info.maxBlockSize = loadBe16(body + 2);
      info.minFrameSize = loadBe24(body + 4);
      info.maxFrameSize = loadBe24(body + 7);
      // Eight bytes hold, from the top, 20 bits of sample rate, 3 of channels minus one, 5 of bits
      // per sample minus one and 36 of total samples. CD audio stores 44100, 1 and 15 in the first
      // three.
      std::uint64_t packed = 0;
      for (int i = 0; i < 8; ++i)
        packed = (packed << 8) | body[10 + i];
      info.sampleRate = static_cast<std::uint32_t>(packed >> 44);
      info.channels = static_cast<std::uint16_t>(((packed >> 41) & 0x7) + 1);
      info.bitsPerSample = static_cast<std::uint16_t>(((packed >> 36) & 0x1F) + 1);
      info.totalSamples = packed & 0xFFFFFFFFFull;
    }
    offset += 4 + bodyLength;
  }
  info.firstFrameOffset = offset;

  // FLAC writes 0 for an unknown sample total. It is refused because the buffer size and the end
  // of the decode both depend on the total.
  if (info.firstFrameOffset >= length || info.totalSamples == 0)
    damaged();
  // This also guarantees a non-zero maxBlockSize, which FlacPreviewReader divides by.
  if (info.minBlockSize < 16 || info.maxBlockSize < info.minBlockSize)
    damaged();
  if (info.minFrameSize != 0 && info.maxFrameSize != 0 && info.maxFrameSize < info.minFrameSize)
    damaged();
  if (info.channels != 1 && info.channels != 2)
    throw std::runtime_error("Choose a mono or stereo sample");
  if (info.sampleRate < 8000 || info.sampleRate > 192000)
    throw std::runtime_error("Sample rate must be an integer from 8 to 192 kHz");
  if (info.bitsPerSample != 8 && info.bitsPerSample != 16 && info.bitsPerSample != 24 && info.bitsPerSample != 32)
    damaged();
  if (!skipBudget) {
    // 2^30 float samples are 4 GiB, so the limit is 2^30 frames in mono and 2^29 in stereo.
    if (info.totalSamples > (std::uint64_t{1} << 30) / info.channels)
      throw std::length_error("The sample exceeds the 4 GiB decoded audio memory budget");
    if (info.totalSamples * info.channels > budgetBytes / 4)
      throw std::length_error("The sample exceeds the available decoded audio memory budget");
  }
  return info;
}

// Forward reads of a FLAC stream for previews and waveform scans with every
// check of the whole decode; a read before the frame in hand starts again
// from the first frame.
class FlacPreviewReader final : public juce::AudioFormatReader {
public:
  // The base class owns the stream from here on and deletes it, also when a check below throws.
  explicit FlacPreviewReader(juce::InputStream* stream) : juce::AudioFormatReader(stream, "FLAC file") {
    const juce::int64 total = input->getTotalLength();
    if (total < 0)
      damaged();
    length_ = static_cast<std::uint64_t>(total);
    info_ = walkStreamInfo(
        length_,
        [this](std::uint64_t offset, std::size_t count, std::uint8_t* into) { return readAt(offset, count, into); }, 0,
        true);
    // Every frame takes at least a few bytes, so a STREAMINFO promising more
    // frames than the audio bytes can hold is damage, found before reading.
    const std::uint64_t fewestFrames = (info_.totalSamples + info_.maxBlockSize - 1) / info_.maxBlockSize;
    // For 1000000 samples in blocks of up to 4096 at least 245 frames are needed, so with the
    // 8-byte minimum fewer than 1960 audio bytes are refused.
    const std::uint64_t smallestFrame = std::max<std::uint64_t>(smallestFrameBytes, info_.minFrameSize);
    if (fewestFrames > (length_ - info_.firstFrameOffset) / smallestFrame)
      damaged();
    if (!readAt(0, headerBytes, header_.data()))
      damaged();
    header_[4] = 0x80; // STREAMINFO, and the last metadata block
    // Builds a FrameDecoder, so info_, length_ and header_ must be set by now.
    restart();
    sampleRate = info_.sampleRate;
    numChannels = info_.channels;
    lengthInSamples = static_cast<juce::int64>(info_.totalSamples);
    bitsPerSample = info_.bitsPerSample;
    // Tells JUCE that the int buffers passed to readSamples receive floats, whatever bitsPerSample
    // says.
    usesFloatingPointData = true;
  }

  bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                   juce::int64 startSampleInFile, int numSamples) override {
    // Zeroes the part of the request past the end and shortens numSamples to match, so the loop
    // below never asks for a frame beyond the last.
    clearSamplesBeyondAvailableLength(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                      numSamples, lengthInSamples);
    if (numSamples <= 0)
      return true;
    if (startSampleInFile < 0 || failed_)
      return false;
    try {
      const auto first = static_cast<std::uint64_t>(startSampleInFile);
      if (first < blockStart_)
        restart();
      const unsigned channels = info_.channels;
      int done = 0;
      while (done < numSamples) {
        const std::uint64_t want = first + static_cast<std::uint64_t>(done);
        const std::uint64_t blockEnd = blockStart_ + blockFrames_;
        // Frames are decoded in order until one covers the wanted sample. With blocks of 4096, a
        // first read at 10000 decodes and drops two blocks, then copies from the third, which
        // starts at 8192.
        if (want >= blockEnd) {
          blockStart_ = blockEnd;
          frames_->next();
          blockFrames_ = context_->delivered - blockStart_;
          // Done before any sample of the last block is copied, so an MD5 mismatch fails the read
          // that reaches it.
          if (frames_->done())
            frames_->finish();
          continue;
        }
        const auto n =
            static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(numSamples - done), blockEnd - want));
        const float* from = context_->samples.data() + (want - blockStart_) * channels;
        for (int c = 0; c < numDestChannels; ++c) {
          if (destChannels[c] == nullptr)
            continue;
          // Destination channels the file does not have are filled with zeros, and null ones are
          // skipped.
          float* to = reinterpret_cast<float*>(destChannels[c]) + startOffsetInDestBuffer + done;
          for (int i = 0; i < n; ++i)
            to[i] = c < static_cast<int>(channels) ? from[static_cast<std::size_t>(i) * channels + c] : 0.0f;
        }
        done += n;
      }
      return true;
    } catch (const std::runtime_error&) {
      // Damage stays: no later read may pass it off as sound.
      failed_ = true;
      return false;
    }
  }

private:
  bool readAt(std::uint64_t offset, std::size_t count, std::uint8_t* into) {
    return input->setPosition(static_cast<juce::int64>(offset)) &&
           input->read(into, static_cast<int>(count)) == static_cast<int>(count);
  }

  // Starts over with a new context and decoder. The old decoder goes first because it refers to
  // the old context.
  void restart() {
    frames_.reset();
    context_ = std::make_unique<DecodeContext>();
    context_->info = info_;
    context_->header = header_;
    context_->frameBytes = length_ - info_.firstFrameOffset;
    context_->file = input;
    context_->shouldCancel = &noCancel_;
    context_->scale = static_cast<float>(std::ldexp(1.0, 1 - static_cast<int>(info_.bitsPerSample)));
    // With neither whole nor sink set, writeCallback leaves each block at the front of this
    // buffer, where readSamples copies from.
    context_->samples.resize(static_cast<std::size_t>(info_.maxBlockSize) * info_.channels);
    frames_ = std::make_unique<FrameDecoder>(*context_);
    blockStart_ = 0;
    blockFrames_ = 0;
  }

  FlacStreamInfo info_;
  std::array<std::uint8_t, headerBytes> header_{};
  std::uint64_t length_ = 0;
  // Left empty. The context points to it, but writeCallback calls through that pointer only when
  // there is a sink.
  std::function<bool()> noCancel_;
  std::unique_ptr<DecodeContext> context_;
  // Declared after context_ so that it is destroyed before the context it refers to.
  std::unique_ptr<FrameDecoder> frames_;
  // The block held in the context's buffer covers blockStart_ up to, but not including,
  // blockStart_ + blockFrames_.
  std::uint64_t blockStart_ = 0;
  std::uint64_t blockFrames_ = 0;
  bool failed_ = false;
};

} // namespace

FlacStreamInfo readFlacStreamInfo(std::span<const std::uint8_t> image, std::uint64_t budgetBytes, bool skipBudget) {
  return walkStreamInfo(
      image.size(),
      [&](std::uint64_t offset, std::size_t count, std::uint8_t* into) {
        // Compared by subtraction, so a large offset plus count cannot wrap round and pass.
        if (offset > image.size() || count > image.size() - offset)
          return false;
        std::memcpy(into, image.data() + offset, count);
        return true;
      },
      budgetBytes, skipBudget);
}

std::shared_ptr<const engine::DecodedAudio> decodeFlacSample(std::span<const std::uint8_t> image,
                                                             std::uint64_t budgetBytes,
                                                             const std::function<bool()>& shouldCancel) {
  std::shared_ptr<const engine::DecodedAudio> audio;
  decodeFlac(image, budgetBytes, nullptr, nullptr, nullptr, shouldCancel, &audio);
  return audio;
}

void streamFlacSample(std::span<const std::uint8_t> image, const FormatSink& format, const SampleSink& sink,
                      const std::function<bool()>& shouldCancel) {
  decodeFlac(image, streamingDecodedBudgetBytes, nullptr, &format, &sink, shouldCancel, nullptr);
}

void streamFlacFile(std::span<const std::uint8_t> image, const juce::File& file, const FormatSink& format,
                    const SampleSink& sink, const std::function<bool()>& shouldCancel) {
  decodeFlac(image, streamingDecodedBudgetBytes, &file, &format, &sink, shouldCancel, nullptr);
}

std::unique_ptr<juce::AudioFormatReader> openFlacPreviewReader(std::unique_ptr<juce::InputStream> stream) {
  if (!stream)
    damaged();
  return std::make_unique<FlacPreviewReader>(stream.release());
}

} // namespace sorvane::prototype
