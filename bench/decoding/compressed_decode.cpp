// Whole-file decoding of each compressed format beside
// `ffmpeg -i FILE -f f32le -` of the same file, in the same run. The files
// are made by the ffmpeg command from one stereo signal.
#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"
#include "decoding/FlacSample.h"
#include "decoding/FormatDispatch.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <vorbis/vorbisfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace sorvane;

// The raw signal has no header, so the writer and ffmpeg's -ar option must both use this one
// value.
constexpr std::uint32_t rate = 44100;

double audioSeconds() {
  return bench::briefMode() ? 5.0 : 300.0;
}

// A file that cannot be opened gives an empty vector, which makeFile takes as a failed encode.
std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two tones and a little noise, so the encoders work about as hard as on music.
const std::filesystem::path& rawSignal() {
  // Written once, on the first call; later calls only return the path. A full run holds 300 x
  // 44100 = 13,230,000 frames.
  static const std::filesystem::path path = [] {
    const auto raw = bench::scratchFolder() / "signal.f32";
    bench::writeRawSignal(raw, static_cast<std::uint64_t>(audioSeconds() * rate), rate, bench::PcmEncoding::Float32,
                          {});
    return raw;
  }();
  return path;
}

// One row of the table, and also the state that passes from the registered benchmark to the
// comparison in main: the encoded bytes, the reason for a failure and whether the benchmark ran.
struct Format {
  const char* name;
  const char* file;
  std::vector<std::string> encoder; // ffmpeg output options
  bool flac = false;
  // ffmpeg decodes Vorbis and Opus with decoders of its own; the same
  // library we use is compared too.
  const char* sameLibrary = nullptr;
  // Timed alone too: the decoder library by itself, keeping no result, so
  // the line beside ours shows what our path adds to it.
  enum class Alone { no, juceMp3, vorbisfile } alone = Alone::no;
  // The whole encoded file, kept in memory for both the benchmark and main; empty means there is
  // nothing to decode.
  std::vector<std::uint8_t> image{};
  // Not empty once encoding or decoding has failed; main then prints this text in place of the
  // comparisons.
  std::string refusal{};
  bool made = false;
  bool measured = false; // its benchmark ran (it passed --benchmark_filter)
};

