/*
 * Turns a headerless spool of interleaved float samples into a staged float or integer WAV, then
 * proves the staged file by reading it back. A writer checks the spool's length, streams it in
 * blocks while chaining a digest, and compares that with the digest the caller expects. The
 * matching verifier rebuilds the header, reads the audio in the same block size and compares
 * digests again. For integer files the digest returned by the writer is the one to pass to the
 * verifier. Failures are thrown and the staged file is left where it is, so a caller must not use
 * it unless both steps returned.
 */
#include "workspace/StagedWavFiles.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace sorvane {

namespace {

constexpr std::uint64_t pcgMultiplier = 6364136223846793005ULL;
// Shared by writers and verifiers, so both feed their digests in identical blocks. A full stereo
// float block is 4096 * 2 * 4 = 32768 bytes.
constexpr std::uint64_t blockFrames = 4096;
constexpr std::size_t streamBufferBytes = 16384;
constexpr const char* changedBeforeWriting = "The analyzed export audio changed before writing.";

// Stores the lowest byte first whatever the host's byte order: a 16-bit 0x1234 becomes 34 12.
// Widening to 64 bits first keeps the shifts well defined for each type used here.
template <typename T> void putLittleEndian(std::uint8_t* out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

// PCG32's output step: the state is folded down to 32 bits, then rotated by its top five bits, a
// count from 0 to 31.
std::uint32_t pcgOutput(std::uint64_t s) noexcept {
  const auto xorshifted = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
  return std::rotr(xorshifted, static_cast<int>(s >> 59));
}

// Inlined into the quantizer's sample loop.
inline __attribute__((always_inline)) double nextDither(WavDitherStream& stream) noexcept {
  // PCG derives its output from the state before the step, so the two outputs come from a and b,
  // and the stored state ends two steps on.
  const std::uint64_t a = stream.state;
  const std::uint64_t b = a * pcgMultiplier + stream.increment;
  stream.state = b * pcgMultiplier + stream.increment;
  // Keeps 27 bits of one output and 26 of the other. Multiplying by 2^26 and adding joins them
  // into a 53-bit integer, which a double holds exactly; scaling by 2^-53 gives at most 1 - 2^-53,
  // so 1.0 is never reached.
  const double high = static_cast<double>(pcgOutput(a) >> 5);
  const double low = static_cast<double>(pcgOutput(b) >> 6);
  return (high * 67108864.0 + low) * 0x1.0p-53;
}

// A stream with its own fixed buffer, so the buffer outlives every write.
template <typename Stream> struct BufferedFile {
  // Declared before the stream so that it is destroyed after it: closing the stream may still
  // flush through this memory.
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(streamBufferBytes);
  Stream stream;

  BufferedFile(const std::filesystem::path& path, std::ios::openmode mode) {
    // The buffer has to be set before the file is opened, as a file stream may ignore it
    // afterwards.
    stream.rdbuf()->pubsetbuf(buffer.get(), streamBufferBytes);
    stream.open(path, mode | std::ios::binary);
  }
};

// The frame count is 64 bits wide and comes first, so the whole product is computed in 64 bits.
std::uint64_t floatDataBytes(const IntegerWavExportSoundAnalysis& format) {
  return format.frames * format.channels * 4;
}

std::uint64_t integerDataBytes(const IntegerWavExportSoundAnalysis& format, std::uint32_t bits) {
  return format.frames * format.channels * (bits / 8);
}

std::unique_ptr<BufferedFile<std::ifstream>> openSpool(const std::filesystem::path& spool,
                                                       const IntegerWavExportSoundAnalysis& format) {
  // The spool has no header, so its length must equal the sample bytes exactly; a truncated or
  // extended spool is refused before anything is written.
  requireStagedFileLength(spool, floatDataBytes(format));
  auto in = std::make_unique<BufferedFile<std::ifstream>>(spool, std::ios::in);
  if (!in->stream.is_open())
    throw std::runtime_error("Could not reopen the analyzed export audio.");
  return in;
}

} // namespace

WavDitherStream WavDitherStream::forChannel(std::uint64_t seed, std::uint64_t soundIndex,
                                            std::uint64_t channel) noexcept {
  WavDitherStream stream;
  // This is 2 * sequence + 1 with sequence = 2 * sound + channel, always odd as the generator
  // requires. Sound 0 gets 1 and 3, sound 1 gets 5 and 7, so the channels of a stereo export do
  // not share a sequence.
  stream.increment = 4 * soundIndex + 2 * channel + 1;
  // Condenses PCG's usual seeding, which steps from zero, adds the seed and steps again.
  stream.state = (seed + stream.increment) * pcgMultiplier + stream.increment;
  return stream;
}

// Uses the same step as the quantizer, so equal streams give equal values in both. Each call
// advances the stream by two states.
double ditherRandom(WavDitherStream& stream) noexcept {
  return nextDither(stream);
}

std::array<std::uint8_t, 58> floatWavHeader(const IntegerWavExportSoundAnalysis& format) {
  std::array<std::uint8_t, 58> h{};
  // The size fields of a RIFF file are 32 bits wide, so the format must keep the audio plus header
  // below 4 GiB.
  const auto data = static_cast<std::uint32_t>(floatDataBytes(format));
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, hence 58 - 8 = 50: two stereo frames are 16
  // data bytes and give 66. Float data is a multiple of four bytes, so no pad byte is ever needed.
  putLittleEndian(h.data() + 4, static_cast<std::uint32_t>(data + 50));
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  // The format chunk is 18 bytes rather than 16 because it ends in an extension size, written as
  // zero at offset 36.
  putLittleEndian(h.data() + 16, std::uint32_t{18});
  // Format tag 3 marks IEEE float samples; the integer header uses 1 for PCM.
  putLittleEndian(h.data() + 20, std::uint16_t{3});
  putLittleEndian(h.data() + 22, format.channels);
  putLittleEndian(h.data() + 24, format.sampleRate);
  putLittleEndian(h.data() + 28, static_cast<std::uint32_t>(format.sampleRate * format.channels * 4u));
  putLittleEndian(h.data() + 32, static_cast<std::uint16_t>(format.channels * 4));
  putLittleEndian(h.data() + 34, std::uint16_t{32});
  putLittleEndian(h.data() + 36, std::uint16_t{0});
  std::memcpy(h.data() + 38, "fact", 4);
  putLittleEndian(h.data() + 42, std::uint32_t{4});
  // The fact chunk counts frames, not samples summed over the channels.
  putLittleEndian(h.data() + 46, static_cast<std::uint32_t>(format.frames));
  std::memcpy(h.data() + 50, "data", 4);
  putLittleEndian(h.data() + 54, data);
  return h;
}

std::array<std::uint8_t, 44> canonicalPcmWavHeader(const IntegerWavExportSoundAnalysis& format, std::uint32_t bits) {
  std::array<std::uint8_t, 44> h{};
  const auto data = static_cast<std::uint32_t>(integerDataBytes(format, bits));
  const auto blockAlign = static_cast<std::uint16_t>(bits / 8 * format.channels);
  std::memcpy(h.data(), "RIFF", 4);
  // 36 is the 44-byte header less its first 8 bytes. Three mono frames at 24 bits are 9 data bytes
  // plus one pad byte, so this field is 46 while the data chunk's own size stays 9.
  putLittleEndian(h.data() + 4, static_cast<std::uint32_t>(36 + data + (data % 2)));
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  putLittleEndian(h.data() + 16, std::uint32_t{16});
  putLittleEndian(h.data() + 20, std::uint16_t{1});
  putLittleEndian(h.data() + 22, format.channels);
  putLittleEndian(h.data() + 24, format.sampleRate);
  putLittleEndian(h.data() + 28, static_cast<std::uint32_t>(format.sampleRate * blockAlign));
  putLittleEndian(h.data() + 32, blockAlign);
  putLittleEndian(h.data() + 34, static_cast<std::uint16_t>(bits));
  std::memcpy(h.data() + 36, "data", 4);
  putLittleEndian(h.data() + 40, data);
  return h;
}

void writeStagedFloatWav(const std::filesystem::path& spool, const std::filesystem::path& staged,
                         const IntegerWavExportSoundAnalysis& format, const ExportDigest& expectedFloat,
                         std::uint64_t index, std::uint64_t count, const IntegerWavExportExecution& execution) {
  auto in = openSpool(spool, format);
  checkWavExportDiskSpace(staged.parent_path(), stagedWavFileBytes(format.frames, format.channels, 32), execution);
  execution.report(3, staged, index, count, 0, format.frames);
  // Has to come before the open below, which truncates and would silently replace an existing
  // file.
  requireStagingFileAbsent(staged);
  ExportDigest chain = beginWavDigest(floatExportDigestDomain, format, 32);
  {
    // The inner scope closes the output before the closing checks, so the file is complete on disk
    // when this function returns.
    BufferedFile<std::ofstream> out(staged, std::ios::out | std::ios::trunc);
    if (!out.stream.is_open())
      throw std::runtime_error("Could not create the staged float WAV.");
    const auto header = floatWavHeader(format);
    writeExact(out.stream, header.data(), header.size());
    std::vector<std::uint8_t> block(blockFrames * format.channels * 4);
    for (std::uint64_t first = 0; first < format.frames; first += blockFrames) {
      execution.report(3, staged, index, count, first, format.frames);
      // The last block may be short: 10000 frames are handled as 4096, 4096 and 1808.
      const std::size_t bytes = std::min(blockFrames, format.frames - first) * format.channels * 4;
      readExact(in->stream, block.data(), bytes);
      // The bytes hashed are the very ones written next, so a matching digest vouches for the
      // samples passed on to the file.
      chainWavDigest(chain, {block.data(), bytes});
      writeExact(out.stream, block.data(), bytes);
    }
    flushStaged(out.stream);
  }
  // Catches a spool that was not read to its end or whose length changed during the copy; the
  // digest below catches changed contents.
  requireStreamUnchanged(in->stream, spool, floatDataBytes(format));
  if (chain != expectedFloat)
    throw std::runtime_error(changedBeforeWriting);
  execution.report(3, staged, index, count, format.frames, format.frames);
}

void verifyStagedFloatWav(const std::filesystem::path& staged, const IntegerWavExportSoundAnalysis& format,
                          const ExportDigest& expectedFloat, std::uint64_t index, std::uint64_t count,
                          const IntegerWavExportExecution& execution) {
  execution.report(4, staged, index, count, 0, format.frames);
  const std::uint64_t fileBytes = stagedWavFileBytes(format.frames, format.channels, 32);
  requireStagedFileLength(staged, fileBytes);
  BufferedFile<std::ifstream> in(staged, std::ios::in);
  if (!in.stream.is_open())
    throw std::runtime_error("Could not reopen the staged float WAV.");
  std::array<std::uint8_t, 58> header{};
  readExact(in.stream, header.data(), header.size());
  // Compares all 58 bytes with a freshly built header, so a wrong rate, channel count, frame count
  // or size is found without parsing.
  if (header != floatWavHeader(format))
    throw std::runtime_error("The staged WAV does not have the requested float encoding or dimensions.");
  ExportDigest chain = beginWavDigest(floatExportDigestDomain, format, 32);
  std::vector<std::uint8_t> block(blockFrames * format.channels * 4);
  for (std::uint64_t first = 0; first < format.frames; first += blockFrames) {
    execution.report(4, staged, index, count, first, format.frames);
    const std::size_t bytes = std::min(blockFrames, format.frames - first) * format.channels * 4;
    readExact(in.stream, block.data(), bytes);
    // Infinities and NaNs are refused here even when the digest would match. The bytes are copied
    // into a float as they stand, which relies on a little-endian host.
    for (std::size_t i = 0; i < bytes; i += 4) {
      float v;
      std::memcpy(&v, block.data() + i, 4);
      if (!std::isfinite(v))
        throw std::runtime_error("The staged float WAV contains non-finite audio.");
    }
    chainWavDigest(chain, {block.data(), bytes});
  }
  requireStreamUnchanged(in.stream, staged, fileBytes);
  if (chain != expectedFloat)
    throw std::runtime_error("The staged float WAV changed the rendered samples.");
  execution.report(4, staged, index, count, format.frames, format.frames);
}

ExportDigest writeStagedIntegerWav(const std::filesystem::path& spool, const std::filesystem::path& staged,
                                   const IntegerWavExportSoundAnalysis& format, const ExportDigest& expectedFloat,
                                   std::uint32_t bits, double gain, std::uint64_t ditherSeed, std::uint64_t index,
                                   std::uint64_t count, const IntegerWavExportExecution& execution) {
  auto in = openSpool(spool, format);
  checkWavExportDiskSpace(staged.parent_path(), integerWavFileBytes(format.frames, format.channels, bits), execution);
  execution.report(3, staged, index, count, 0, format.frames);
  requireStagingFileAbsent(staged);
  // Two digests run side by side: one over the floats read, to prove the spool is still the
  // analyzed audio, and one over the integers produced.
  ExportDigest floatChain = beginWavDigest(floatExportDigestDomain, format, 32);
  ExportDigest integerChain = beginWavDigest(integerExportDigestDomain, format, static_cast<std::uint16_t>(bits));
  // One stream per channel, for at most two channels; the format must not have more, as the
  // channel number indexes this array. The streams depend only on seed, sound index and channel,
  // so repeating an export repeats its dither.
  std::array<WavDitherStream, 2> dither{WavDitherStream::forChannel(ditherSeed, index, 0),
                                        WavDitherStream::forChannel(ditherSeed, index, 1)};
  // Full scale in integer steps: 32768 for 16 bits, 8388608 for 24 bits.
  const double full = std::ldexp(1.0, static_cast<int>(bits) - 1);
  const std::size_t bytesPerSample = bits / 8;
  const std::uint64_t dataBytes = integerDataBytes(format, bits);
  {
    BufferedFile<std::ofstream> out(staged, std::ios::out | std::ios::trunc);
    if (!out.stream.is_open())
      throw std::runtime_error("Could not create the staged integer WAV.");
    const auto header = canonicalPcmWavHeader(format, bits);
    writeExact(out.stream, header.data(), header.size());
    std::vector<std::uint8_t> floats(blockFrames * format.channels * 4);
    std::vector<std::uint8_t> widened(blockFrames * format.channels * 4);
    // Sized for the widest encoding, three bytes per sample; 16-bit audio fills only two thirds of
    // it.
    std::vector<std::uint8_t> output(blockFrames * format.channels * 3);
    for (std::uint64_t first = 0; first < format.frames; first += blockFrames) {
      execution.report(3, staged, index, count, first, format.frames);
      const std::size_t samples = std::min(blockFrames, format.frames - first) * format.channels;
      readExact(in->stream, floats.data(), samples * 4);
      chainWavDigest(floatChain, {floats.data(), samples * 4});
      if (samples > 0 && bits != 16 && bits != 24)
        throw std::invalid_argument("Integer WAV requires 16 or 24 bits.");
      // Gain may only attenuate, so 1.0 is allowed and anything above it is not.
      if (samples > 0 && (!std::isfinite(gain) || !(gain > 0.0) || gain > 1.0))
        throw std::invalid_argument("Integer WAV quantization requires finite samples and attenuation.");
      // Blocks hold whole frames, so each starts on the first channel.
      std::size_t channel = 0;
      for (std::size_t j = 0; j < samples; ++j) {
        auto& stream = dither[channel];
        // Follows the interleaving: mono stays on stream 0, stereo alternates between 0 and 1.
        channel = channel + 1 == format.channels ? 0 : channel + 1;
        // Two draws per sample, also where the sample is later clamped, so loudness never shifts
        // the dither of the samples after it.
        const double r1 = nextDither(stream);
        const double r2 = nextDither(stream);
        float v;
        std::memcpy(&v, floats.data() + j * 4, 4);
        // The difference of two uniform values has a triangular distribution strictly between -1
        // and 1, measured in integer steps.
        const double tpdf = r1 - r2;
        if (!std::isfinite(v) || !std::isfinite(tpdf))
          throw std::invalid_argument("Integer WAV quantization requires finite samples and attenuation.");
        // Works in integer steps: at 16 bits, a sample of 0.5 with gain 1 becomes 16384 plus the
        // dither.
        const double y = static_cast<double>(v) * gain * full + tpdf;
        double q;
        // The integer range is not symmetric. At 16 bits the limits are -32768 and 32767, so a
        // full-scale 1.0, which scales to 32768, must be clamped rather than wrap to negative.
        // Clamping first also keeps the rounding below within range.
        if (y <= -full)
          q = -full;
        else if (y >= full - 1.0)
          q = full - 1.0;
        else {
          // Halves away from zero, exactly: truncation is exact here and so
          // is the fraction it leaves.
          const auto whole = static_cast<std::int64_t>(y);
          // The fraction keeps the sign of y: 2.5 splits into 2 and 0.5 and rounds to 3, -2.5 into
          // -2 and -0.5 and rounds to -3, while 2.4 stays 2.
          const double fraction = y - static_cast<double>(whole);
          q = static_cast<double>(whole + (fraction >= 0.5 ? 1 : 0) - (fraction <= -0.5 ? 1 : 0));
        }
        if (q < -full || q >= full)
          throw std::out_of_range("Integer WAV sample is outside its encoding.");
        const auto value = static_cast<std::int32_t>(q);
        // The digest covers each sample as a sign-extended 32-bit integer, whatever the file's
        // depth; the file itself gets only the low two or three bytes. For -2 that is FE FF FF FF
        // in the digest and FE FF in a 16-bit file.
        putLittleEndian(widened.data() + j * 4, static_cast<std::uint32_t>(value));
        for (std::size_t b = 0; b < bytesPerSample; ++b)
          output[j * bytesPerSample + b] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * b));
      }
      chainWavDigest(integerChain, {widened.data(), samples * 4});
      writeExact(out.stream, output.data(), samples * bytesPerSample);
    }
    // RIFF chunks are padded to an even length. Only 24-bit mono with an odd frame count needs it,
    // and the byte is left out of the digest.
    if (dataBytes % 2 != 0) {
      const std::uint8_t pad = 0;
      writeExact(out.stream, &pad, 1);
    }
    flushStaged(out.stream);
  }
  requireStreamUnchanged(in->stream, spool, floatDataBytes(format));
  if (floatChain != expectedFloat)
    throw std::runtime_error(changedBeforeWriting);
  execution.report(3, staged, index, count, format.frames, format.frames);
  // Reached only after the spool matched its expected digest, so the returned value describes the
  // analyzed audio.
  return integerChain;
}

