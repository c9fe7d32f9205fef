/*
 * Selects one of two CPU arithmetic profiles through environment variables and checks that the
 * process still matches it. applyCpuArithmeticProfile has to run before the tensor and OpenMP
 * libraries are loaded; it writes the variables and ends in verifyCpuRuntimeControls. That check
 * takes the profile from the selector variable instead of an argument, so it can also be called on
 * its own later. The environment is the shared state, and a failure part way through leaves the
 * variables set so far in place.
 */
#include "stems/profile/CpuArithmeticProfile.h"

#include "platform/identity.h"

#include <cpuid.h>
#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace sorvane::stems {
namespace {

namespace id = platform::identity;

// Being noreturn, it lets functions such as cpuProfileNameOf end in a call to it without a return
// value.
[[noreturn]] void fail(const char* text) {
  throw std::runtime_error(text);
}

bool computeAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Leaf 7 is queried below, so the processor must report a highest basic leaf of at least 7.
  if (__get_cpuid(0, &a, &b, &c, &d) == 0 || a < 7)
    return false;
  __get_cpuid(1, &a, &b, &c, &d);
  // OSXSAVE must be known to be set before xgetbv runs, since the instruction faults without it.
  const bool fma = (c >> 12) & 1u, osxsave = (c >> 27) & 1u, avx = (c >> 28) & 1u;
  if (!fma || !osxsave || !avx)
    return false;
  __get_cpuid_count(7, 0, &a, &b, &c, &d);
  if (((b >> 5) & 1u) == 0)
    return false;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // Bits 1 and 2 of XCR0 say that the system saves the SSE and AVX registers. A low word of 7
  // passes, while 3 gives 2 after the mask and fails.
  return (lo & 6u) == 6u;
}

void setVariable(std::string_view name, std::string_view value, const char* failure) {
  // The final 1 makes setenv replace a value inherited from the parent process.
  if (setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0)
    fail(failure);
}

} // namespace

const std::array<CpuControl, 4> kCpuControls{{
    {"ATEN_CPU_CAPABILITY", {"default", "avx2"}},
    {"OMP_DYNAMIC", {"FALSE", "FALSE"}},
    {"OMP_NUM_THREADS", {"8", "8"}},
    {"GLIBC_TUNABLES", {id::noFma3Tunables, id::noFma3Tunables}},
}};

std::string_view cpuProfileNameOf(int profile) {
  if (profile == 0)
    return id::cpuProfileGeneric;
  if (profile == 1)
    return id::cpuProfileAvx2;
  fail("Unknown CPU arithmetic profile.");
}

bool supportsAvx2() {
  static const bool supported = computeAvx2();
  return supported;
}

std::string_view arithmeticProfileName(std::string_view backend) {
  if (backend == "cpu")
    return id::cpuProfileGeneric;
  if (backend == "cpu-avx2")
    return id::cpuProfileAvx2;
  fail("Unknown stem arithmetic profile.");
}

int selectedCpuProfile() {
  const char* value = std::getenv(std::string(kCpuProfileVariable).c_str());
  if (value != nullptr) {
    const std::string_view text(value);
    if (!text.empty() && text.size() < 128) {
      if (text == id::cpuProfileGeneric)
        return 0;
      // An AVX2 selector on a machine without AVX2 ends in the exception below; it does not fall
      // back to profile 0.
      if (text == id::cpuProfileAvx2 && supportsAvx2())
        return 1;
    }
  }
  fail("The CPU arithmetic profile is missing, unknown or unsupported.");
}

void* loadedModule(std::string_view soname) {
  // RTLD_NOLOAD only looks the library up and never brings it in, but a hit still adds a reference
  // that the caller holds.
  return dlopen(std::string(soname).c_str(), RTLD_NOW | RTLD_NOLOAD);
}

