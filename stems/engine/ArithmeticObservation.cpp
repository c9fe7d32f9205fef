/*
 * Pins the tensor library's process-wide arithmetic settings and checks that the C library and
 * OpenMP agree with them. Qualification verifies the runtime controls, sets the thread counts,
 * turns MKL-DNN off and then observes the outcome. That order matters, because the observation
 * refuses an OpenMP thread limit other than 8. The dispatch check compares the live settings with
 * the selected profile and changes none of them.
 */
#include "stems/engine/ArithmeticObservation.h"

#include "platform/identity.h"
#include "stems/profile/CpuArithmeticProfile.h"

#include <ATen/Context.h>
#include <ATen/Parallel.h>
#include <ATen/Version.h>

#include <dlfcn.h>
#include <sys/platform/x86.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace sorvane::demucs::engine {
namespace {

namespace id = platform::identity;

std::mutex qualificationMutex;
// Guarded by qualificationMutex and set after the last step that can throw, so a failed attempt is
// repeated in full.
bool qualified = false;

constexpr int kThreads = 8;

[[noreturn]] void fail(const char* text) {
  throw std::runtime_error(text);
}

std::string folderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

} // namespace

std::string_view cpuProfileName(int profile) {
  return stems::cpuProfileNameOf(profile);
}

std::string_view expectedCpuCapability(int profile) {
  if (profile == 0)
    return "DEFAULT";
  if (profile == 1)
    return "AVX2";
  fail("Unknown CPU arithmetic profile.");
}

// Returns the rest of the first line that contains the key: a line ending in "CPU capability
// usage: AVX2" gives "AVX2". Without such a line the result is empty, which equals no expected
// name, so the dispatch comparison fails.
std::string activeCpuCapability() {
  // The capability query is not exported by this build of the library; its
  // configuration text names it.
  std::istringstream config(at::show_config());
  std::string line;
  constexpr std::string_view key = "CPU capability usage: ";
  while (std::getline(config, line)) {
    const auto at = line.find(key);
    if (at == std::string::npos)
      continue;
    const auto value = line.substr(at + key.size());
    return value == "NO AVX" ? "DEFAULT" : value;
  }
  return "";
}

void qualifyProcessRuntime() {
  // Held through the whole sequence, so a second caller waits for the outcome instead of changing
  // the same settings concurrently.
  std::lock_guard lock(qualificationMutex);
  if (qualified)
    return;
  stems::verifyCpuRuntimeControls();
  at::set_num_threads(kThreads);
  // The inter-op count can be set only once per process; a retried
  // qualification finds it already set.
  if (at::get_num_interop_threads() != 1)
    at::set_num_interop_threads(1);
  at::globalContext().setUserEnabledMkldnn(false);
  observeArithmetic(true);
  qualified = true;
}

bool checkArithmeticDispatch() {
  const int profile = stems::selectedCpuProfile();
  return activeCpuCapability() == expectedCpuCapability(profile) && !at::globalContext().userEnabledMkldnn() &&
         at::get_num_threads() == kThreads && at::get_num_interop_threads() == 1;
}

ArithmeticObservation observeArithmetic(bool disableFma3) {
  stems::verifyCpuRuntimeControls();
  void* crt = stems::requireSharedCrt(false);
  void* openMp = stems::loadedModule(id::openMpRuntime);
  const auto openMpPath = stems::runtimeModule(openMp);
  void* torchCpu = stems::loadedModule(id::torchCpuLibrary);
  const auto torchCpuPath = stems::runtimeModule(torchCpu);
  // The handles only confirm presence; both libraries stay loaded with the
  // engine that links them.
  dlclose(openMp);
  dlclose(torchCpu);
  // The directories themselves are compared, not their spelling, so a symlink to the same folder
  // still matches.
  if (!std::filesystem::equivalent(folderOf(openMpPath), folderOf(torchCpuPath)))
    fail("OpenMP is outside the private Torch runtime.");

  // CPU_FEATURE_ACTIVE reads through this function, so its presence is confirmed before the macros
  // are relied on.
  stems::requireControl(crt, "__x86_get_cpuid_feature_leaf");
  const bool fastPaths = CPU_FEATURE_ACTIVE(FMA) || CPU_FEATURE_ACTIVE(AVX2) || CPU_FEATURE_ACTIVE(FMA4);
  // Without the flag, active fast paths still end in the last check below, which demands fma3 ==
  // 0.
  if (disableFma3 && fastPaths)
    fail("Could not disable shared CRT FMA3 arithmetic.");

  ArithmeticObservation observation;
  observation.sharedRuntimePath = stems::runtimeModule(crt);
  observation.openMpPath = openMpPath;
  observation.fma3 = fastPaths ? 1 : 0;
  // Taken again because the earlier handle was released and the two symbol lookups need one.
  openMp = stems::loadedModule(id::openMpRuntime);
  auto* getDynamic = reinterpret_cast<int (*)()>(stems::requireControl(openMp, "omp_get_dynamic"));
  observation.ompDynamic = getDynamic();
  auto* getMaxThreads = reinterpret_cast<int (*)()>(stems::requireControl(openMp, "omp_get_max_threads"));
  observation.ompMaxThreads = getMaxThreads();
  dlclose(openMp);
  if (observation.fma3 != 0 || observation.ompDynamic != 0 || observation.ompMaxThreads != kThreads)
    fail("The active shared CRT/OpenMP arithmetic controls differ from the qualified profile.");
  return observation;
}

} // namespace sorvane::demucs::engine
