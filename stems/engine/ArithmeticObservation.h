#pragma once

// The engine's side of the CPU arithmetic profile: the tensor library's
// settings fixed once per process, its kernel dispatch checked around every
// job, and what the C library and OpenMP show of their arithmetic controls.

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvane::demucs::engine {

struct ArithmeticObservation {
  std::string sharedRuntimePath;
  std::string openMpPath;
  // 1 while the C library may take its FMA or AVX2 code paths.
  std::int32_t fma3 = 1;
  std::int32_t ompDynamic = 1;
  std::int32_t ompMaxThreads = 0;
};

// Once per process; an attempt that throws does not count.
void qualifyProcessRuntime();

// True when the tensor library dispatches as the selected profile says:
// capability, no MKL-DNN, 8 intra-op and 1 inter-op threads.
bool checkArithmeticDispatch();

// The C library's FMA paths cannot be switched in a running process: with
// `disableFma3` a process started without the profile's loader tunables is
// refused outright.
ArithmeticObservation observeArithmetic(bool disableFma3);

std::string_view expectedCpuCapability(int profile);
std::string_view cpuProfileName(int profile);

// The tensor library's active CPU capability: "DEFAULT", "AVX2", ...
std::string activeCpuCapability();

} // namespace sorvane::demucs::engine
