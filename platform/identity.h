#pragma once

// Values that name the platform. Nothing else in the project spells them.

#include <string_view>

namespace sorvane::platform::identity {

inline constexpr std::string_view platformTag = "linux";
inline constexpr std::string_view architecture = "x86_64";
inline constexpr std::string_view profilePrefix = "linux-";
inline constexpr std::string_view moduleSuffix = ".so";
inline constexpr std::string_view pluginBundleFolder = "x86_64-linux";

inline constexpr std::string_view ffmpegUtilLibrary = "libavutil.so.57";
inline constexpr std::string_view ffmpegCodecLibrary = "libavcodec.so.59";
inline constexpr std::string_view ffmpegFormatLibrary = "libavformat.so.59";
inline constexpr int ffmpegUtilMajor = 57;
inline constexpr int ffmpegCodecMajor = 59;
inline constexpr int ffmpegFormatMajor = 59;
inline constexpr std::string_view systemLibraryFolder = "/usr/lib/x86_64-linux-gnu";

// The stem engine's CPU arithmetic profiles and the runtime they govern.
inline constexpr std::string_view cpuProfileGeneric = "linux-generic-compatible-no-fma3-v1";
inline constexpr std::string_view cpuProfileAvx2 = "linux-avx2-no-fma3-v1";
// The dynamic loader reads this once, at start: it keeps the C library's
// FMA and AVX2 code paths out of the process.
inline constexpr std::string_view noFma3Tunables = "glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4";
inline constexpr std::string_view sharedCRuntime = "libc.so.6";
inline constexpr std::string_view openMpRuntime = "libgomp.so.1";
inline constexpr std::string_view torchC10Library = "libc10.so.1.13";
inline constexpr std::string_view torchCpuLibrary = "libtorch_cpu.so.1.13";
inline constexpr std::string_view torchLibrary = "libtorch.so.1.13";
// The one version label of the tensor runtime that the stem records carry.
inline constexpr std::string_view torchRuntimeVersion = "1.13.1";
// How the system runtime identity names the C library it measured.
inline constexpr std::string_view systemRuntimeTag = "system-glibc";
// The stem worker's component files.
inline constexpr std::string_view stemWorkerExecutable = "SorvaneStemWorker";
inline constexpr std::string_view stemEngineLibrary = "libsorvane_demucs_engine.so";
// Reference stems of the readiness check, per backend.
inline constexpr std::string_view readinessFolderCpu = "linux-cpu";
inline constexpr std::string_view readinessFolderAvx2 = "linux-cpu-avx2";

} // namespace sorvane::platform::identity
