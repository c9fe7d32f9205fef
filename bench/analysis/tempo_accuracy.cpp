// Tempo detection accuracy and speed beside `aubio tempo` and `bpm` on the
// same files: drum patterns sequenced from synthesised kick, snare and hat
// sounds (with swing and velocity changes) and General MIDI renders by fluidsynth,
// at known tempi from 70 to 180 BPM.
#include "analysis/TempoDetection.h"
#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sorvane::bench::briefMode;
using sorvane::bench::scratchFolder;

// renderMidi passes the same rate to fluidsynth and sox as the text 44100, so the two must change
// together.
constexpr std::uint32_t rate = 44100;
const fs::path soundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// One test sound with its true tempo. The samples go to our detector from memory while the peers
// read the same data from the two files.
struct Item {
  std::string name;
  double bpm = 0.0;
  fs::path raw; // mono 32-bit float at 44.1 kHz, for bpm and for us
  fs::path wav; // the same samples as a float WAV, for aubio
  std::vector<float> samples;
};

// Processor time of this process over all its threads. Time spent in child processes isn't
// included, so the peers are timed by run() instead.
double cpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs argv with stdin from `input` (or /dev/null) and returns its standard
// output and wall time; nothing when it cannot run or fails.
std::optional<std::pair<std::string, double>> run(const std::vector<std::string>& argv,
                                                  const std::optional<fs::path>& input = std::nullopt) {
  // One file serves every call and is truncated on opening, so calls must not overlap. The text is
  // read back before returning.
  const fs::path out = scratchFolder() / "peer-output.txt";
  // Close-on-exec drops this descriptor in the child; the copy that the dup2 action puts on
  // standard output stays open.
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (outFd < 0)
    return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input ? input->c_str() : "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The pointers borrow from `argv`, which outlives the spawn, and the list must end in a null
  // pointer.
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // The clock starts before the spawn, so the time returned includes process start-up.
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outFd);
  if (rc != 0)
    return std::nullopt;
  int status = 0;
  // A signal can interrupt the wait before the child ends, so the wait is repeated for EINTR.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::make_pair(text, seconds);
}

// Reads whole floats until the data runs out. A partial float at the end is dropped, and a file
// that can't be opened gives an empty vector.
std::vector<float> readRaw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> v;
  float x;
  while (in.read(reinterpret_cast<char*>(&x), sizeof x))
    v.push_back(x);
  return v;
}

void writeRaw(const fs::path& path, const std::vector<float>& v) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

struct Kit {
  std::vector<float> kick, snare, hat;
};