void verifyStagedIntegerWav(const std::filesystem::path& staged, const IntegerWavExportSoundAnalysis& format,
                            std::uint32_t bits, const ExportDigest& expectedInteger, std::uint64_t index,
                            std::uint64_t count, const IntegerWavExportExecution& execution) {
  execution.report(4, staged, index, count, 0, format.frames);
  const std::uint64_t fileBytes = integerWavFileBytes(format.frames, format.channels, bits);
  requireStagedFileLength(staged, fileBytes);
  BufferedFile<std::ifstream> in(staged, std::ios::in);
  if (!in.stream.is_open())
    throw std::runtime_error("Could not reopen the staged integer WAV.");
  std::array<std::uint8_t, 44> header{};
  readExact(in.stream, header.data(), header.size());
  if (header != canonicalPcmWavHeader(format, bits))
    throw std::runtime_error("The staged WAV does not have the requested integer encoding or dimensions.");
  ExportDigest chain = beginWavDigest(integerExportDigestDomain, format, static_cast<std::uint16_t>(bits));
  const std::size_t bytesPerSample = bits / 8;
  std::vector<std::uint8_t> input(blockFrames * format.channels * bytesPerSample);
  std::vector<std::uint8_t> widened(blockFrames * format.channels * 4);
  for (std::uint64_t first = 0; first < format.frames; first += blockFrames) {
    execution.report(4, staged, index, count, first, format.frames);
    const std::size_t samples = std::min(blockFrames, format.frames - first) * format.channels;
    readExact(in.stream, input.data(), samples * bytesPerSample);
    for (std::size_t j = 0; j < samples; ++j) {
      const std::uint8_t* p = input.data() + j * bytesPerSample;
      std::int32_t value;
      // Both branches restore the sign. Bytes FE FF form 0xFFFE, which as a 16-bit integer is -2.
      // Bytes FE FF FF form 0x00FFFFFE; shifting left by 8 moves the sign bit to the top, and the
      // signed shift back gives -2 too.
      if (bytesPerSample == 2)
        value = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
      else
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 8;
      // Must widen exactly as the writer does, or the digests could not match.
      putLittleEndian(widened.data() + j * 4, static_cast<std::uint32_t>(value));
    }
    chainWavDigest(chain, {widened.data(), samples * 4});
  }
  // The pad byte is outside the digest, so its value is tested on its own. Reading it also brings
  // the stream to the end of the file, as the length check below demands.
  if (integerDataBytes(format, bits) % 2 != 0) {
    std::uint8_t pad = 0;
    readExact(in.stream, &pad, 1);
    if (pad != 0)
      throw std::runtime_error("The staged WAV has invalid alignment padding.");
  }
  requireStreamUnchanged(in.stream, staged, fileBytes);
  if (chain != expectedInteger)
    throw std::runtime_error("The staged integer WAV does not contain the intended quantized samples.");
  execution.report(4, staged, index, count, format.frames, format.frames);
}

