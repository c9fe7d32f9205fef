/*
 * Produces FLAC files in memory for tests, in two ways. encodeFlac runs libFLAC over the samples,
 * while handBuiltFlac writes uncompressed 16-bit frames itself, which gives the caller control
 * over each block size and coded sample number. splitFlac and joinFlac take a file apart into
 * metadata blocks and raw frame bytes and put it back together, and the setStreamInfo functions
 * edit the STREAMINFO body in between. Those edits leave the frames as they are, so header and
 * audio can be made to disagree.
 */
#include "tests/support/FlacFixture.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sorvane::test {
namespace {

// Output file in memory with a write position, since the encoder goes back to rewrite bytes it has
// already written.
struct Sink {
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
};

FLAC__StreamEncoderWriteStatus writeBytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t count, uint32_t,
                                          uint32_t, void* data) {
  auto& sink = *static_cast<Sink*>(data);
  // Grows only when the write passes the end; after a seek backwards the bytes are overwritten in
  // place and the rest is kept.
  if (sink.bytes.size() < sink.position + count)
    sink.bytes.resize(sink.position + count);
  std::memcpy(sink.bytes.data() + sink.position, buffer, count);
  sink.position += count;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seekBytes(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  static_cast<Sink*>(data)->position = static_cast<std::size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tellBytes(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<Sink*>(data)->position;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("FLAC fixture: ") + what);
}

} // namespace

std::vector<std::uint8_t> encodeFlac(std::span<const std::int32_t> interleaved, unsigned channels, unsigned bits,
                                     unsigned sampleRate, const FlacEncodeOptions& options) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  // Sits outside the try block because nothing needs freeing yet.
  check(encoder != nullptr, "no encoder");
  std::vector<FLAC__StreamMetadata*> metadata;
  // The encoder only borrows the metadata blocks, so it is deleted before them.
  const auto cleanup = [&] {
    FLAC__stream_encoder_delete(encoder);
    for (auto* block : metadata)
      FLAC__metadata_object_delete(block);
  };
  // The settings and metadata must all be in place before the stream is initialised, as libFLAC
  // refuses them afterwards. A failed step throws through check, and the handler frees what exists
  // so far.
  try {
    check(FLAC__stream_encoder_set_channels(encoder, channels), "channels");
    check(FLAC__stream_encoder_set_bits_per_sample(encoder, bits), "bits");
    check(FLAC__stream_encoder_set_sample_rate(encoder, sampleRate), "rate");
    check(FLAC__stream_encoder_set_compression_level(encoder, options.compressionLevel), "level");
    check(FLAC__stream_encoder_set_blocksize(encoder, options.blockSize), "block size");
    // The fixtures must be valid streams even at rates and block sizes
    // outside the streamable subset.
    check(FLAC__stream_encoder_set_streamable_subset(encoder, false), "subset");
    if (!options.comments.empty()) {
      auto* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
      // Registered before it is filled, so a failing check below still gets it freed.
      metadata.push_back(block);
      for (const auto& comment : options.comments) {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        entry.length = static_cast<FLAC__uint32>(comment.size());
        entry.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(comment.data()));
        // The final true makes libFLAC copy the text, so the entry may point into the caller's
        // constant string.
        check(FLAC__metadata_object_vorbiscomment_append_comment(block, entry, true), "comment");
      }
    }
    if (options.picture) {
      auto* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
      metadata.push_back(block);
      block->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
      check(FLAC__metadata_object_picture_set_mime_type(block, const_cast<char*>("image/png"), true), "mime");
      check(FLAC__metadata_object_picture_set_description(
                block, reinterpret_cast<FLAC__byte*>(const_cast<char*>("cover")), true),
            "description");
      // Filler bytes, not a decodable PNG; the size and depth fields below are just as nominal.
      std::vector<FLAC__byte> image(300, 0x5A);
      check(FLAC__metadata_object_picture_set_data(block, image.data(), static_cast<FLAC__uint32>(image.size()), true),
            "picture");
      block->data.picture.width = 4;
      block->data.picture.height = 4;
      block->data.picture.depth = 24;
    }
    if (options.paddingBytes > 0) {
      auto* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
      // Padding has no content to attach; its length alone tells the encoder how many bytes to
      // write.
      block->length = options.paddingBytes;
      metadata.push_back(block);
    }
    if (!metadata.empty())
      check(FLAC__stream_encoder_set_metadata(encoder, metadata.data(), static_cast<uint32_t>(metadata.size())),
            "metadata");
    Sink sink;
    check(FLAC__stream_encoder_init_stream(encoder, writeBytes, seekBytes, tellBytes, nullptr, &sink) ==
              FLAC__STREAM_ENCODER_INIT_STATUS_OK,
          "init");
    // Counts samples per channel, so channels must not be zero. A trailing incomplete frame is
    // dropped: 7 values in 2 channels give 3 frames.
    const std::size_t frames = interleaved.size() / channels;
    const std::size_t step = 65536;
    for (std::size_t start = 0; start < frames; start += step) {
      // For 100000 frames the calls take 65536 and then 34464.
      const std::size_t count = std::min(step, frames - start);
      check(FLAC__stream_encoder_process_interleaved(encoder, interleaved.data() + start * channels,
                                                     static_cast<uint32_t>(count)),
            "process");
    }
    // Writes out the last partial block and goes back through seekBytes to complete STREAMINFO, so
    // the sink is not a finished file before this.
    check(FLAC__stream_encoder_finish(encoder), "finish");
    cleanup();
    return sink.bytes;
  } catch (...) {
    cleanup();
    throw;
  }
}

