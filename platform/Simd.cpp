/*
 * Answers whether wide vector code may run, from one probe whose result is kept for the life of
 * the process.
 */
#include "platform/Simd.h"

#include <cstdlib>
#include <cstring>

namespace sorvane::platform {
namespace {

struct ProcessorFeatures {
  bool avx = false;
  bool avx512 = false;
};

// The function-local static runs the probe on the first call; later calls only return the stored
// result.
const ProcessorFeatures& processorFeatures() noexcept {
  static const ProcessorFeatures features = [] {
    ProcessorFeatures found;
    // Only the exact value "1" counts; both flags then stay false and the processor is not
    // queried.
    if (const char* scalar = std::getenv(scalarPassesVariable); scalar != nullptr && std::strcmp(scalar, "1") == 0)
      return found;
    __builtin_cpu_init();
    found.avx = __builtin_cpu_supports("avx") != 0;
    // One missing part turns the whole answer false, because SORVANE_TARGET_AVX512 code may use
    // all three.
    found.avx512 = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
                   __builtin_cpu_supports("avx512vl") != 0;
    return found;
  }();
  return features;
}

// Probed while the program loads, before any thread starts: the audio
// thread never reads the environment.
[[maybe_unused]] const bool probedAtLoad = (processorFeatures(), true);

} // namespace

bool processorHasAvx() noexcept {
  return processorFeatures().avx;
}

bool processorHasAvx512() noexcept {
  return processorFeatures().avx512;
}

} // namespace sorvane::platform
