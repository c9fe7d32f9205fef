/*
 * Checks how a CPU arithmetic profile is named, selected from the environment, compared with its
 * control variables and qualified against the running process. Refusals are compared by their
 * exact exception text through messageOf. The tests share one process environment and do not
 * restore it, so a test that depends on a variable sets it first. The last test relies on the
 * process having started without the profile's loader tunables.
 */
#include "stems/engine/ArithmeticObservation.h"
#include "stems/profile/CpuArithmeticProfile.h"

#include "platform/identity.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/platform/x86.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace sorvane::stems {
namespace {

namespace id = platform::identity;

// Returns an empty string when f does not throw, so comparing the result with a non-empty message
// also fails if the expected exception never came.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Sets the variable that names the profile together with every control, taking entry `profile` of
// each control's values. The final 1 makes setenv overwrite, so a value altered by an earlier step
// is put back.
void setProfileEnvironment(int profile) {
  setenv(std::string(kCpuProfileVariable).c_str(), std::string(cpuProfileNameOf(profile)).c_str(), 1);
  for (const auto& c : kCpuControls)
    setenv(std::string(c.name).c_str(), std::string(c.values[static_cast<std::size_t>(profile)]).c_str(), 1);
}

TEST(EngineCpuProfileTest, ProfileNamesAndSelection) {
  EXPECT_EQ(arithmeticProfileName("cpu"), id::cpuProfileGeneric);
  EXPECT_EQ(arithmeticProfileName("cpu-avx2"), id::cpuProfileAvx2);
  EXPECT_EQ(messageOf([] { arithmeticProfileName("mps"); }), "Unknown stem arithmetic profile.");
  EXPECT_EQ(messageOf([] { demucs::engine::cpuProfileName(2); }), "Unknown CPU arithmetic profile.");
  EXPECT_EQ(messageOf([] { demucs::engine::expectedCpuCapability(-1); }), "Unknown CPU arithmetic profile.");
  EXPECT_EQ(demucs::engine::expectedCpuCapability(1), "AVX2");

  const char* variable = "SORVANE_DEMUCS_CPU_PROFILE";
  const std::string refused = "The CPU arithmetic profile is missing, unknown or unsupported.";
  unsetenv(variable);
  EXPECT_EQ(messageOf([] { selectedCpuProfile(); }), refused);
  // The name must match exactly: an empty value, an overlong one, a different profile name and the
  // right name with a trailing space all get the same refusal.
  for (const std::string& value :
       {std::string(), std::string(128, 'x'), std::string("windows-generic-compatible-no-fma3-v1"),
        std::string(id::cpuProfileGeneric) + " "}) {
    setenv(variable, value.c_str(), 1);
    EXPECT_EQ(messageOf([] { selectedCpuProfile(); }), refused) << value;
  }
  setenv(variable, std::string(id::cpuProfileGeneric).c_str(), 1);
  EXPECT_EQ(selectedCpuProfile(), 0);
  setenv(variable, std::string(id::cpuProfileAvx2).c_str(), 1);
  // Profile 1 can be selected only where AVX2 is supported, so the expected outcome follows the
  // machine.
  if (supportsAvx2())
    EXPECT_EQ(selectedCpuProfile(), 1);
  else
    EXPECT_EQ(messageOf([] { selectedCpuProfile(); }), refused);
}

TEST(EngineCpuProfileTest, ControlsMustReadAsTheProfileSays) {
  setProfileEnvironment(0);
  verifyCpuRuntimeControls();
  for (const auto& c : kCpuControls) {
    SCOPED_TRACE(std::string(c.name));
    // Resetting all controls here leaves exactly one deviating per pass, so a refusal belongs to
    // the control named in the trace.
    setProfileEnvironment(0);
    setenv(std::string(c.name).c_str(), "4", 1);
    EXPECT_EQ(messageOf([] { verifyCpuRuntimeControls(); }),
              "The CPU arithmetic environment differs from its qualified profile.");
    // A missing control is refused like a wrong one; absence is not taken as a default.
    unsetenv(std::string(c.name).c_str());
    EXPECT_EQ(messageOf([] { verifyCpuRuntimeControls(); }),
              "The CPU arithmetic environment differs from its qualified profile.");
  }
  EXPECT_EQ(messageOf([] { requireAsciiControls("OMP_NUM_THREADS\xc3\xa9"); }),
            "CPU arithmetic controls must use ASCII names and values.");
  EXPECT_EQ(requireAsciiControls("FALSE"), "FALSE");
}

TEST(EngineCpuProfileTest, AppliedOnlyBeforeTheRuntimeLoads) {
  // This test program links the tensor library, so it is already in.
  EXPECT_EQ(messageOf([] { applyCpuArithmeticProfile(0); }),
            "The CPU runtime was loaded before its arithmetic profile.");
  // Profile 3 gets its own message although the runtime is loaded, so the number is checked before
  // the load state.
  EXPECT_EQ(messageOf([] { applyCpuArithmeticProfile(3); }), "Unknown CPU arithmetic profile.");
  if (!supportsAvx2()) {
    EXPECT_EQ(messageOf([] { applyCpuArithmeticProfile(1); }),
              "This CPU or operating system does not support the AVX2 stem profile.");
  }
}

TEST(EngineCpuProfileTest, SharedRuntimeAndItsControls) {
  void* crt = requireSharedCrt(false);
  EXPECT_TRUE(std::filesystem::equivalent(runtimeModule(crt),
                                          std::filesystem::path(id::systemLibraryFolder) / id::sharedCRuntime));
  EXPECT_NE(requireControl(crt, "getenv"), nullptr);
  EXPECT_EQ(messageOf([] { requireControl(requireSharedCrt(false), "no_such_control"); }),
            "A required CPU runtime control is unavailable.");
  // Found through the C library's handle, but defined by the dynamic loader.
  EXPECT_EQ(messageOf([] { requireControl(requireSharedCrt(false), "__tls_get_addr"); }),
            "A CPU runtime control belongs to an unexpected module.");
  EXPECT_EQ(messageOf([] { runtimeModule(nullptr); }), "A required CPU runtime module is missing.");
  // A module that is not loaded yields null here, whereas runtimeModule throws for a null handle.
  EXPECT_EQ(loadedModule("libnot-loaded-here.so.9"), nullptr);
}

TEST(EngineCpuProfileTest, ProcessStartedWithoutTheLoaderTunablesIsRefused) {
  // ctest starts this process without the profile's loader tunables.
  if (!CPU_FEATURE_ACTIVE(FMA) && !CPU_FEATURE_ACTIVE(AVX2))
    GTEST_SKIP() << "the C library has no FMA or AVX2 paths here";
  // Makes the variables read correctly, so the refusals below come from the state the process
  // started with and not from the environment values.
  setProfileEnvironment(0);
  EXPECT_EQ(messageOf([] { demucs::engine::observeArithmetic(true); }),
            "Could not disable shared CRT FMA3 arithmetic.");
  EXPECT_EQ(messageOf([] { demucs::engine::observeArithmetic(false); }),
            "The active shared CRT/OpenMP arithmetic controls differ from the qualified profile.");
  // The failed qualification does not count; the next attempt runs again.
  EXPECT_EQ(messageOf([] { demucs::engine::qualifyProcessRuntime(); }),
            "Could not disable shared CRT FMA3 arithmetic.");
  EXPECT_EQ(messageOf([] { demucs::engine::qualifyProcessRuntime(); }),
            "Could not disable shared CRT FMA3 arithmetic.");
}

} // namespace
} // namespace sorvane::stems