// Only the metadata is parsed; whatever follows the block flagged as last goes into frames unread,
// even if it is empty. Bad input throws std::invalid_argument.
FlacParts splitFlac(std::span<const std::uint8_t> file) {
  if (file.size() < 4 || std::memcmp(file.data(), "fLaC", 4) != 0)
    throw std::invalid_argument("not a FLAC file");
  FlacParts parts;
  std::size_t offset = 4;
  bool last = false;
  while (!last) {
    if (offset + 4 > file.size())
      throw std::invalid_argument("truncated FLAC metadata");
    // The top bit marks the last block and the other seven give the type: 0x84 is a final block of
    // type 4.
    last = (file[offset] & 0x80) != 0;
    FlacBlock block;
    block.type = file[offset] & 0x7F;
    // A 24-bit big-endian length that excludes the 4-byte header; 00 00 22 means 34 bytes.
    const std::size_t length =
        (std::size_t{file[offset + 1]} << 16) | (std::size_t{file[offset + 2]} << 8) | file[offset + 3];
    if (offset + 4 + length > file.size())
      throw std::invalid_argument("truncated FLAC metadata");
    block.body.assign(file.begin() + static_cast<std::ptrdiff_t>(offset + 4),
                      file.begin() + static_cast<std::ptrdiff_t>(offset + 4 + length));
    parts.blocks.push_back(std::move(block));
    offset += 4 + length;
  }
  parts.frames.assign(file.begin() + static_cast<std::ptrdiff_t>(offset), file.end());
  return parts;
}

std::vector<std::uint8_t> joinFlac(const FlacParts& parts) {
  std::vector<std::uint8_t> out{'f', 'L', 'a', 'C'};
  for (std::size_t i = 0; i < parts.blocks.size(); ++i) {
    const auto& block = parts.blocks[i];
    // The last flag comes from the position in the list, so blocks can be added, removed or
    // reordered after splitFlac without care for it.
    const bool last = i + 1 == parts.blocks.size();
    out.push_back(static_cast<std::uint8_t>((last ? 0x80 : 0) | (block.type & 0x7F)));
    // Only 24 bits are stored, so a body must stay below 16 MiB.
    const std::size_t length = block.body.size();
    out.push_back(static_cast<std::uint8_t>(length >> 16));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), block.body.begin(), block.body.end());
  }
  out.insert(out.end(), parts.frames.begin(), parts.frames.end());
  return out;
}

namespace {

// Reads bytes 10 to 17 of STREAMINFO as one big-endian number. From the top it holds 20 bits of
// sample rate, 3 of channels minus one, 5 of bits per sample minus one and 36 of total samples. A
// body shorter than 18 bytes makes at() throw std::out_of_range.
std::uint64_t packedOf(const std::vector<std::uint8_t>& body) {
  std::uint64_t packed = 0;
  for (int i = 0; i < 8; ++i)
    packed = (packed << 8) | body.at(10 + static_cast<std::size_t>(i));
  return packed;
}

void setPacked(std::vector<std::uint8_t>& body, std::uint64_t packed) {
  for (int i = 7; i >= 0; --i) {
    body.at(10 + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(packed);
    packed >>= 8;
  }
}

} // namespace

void setStreamInfoBlockSizes(std::vector<std::uint8_t>& body, unsigned minimum, unsigned maximum) {
  body.at(0) = static_cast<std::uint8_t>(minimum >> 8);
  body.at(1) = static_cast<std::uint8_t>(minimum);
  body.at(2) = static_cast<std::uint8_t>(maximum >> 8);
  body.at(3) = static_cast<std::uint8_t>(maximum);
}

void setStreamInfoTotalSamples(std::vector<std::uint8_t>& body, std::uint64_t total) {
  // Both masks cover the low 36 bits, so a larger total is cut off instead of spilling into the
  // bits-per-sample field.
  setPacked(body, (packedOf(body) & ~0xFFFFFFFFFull) | (total & 0xFFFFFFFFFull));
}

void setStreamInfoChannels(std::vector<std::uint8_t>& body, unsigned channels) {
  // Stored as count minus one in bits 41 to 43: stereo is written as 1, and 8 is the highest count
  // that fits.
  setPacked(body, (packedOf(body) & ~(std::uint64_t{0x7} << 41)) | (std::uint64_t{(channels - 1) & 0x7} << 41));
}

void setStreamInfoSampleRate(std::vector<std::uint8_t>& body, unsigned rate) {
  // The rate fills the top 20 bits, 44 to 63, so the largest value that fits is 1048575.
  setPacked(body, (packedOf(body) & ~(std::uint64_t{0xFFFFF} << 44)) | (std::uint64_t{rate & 0xFFFFF} << 44));
}

} // namespace sorvane::test

