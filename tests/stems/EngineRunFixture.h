/*
 * Runs whole separation jobs for engine tests. A test made with ENGINE_PROFILE_TEST starts its own
 * program again through runInProfileChild, with the profile's variables in the new environment,
 * and runs its body only there; the parent sees an exit code and, after a memory refusal, a marker
 * file. An EngineJob builds a folder with a generated model, its index and an input WAV, calls the
 * engine through its C interface in run, and keeps the result, texts and progress for the test to
 * check. LinkedEngineScope switches new jobs to the engine copy linked into the test program.
 */
#pragma once

// A separation job through the built shared library, on generated tiny
// models with the engine's forward contract, in a test process started with
// the CPU arithmetic profile's environment.

#include "stems/canonical/Canonicalize.h"
#include "stems/engine/ModelIndex.h"
#include "stems/engineapi/EngineApi.h"
#include "stems/profile/CpuArithmeticProfile.h"

#include "tests/support/FixedMemoryStatus.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <torch/script.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

extern char** environ;
extern "C" std::int32_t sorvane_demucs_get_api(std::int32_t abi, DemucsEngineApi* api, DemucsTextBuffer* error);

namespace sorvane::demucs::engine::testing {

namespace fs = std::filesystem;

// Its presence alone marks the child, whatever the value. Without it the child would take the
// parent's branch and spawn again without end.
inline constexpr const char* kChildVariable = "SORVANE_ENGINE_PROFILE_CHILD";

// The engine reserves a segment's memory through the machine-wide budget,
// which refuses while the machine is short of memory (a shared build
// machine dips there). Such a run checked nothing, so its test is skipped
// instead of failed.
inline bool isMemoryRefusal(std::string_view text) {
  // Both fragments, on either side of the first figure, have to match the engine's wording. If
  // that wording changes, a refused run counts as a failure instead of a skip.
  return text.find("Separating stems needs about ") != std::string_view::npos &&
         text.find(" MiB of additional memory; ") != std::string_view::npos;
}

// Where a profile child notes that the engine's memory budget refused it.
inline fs::path memoryRefusalMarker(const std::string& test) {
  // The path holds the caller's process id, so the parent works it out and hands it to the child
  // in kMarkerVariable; the child would arrive at a different one. The slash of a parameterised
  // test name would act as a folder separator, so Suite.Case/0 becomes Suite_Case_0.
  std::string name = test;
  for (auto& c : name)
    if (c == '.' || c == '/')
      c = '_';
  return fs::temp_directory_path() / ("sorvane-engine-memory-" + std::to_string(::getpid()) + "-" + name);
}
// Carries the marker path to the child. The parent skips the test only if the child failed and
// this file existed; removing the file both tests for it and cleans up.
inline constexpr const char* kMarkerVariable = "SORVANE_ENGINE_MEMORY_MARKER";

// The loader reads its tunables and OpenMP its variables only when they
// start, so the profile's environment is given to a fresh process.
inline bool inProfileChild() {
  return std::getenv(kChildVariable) != nullptr;
}

// Runs only the named test in a new process and waits for it. Returns the child's exit code, -1 if
// it could not be started, or 128 plus the signal number if a signal ended it, for example 134
// after an abort (signal 6).
inline int runInProfileChild(const std::string& test, int profile = 0) {
  std::vector<std::string> env;
  // Leaves out inherited copies of the profile variables. Appending the new values beside them
  // would put a name in the environment twice, and a reader might then find the old value.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool controlled = name == stems::kCpuProfileVariable;
    for (const auto& c : stems::kCpuControls)
      controlled = controlled || name == c.name;
    if (!controlled)
      env.push_back(entry);
  }
  env.push_back(std::string(stems::kCpuProfileVariable) + "=" + std::string(stems::cpuProfileNameOf(profile)));
  for (const auto& c : stems::kCpuControls)
    env.push_back(std::string(c.name) + "=" + std::string(c.values[static_cast<std::size_t>(profile)]));
  env.push_back(std::string(kChildVariable) + "=1");
  env.push_back(std::string(kMarkerVariable) + "=" + memoryRefusalMarker(test).string());
  // These pointers refer to the strings in env, so env must not grow or change between here and
  // the spawn.
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A test whose body runs in a child started with profile 0.
#define ENGINE_PROFILE_TEST(suite, name)                                                                               \
  void suite##_##name##_body();                                                                                        \
  TEST(suite, name) {                                                                                                  \
    if (!::sorvane::demucs::engine::testing::inProfileChild()) {                                                       \
      const auto marker = ::sorvane::demucs::engine::testing::memoryRefusalMarker(#suite "." #name);                   \
      const int code = ::sorvane::demucs::engine::testing::runInProfileChild(#suite "." #name);                        \
      std::error_code ignored;                                                                                         \
      if (code != 0 && std::filesystem::remove(marker, ignored))                                                       \
        GTEST_SKIP() << "The machine was short of memory for the engine's job";                                        \
      EXPECT_EQ(code, 0);                                                                                              \
      return;                                                                                                          \
    }                                                                                                                  \
    suite##_##name##_body();                                                                                           \
  }                                                                                                                    \
  void suite##_##name##_body()

// Model sources: forward(wave [1,2,343980], spectrogram [1,4,2048,336]).
inline const char* kIdentityModel = R"(
def forward(self, wave, spectrogram):
    return (spectrogram.unsqueeze(1).expand([1, 4, 4, 2048, 336]).contiguous(),
            wave.unsqueeze(1).expand([1, 4, 2, 343980]).contiguous())
)";
inline const char* kSilenceModel = R"(
def forward(self, wave, spectrogram):
    return (torch.zeros([1, 4, 4, 2048, 336]), torch.zeros([1, 4, 2, 343980]))
)";
inline const char* kConstantModel = R"(
def forward(self, wave, spectrogram):
    return (torch.zeros([1, 4, 4, 2048, 336]) + 0.75, torch.zeros([1, 4, 2, 343980]) - 0.5)
)";
inline const char* kThreeOutputsModel = R"(
def forward(self, wave, spectrogram):
    f = torch.zeros([1, 4, 4, 2048, 336])
    w = torch.zeros([1, 4, 2, 343980])
    return (f, w, w)
)";
inline const char* kWrongShapeModel = R"(
def forward(self, wave, spectrogram):
    return (torch.zeros([1, 4, 4, 2048, 335]), torch.zeros([1, 4, 2, 343980]))
)";
// 0 / 0 makes every spectrogram value NaN while the waveform stays finite.
inline const char* kNanModel = R"(
def forward(self, wave, spectrogram):
    f = torch.zeros([1, 4, 4, 2048, 336])
    return (f / f, torch.zeros([1, 4, 2, 343980]))
)";