// A kick (a falling sine), a snare (a tone under noise) and a closed hat
// (differenced noise), each with an exponential decay; `variant` changes
// their pitch and length so two kits sound apart.
Kit synthesisedKit(int variant) {
  std::mt19937 random(static_cast<std::uint32_t>(17 + variant));
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  // Calls `sample` once per frame in time order. The kick and hat rely on that order because they
  // carry state from one frame to the next.
  auto make = [&](double seconds, auto&& sample) {
    std::vector<float> v(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<float>(sample(static_cast<double>(i) / rate));
    return v;
  };
  const double kickHz = variant == 0 ? 55.0 : 70.0;
  Kit kit;
  double phase = 0.0;
  kit.kick = make(0.35, [&](double t) {
    // The pitch changes as the sound plays, so the phase is summed frame by frame. For variant 0
    // the frequency starts at 175 Hz and falls towards 55 Hz.
    phase += 2 * M_PI * (kickHz + 120.0 * std::exp(-t * 30.0)) / rate;
    return 0.9 * std::sin(phase) * std::exp(-t * (variant == 0 ? 9.0 : 14.0));
  });
  kit.snare = make(0.25, [&](double t) {
    return (0.35 * std::sin(2 * M_PI * (variant == 0 ? 190.0 : 230.0) * t) + 0.5 * noise(random)) *
           std::exp(-t * (variant == 0 ? 18.0 : 25.0));
  });
  float previous = 0.0f;
  kit.hat = make(variant == 0 ? 0.06 : 0.09, [&](double t) {
    const float n = noise(random);
    // Subtracting the previous noise value weakens the low frequencies and leaves the bright part
    // that makes a hat.
    const float high = n - previous;
    previous = n;
    return 0.3 * high * std::exp(-t * 60.0);
  });
  return kit;
}

// Sixteen steps per bar: 'k' kick, 's' snare, 'h' hat, '.' nothing.
const char* const patterns[] = {
    "k.h.s.h.k.h.s.h.", // rock
    "k.h.h.s.h.k.h.s.", // syncopated
    "k.hhs.hhk.hhs.hh", // busy hats
    "k..hs.h.kk.hs.h.", // breakbeat
};

// Places the kit's sounds on a sixteenth grid until the length is filled. Sounds may ring over
// later steps, since they are added, and those reaching past the end are cut.
std::vector<float> sequence(const Kit& kit, double bpm, double seconds, const char* pattern, double swing,
                            std::uint32_t seed) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(frames, 0.0f);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> velocity(0.6, 1.0);
  // A beat is 60 / bpm seconds and a sixteenth a quarter of that: at 90 BPM, 15 * 44100 / 90 =
  // 7350 frames.
  const double step = 15.0 * rate / bpm; // a sixteenth
  for (std::size_t i = 0;; ++i) {
    double at = static_cast<double>(i) * step;
    // Swing delays the off-beat sixteenths by a fraction of a step; 0.15 at 90 BPM is 1102.5
    // frames. With a swing below 1 the start times keep rising, so the break below can't skip an
    // earlier step.
    if (i % 2 == 1)
      at += swing * step;
    if (at >= static_cast<double>(frames))
      break;
    const char c = pattern[i % 16];
    const std::vector<float>* sound = c == 'k' ? &kit.kick : c == 's' ? &kit.snare : c == 'h' ? &kit.hat : nullptr;
    if (sound == nullptr)
      continue;
    // Velocity is drawn after rests are skipped, so a rest uses no random number.
    const double gain = velocity(random) * (c == 'h' ? 0.5 : 0.9);
    const auto start = static_cast<std::size_t>(at);
    for (std::size_t k = 0; k < sound->size() && start + k < frames; ++k)
      out[start + k] += static_cast<float>(gain * (*sound)[k]);
  }
  float peak = 0.0f;
  for (float x : out)
    peak = std::max(peak, std::abs(x));
  // Scales the loudest sample to 0.9, as overlapping sounds can add up past full scale. Silence is
  // left alone to avoid dividing by zero.
  if (peak > 0.0f)
    for (float& x : out)
      x *= 0.9f / peak;
  return out;
}

