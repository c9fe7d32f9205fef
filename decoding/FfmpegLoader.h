#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::prototype {

// The FFmpeg functions the restricted decoder calls, resolved once from the
// three libraries. Nothing links FFmpeg: the libraries are opened on first use
// so that every other format works without them.
struct FfmpegApi {
  // libavformat
  decltype(&::avio_alloc_context) avio_alloc_context = nullptr;
  decltype(&::avio_seek) avio_seek = nullptr;
  decltype(&::avio_context_free) avio_context_free = nullptr;
  decltype(&::avio_read) avio_read = nullptr;
  decltype(&::avformat_version) avformat_version = nullptr;
  // libavcodec
  decltype(&::avcodec_open2) avcodec_open2 = nullptr;
  decltype(&::avcodec_version) avcodec_version = nullptr;
  decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
  decltype(&::avcodec_default_get_buffer2) avcodec_default_get_buffer2 = nullptr;
  decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder = nullptr;
  decltype(&::av_packet_unref) av_packet_unref = nullptr;
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  decltype(&::av_new_packet) av_new_packet = nullptr;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
  // libavutil
  decltype(&::av_malloc) av_malloc = nullptr;
  decltype(&::av_frame_unref) av_frame_unref = nullptr;
  decltype(&::av_mallocz) av_mallocz = nullptr;
  decltype(&::av_free) av_free = nullptr;
  decltype(&::av_freep) av_freep = nullptr;
  decltype(&::av_channel_layout_default) av_channel_layout_default = nullptr;
  decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
  decltype(&::av_frame_free) av_frame_free = nullptr;
  decltype(&::avutil_version) avutil_version = nullptr;
};

namespace ffmpeg_detail {
inline constexpr const char* missingMessage =
    "The restricted audio decoder libraries are missing or could not be loaded.";
inline constexpr const char* conflictMessage = "Another plug-in loaded a conflicting FFmpeg decoder. Restart the host "
                                               "with Sorvane in an isolated plug-in session.";
inline constexpr std::uint64_t maximumLibraryBytes = 268435456;
inline constexpr const char* noticesFolderName = "FFmpeg source and notices";
} // namespace ffmpeg_detail

// Process-wide binding of avformat, avcodec and avutil (table order). Bound
// once, by the first call that succeeds; a failed attempt releases what it
// opened so that a later call tries again. Bound is final.
class FfmpegLoader {
public:
  static constexpr std::size_t libraryCount = 3;

  // The library file names in table order: avformat, avcodec, avutil.
  static const std::array<std::string_view, libraryCount>& libraryNames();

  // Loads and checks the three libraries unless already bound. Throws the
  // missing or the conflict error.
  static void loadOnce();
  // loadOnce, then the function table.
  static const FfmpegApi& api();
  // loadOnce, then the export of a library of the table; null for any other
  // library or an unknown export.
  static void* procAddress(std::string_view libraryFile, const char* exportName);

  // A module in the process, as the conflict check sees it.
  struct LoadedModule {
    std::string path; // real path of the mapped file
    std::uintptr_t baseAddress = 0;
    bool present = false;
  };
  // The copies of the three libraries already in the process, checked
  // against the expected files; throws the conflict error for a foreign or a
  // second copy.
  static std::array<LoadedModule, libraryCount>
  findLoadedModules(const std::array<std::string, libraryCount>& expectedPaths);

  // The folders searched, in order: the program's folder, then the system's.
  static std::vector<std::string> candidateFolders();
  // Test seam: replaces the folders searched (empty restores the default).
  static void setCandidateFoldersForTesting(std::vector<std::string> folders);
  // Test seam: loadOnce, then the table itself, so that a test can stage
  // decoder behaviour the real libraries never show.
  static FfmpegApi& apiForTesting();
  static bool isBound();
};

// The folder of the module holding this code, with a trailing "/"; throws
// the missing error when it cannot be found.
std::string applicationFolder();
// The real path of the file a dlopen handle maps; throws the missing error.
std::string moduleFilePath(void* handle);
// True when both files have the same non-empty contents of at most 256 MiB;
// throws the missing error when either cannot be opened.
bool sameFileContents(const std::string& first, const std::string& second);
// "FFmpeg source and notices" beside the program's module, or "".
std::string ffmpegNoticesFolder();

} // namespace sorvane::prototype