void applyCpuArithmeticProfile(int profile) {
  if (profile == 1 && !supportsAvx2())
    fail("This CPU or operating system does not support the AVX2 stem profile.");
  // Also rejects numbers other than 0 and 1 before the profile is used as an index into the
  // two-entry values arrays.
  const auto name = cpuProfileNameOf(profile);
  for (const auto library : {id::torchC10Library, id::torchCpuLibrary, id::torchLibrary, id::openMpRuntime}) {
    if (void* handle = loadedModule(library)) {
      // Gives back the reference the lookup took.
      dlclose(handle);
      fail("The CPU runtime was loaded before its arithmetic profile.");
    }
  }
  // The selector has to be set before the final verification, which reads the profile from it.
  setVariable(kCpuProfileVariable, name, "Could not select the CPU arithmetic profile.");
  for (const auto& control : kCpuControls)
    setVariable(control.name, control.values[static_cast<std::size_t>(profile)],
                "Could not prepare the CPU arithmetic environment.");
  requireSharedCrt(true);
  for (const auto variable : kCpuDiagnosticsVariables)
    setVariable(variable, "0", "Could not configure private runtime diagnostics.");
  verifyCpuRuntimeControls();
}

void verifyCpuRuntimeControls() {
  const int profile = selectedCpuProfile();
  void* crt = requireSharedCrt(false);
  // Confirms that getenv, the function the checks rely on, comes from the verified C library.
  requireControl(crt, "getenv");
  verifyCpuArithmeticEnvironment(kCpuProfileVariable, cpuProfileNameOf(profile));
  for (const auto& control : kCpuControls)
    verifyCpuArithmeticEnvironment(control.name, control.values[static_cast<std::size_t>(profile)]);
}

void verifyCpuArithmeticEnvironment(std::string_view name, std::string_view value) {
  const auto asciiName = requireAsciiControls(name);
  const auto asciiValue = requireAsciiControls(value);
  const char* found = std::getenv(asciiName.c_str());
  // An unset variable fails just like a wrong value; the match is exact, including case.
  if (found == nullptr || std::string_view(found) != asciiValue)
    fail("The CPU arithmetic environment differs from its qualified profile.");
}

std::string requireAsciiControls(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 128)
      fail("CPU arithmetic controls must use ASCII names and values.");
  return std::string(text);
}

void* requireSharedCrt(bool /*loadingAllowed*/) {
  // The handle is kept: the C library never leaves the process.
  void* handle = loadedModule(id::sharedCRuntime);
  const auto path = runtimeModule(handle);
  std::error_code error;
  const auto system = std::filesystem::path(id::systemLibraryFolder) / id::sharedCRuntime;
  // Compares the files themselves, not the spelling of their paths, so symbolic links to the same
  // library are accepted. A file system error counts as a mismatch.
  if (!std::filesystem::equivalent(path, system, error) || error)
    fail("The CPU runtime requires the system shared C runtime.");
  return handle;
}

std::string runtimeModule(void* module) {
  // Catches the null that loadedModule returns for a library that is not loaded.
  if (module == nullptr)
    fail("A required CPU runtime module is missing.");
  link_map* map = nullptr;
  // Only an absolute path is accepted, because a relative or empty name does not identify a file
  // on its own.
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr || map->l_name[0] != '/')
    fail("Could not identify a CPU runtime module.");
  char resolved[PATH_MAX];
  if (realpath(map->l_name, resolved) == nullptr)
    fail("Could not identify a CPU runtime module.");
  return resolved;
}

bool belongsToModule(const void* address, void* module) {
  Dl_info info{};
  link_map* owner = nullptr;
  link_map* expected = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner == nullptr)
    return false;
  // The loader keeps one link_map per loaded object, so equal pointers mean the same module.
  return dlinfo(module, RTLD_DI_LINKMAP, &expected) == 0 && owner == expected;
}

void* requireControl(void* module, const char* symbol) {
  void* address = dlsym(module, symbol);
  if (address == nullptr)
    fail("A required CPU runtime control is unavailable.");
  // dlsym on a handle also searches that library's dependencies, so a symbol it finds may live in
  // another module.
  if (!belongsToModule(address, module))
    fail("A CPU runtime control belongs to an unexpected module.");
  return address;
}

} // namespace sorvane::stems
