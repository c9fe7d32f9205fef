// Key detection accuracy and speed on rendered music: chord progressions and
// melodies in all 24 keys, written as MIDI here and rendered by fluidsynth
// with the General MIDI sound font at 44.1 and 48 kHz. Prints the share of
// exact keys, the weighted key score (fifth 0.5, relative 0.3, parallel 0.2)
// and the time per minute of audio on one core.
#include "analysis/key/KeyDetector.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using sorvane::engine::DecodedAudio;
using sorvane::engine::KeyDetection;

const char* const soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const char* const noteNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

// One channel message at an absolute tick; write turns the ticks into the deltas that the file
// format needs.
struct Event {
  std::uint32_t tick;
  std::uint8_t status;
  std::uint8_t a;
  std::uint8_t b;
};

// A format-0 MIDI file at 480 ticks per quarter and 120 BPM.
class MidiWriter {
public:
  // Placed at tick 0. Call it before adding notes, since events with equal ticks keep the order in
  // which they were added.
  void program(std::uint8_t channel, std::uint8_t program) {
    events_.push_back({0, std::uint8_t(0xC0 | channel), program, 0});
  }
  void note(std::uint8_t channel, int pitch, double startBeats, double beats, int velocity) {
    const auto start = static_cast<std::uint32_t>(startBeats * 480);
    // Ends 10 ticks early so that a repeated pitch is released before it is struck again: a note
    // at beat 4 lasting 4 beats runs from tick 1920 to 3830, and the next starts at 3840. The
    // length must exceed 10 ticks, or the end would not come after the start.
    const auto end = static_cast<std::uint32_t>((startBeats + beats) * 480) - 10;
    events_.push_back({start, std::uint8_t(0x90 | channel), std::uint8_t(pitch), std::uint8_t(velocity)});
    events_.push_back({end, std::uint8_t(0x80 | channel), std::uint8_t(pitch), 0});
  }

  void write(const std::filesystem::path& file) {
    // Deltas are unsigned, so the ticks must ascend. The stable sort keeps a program change ahead
    // of the notes that share tick 0.
    std::stable_sort(events_.begin(), events_.end(), [](const Event& x, const Event& y) { return x.tick < y.tick; });
    std::vector<std::uint8_t> track;
    std::uint32_t last = 0;
    for (const auto& e : events_) {
      variable(track, e.tick - last);
      last = e.tick;
      track.push_back(e.status);
      track.push_back(e.a);
      // A program change carries one data byte, note messages two; an extra byte here would be
      // read as the next delta.
      if ((e.status & 0xF0) != 0xC0)
        track.push_back(e.b);
    }
    // This delta belongs to the end-of-track event that follows, which delays the end by four
    // beats.
    variable(track, 480 * 4); // let the last notes ring
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::ofstream out(file, std::ios::binary);
    // Header length 6, format 0, one track, and 0x01E0 = 480 ticks per quarter. No tempo event is
    // written, so the MIDI default of 120 BPM applies.
    const std::uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    // The track length is big-endian and known only now that all events are encoded.
    const std::uint8_t trackHeader[] = {'M',
                                        'T',
                                        'r',
                                        'k',
                                        std::uint8_t(track.size() >> 24),
                                        std::uint8_t(track.size() >> 16),
                                        std::uint8_t(track.size() >> 8),
                                        std::uint8_t(track.size())};
    out.write(reinterpret_cast<const char*>(trackHeader), sizeof trackHeader);
    out.write(reinterpret_cast<const char*>(track.data()), static_cast<std::streamsize>(track.size()));
  }

private:
  // Writes a MIDI variable-length number: 7 bits per byte, highest group first, with the top bit
  // set on all but the last byte. 1920 becomes 0x8F 0x00. Five bytes are enough for 32 bits.
  static void variable(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t bytes[5];
    int n = 0;
    bytes[n++] = value & 0x7F;
    while ((value >>= 7) != 0)
      bytes[n++] = std::uint8_t(0x80 | (value & 0x7F));
    while (n > 0)
      out.push_back(bytes[--n]);
  }
  std::vector<Event> events_;
};

// Scale degrees to semitones.
int degree(int step, bool minor) {
  static const int major[7] = {0, 2, 4, 5, 7, 9, 11};
  static const int harmonicMinor[7] = {0, 2, 3, 5, 7, 8, 11};
  // Rounds down for negative steps too, which keeps the index below within 0 to 6: step -1 gives
  // octave -1 and index 6, so -1 semitone in major. Step 9 gives octave 1 and index 2, so 16
  // semitones.
  const int octave = step >= 0 ? step / 7 : -((-step + 6) / 7);
  const int within = step - 7 * octave;
  return 12 * octave + (minor ? harmonicMinor : major)[within];
}

