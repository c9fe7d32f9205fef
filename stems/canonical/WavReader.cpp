/*
 * Delivers a WAV file's samples as interleaved stereo floats, whichever accepted sample format and
 * channel count it has. The constructor walks the chunks, validates the format and notes where the
 * data lies; samples are decoded block by block when asked for. load is the one place that fetches
 * them, keeping two blocks cached for blockAt and frameAt. PcmSource copies ranges out of those
 * blocks into a caller's buffer.
 */
#include "stems/canonical/WavReader.h"

#include "platform/RegularFileStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace demucs::canonical {

namespace {

constexpr std::uint64_t kMaxFmt = 1048576;
constexpr unsigned char kGuidSuffix[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

[[noreturn]] void fail(const char* text) {
  throw std::runtime_error(text);
}

} // namespace

WavReader::WavReader(const std::filesystem::path& path, const Callbacks& callbacks)
    : path_(path), callbacks_(callbacks) {
  throwIfCancelled(callbacks_);
  if (!sorvane::platform::openRegularFileStream(in_, path_, std::ios::binary))
    fail("cannot open regular WAV file");
  fileSize_ = std::filesystem::file_size(path_);
  lastWrite_ = std::filesystem::last_write_time(path_);

  unsigned char head[12];
  // 8ull widens the sum to 64 bits, so a RIFF size near 2^32 cannot wrap. A file longer than its
  // RIFF size passes, and the extra bytes are ignored.
  if (!in_.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0 || u32(head + 4) + 8ull > fileSize_)
    fail("invalid RIFF WAVE");
  const std::uint64_t riffEnd = u32(head + 4) + 8ull;
  std::uint64_t position = 12;
  if (riffEnd - position < 8)
    fail("invalid WAV data");

  bool haveFmt = false;
  bool haveData = false;
  std::uint64_t dataSize = 0;
  std::uint16_t formatTag = 0;
  while (riffEnd - position >= 8) {
    throwIfCancelled(callbacks_);
    unsigned char chunk[8];
    in_.seekg(static_cast<std::streamoff>(position));
    if (!in_.read(reinterpret_cast<char*>(chunk), 8))
      fail("chunk read failed");
    const std::uint64_t size = u32(chunk + 4);
    const std::uint64_t bodyStart = position + 8;
    // Chunks are padded to an even length that size does not include: a 5-byte body at offset 20
    // ends at 26.
    const std::uint64_t paddedEnd = bodyStart + size + (size % 2);
    if (paddedEnd > riffEnd)
      fail("truncated WAV chunk");
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The size is capped before the body is allocated, and 16 bytes cover the fields read first.
      if (haveFmt || size < 16 || size > kMaxFmt)
        fail("invalid fmt");
      haveFmt = true;
      std::vector<unsigned char> body(size);
      if (!in_.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(size)))
        fail("chunk read failed");
      formatTag = u16(&body[0]);
      channels_ = u16(&body[2]);
      rate_ = u32(&body[4]);
      const std::uint32_t byteRate = u32(&body[8]);
      blockAlign_ = u16(&body[12]);
      bits_ = u16(&body[14]);
      // The extensible form keeps the real format tag in the first two bytes of its GUID, at
      // offset 24; the 14 bytes after it must match kGuidSuffix.
      if (formatTag == 0xFFFE) {
        if (size < 40 || u16(&body[16]) < 22 || u16(&body[18]) != bits_ ||
            std::memcmp(&body[26], kGuidSuffix, sizeof kGuidSuffix) != 0)
          fail("unsupported extensible WAV");
        formatTag = u16(&body[24]);
      }
      const bool pcm = formatTag == 1 && (bits_ == 8 || bits_ == 16 || bits_ == 24 || bits_ == 32);
      const bool ieee = formatTag == 3 && bits_ == 32;
      // Frame size and byte rate must agree with the other fields, since seeking relies on
      // blockAlign_. 16-bit stereo at 44100 Hz needs 4 and 176400.
      if ((!pcm && !ieee) || (channels_ != 1 && channels_ != 2) || rate_ < 8000 || rate_ > 192000 ||
          blockAlign_ != bits_ / 8 * channels_ || byteRate != static_cast<std::uint64_t>(rate_) * blockAlign_)
        fail("unsupported PCM format");
      isFloat_ = ieee;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (haveData)
        fail("duplicate data");
      haveData = true;
      // Just the position and size are kept. Frames are counted after the loop, so data may come
      // before fmt.
      dataOffset_ = bodyStart;
      dataSize = size;
    }
    position = paddedEnd;
  }
  // The order matters: an accepted fmt makes blockAlign_ non-zero, so the remainder cannot divide
  // by zero. An empty data chunk passes and gives frames_ = 0.
  if (!haveFmt || !haveData || dataSize % blockAlign_ != 0)
    fail("invalid WAV data");
  frames_ = dataSize / blockAlign_;
  in_.clear();
}