// A type-0 MIDI file: drums, a bass line and chords, `bars` bars at `bpm`.
void writeMidi(const fs::path& path, double bpm, int bars, int variant) {
  std::vector<std::uint8_t> track;
  // Writes a MIDI variable-length number: seven bits per byte, highest group first, with the top
  // bit set on all but the last. Groups come out lowest first, so they are collected and pushed in
  // reverse. 480 becomes 0x83 0x60.
  const auto vlq = [&track](std::uint32_t v) {
    std::uint8_t bytes[5];
    int n = 0;
    bytes[n++] = v & 0x7f;
    while ((v >>= 7) != 0)
      bytes[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7f));
    while (n > 0)
      track.push_back(bytes[--n]);
  };
  // A three-byte channel message at an absolute tick: `a` is the status byte, `b` the note and `c`
  // the velocity. Ticks become deltas once the events are sorted.
  struct Event {
    std::uint32_t tick;
    std::uint8_t a, b, c;
  };
  std::vector<Event> events;
  const std::uint32_t ppq = 480;
  const std::uint32_t sixteenth = ppq / 4;
  const char* pattern = patterns[variant % 4];
  std::mt19937 random(static_cast<std::uint32_t>(bpm * 10 + variant));
  std::uniform_int_distribution<int> velocity(70, 120);
  const int roots[4] = {45, 41, 48, 43}; // A, F, C, G
  for (int bar = 0; bar < bars; ++bar) {
    for (std::uint32_t s = 0; s < 16; ++s) {
      const std::uint32_t t = (static_cast<std::uint32_t>(bar) * 16 + s) * sixteenth;
      const char c = pattern[s];
      // General MIDI drum notes for kick, snare and closed hat; 0 marks a rest.
      const int note = c == 'k' ? 36 : c == 's' ? 38 : c == 'h' ? 42 : 0;
      if (note != 0) {
        events.push_back({t, 0x99, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity(random))});
        events.push_back({t + sixteenth / 2, 0x89, static_cast<std::uint8_t>(note), 0});
      }
      const int root = roots[bar % 4];
      if (s % 4 == 0) {
        events.push_back({t, 0x90, static_cast<std::uint8_t>(root), 96});
        events.push_back({t + 3 * sixteenth, 0x80, static_cast<std::uint8_t>(root), 0});
      }
      // Odd variants get a second chord at step 10. Chords last six sixteenths, so the first ends
      // at step 6 and the second exactly at the bar line.
      if (s == 0 || (variant % 2 == 1 && s == 10))
        for (const int interval : {12, 16, 19}) {
          events.push_back({t, 0x91, static_cast<std::uint8_t>(root + interval + 12), 64});
          events.push_back({t + 6 * sixteenth, 0x81, static_cast<std::uint8_t>(root + interval + 12), 0});
        }
    }
  }
  // Stability matters when a note ends on the tick where it starts again. Note 69 belongs to the
  // chords on both 45 and 41: at that bar line its note-off was pushed first and must stay ahead
  // of the new note-on, or the new note would be cut.
  std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.tick < y.tick; });
  // MIDI stores tempo as microseconds per quarter note in three bytes. 128 BPM gives 468750,
  // written as 07 27 0E.
  const auto tempo = static_cast<std::uint32_t>(std::round(60'000'000.0 / bpm));
  vlq(0);
  track.insert(track.end(), {0xff, 0x51, 0x03, static_cast<std::uint8_t>(tempo >> 16),
                             static_cast<std::uint8_t>(tempo >> 8), static_cast<std::uint8_t>(tempo)});
  for (const auto& [channel, program] : {std::pair{0xc0, 33}, {0xc1, 0}}) {
    vlq(0);
    track.push_back(static_cast<std::uint8_t>(channel));
    track.push_back(static_cast<std::uint8_t>(program));
  }
  std::uint32_t now = 0;
  for (const Event& e : events) {
    // Each event stores its distance from the one before, which is why the events had to be
    // sorted.
    vlq(e.tick - now);
    now = e.tick;
    track.insert(track.end(), {e.a, e.b, e.c});
  }
  // The end marker comes one quarter note after the last event.
  vlq(ppq);
  track.insert(track.end(), {0xff, 0x2f, 0x00});
  std::ofstream out(path, std::ios::binary);
  const auto be32 = [&out](std::uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out.write(b, 4);
  };
  out.write("MThd", 4);
  be32(6);
  const char header[6] = {0, 0, 0, 1, static_cast<char>(ppq >> 8), static_cast<char>(ppq & 0xff)};
  out.write(header, 6);
  out.write("MTrk", 4);
  // The chunk header needs the byte length first, so the track was built in memory.
  be32(static_cast<std::uint32_t>(track.size()));
  out.write(reinterpret_cast<const char*>(track.data()), static_cast<std::streamsize>(track.size()));
}