void requireStagingFileAbsent(const std::filesystem::path& path) {
  std::error_code error;
  // Does not follow links, so even a symbolic link with a missing target counts as present and is
  // refused.
  const auto status = std::filesystem::symlink_status(path, error);
  // A missing file may also be reported as an error code; that one is the wanted outcome, while
  // others, such as denied access, leave the answer unknown and are thrown.
  if (error && error != std::errc::no_such_file_or_directory)
    throw std::filesystem::filesystem_error("Could not examine the staging file", path, error);
  if (status.type() != std::filesystem::file_type::not_found)
    throw std::runtime_error("The private WAV staging file unexpectedly already exists.");
}

void requireStagedFileLength(const std::filesystem::path& path, std::uint64_t bytes) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error && error != std::errc::no_such_file_or_directory)
    throw std::filesystem::filesystem_error("Could not examine the staged file", path, error);
  // A link to a file of the right length is refused as well, since only a regular file passes. The
  // size is queried only after that test succeeds.
  if (status.type() != std::filesystem::file_type::regular || std::filesystem::file_size(path) != bytes)
    throw std::runtime_error("The staged export audio is missing or has changed.");
}

void requireStreamUnchanged(std::istream& in, const std::filesystem::path& path, std::uint64_t bytes) {
  // The read position must sit exactly at the expected end, which shows that each byte was
  // consumed. The exact reads before it do not run past the end, so the stream is still good here.
  if (!in.good() || static_cast<std::uint64_t>(in.tellg()) != bytes)
    throw std::runtime_error("The staged WAV export has an unexpected length.");
  requireStagedFileLength(path, bytes);
}

void readExact(std::istream& in, void* bytes, std::size_t size) {
  in.read(static_cast<char*>(bytes), static_cast<std::streamsize>(size));
  // A short read sets the fail state, so a truncated file throws instead of leaving stale bytes in
  // the caller's block.
  if (!in || static_cast<std::size_t>(in.gcount()) != size)
    throw std::runtime_error("Could not read the complete staged export audio.");
}

void writeExact(std::ostream& out, const void* bytes, std::size_t size) {
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (!out)
    throw std::runtime_error("Could not write the complete WAV export. Check available disk space.");
}

void flushStaged(std::ostream& out) {
  // Writes are buffered, so a full disk may show up only here. Without this call the error would
  // surface when the stream is destroyed, where it goes unreported.
  out.flush();
  if (!out)
    throw std::runtime_error("Could not flush the complete staged WAV export.");
}

} // namespace sorvane
