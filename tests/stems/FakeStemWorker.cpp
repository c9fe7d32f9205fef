// A stand-in for the stem worker program: the real command line, protocol-2
// events, four short stems of the canonical length, the cancel file polled
// every 5 ms, and one misbehaviour chosen by SORVANE_FAKE_STEM_MODE.

#include "platform/identity.h"
#include "release/DependencyManifest.h"
#include "stems/canonical/Canonicalize.h"
#include "stems/canonical/WavReader.h"
#include "stems/runtime/RuntimeFileLock.h"
#include "stems/runtime/StemDependencies.h"
#include "stems/runtime/StemReadiness.h"
#include "stems/worker/CommandLine.h"
#include "stems/worker/Events.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace sorvane::stems;
using sorvane::stems::worker_detail::EventFields;

namespace {

// The cancel watcher and the main thread both write events. The lock keeps their lines whole and
// keeps an append from falling into the truncation in separate().
std::mutex writing;
fs::path eventsPath;
// While this is true the watcher ignores the cancel file, so a stalled process has to be ended by
// a signal.
std::atomic<bool> deaf{false};

std::string mode() {
  const char* value = std::getenv("SORVANE_FAKE_STEM_MODE");
  return value != nullptr ? value : "";
}

// Opens in append mode on each call, so after a truncation the next line lands at the new end. The
// stream is destroyed before the lock, so the bytes are flushed while the lock is still held.
void appendRaw(const std::string& bytes) {
  const std::lock_guard lock(writing);
  std::ofstream out(eventsPath, std::ios::binary | std::ios::app);
  out << bytes;
}

void emit(std::string_view event, const EventFields& fields = {}) {
  appendRaw(worker_detail::eventLine(event, fields) + "\r\n");
}

// A negative fraction leaves the progress member out; 0 is still sent.
void progress(const char* phase, const char* message, double fraction) {
  EventFields fields{{"phase", juce::String(phase)}, {"message", juce::String(message)}};
  if (fraction >= 0)
    fields.emplace_back("progress", fraction);
  emit("progress", fields);
}

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void watchCancel(fs::path cancelFile) {
  for (;;) {
    if (!deaf && !cancelFile.empty() && fs::exists(cancelFile)) {
      emit("cancelled", {{"message", juce::String("Stem work cancelled")}});
      // Ends the whole process from this thread, without destructors or exit handlers, while the
      // main thread may still be working. The cancelled line has been flushed by then, since emit
      // closes the file.
      std::_Exit(130);
    }
    sleepMs(5);
  }
}

// 16-bit stereo PCM at 44100 Hz.
void writeStem(const fs::path& file, std::uint64_t frames, int seed) {
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(frames * 4);
  out << "RIFF";
  // 36 is the WAVE tag (4), the whole fmt chunk (24) and the data header (8).
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  out << "data";
  u32(bytes);
  for (std::uint64_t i = 0; i < frames; ++i) {
    // Values run from -1000 to 999, so the negated right channel fits too. The subtraction wraps
    // in unsigned 64-bit and the cast to 16 bits makes it negative again: frame 0 of seed 1 gives
    // 101 - 1000 = -899.
    const auto value = static_cast<std::int16_t>(((i * 37 + seed * 101) % 2000) - 1000);
    u16(static_cast<std::uint16_t>(value));
    u16(static_cast<std::uint16_t>(-value));
  }
}

void countRun() {
  if (const char* counter = std::getenv("SORVANE_FAKE_STEM_COUNT")) {
    std::ofstream out(counter, std::ios::app);
    out << "run\n";
  }
}

// Computes the configuration string from the manifest, backend, preset and system runtime file
// instead of using a fixed text. It needs --dependency-manifest on the command line; the
// other-processing mode does not call it.
std::string processingOf(const worker_detail::CommandLine& line, const std::string& backend) {
  const auto manifest = sorvane::dependencies::parseManifest(absolutePathOf(*line.option("--dependency-manifest")),
                                                             line.option("--manifest-sha256").value_or(""));
  const RuntimeFileLock lock(systemRuntimeFilePath());
  return stemDependencyLayout(sorvane::dependencies::generationIdentity(manifest), backend,
                              worker_detail::choosePreset(line), systemRuntimeIdentity(lock.sha256(), backend));
}

// A line of exactly `bytes` bytes before its "\n", the "\r" included.
void paddedProgress(std::size_t bytes) {
  std::string line =
      worker_detail::eventLine("progress", {{"phase", juce::String("load")}, {"message", juce::String("Padded")}});
  // The 1 is the "\r" added below: for 65536 and an event of 80 bytes, 65455 spaces are added.
  // Spaces after the closing brace leave the JSON valid. The event must be shorter than the
  // target, or the unsigned count wraps.
  line.append(bytes - 1 - line.size(), ' ');
  appendRaw(line + "\r\n");
}

// Each mode m steps in at a fixed point of one ordinary run: verify, load, inference, the four
// stem files, write, and the final complete event. A mode that matches nothing here gets the
// ordinary run.
int separate(const worker_detail::CommandLine& line, const std::string& backend, const std::string& m) {
  const fs::path input = absolutePathOf(*line.option("--input"));
  const fs::path output = absolutePathOf(*line.option("--output"));
  const auto reader = ::demucs::canonical::readWav(input, {});
  const std::uint64_t frames = ::demucs::canonical::canonicalFrameCount(reader->frames(), reader->rate());
  if (m == "late-events")
    sleepMs(400);
  progress("verify", "Checking the stem engine", -1);
  progress("load", "Loading the stem engine", -1);
  if (m == "stall" || m == "stall-deaf") {
    deaf = m == "stall-deaf";
    for (;;)
      sleepMs(50);
  }
  if (m == "long-line-65536" || m == "long-line-65537")
    paddedProgress(m == "long-line-65536" ? 65536 : 65537);
  if (m == "blank-pending") {
    appendRaw("\r\n   \t \r\n");
    // The first 20 bytes arrive without a line end and the rest 400 ms later, so a reader polling
    // in between sees half an event and has to keep it until the newline comes.
    const std::string partial = worker_detail::eventLine(
        "progress", {{"phase", juce::String("inference")}, {"message", juce::String("Pending")}, {"progress", 0.25}});
    appendRaw(partial.substr(0, 20));
    sleepMs(400);
    appendRaw(partial.substr(20) + "\r\n");
  }
  if (m == "progress-rules") {
    progress("inference", "Separating", 0.5);
    progress("load", "Hidden load", 0.6);
    progress("analysis", "No fraction", -1);
    progress("write", "Hidden write", 0.7);
    progress("inference", "Edge one", 1);
    progress("inference", "Edge zero", 0);
  }
  if (m == "bad-fraction")
    emit("progress", {{"phase", juce::String("inference")}, {"progress", 1.0000001}});
  if (m == "bad-fraction-bool")
    emit("progress", {{"phase", juce::String("inference")}, {"progress", true}});
  if (m == "runtime")
    emit("runtime", {{"version", juce::String("1")}});
  if (m == "error") {
    emit("error", {{"message", juce::String("The fake stem engine failed.")}});
    // After its error event the process neither exits nor honours a cancel.
    deaf = true;
    for (;;)
      sleepMs(50);
  }
  if (m == "grandchild") {
    // The forked process has a copy of this thread alone, so no cancel watcher runs in it. It also
    // ignores SIGTERM, so it takes SIGKILL to end it, while this process goes on to a normal
    // finish.
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGTERM, SIG_IGN);
      for (;;)
        ::pause();
    }
    if (const char* pids = std::getenv("SORVANE_FAKE_STEM_PIDS")) {
      std::ofstream out(pids);
      out << child << "\n";
    }
  }
  if (m == "shrink") {
    // Left in place for 300 ms so that a poll can read past it before the file is cut to zero.
    progress("inference", "Before the cut", 0.3);
    sleepMs(300);
    {
      const std::lock_guard lock(writing);
      fs::resize_file(eventsPath, 0);
    }
    // Long enough for a poll to see the file shorter than before.
    sleepMs(300);
  }
  progress("inference", "Separating", 0.5);
  fs::create_directories(output);
  const char* names[] = {"vocals", "drums", "bass", "other"};
  auto* stems = new juce::DynamicObject();
  // Holds the reference that keeps the object alive; the raw pointer is just used to fill it in.
  const juce::var stemList(stems);
  for (int i = 0; i < 4; ++i) {
    // "outside" names a vocals file beside the output folder instead of in it.
    const fs::path file = (m == "outside" && i == 0 ? output.parent_path() : output) / (std::string(names[i]) + ".wav");
    writeStem(file, frames, i);
    stems->setProperty(names[i], juce::String::fromUTF8(file.c_str()));
  }
  progress("write", "Writing stems", 0.9);
  progress("complete", "Stems ready", 1.0);
  if (m == "wrong-terminal") {
    emit("status", {{"ready", true}});
    return 0;
  }
  const std::string processing = m == "other-processing" ? "another/configuration" : processingOf(line, backend);
  emit("complete", {{"model", juce::String("demucs-normal-extended-v1")},
                    {"backend", juce::String(backend)},
                    {"preset", juce::String(std::string(presetText(worker_detail::choosePreset(line))))},
                    {"processing", juce::String(processing)},
                    {"stems", stemList},
                    {"sample_rate", 44100},
                    {"frames", static_cast<juce::int64>(frames)}});
  // The complete event is already written, so in exit-1 the event reports success and the exit
  // code failure.
  return m == "exit-1" ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    const auto line = worker_detail::parseCommandLine(argc, argv);
    countRun();
    eventsPath = absolutePathOf(*line.option("--events-file"));
    if (const auto log = line.option("--log-file")) {
      std::ofstream out(absolutePathOf(*log), std::ios::app);
      out << "fake stem worker " << line.command << "\n";
      if (mode() == "long-log")
        out << std::string(5000, 'x') << "tail-end";
    }
    const std::string backend = worker_detail::chooseBackend(line);
    // Started after eventsPath is set, because the watcher may write at once. Without
    // --cancel-file the path is empty and the thread just sleeps; it is detached, so returning
    // from main ends it.
    std::thread(watchCancel, line.option("--cancel-file") ? absolutePathOf(*line.option("--cancel-file")) : fs::path())
        .detach();
    const std::string m = mode();
    if (line.command == "separate")
      return separate(line, backend, m);
    if (line.command == "status") {
      emit("status", {{"ready", true}, {"supported", true}, {"backend", juce::String(backend)}});
      return 0;
    }
    emit("ready", {{"warmup", line.command == "warmup"}, {"backend", juce::String(backend)}});
    return 0;
  } catch (const std::exception& error) {
    // Goes to stderr and not to the events file, whose path may not be known yet.
    std::fprintf(stderr, "Stem worker: %s\n", error.what());
    return 1;
  }
}