// fluidsynth renders the song to a WAV file, then sox turns it into mono float samples. A failure
// in either tool gives an empty vector, which makeItems() takes as no item.
std::vector<float> renderMidi(const fs::path& midi) {
  const fs::path wav = scratchFolder() / "render.wav";
  if (!run({"fluidsynth", "-ni", "-g", "0.7", "-r", "44100", "-F", wav.string(), soundfont.string(), midi.string()}))
    return {};
  const fs::path raw = scratchFolder() / "render.raw";
  if (!run({"sox", wav.string(), "-t", "raw", "-r", "44100", "-e", "float", "-b", "32", "-c", "1", raw.string()}))
    return {};
  return readRaw(raw);
}

std::vector<double> tempi() {
  if (briefMode())
    return {90.0, 128.0, 174.0};
  std::vector<double> v;
  // Steps of 5 are exact in a double, so 180 is included: 23 tempi, plus three that lie off the 5
  // BPM grid.
  for (double t = 70.0; t <= 180.0; t += 5.0)
    v.push_back(t);
  v.push_back(97.0);
  v.push_back(123.0);
  v.push_back(143.0);
  return v;
}

std::vector<Item> makeItems() {
  std::vector<Item> items;
  const double seconds = briefMode() ? 10.0 : 24.0;
  const std::vector<Kit> kits{synthesisedKit(0), synthesisedKit(1)};
  int index = 0;
  for (const double bpm : tempi()) {
    // The index is counted up before use, so the first tempo has index 1. It picks the kit,
    // pattern, swing and seed, which varies the material between tempi while keeping it
    // repeatable.
    ++index;
    if (!kits.empty()) {
      Item item;
      item.bpm = bpm;
      item.name = "drums-" + std::to_string(static_cast<int>(bpm));
      // Cycles through swings of 0.15, 0.30 and 0.
      const double swing = (index % 3) * 0.15;
      item.samples = sequence(kits[static_cast<std::size_t>(index) % kits.size()], bpm, seconds, patterns[index % 4],
                              swing, static_cast<std::uint32_t>(index));
      items.push_back(std::move(item));
    }
    if (fs::exists(soundfont)) {
      const fs::path midi = scratchFolder() / "song.mid";
      // A bar of four beats lasts 240 / bpm seconds. At 97 BPM, 24 s needs 9.7 bars, rounded up to
      // 10 to cover the length.
      const int bars = static_cast<int>(std::ceil(seconds * bpm / 240.0));
      writeMidi(midi, bpm, bars, index);
      Item item;
      item.bpm = bpm;
      item.name = "gm-" + std::to_string(static_cast<int>(bpm));
      item.samples = renderMidi(midi);
      if (!item.samples.empty())
        items.push_back(std::move(item));
    }
  }
  for (Item& item : items) {
    // Tempi are distinct whole numbers, so the names don't collide within either group of items.
    item.raw = scratchFolder() / (item.name + ".raw");
    item.wav = scratchFolder() / (item.name + ".wav");
    writeRaw(item.raw, item.samples);
    sorvane::bench::writeFloatWav(item.wav, item.samples, rate, 1);
  }
  return items;
}

// Parses the number at the start of the text, or of its last non-blank line: "a\n128.0 bpm\n"
// gives 128. Empty output or a line that doesn't begin with a number gives nothing.
std::optional<double> firstNumber(const std::string& text, bool lastLine) {
  std::string line = text;
  if (lastLine) {
    std::size_t end = text.find_last_not_of("\n\r ");
    if (end == std::string::npos)
      return std::nullopt;
    const std::size_t begin = text.rfind('\n', end);
    line = text.substr(begin == std::string::npos ? 0 : begin + 1, end + 1);
  }
  try {
    return std::stod(line);
  } catch (...) {
    return std::nullopt;
  }
}

struct Score {
  std::string tool;
  int exact = 0, octave = 0, answered = 0, total = 0;
  double seconds = 0.0;
  bool available = true;