// A single NaN, in source 3, channel 1, frame 7, so a check has to look through the waveform
// tensor to find it.
inline const char* kNanWaveformModel = R"(
def forward(self, wave, spectrogram):
    w = torch.zeros([1, 4, 2, 343980])
    w[0, 3, 1, 7] = float('nan')
    return (torch.zeros([1, 4, 4, 2048, 336]), w)
)";

inline const std::vector<std::string> kNormalModels{"955717e8"};
inline const std::vector<std::string> kExtendedModels{"f7e0c4bc", "d12395a8", "92cfc3b6", "04573f0d"};

struct ProgressStep {
  std::uint32_t phase;
  std::uint64_t done;
  std::uint64_t total;
};

// One prepared job folder: models, index, input and an empty output.
class EngineJob {
public:
  // Takes interleaved stereo, so 8 floats are 4 frames. Members are initialised before this body
  // runs, so the folder in temp is ready although it is declared last. The WAV file is closed when
  // the constructor ends, before a run can read it.
  explicit EngineJob(const std::vector<float>& interleaved, const char* model = kIdentityModel) {
    fs::create_directories(models());
    fs::create_directories(output());
    writeModels(model);
    const auto frames = interleaved.size() / 2;
    const auto header = ::demucs::canonical::canonicalHeader(frames);
    std::ofstream wav(input(), std::ios::binary);
    wav.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    wav.write(reinterpret_cast<const char*>(interleaved.data()),
              static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
    request.frames = frames;
  }

  // Can be called again to swap the model. Size and digest are taken after the save and the index
  // is rewritten from them, so that its rows fit the file now in the folder.
  void writeModels(const char* source) {
    torch::jit::Module module("Tiny");
    module.define(source);
    module.save((models() / "tiny.pt").string());
    const auto digest = sha256File(models() / "tiny.pt");
    const auto size = fs::file_size(models() / "tiny.pt");
    std::ofstream index(models() / "model-index.tsv", std::ios::trunc);
    index << "# identity\tdevice\tsource\texport\tbytes\tpath\n";
    // All the identities point to the same tiny.pt. The source digests are fillers; the export
    // digest and the size are the file's own.
    for (const auto& id : kExtendedModels)
      index << id << "\tcpu\t" << std::string(64, 'a') << '\t' << digest << '\t' << size << "\ttiny.pt\n";
    index << kNormalModels[0] << "\tcpu\t" << std::string(64, 'b') << '\t' << digest << '\t' << size << "\ttiny.pt\n";
  }

  fs::path models() const { return temp.path() / "models"; }
  fs::path output() const { return temp.path() / "out"; }
  fs::path input() const { return temp.path() / "input.wav"; }
  fs::path hann() const { return fs::path(SORVANE_ENGINE_ASSETS) / "hann.f32"; }
  fs::path state() const { return fs::path(SORVANE_ENGINE_ASSETS) / "cpython-seed0-mt19937-state.txt"; }

  // Runs through the built shared library, or with `linked` through the copy
  // of the engine linked into this program, whose process state (its memory
  // figures) a test can set; fills the members below.
  std::int32_t run(std::uint32_t preset) {
    DemucsGetApiFunction getApi = &sorvane_demucs_get_api;
    if (!linked) {
      // Loaded once for the process, as the render child does: the runtime
      // qualification lives in the library.
      static void* library = dlopen(SORVANE_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
      // The static is set once, so a failed load makes every later unlinked run fail too.
      // RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries
      // loaded later.
      if (library == nullptr) {
        ADD_FAILURE() << dlerror();
        return -1;
      }
      getApi = reinterpret_cast<DemucsGetApiFunction>(dlsym(library, "sorvane_demucs_get_api"));
    }
    DemucsEngineApi api{sizeof(DemucsEngineApi), 0, nullptr, nullptr};
    std::vector<char> errorBytes(1024, 'x');
    DemucsTextBuffer errorBuffer{errorBytes.data(), errorBytes.size()};
    if (getApi(1, &api, &errorBuffer) != 0) {
      ADD_FAILURE() << "no api";
      return -1;
    }
    // These strings must stay alive until the run returns, because the record holds only pointers
    // and lengths into them. Their order is that of the views below: input, output, models, index,
    // Hann window, generator state.
    const std::string paths[] = {input().string(),  output().string(),
                                 models().string(), (models() / "model-index.tsv").string(),
                                 hann().string(),   state().string()};
    auto view = [](const std::string& s) { return DemucsTextView{s.data(), s.size()}; };
    DemucsRunRequest record{sizeof(DemucsRunRequest),
                            1,
                            1,
                            preset,
                            8,
                            0,
                            request.frames,
                            view(paths[0]),
                            view(paths[1]),
                            view(paths[2]),
                            view(paths[3]),
                            view(paths[4]),
                            view(paths[5]),
                            view(request.preprocessing),
                            view(request.generation)};
    // The lambdas capture nothing, so they convert to plain function pointers, and the job reaches
    // them as the user pointer. A step is recorded before onProgress runs, so the hook already
    // finds it in progress; a hook that sets cancelNow makes the next cancel poll answer 1.
    DemucsRunCallbacks callbacks{sizeof(DemucsRunCallbacks), 1, this,
                                 [](void* user) -> std::int32_t {
                                   auto& job = *static_cast<EngineJob*>(user);
                                   return job.cancelNow ? 1 : 0;
                                 },
                                 [](void* user, std::uint32_t phase, std::uint64_t done, std::uint64_t total) {
                                   auto& job = *static_cast<EngineJob*>(user);
                                   job.progress.push_back({phase, done, total});
                                   if (job.onProgress)
                                     job.onProgress(job, phase);
                                 }};
    // Receipt and result are set up afresh for each run, whereas progress is not cleared and goes
    // on growing when a job runs twice.
    receiptBytes.assign(65536, 'x');
    DemucsTextBuffer receiptBuffer{receiptBytes.data(), receiptBytes.size()};
    result = DemucsRunResult{sizeof(DemucsRunResult), 1, 0, 0, 0, 0, 0, 0};
    const auto status = api.run(&record, &callbacks, &result, &receiptBuffer, &errorBuffer);
    error = std::string(errorBytes.data());
    receipt = std::string(receiptBytes.data());
    // Only a library run leaves the marker, since a linked run works with memory figures the test
    // can set. Where the variable is unset nothing is written. The parent looks at whether the
    // file exists, not at its text.
    if (!linked && status == 4 && isMemoryRefusal(error))
      if (const char* marker = std::getenv(kMarkerVariable))
        std::ofstream(marker) << error;
    return status;
  }

  // The stem's frames as interleaved floats, after checking its header.
  std::vector<float> stem(const std::string& name) const {
    std::ifstream in(output() / (name + ".wav"), std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto header = ::demucs::canonical::canonicalHeader(request.frames);
    EXPECT_GE(bytes.size(), header.size());
    EXPECT_EQ(std::memcmp(bytes.data(), header.data(), header.size()), 0) << name;
    // The count comes from the file's size, not from request.frames, so a stem with missing
    // samples shows as fewer values.
    std::vector<float> values((bytes.size() - header.size()) / sizeof(float));
    std::memcpy(values.data(), bytes.data() + header.size(), values.size() * sizeof(float));
    return values;
  }

  struct {
    std::uint64_t frames = 0;
    std::string preprocessing = "canonical-v1";
    std::string generation = "generation-7";
  } request;
  // Whether new jobs take the linked engine; see LinkedEngineScope.
  static inline bool linkedByDefault = false;
  // Copied from the default when the job is made: a scope that ends later does not change this
  // job, and a test can still set it directly.
  bool linked = linkedByDefault;
  bool cancelNow = false;
  std::function<void(EngineJob&, std::uint32_t)> onProgress;
  std::vector<ProgressStep> progress;
  DemucsRunResult result{};
  std::string error;
  std::string receipt;
  std::vector<char> receiptBytes;
  sorvane::test::TempFolder temp;
};

// While it lives, new jobs run through the linked engine with ample memory
// figures, so what they check does not depend on what the machine has free.
class LinkedEngineScope {
public:
  // The flag is a plain on or off for the whole process, and the destructor sets it to false
  // whatever it was before, so scopes must not be nested.
  LinkedEngineScope() { EngineJob::linkedByDefault = true; }
  ~LinkedEngineScope() { EngineJob::linkedByDefault = false; }
  LinkedEngineScope(const LinkedEngineScope&) = delete;
  LinkedEngineScope& operator=(const LinkedEngineScope&) = delete;

private:
  // As a member it is built before the constructor body sets the flag and destroyed after the
  // destructor body clears it, so the fixed figures are in place for as long as the scope keeps
  // the flag on.
  sorvane::test::FixedMemoryStatus memory_{64 * sorvane::test::GiB, 32 * sorvane::test::GiB};
};

} // namespace sorvane::demucs::engine::testing
