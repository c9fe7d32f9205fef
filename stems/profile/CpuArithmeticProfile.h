#pragma once

// The CPU arithmetic profiles: fixed sets of environment controls that the
// tensor runtime, OpenMP and the C library read when they load, so that
// separations come out the same on every machine of a profile. The stem
// worker applies a profile before any runtime library loads; the engine
// checks it.

#include <array>
#include <string>
#include <string_view>

namespace sorvane::stems {

struct CpuControl {
  std::string_view name;
  std::array<std::string_view, 2> values; // profile 0, profile 1
};

inline constexpr std::string_view kCpuProfileVariable = "SORVANE_DEMUCS_CPU_PROFILE";

// In the order they are set and checked, after the selector.
extern const std::array<CpuControl, 4> kCpuControls;
// Set to "0" with every profile, never checked.
inline constexpr std::array<std::string_view, 2> kCpuDiagnosticsVariables{"ONEDNN_VERBOSE", "DNNL_VERBOSE"};

std::string_view cpuProfileNameOf(int profile);

// True when the processor has AVX2 and FMA and the operating system saves
// the AVX state; computed once.
bool supportsAvx2();

// "cpu" and "cpu-avx2"; anything else throws.
std::string_view arithmeticProfileName(std::string_view backend);

// The profile the selector variable names: 0, or 1 when AVX2 is usable.
int selectedCpuProfile();

// Sets the profile's variables and verifies them; refuses once a runtime
// library is in the process.
void applyCpuArithmeticProfile(int profile);

// The selector and the selected profile's controls must read as qualified.
void verifyCpuRuntimeControls();
void verifyCpuArithmeticEnvironment(std::string_view name, std::string_view value);

// Throws for any byte of 128 or above.
std::string requireAsciiControls(std::string_view text);

// The loaded C library, which must be the system folder's copy. It is always
// in a Linux process, so `loadingAllowed` only matters for the message.
void* requireSharedCrt(bool loadingAllowed);

// Full path of a module handle (dlopen), links resolved.
std::string runtimeModule(void* module);

// The handle of an already loaded library, or null.
void* loadedModule(std::string_view soname);

// True when `address` lies in the module of `module`.
bool belongsToModule(const void* address, void* module);

// The address of an exported control, which must lie in `module`.
void* requireControl(void* module, const char* symbol);

} // namespace sorvane::stems
