/*
 * Synthesises PCM test audio and writes it straight to disk, either headerless or behind a 44-byte
 * WAV header. The writers open their file first and throw when that fails; the WAV ones then put
 * the header, whose sizes come from the frame count, so exactly that many frames must follow.
 * Generated signals go out in blocks of 4096 frames, while caller-supplied floats go out in one
 * write. Samples depend only on the arguments, with no state kept between calls. The FLAC step
 * works on a headerless file already on disk and hands it to an external encoder.
 */
#include "bench/support/BenchSignals.h"

#include "bench/support/BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::bench {
namespace {

int bytesPerSample(PcmEncoding encoding) {
  switch (encoding) {
  case PcmEncoding::Int16:
    return 2;
  case PcmEncoding::Int24:
    return 3;
  case PcmEncoding::Float32:
    return 4;
  }
  return 4;
}

// Appends the low `bytes` bytes of `value`, lowest first; `bytes` may be at most 4, the width of
// the value. A negative sample cast to unsigned keeps its two's complement form, so -2 in three
// bytes becomes fe ff ff.
void putLe(std::vector<char>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>(value >> (8 * i)));
}

void putWavHeader(std::ofstream& out, std::uint64_t frames, std::uint32_t rate, std::uint16_t channels,
                  PcmEncoding encoding) {
  const auto width = static_cast<std::uint32_t>(bytesPerSample(encoding));
  // `frames` is 64-bit, so the product is computed in 64 bits and an oversized length reaches the
  // check below instead of wrapping. The 36 is what the RIFF size counts besides the samples: 4
  // bytes of "WAVE", 24 of the format chunk and 8 of the data chunk's header. For 48000 stereo
  // Int24 frames, the data is 288000 bytes and the RIFF size 288036.
  const auto dataBytes = frames * channels * width;
  if (dataBytes > 0xffffffffu - 36)
    throw std::runtime_error("benchmark WAV too long");
  std::vector<char> header;
  header.insert(header.end(), {'R', 'I', 'F', 'F'});
  putLe(header, static_cast<std::uint32_t>(36 + dataBytes), 4);
  header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  putLe(header, 16, 4);
  // Format tag 3 means IEEE float and 1 means integer PCM.
  putLe(header, encoding == PcmEncoding::Float32 ? 3 : 1, 2);
  putLe(header, channels, 2);
  putLe(header, rate, 4);
  putLe(header, rate * channels * width, 4);
  putLe(header, channels * width, 2);
  putLe(header, width * 8, 2);
  header.insert(header.end(), {'d', 'a', 't', 'a'});
  putLe(header, static_cast<std::uint32_t>(dataBytes), 4);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
}

void putSignal(std::ofstream& out, std::uint64_t frames, std::uint32_t rate, PcmEncoding encoding,
               const TonesAndNoise& signal) {
  const int width = bytesPerSample(encoding);
  // Used by the integer encodings only; floats are stored unscaled. Nothing clamps the sum of the
  // tones and noise, so 0.4 + highLevel + noiseLevel must stay within 1. The defaults peak at
  // 0.62.
  const double fullScale = encoding == PcmEncoding::Int24 ? 8388607.0 : 32767.0;
  std::uint32_t noise = signal.seed;
  std::vector<char> block;
  block.reserve(static_cast<std::size_t>(2 * width * 4096));
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int channel = 0; channel < 2; ++channel) {
      // Advances once per channel, not once per frame, so left and right get different noise. The
      // unsigned arithmetic wraps by design, and the shift below keeps the upper 24 bits, which
      // map to -1 up to just under 1.
      noise = noise * 1664525u + 1013904223u;
      const double value = 0.4 * std::sin(2 * M_PI * (signal.lowHz + signal.channelSpreadHz * channel) * t) +
                           signal.highLevel * std::sin(2 * M_PI * signal.highHz * t + channel) +
                           signal.noiseLevel * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
      if (encoding == PcmEncoding::Float32) {
        const auto sample = static_cast<float>(value);
        // Copies the float in the machine's own byte order, which matches the WAV layout on a
        // little-endian host.
        const char* bytes = reinterpret_cast<const char*>(&sample);
        block.insert(block.end(), bytes, bytes + 4);
      } else {
        putLe(block, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(value * fullScale))), width);
      }
    }
    // A frame adds 2 * width bytes, so a block fills at exactly 4096 frames (16384 bytes for
    // Int16). The second condition flushes the shorter last block.
    if (block.size() >= static_cast<std::size_t>(2 * width * 4096) || i + 1 == frames) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
}

std::ofstream openOrThrow(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
  return out;
}

} // namespace

void writeRawSignal(const std::filesystem::path& path, std::uint64_t frames, std::uint32_t rate, PcmEncoding encoding,
                    const TonesAndNoise& signal) {
  auto out = openOrThrow(path);
  putSignal(out, frames, rate, encoding, signal);
}

void writeWavSignal(const std::filesystem::path& path, std::uint64_t frames, std::uint32_t rate, PcmEncoding encoding,
                    const TonesAndNoise& signal) {
  auto out = openOrThrow(path);
  putWavHeader(out, frames, rate, 2, encoding);
  putSignal(out, frames, rate, encoding, signal);
}

void writeFloatWav(const std::filesystem::path& path, std::span<const float> interleaved, std::uint32_t rate,
                   std::uint16_t channels) {
  auto out = openOrThrow(path);
  // `channels` must not be zero, and the sample count should be a multiple of it: the header
  // counts whole frames, while the write below sends the entire span.
  putWavHeader(out, interleaved.size() / channels, rate, channels, PcmEncoding::Float32);
  out.write(reinterpret_cast<const char*>(interleaved.data()),
            static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
}

void writeSawtoothWav(const std::filesystem::path& path, std::uint32_t rate, std::uint64_t frames, int seed) {
  std::filesystem::create_directories(path.parent_path());
  auto out = openOrThrow(path);
  putWavHeader(out, frames, rate, 2, PcmEncoding::Int16);
  std::vector<std::int16_t> block(2 * 4096);
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t n = std::min<std::uint64_t>(4096, frames - done);
    for (std::uint64_t i = 0; i < n; ++i) {
      // Climbs 37 per frame and wraps at 20000, about every 540 frames, and the seed shifts the
      // starting point. Values run from -10000 to 9999, so the negated right channel fits 16 bits
      // too. With seed 1, frame 0 gives 101 - 10000 = -9901 on the left and 9901 on the right.
      const auto value =
          static_cast<std::int16_t>((((done + i) * 37 + static_cast<std::uint64_t>(seed) * 101) % 20000) - 10000);
      block[2 * i] = value;
      block[2 * i + 1] = static_cast<std::int16_t>(-value);
    }
    // Four bytes per stereo frame; it counts `n` rather than the block size because the last block
    // may be partly filled.
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * 4));
    done += n;
  }
}

// A raw file carries no description of itself, so `bitsPerSample` and `rate` must match what it
// was written with: 16 for Int16, 24 for Int24. An existing output is overwritten (-f), and the
// measured time is dropped, leaving only whether the command succeeded.
bool encodeRawFlac(const std::filesystem::path& raw, const std::filesystem::path& flac, int bitsPerSample,
                   std::uint32_t rate) {
  return timeCommand({"flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2",
                      "--bps=" + std::to_string(bitsPerSample), "--sample-rate=" + std::to_string(rate), "-o",
                      flac.string(), raw.string()})
      .has_value();
}

} // namespace sorvane::bench