void WavReader::checkUnchanged() const {
  if (std::filesystem::file_size(path_) != fileSize_ || std::filesystem::last_write_time(path_) != lastWrite_)
    fail("input changed during conversion");
}

// out must hold 2 * count floats even for mono, which is decoded aside and then copied to both
// channels. Integer samples are scaled by their full range to -1 ... 1.
void WavReader::decode(const unsigned char* bytes, std::uint64_t count, float* out) const {
  const std::uint64_t samples = count * channels_;
  std::vector<float> tmp;
  float* dst = out;
  if (channels_ == 1) {
    tmp.resize(samples);
    dst = tmp.data();
  }
  switch (bits_) {
  case 8:
    // 8-bit samples are unsigned with silence at 128: 0 becomes -1 and 255 becomes 0.9921875.
    for (std::uint64_t i = 0; i < samples; ++i)
      dst[i] = static_cast<float>(static_cast<int>(bytes[i]) - 128) * 0x1p-7f;
    break;
  case 16:
    for (std::uint64_t i = 0; i < samples; ++i)
      dst[i] = static_cast<float>(static_cast<std::int16_t>(u16(bytes + 2 * i))) * 0x1p-15f;
    break;
  case 24:
    for (std::uint64_t i = 0; i < samples; ++i) {
      const unsigned char* p = bytes + 3 * i;
      std::int32_t v = static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
      // Extends the 24-bit sign: 0xFFFFFF is 16777215, and taking off 16777216 gives -1.
      if (v & 0x800000)
        v -= 0x1000000;
      dst[i] = static_cast<float>(v) * 0x1p-23f;
    }
    break;
  default:
    for (std::uint64_t i = 0; i < samples; ++i) {
      const std::uint32_t bits = u32(bytes + 4 * i);
      if (isFloat_) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v))
          fail("non-finite input");
        dst[i] = v;
      } else {
        // A float holds 24 significant bits, so low bits may round away and 2147483647 becomes
        // exactly 1.0.
        dst[i] = static_cast<float>(static_cast<std::int32_t>(bits)) * 0x1p-31f;
      }
    }
  }
  if (channels_ == 1)
    for (std::uint64_t i = 0; i < count; ++i)
      out[2 * i] = out[2 * i + 1] = tmp[i];
}

// index must be below frames_, which both callers ensure by clamping.
WavReader::Cache& WavReader::load(std::uint64_t index) {
  const std::int64_t start = static_cast<std::int64_t>(index - index % kBlockFrames);
  for (int c = 0; c < 2; ++c)
    if (caches_[c].start == start) {
      lastUsed_ = c;
      return caches_[c];
    }
  throwIfCancelled(callbacks_);
  checkUnchanged();
  // Replaces the slot that load did not hand out last, so the block from the previous call stays
  // intact. Windows that straddle two blocks can then move between them without rereading.
  const int slot = 1 - lastUsed_;
  Cache& cache = caches_[slot];
  const std::uint64_t count = std::min<std::uint64_t>(kBlockFrames, frames_ - static_cast<std::uint64_t>(start));
  const std::uint64_t bytes = count * blockAlign_;
  raw_.resize(bytes);
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(dataOffset_ + static_cast<std::uint64_t>(start) * blockAlign_));
  if (!in_.read(reinterpret_cast<char*>(raw_.data()), static_cast<std::streamsize>(bytes)))
    fail("short input read");
  // Marks the slot empty until decoding succeeds; if decode throws, half-filled samples cannot be
  // found under the old start or the new one.
  cache.start = -1;
  cache.samples.resize(2 * count);
  decode(raw_.data(), count, cache.samples.data());
  cache.start = start;
  cache.count = count;
  lastUsed_ = slot;
  ++blocksRead_;
  framesDecoded_ += count;
  return cache;
}

