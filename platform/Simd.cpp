#include "platform/Simd.h"

namespace sorvane::platform {
namespace {

struct ProcessorFeatures {
  bool avx = false;
  bool avx512 = false;
};

const ProcessorFeatures& processorFeatures() noexcept {
  static const ProcessorFeatures features = [] {
    __builtin_cpu_init();
    ProcessorFeatures found;
    found.avx = __builtin_cpu_supports("avx") != 0;
    found.avx512 = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
                   __builtin_cpu_supports("avx512vl") != 0;
    return found;
  }();
  return features;
}

} // namespace

bool processorHasAvx() noexcept {
  return processorFeatures().avx;
}

bool processorHasAvx512() noexcept {
  return processorFeatures().avx512;
}

} // namespace sorvane::platform
