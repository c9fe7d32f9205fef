#pragma once

// Instruction sets beyond the x86-64 baseline. Code for them is marked per
// function or per region, never per file, and runs only after the processor
// query below says the processor has them. Each wide form computes the same
// IEEE operations in the same order as its baseline twin, so results do not
// depend on the machine; tests compare every pair bit for bit.

// One function.
#define SORVANE_TARGET_AVX __attribute__((target("avx")))
#define SORVANE_TARGET_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))

// A region of functions (lane helpers written as many small functions):
// #include "platform/SimdAvxBegin.inc" or "platform/SimdAvx512Begin.inc"
// before it and "platform/SimdEnd.inc" after it. Include files, not macros:
// GCC does not apply target pragmas that come from a macro in C++.
// Templates instantiated for wide lanes are instantiated at the end of the
// file, outside any region: such a file is built whole for the instruction
// set (-mavx in its folder's CMakeLists.txt) and includes nothing that other
// files share with external linkage.

// A function built twice, baseline and AVX, the loader picking one; only
// GCC on ELF has it, elsewhere the baseline alone is built. Not under
// ThreadSanitizer: the loader runs the picking code before the sanitizer's
// runtime exists, and its instrumentation crashes there.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#define SORVANE_HAS_TARGET_CLONES 1
#define SORVANE_CLONES_AVX __attribute__((target_clones("avx", "default")))
// Two hand-written versions of one function: SORVANE_TARGET_AVX on one,
// this on the other.
#define SORVANE_VERSION_DEFAULT __attribute__((target("default")))
#else
#define SORVANE_HAS_TARGET_CLONES 0
#define SORVANE_CLONES_AVX
#define SORVANE_VERSION_DEFAULT
#endif

namespace sorvane::platform {

// What the processor offers and the operating system saves across switches,
// probed once as the program loads. AVX-512 means the F, DQ and VL parts
// together. With SORVANE_SCALAR_PASSES=1 in the environment both answer
// false, so every pass that asks takes its baseline twin (the tests run the
// stretcher's pinned renders both ways); the functions the loader picks
// (SORVANE_CLONES_AVX) still follow the processor.
inline constexpr const char* scalarPassesVariable = "SORVANE_SCALAR_PASSES";
bool processorHasAvx() noexcept;
bool processorHasAvx512() noexcept;

} // namespace sorvane::platform