// Piano chords over a bass: I vi IV V I (i VI iv V i), two bars each.
void progression(MidiWriter& midi, int tonic, bool minor, std::uint8_t instrument) {
  midi.program(0, instrument);
  midi.program(1, 32);
  const int roots[] = {0, 5, 3, 4, 0, 3, 4, 0};
  // Tonics above 6 drop an octave, which keeps the base between 55 and 66 so that no key sits much
  // higher than another.
  const int base = 60 + (tonic > 6 ? tonic - 12 : tonic);
  double beat = 0;
  for (const int root : roots) {
    // Stacks every other scale step. On root 4 in minor the steps 4, 6 and 8 give 7, 11 and 14
    // semitones, a major chord thanks to the raised seventh.
    for (const int third : {0, 2, 4})
      midi.note(0, base + degree(root + third, minor), beat, 4, 70);
    midi.note(1, base - 24 + degree(root, minor), beat, 2, 85);
    midi.note(1, base - 24 + degree(root + 4, minor), beat + 2, 2, 75);
    beat += 4;
  }
}

// A tune on the scale that leans on the tonic triad, over a root bass.
void melody(MidiWriter& midi, int tonic, bool minor, std::uint8_t instrument) {
  midi.program(0, instrument);
  midi.program(1, 32);
  const int tune[] = {0, 2, 4, 2, 3, 1, 4, 7, 6, 4, 5, 3, 4, 2, 1, 0, 4, 5, 4, 3, 2, 4, 1, 0};
  const int bass[] = {0, 3, 4, 0, 0, 3, 4, 0};
  // Folds as in progression but from 5 upwards, for a base between 65 and 76.
  const int base = 72 + (tonic > 4 ? tonic - 12 : tonic);
  for (int i = 0; i < 24; ++i)
    midi.note(0, base + degree(tune[i], minor), i * 1.0, i % 8 == 7 ? 2.0 : 1.0, 90);
  // Eight notes of three beats span the 24 beats on which the tune's notes start.
  for (int i = 0; i < 8; ++i)
    midi.note(1, base - 24 + degree(bass[i], minor), i * 3.0, 3.0, 70);
}

// A rendering with the key it was written in, which serves as the expected answer; tonic is a
// pitch class from 0 (C) to 11.
struct Piece {
  std::string name;
  int tonic;
  bool minor;
  std::uint32_t rate;
  std::shared_ptr<const DecodedAudio> audio;
};

// Writes the MIDI file, has fluidsynth render it and reads the samples back. Yields nothing if the
// command fails or leaves no samples. The tonic must be 0 to 11, as it indexes the note names.
std::optional<Piece> render(int tonic, bool minor, bool chords, std::uint32_t rate, int variant) {
  MidiWriter midi;
  const std::uint8_t chordInstruments[] = {0, 48, 19, 4};
  const std::uint8_t tuneInstruments[] = {73, 40, 0, 56};
  if (chords)
    progression(midi, tonic, minor, chordInstruments[variant % 4]);
  else
    melody(midi, tonic, minor, tuneInstruments[variant % 4]);
  const std::string name =
      std::string(noteNames[tonic]) + (minor ? " minor " : " major ") + (chords ? "chords" : "melody");
  const auto folder = sorvane::bench::scratchFolder();
  const auto mid = folder / "piece.mid";
  const auto raw = folder / "piece.raw";
  midi.write(mid);
  // All pieces share this file name, so an earlier rendering must not be left to pass for this
  // one.
  std::filesystem::remove(raw);
  if (!sorvane::bench::timeCommand({"fluidsynth", "-n", "-i", "-q", "-F", raw.string(), "-T", "raw", "-O", "float",
                                    "-r", std::to_string(rate), "-g", "0.5", soundFont, mid.string()}))
    return std::nullopt;
  std::ifstream in(raw, std::ios::binary);
  // Four bytes per float and two channels; the division drops an incomplete last frame, so 20
  // bytes give 2 frames, or 4 samples.
  std::vector<float> samples((std::filesystem::file_size(raw) / 4 / 2) * 2);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  if (samples.empty())
    return std::nullopt;
  // Float output is not limited to full scale, so peaks are cut to the range from -1 to 1.
  for (auto& s : samples)
    s = std::clamp(s, -1.0f, 1.0f);
  return Piece{name, tonic, minor, rate, std::make_shared<DecodedAudio>(rate, 2, std::move(samples))};
}