namespace sorvane::test {
namespace {

// FLAC's header checksum, polynomial 0x07, starting at zero, highest bit first. A single byte 0x01
// reaches 0x80 after seven shifts, and the eighth gives 0x07.
std::uint8_t crc8(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t crc = 0;
  for (const auto byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// The frame checksum works like crc8 but with polynomial 0x8005; each byte enters at the high end,
// so 0x01 gives 0x8005.
std::uint16_t crc16(const std::vector<std::uint8_t>& bytes) {
  std::uint16_t crc = 0;
  for (const auto byte : bytes) {
    crc ^= static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

// The UTF-8-like coding of frame and sample numbers.
void putCodedNumber(std::vector<std::uint8_t>& out, std::uint64_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<std::uint8_t>(value));
    return;
  }
  int continuation = 1;
  // With n continuation bytes there is room for 6n bits plus 6 - n in the lead byte: 11 bits for
  // one, 16 for two, 36 for six.
  while (value >= (std::uint64_t{1} << (6 * continuation + 6 - continuation)))
    ++continuation;
  // The lead byte starts with one more set bit than there are continuation bytes. 4096 needs two,
  // so the lead is 0xE0 with 1 added, and the result is E1 80 80.
  const std::uint8_t lead = static_cast<std::uint8_t>(0xFF00 >> (continuation + 1));
  out.push_back(static_cast<std::uint8_t>(lead | (value >> (6 * continuation))));
  for (int i = continuation - 1; i >= 0; --i)
    out.push_back(static_cast<std::uint8_t>(0x80 | ((value >> (6 * i)) & 0x3F)));
}

} // namespace

std::vector<std::uint8_t> handBuiltFlac(std::span<const std::int32_t> interleaved, unsigned channels,
                                        unsigned sampleRate, const std::vector<HandFlacFrame>& frames,
                                        unsigned minBlockSize, unsigned maxBlockSize) {
  const std::uint64_t total = interleaved.size() / channels;
  FlacParts parts;
  // The bytes not set below stay zero, which FLAC reads as unknown frame sizes and no MD5
  // signature.
  FlacBlock streamInfo{0, std::vector<std::uint8_t>(34, 0)};
  setStreamInfoBlockSizes(streamInfo.body, minBlockSize, maxBlockSize);
  // The 15 stands for 16 bits per sample, matching the two bytes written for each sample below.
  // The total counts the samples passed in, whatever the frames add up to.
  std::uint64_t packed =
      (std::uint64_t{sampleRate} << 44) | (std::uint64_t{channels - 1} << 41) | (std::uint64_t{15} << 36) | total;
  for (int i = 7; i >= 0; --i) {
    streamInfo.body[10 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(packed);
    packed >>= 8;
  }
  parts.blocks.push_back(streamInfo);

  std::uint64_t position = 0;
  for (const auto& frame : frames) {
    // Sync code with the variable block size bit set, so the number that follows is a sample
    // number and not a frame number.
    std::vector<std::uint8_t> bytes{0xFF, 0xF9};
    bytes.push_back(0x70); // block size in 16 bits after the number; rate from STREAMINFO
    bytes.push_back(static_cast<std::uint8_t>((channels - 1) << 4)); // independent channels; bits from STREAMINFO
    // firstSample changes only the number in the header; the audio still comes from the running
    // position, so a test can create gaps or jumps in the numbering.
    putCodedNumber(bytes, frame.firstSample.value_or(position));
    // Stored minus one in 16 bits, so 4096 is written as 0F FF and sizes from 1 to 65536 fit.
    bytes.push_back(static_cast<std::uint8_t>((frame.blockSize - 1) >> 8));
    bytes.push_back(static_cast<std::uint8_t>(frame.blockSize - 1));
    // Covers the header bytes so far, so it must come after the coded number and block size.
    bytes.push_back(crc8(bytes));
    for (unsigned channel = 0; channel < channels; ++channel) {
      bytes.push_back(0x02); // verbatim subframe, no wasted bits
      for (unsigned j = 0; j < frame.blockSize; ++j) {
        // Picks one channel out of the interleaved input, as a frame stores its channels one after
        // another. Positions past the end of the input become silence, so a frame keeps its full
        // block size.
        const std::size_t index = (position + j) * channels + channel;
        const auto value = static_cast<std::uint16_t>(index < interleaved.size() ? interleaved[index] : 0);
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes.push_back(static_cast<std::uint8_t>(value));
      }
    }
    // Taken over the whole frame, including the header and its CRC-8, so it has to be computed
    // last.
    const auto crc = crc16(bytes);
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    bytes.push_back(static_cast<std::uint8_t>(crc));
    parts.frames.insert(parts.frames.end(), bytes.begin(), bytes.end());
    position += frame.blockSize;
  }
  return joinFlac(parts);
}

} // namespace sorvane::test
