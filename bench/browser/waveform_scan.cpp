// An interactive waveform scan (decoder qualification plus 2048 peak points)
// of 60 s stereo 48 kHz files in WAV, FLAC, MP3 and Ogg Vorbis, beside
// `ffmpeg -v error -i FILE -f null -` decoding the same files in the same
// run. FLAC and Vorbis are decoded twice by design (once checked, once for
// the peaks). The files are made by the ffmpeg command from one signal.
#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"
#include "browser/BrowserWaveformAnalysis.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace sorvane;

constexpr std::uint32_t rate = 48000;

double seconds() {
  return bench::briefMode() ? 5.0 : 60.0;
}
int repetitions() {
  return bench::briefMode() ? 1 : 7;
}

struct Format {
  const char* name;
  const char* file;
  std::vector<std::string> encoder;
  double target;
};

} // namespace

int main() {
  const auto raw = bench::scratchFolder() / "signal.f32";
  bench::writeRawSignal(raw, static_cast<std::uint64_t>(seconds() * rate), rate, bench::PcmEncoding::Float32, {});
  const std::vector<Format> formats = {
      {"WAV", "signal.wav", {"-c:a", "pcm_s16le"}, 1.5},
      {"FLAC", "signal.flac", {"-c:a", "flac"}, 2.5},
      {"MP3", "signal.mp3", {"-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "0"}, 1.5},
      {"Ogg Vorbis", "signal.ogg", {"-c:a", "libvorbis", "-q:a", "5"}, 2.5},
  };
  std::printf("Waveform scan of %.0f s stereo %u Hz files, median of %d, machine %s\n", seconds(), rate, repetitions(),
              bench::machineLoad().c_str());
  for (const auto& format : formats) {
    const auto path = bench::scratchFolder() / format.file;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin",           "-loglevel", "error", "-y", "-f",        "f32le",
                                     "-ar",    std::to_string(rate), "-ac",       "2",     "-i", raw.string()};
    argv.insert(argv.end(), format.encoder.begin(), format.encoder.end());
    argv.push_back(path.string());
    if (!bench::timeCommand(argv)) {
      std::printf("%s: the ffmpeg command could not make the file\n", format.name);
      continue;
    }
    prototype::BrowserWaveformAnalysis::Request request;
    request.source = juce::File(path.string());
    if (auto key = prototype::LocalFileStamp::capture(request.source, rate, 0))
      request.key = *key;
    request.key.sampleRate = rate;
    request.key.extra2 = 2048;
    request.interactive = true;
    bench::Samples ours, peer;
    std::string failure;
    // One warm-up pass of each, then the measured repetitions.
    for (const int i : bench::passes(repetitions())) {
      const auto start = std::chrono::steady_clock::now();
      const auto outcome = prototype::BrowserWaveformAnalysis::scan(request, {}, {}, {});
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (outcome.status != prototype::BrowserWaveformAnalysis::Outcome::Status::ready) {
        failure = outcome.message;
        break;
      }
      const auto ffmpeg =
          bench::timeCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "null", "-"});
      ours.add(i, took);
      if (ffmpeg)
        peer.add(i, *ffmpeg);
    }
    if (!failure.empty()) {
      std::printf("%s: the scan failed: %s\n", format.name, failure.c_str());
      continue;
    }
    const double mine = ours.median();
    if (peer.empty()) {
      std::printf("%s: scan %.3f s; ffmpeg could not run\n", format.name, mine);
      continue;
    }
    const double theirs = peer.median();
    std::printf("%s: scan %.3f s, ffmpeg decode to null %.3f s, ratio %.2f (target %.1f): %s\n", format.name, mine,
                theirs, mine / theirs, format.target, mine / theirs <= format.target ? "met" : "missed");
  }
  return 0;
}
