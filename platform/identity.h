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

} // namespace sorvane::platform::identity