double weight(const KeyDetection& result, int tonic, bool minor) {
  if (!result.hasKey)
    return 0.0;
  const int t = result.key.tonic;
  if (t == tonic && result.key.minor == minor)
    return 1.0;
  // Counts a fifth in both directions: for C (0), G (7) passes the first test and F (5) the
  // second.
  if (result.key.minor == minor && ((t - tonic + 12) % 12 == 7 || (tonic - t + 12) % 12 == 7))
    return 0.5;
  // The relative key lies 9 semitones above a major tonic and 3 above a minor one: C major pairs
  // with A minor (9), and A minor with (9 + 3) % 12 = 0, C major.
  if (result.key.minor != minor && t == (tonic + (minor ? 3 : 9)) % 12)
    return 0.3;
  if (result.key.minor != minor && t == tonic)
    return 0.2;
  return 0.0;
}

// Shared between main, which fills it, and the benchmark function, which receives no argument but
// its state.
std::vector<Piece>& pieces() {
  static std::vector<Piece> all;
  return all;
}

double cpuSeconds() {
  // Counts this process's CPU time, so waiting is left out and work on several threads would add
  // up.
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_DetectKey(benchmark::State& state) {
  // Times the first piece only; main returns before registering the benchmark if there is none.
  const auto& piece = pieces().front();
  for (auto _ : state) {
    KeyDetection result;
    sorvane::engine::detectKey(result, *piece.audio, {}, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(result.key.tonic);
  }
  const double seconds = static_cast<double>(piece.audio->frameCount()) / piece.rate;
  // The rate multiplies by the iterations and divides by the elapsed time: 20 s of audio detected
  // in 0.1 s shows as 200.
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

int main(int argc, char** argv) {
  // A machine without the renderer or the sound font ends with 0, so the absence does not count as
  // a failure.
  if (!std::filesystem::exists(soundFont) || !sorvane::bench::commandOutput({"fluidsynth", "--version"})) {
    std::printf("key detection accuracy: fluidsynth or %s is missing; nothing measured\n", soundFont);
    return 0;
  }
  const bool brief = sorvane::bench::briefMode();
  int variant = 0;
  // Keys 0 to 11 are major and 12 to 23 minor. A full run attempts 24 keys x 2 rates x 2 styles =
  // 96 pieces; a brief one takes keys 0, 11 and 22 (C major, B major, Bb minor), so 12.
  for (const std::uint32_t rate : {44100u, 48000u})
    for (int key = 0; key < 24; key += brief ? 11 : 1)
      for (const bool chords : {true, false})
        if (auto piece = render(key % 12, key >= 12, chords, rate, variant++))
          pieces().push_back(std::move(*piece));
  if (pieces().empty()) {
    std::printf("key detection accuracy: fluidsynth rendered nothing\n");
    return 0;
  }
  benchmark::RegisterBenchmark("BM_DetectKey", BM_DetectKey)->Unit(benchmark::kMillisecond);
  if (!sorvane::bench::runGoogleBenchmarks(argc, argv))
    return 1;

  std::size_t exact = 0;
  double weighted = 0.0;
  double audioSeconds = 0.0;
  double cpu = 0.0;
  // A separate pass that detects each piece once, for accuracy and total CPU time.
  for (const auto& piece : pieces()) {
    KeyDetection result;
    const double start = cpuSeconds();
    sorvane::engine::detectKey(result, *piece.audio, {}, nullptr, nullptr, nullptr);
    cpu += cpuSeconds() - start;
    audioSeconds += static_cast<double>(piece.audio->frameCount()) / piece.rate;
    const double w = weight(result, piece.tonic, piece.minor);
    // The exact comparison holds because weight returns the literal 1.0 for a full match.
    exact += w == 1.0 ? 1 : 0;
    weighted += w;
    if (w < 1.0)
      std::printf("  %u Hz %-22s -> %s\n", piece.rate, piece.name.c_str(),
                  result.hasKey
                      ? (std::string(noteNames[result.key.tonic]) + (result.key.minor ? " minor" : " major")).c_str()
                      : "no clear key");
  }
  const double n = static_cast<double>(pieces().size());
  // With 0.3 s of CPU time for 60 s of audio this prints 300 ms per minute and 200 x real time.
  // The early return on an empty list keeps the divisor n above zero.
  std::printf("key detection on %zu fluidsynth renderings (24 keys, chords and melodies, 44.1 and 48 kHz): "
              "%.1f %% exact (target 90), weighted score %.3f; %.0f ms per minute of audio, %.0f x real time on "
              "one core (target 100; %s)\n",
              pieces().size(), 100.0 * static_cast<double>(exact) / n, weighted / n, 1000.0 * cpu / audioSeconds * 60.0,
              audioSeconds / cpu, sorvane::bench::machineLoad().c_str());
  return 0;
}