  void add(double truth, std::optional<double> estimate) {
    ++total;
    // A missing, zero or NaN estimate still counts in `total`, so giving no answer lowers a tool's
    // accuracy.
    if (!estimate || !(*estimate > 0.0))
      return;
    ++answered;
    const double r = *estimate / truth;
    exact += std::abs(r - 1.0) <= 0.02 ? 1 : 0;
    // Also accepts half and double the true tempo. For 128 BPM, an estimate of 64.5 has r = 0.504
    // and |2r - 1| = 0.008, so it counts here but not as exact.
    octave += std::min({std::abs(r - 1.0), std::abs(2.0 * r - 1.0), std::abs(r / 2.0 - 1.0)}) <= 0.02 ? 1 : 0;
  }
};

// Returns 0 when no tempo is found, which Score::add() counts as unanswered.
double detect(const Item& item) {
  sorvane::engine::DecodedAudio audio(rate, 1, item.samples);
  const auto d = sorvane::engine::detectTempo(audio, {}, nullptr);
  return d.hasBpm ? d.bpm : 0.0;
}

// Built on the first call. main() calls it before the benchmarks, which keeps synthesis and
// rendering out of the timings.
std::vector<Item>& items() {
  static std::vector<Item> all = makeItems();
  return all;
}

void BM_DetectTempo(benchmark::State& state) {
  if (items().empty()) {
    state.SkipWithError("no fixtures (fluidsynth missing)");
    return;
  }
  const Item& item = items().front();
  for (auto _ : state)
    benchmark::DoNotOptimize(detect(item));
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(item.samples.size()) / rate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DetectTempo)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  const auto& all = items();
  if (!sorvane::bench::runGoogleBenchmarks(argc, argv))
    return 1;
  if (all.empty()) {
    std::printf("tempo accuracy: no fixtures could be made (install fluidsynth, "
                "fluid-soundfont-gm and sox)\n");
    return 0;
  }

  Score ours{"Sorvane"}, aubio{"aubio tempo"}, bpm{"bpm"};
  double audioSeconds = 0.0;
  for (const Item& item : all) {
    audioSeconds += static_cast<double>(item.samples.size()) / rate;
    const double start = cpuSeconds();
    const double mine = detect(item);
    ours.seconds += cpuSeconds() - start;
    ours.add(item.bpm, mine);

    if (aubio.available) {
      const auto result = run({"aubio", "tempo", item.wav.string()});
      // One failed run takes the peer out of the remaining files and of the final scores.
      aubio.available = result.has_value();
      if (result) {
        aubio.seconds += result->second;
        aubio.add(item.bpm, firstNumber(result->first, true));
      }
    }
    if (bpm.available) {
      const auto result = run({"bpm"}, item.raw);
      bpm.available = result.has_value();
      if (result) {
        bpm.seconds += result->second;
        bpm.add(item.bpm, firstNumber(result->first, true));
      }
    }
    if (!briefMode())
      std::printf("  %-12s true %6.1f  ours %6.1f\n", item.name.c_str(), item.bpm, mine);
  }
  const double minutes = audioSeconds / 60.0;
  std::printf("tempo detection on %zu files (%.1f minutes of 44.1 kHz mono), within 2 %% / within 2 %% up to an "
              "octave / time per minute of audio:\n",
              all.size(), minutes);
  for (const Score* s : {&ours, &aubio, &bpm}) {
    if (!s->available || s->total == 0) {
      std::printf("  %-12s not installed\n", s->tool.c_str());
      continue;
    }
    // Times are scaled to a minute of audio: 0.5 s spent on 10 minutes prints as 50 ms. The small
    // floor avoids dividing by zero. Our figure is processor time, while the peers' is wall time
    // including start-up.
    std::printf("  %-12s %5.1f %%  %5.1f %%  %7.1f ms (%.0f x real time)%s\n", s->tool.c_str(),
                100.0 * s->exact / s->total, 100.0 * s->octave / s->total, 1000.0 * s->seconds / minutes,
                audioSeconds / std::max(s->seconds, 1e-9), s == &ours ? ", one core" : ", wall time");
  }
  std::printf("  target: at least as accurate as the better peer on both measures, and 100 x real time\n");
  sorvane::bench::printLoad("tempo detection");
  return 0;
}