// The list never changes size after it is built, so references to its rows and the indexes given
// to the benchmarks stay valid.
std::vector<Format>& formats() {
  static std::vector<Format> list = [] {
    std::vector<Format> all = {
        {"MP3",
         "signal.mp3",
         {"-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "0"},
         false,
         nullptr,
         Format::Alone::juceMp3},
        {"Ogg Vorbis", "signal.ogg", {"-c:a", "libvorbis", "-q:a", "5"}, false, "libvorbis", Format::Alone::vorbisfile},
        {"Ogg Opus", "signal.opus", {"-c:a", "libopus", "-b:a", "128k"}, false, "libopus"},
        {"AAC-LC (ADTS)", "signal.aac", {"-c:a", "aac", "-b:a", "160k", "-f", "adts"}},
        {"ALAC (M4A)", "signal-alac.m4a", {"-c:a", "alac", "-sample_fmt", "s16p"}},
        {"FLAC", "signal.flac", {"-c:a", "flac"}, true},
    };
    return all;
  }();
  return list;
}

// Made on first use, so a filtered run encodes only the formats it decodes.
void makeFile(Format& format) {
  if (format.made)
    return;
  // Set before the work, so a failed encode is not tried again.
  format.made = true;
  const auto target = bench::scratchFolder() / format.file;
  // ffmpeg applies options to the next file named: those before -i describe the headerless input,
  // and the encoder's options, added after it, describe the output.
  std::vector<std::string> argv = {
      "ffmpeg", "-nostdin", "-loglevel",         "error", "-y", "-f", "f32le", "-ar", std::to_string(rate), "-ac",
      "2",      "-i",       rawSignal().string()};
  argv.insert(argv.end(), format.encoder.begin(), format.encoder.end());
  argv.push_back(target.string());
  if (bench::timeCommand(argv))
    format.image = readAll(target);
  if (format.image.empty())
    format.refusal = "the ffmpeg command could not make the file";
}

// Decodes from the bytes in memory, so reading the file is not part of the time. Both decoders may
// throw, and each caller catches that to fill in the refusal. The returned sample count gives
// DoNotOptimize a result to hold on to.
std::size_t decodeOnce(Format& format) {
  if (format.flac)
    return prototype::decodeFlacSample(format.image, std::uint64_t{1} << 40, {})->samples().size();
  auto result = prototype::decodeSampleBytes(format.image, std::uint64_t{1} << 40, {}, {}, {}, nullptr, nullptr,
                                             prototype::SampleLoadPurpose::Commit);
  return result.audio->samples().size();
}

// A read cursor over bytes it does not own, used as vorbisfile's data source. Position never
// passes the size: memoryRead and memorySeek both keep to that, and the subtraction in memoryRead
// depends on it.
struct MemoryFile {
  const std::vector<std::uint8_t>* bytes;
  std::size_t position = 0;
};

size_t memoryRead(void* buffer, size_t size, size_t count, void* opaque) {
  auto& file = *static_cast<MemoryFile*>(opaque);
  // Counts whole items, as fread does: with 10 bytes left, size 4 and count 5 give 2 items, and
  // the cursor moves 8 bytes. At the end it gives 0, which means end of data. The test for size 0
  // avoids a division by zero.
  const std::size_t n = size == 0 ? 0 : std::min(count, (file.bytes->size() - file.position) / size);
  std::memcpy(buffer, file.bytes->data() + file.position, n * size);
  file.position += n * size;
  return n;
}

int memorySeek(void* opaque, ogg_int64_t offset, int whence) {
  auto& file = *static_cast<MemoryFile*>(opaque);
  // Any other whence counts from the start. In a file of 1000 bytes, offset -100 from SEEK_END
  // leads to 900.
  const auto base = whence == SEEK_CUR   ? static_cast<ogg_int64_t>(file.position)
                    : whence == SEEK_END ? static_cast<ogg_int64_t>(file.bytes->size())
                                         : 0;
  // The position just past the last byte is allowed, since vorbisfile seeks to the end and asks
  // for the position to learn the length. A refused seek leaves the cursor where it was.
  if (base + offset < 0 || base + offset > static_cast<ogg_int64_t>(file.bytes->size()))
    return -1;
  file.position = static_cast<std::size_t>(base + offset);
  return 0;
}

long memoryTell(void* opaque) {
  return static_cast<long>(static_cast<MemoryFile*>(opaque)->position);
}

// The whole file through the library alone; the frames it decoded.
std::uint64_t decodeAlone(const Format& format) {
  std::uint64_t frames = 0;
  if (format.alone == Format::Alone::juceMp3) {
    // The reader takes over the stream, and the last argument has the stream deleted when no
    // reader can be made. The stream does not copy the bytes, so format.image must outlive the
    // reader.
    juce::MP3AudioFormat mp3;
    std::unique_ptr<juce::AudioFormatReader> reader(
        mp3.createReaderFor(new juce::MemoryInputStream(format.image.data(), format.image.size(), false), true));
    if (!reader)
      return 0;
    // One block is overwritten by each read, so no decoded audio is kept.
    juce::AudioBuffer<float> block(static_cast<int>(reader->numChannels), 4096);
    for (; static_cast<juce::int64>(frames) < reader->lengthInSamples; frames += 4096)
      reader->read(&block, 0, 4096, static_cast<juce::int64>(frames), true, true);
  } else if (format.alone == Format::Alone::vorbisfile) {
    MemoryFile file{&format.image};
    OggVorbis_File vorbis;
    // No close callback is given, because the MemoryFile lives on this stack frame and has nothing
    // to close. After a failed open there is nothing for ov_clear to release.
    if (ov_open_callbacks(&file, &vorbis, nullptr, 0, ov_callbacks{memoryRead, memorySeek, nullptr, memoryTell}) != 0)
      return 0;
    float** pcm = nullptr;
    int link = 0;
    // ov_read_float returns frames per channel, 0 at the end and a negative number on an error;
    // the last two both end the loop. pcm points into the library's own buffers.
    for (long n; (n = ov_read_float(&vorbis, &pcm, 4096, &link)) > 0;)
      frames += static_cast<std::uint64_t>(n);
    ov_clear(&vorbis);
  }
  return frames;
}

void decodeFormat(benchmark::State& state, std::size_t index) {
  Format& format = formats()[index];
  // Encoding happens here, before the loop, so it is not timed.
  makeFile(format);
  // Set even when there is no file, so that main still reports the format with its refusal.
  format.measured = true;
  if (format.image.empty()) {
    state.SkipWithError(format.refusal.c_str());
    return;
  }
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(decodeOnce(format));
    } catch (const std::exception& e) {
      // Kept in the row as well, so main skips the comparison and prints the reason. Catching here
      // also lets the other formats go on.
      format.refusal = e.what();
      state.SkipWithError(format.refusal.c_str());
      return;
    }
  }
  // kIsRate divides by the measured time: 3 passes over 300 s of audio in 1.5 s give 600.
  state.counters["x_real_time"] =
      benchmark::Counter(audioSeconds() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv) {
  for (std::size_t i = 0; i < formats().size(); ++i)
    benchmark::RegisterBenchmark((std::string("decode/") + formats()[i].name).c_str(), decodeFormat, i)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::briefMode() ? 1 : 3);
  // Has to come before the loop below, which relies on the images, refusals and measured flags the
  // benchmarks leave behind.
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;

  // The median of several passes on each side, taken in turns so a busy
  // moment of the machine hits both alike.
  for (auto& format : formats()) {
    if (!format.measured)
      continue;
    bench::Samples ours, peer, libraryPeer, alone;
    if (!format.image.empty() && format.refusal.empty()) {
      const auto file = (bench::scratchFolder() / format.file).string();
      for (const int i : bench::passes()) {
        const auto start = std::chrono::steady_clock::now();
        // A failure in any pass ends the passes, and the refusal then replaces all of this
        // format's comparisons.
        try {
          benchmark::DoNotOptimize(decodeOnce(format));
        } catch (const std::exception& e) {
          format.refusal = e.what();
          break;
        }
        ours.add(i, audioSeconds() / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // A failed command adds no sample, so the peer may end up with none; medianIfAny() covers
        // that case.
        if (const auto seconds = bench::timeCommand(
                {"ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i", file, "-f", "f32le", "-"}))
          peer.add(i, audioSeconds() / *seconds);
        // Placed before -i, -c:a names the decoder to use rather than an encoder.
        if (format.sameLibrary != nullptr)
          if (const auto seconds = bench::timeCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1",
                                                       "-c:a", format.sameLibrary, "-i", file, "-f", "f32le", "-"}))
            libraryPeer.add(i, audioSeconds() / *seconds);
        if (format.alone != Format::Alone::no) {
          const auto begin = std::chrono::steady_clock::now();
          benchmark::DoNotOptimize(decodeAlone(format));
          alone.add(i,
                    audioSeconds() / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        }
      }
    }
    if (!format.refusal.empty())
      std::printf("%s: not measured (%s)\n", format.name, format.refusal.c_str());
    else
      bench::printComparison(std::string(format.name) + " decode, 44.1 kHz stereo", ours.median(),
                             "ffmpeg -i FILE -f f32le -", peer.medianIfAny(), "x real time");
    if (format.refusal.empty() && format.sameLibrary != nullptr)
      bench::printComparison(std::string(format.name) + " decode, 44.1 kHz stereo", ours.median(),
                             std::string("ffmpeg -c:a ") + format.sameLibrary + " -i FILE -f f32le -",
                             libraryPeer.medianIfAny(), "x real time");
    if (format.refusal.empty() && !alone.empty())
      bench::printComparison(std::string(format.name) + " decode, 44.1 kHz stereo", ours.median(),
                             "its decoder library alone, keeping nothing,", alone.median(), "x real time");
  }
  return 0;
}