// The pointer refers to frame blockStart, not to index, and holds until load reuses that slot.
const float* WavReader::blockAt(std::int64_t index, std::uint64_t& blockStart, std::uint64_t& blockFrames) {
  if (frames_ == 0)
    fail("empty input");
  // Requests outside the source get its first or last frame. frames_ - 1 would wrap for an empty
  // source, hence the test above.
  const std::uint64_t clamped =
      static_cast<std::uint64_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(frames_ - 1)));
  Cache& cache = load(clamped);
  blockStart = static_cast<std::uint64_t>(cache.start);
  blockFrames = cache.count;
  return cache.samples.data();
}

std::array<float, 2> WavReader::frameAt(std::int64_t index) {
  if (frames_ == 0)
    fail("empty input");
  const std::uint64_t clamped =
      static_cast<std::uint64_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(frames_ - 1)));
  for (const Cache& cache : caches_) {
    if (cache.start >= 0 && clamped - static_cast<std::uint64_t>(cache.start) < cache.count &&
        clamped >= static_cast<std::uint64_t>(cache.start)) {
      const float* f = cache.samples.data() + 2 * (clamped - static_cast<std::uint64_t>(cache.start));
      return {f[0], f[1]};
    }
  }
  const Cache& cache = load(clamped);
  const float* f = cache.samples.data() + 2 * (clamped - static_cast<std::uint64_t>(cache.start));
  return {f[0], f[1]};
}

std::unique_ptr<WavReader> readWav(const std::filesystem::path& path, const Callbacks& callbacks) {
  return std::make_unique<WavReader>(path, callbacks);
}

PcmSource::PcmSource(std::unique_ptr<WavReader> reader, Callbacks callbacks)
    : reader_(std::move(reader)), callbacks_(std::move(callbacks)) {}

void PcmSource::readFrames(std::uint64_t start, std::uint64_t count, float* destination) {
  const std::uint64_t frames = reader_->frames();
  // Comparing count with frames - start avoids a sum that could overflow, and start has been
  // checked by then. The 2^61 limit keeps the byte count, 8 per frame, below 2^64.
  if (start > frames || count > frames - start || count >= (1ull << 61) || (count != 0 && destination == nullptr))
    fail("PCM read range invalid");
  throwIfCancelled(callbacks_);
  std::uint64_t done = 0;
  // Copies up to the end of a block, then moves on: with blocks of 1000 frames, 300 frames from
  // 900 take 100 and then 200.
  while (done < count) {
    std::uint64_t blockStart = 0;
    std::uint64_t blockFrames = 0;
    const float* block = reader_->blockAt(static_cast<std::int64_t>(start + done), blockStart, blockFrames);
    const std::uint64_t offset = start + done - blockStart;
    const std::uint64_t n = std::min(count - done, blockFrames - offset);
    std::memcpy(destination + 2 * done, block + 2 * offset, 2 * n * sizeof(float));
    done += n;
  }
  // load checks for cancellation when it fetches a block, so a copy made from cached blocks relies
  // on the checks in this method.
  throwIfCancelled(callbacks_);
}

std::unique_ptr<PcmSource> openPcmSource(const std::filesystem::path& path, const Callbacks& callbacks) {
  return std::make_unique<PcmSource>(readWav(path, callbacks), callbacks);
}

} // namespace demucs::canonical
