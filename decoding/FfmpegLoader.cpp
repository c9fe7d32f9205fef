/*
 * Opens avformat, avcodec and avutil at run time and keeps one process-wide table of their
 * functions. loadOnce takes the lock and runs loadLocked, which picks one folder, scans the
 * modules already mapped, opens the three files, scans again and then fills the table. The shared
 * state is written only after the checks have passed, so a failed attempt leaves it unbound and a
 * later call starts over. A failed check ends in one of two std::runtime_error messages, missing
 * or conflict.
 */
#include "decoding/FfmpegLoader.h"

#include "platform/UniqueFd.h"

#include "platform/ReadFully.h"
#include "platform/identity.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace sorvane::prototype {
namespace {

namespace identity = platform::identity;

[[noreturn]] void throwMissing() {
  throw std::runtime_error(ffmpeg_detail::missingMessage);
}
[[noreturn]] void throwConflict() {
  throw std::runtime_error(ffmpeg_detail::conflictMessage);
}

// The handles stay open once bound, because the addresses in the table point into those libraries.
struct BindingState {
  std::mutex mutex;
  bool bound = false;
  std::array<void*, FfmpegLoader::libraryCount> handles{};
  FfmpegApi api;
  std::vector<std::string> testFolders;
};

// A function-local static is built on first use, so it does not depend on the initialisation order
// of other files.
BindingState& state() {
  static BindingState instance;
  return instance;
}

// Both arrays share the index order of libraryNames; changing one order means changing all of
// them.
const std::array<int, FfmpegLoader::libraryCount> expectedMajors = {
    identity::ffmpegFormatMajor, identity::ffmpegCodecMajor, identity::ffmpegUtilMajor};
const std::array<const char*, FfmpegLoader::libraryCount> versionExports = {"avformat_version", "avcodec_version",
                                                                            "avutil_version"};

// Resolves links, so that two paths can be compared as strings. Failure gives an empty string,
// which callers must check for.
std::string realPathOf(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr)
    return {};
  return resolved;
}

std::string_view fileNameOf(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The lengths are compared first because strncasecmp sees only the given count and a string_view
// need not end in a null.
bool nameMatches(std::string_view candidate, std::string_view libraryName) {
  return candidate.size() == libraryName.size() &&
         ::strncasecmp(candidate.data(), libraryName.data(), candidate.size()) == 0;
}

bool readExactly(int fd, unsigned char* buffer, std::size_t count) {
  return platform::readFully(fd, buffer, count) == count;
}

// Carries data through the C callback of dl_iterate_phdr. The two flags stand in for exceptions,
// which findLoadedModules throws once the iteration is over.
struct ModuleScan {
  const std::array<std::string, FfmpegLoader::libraryCount>* expected;
  std::array<FfmpegLoader::LoadedModule, FfmpegLoader::libraryCount> found;
  std::size_t modules = 0;
  bool conflict = false;
  bool failed = false;
};

// The module list is bounded like the platform's own listing.
constexpr std::size_t maximumModules = 4096;

// Called once per mapped module; a non-zero return stops the iteration.
int scanModule(dl_phdr_info* info, size_t, void* data) {
  auto& scan = *static_cast<ModuleScan*>(data);
  if (++scan.modules > maximumModules) {
    scan.failed = true;
    return 1;
  }
  // glibc lists the main program with an empty name, so there is no file to compare.
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0')
    return 0;
  std::string opened = info->dlpi_name;
  std::string path = realPathOf(opened);
  const auto& names = FfmpegLoader::libraryNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Either the name the module was opened under or the name behind its links is enough for a
    // match, so a link with another name does not hide a copy.
    if (!nameMatches(fileNameOf(opened), names[i]) && !(path.size() && nameMatches(fileNameOf(path), names[i])))
      continue;
    // Without a path the mapped file cannot be compared with the expected one, so the module
    // counts as foreign.
    if (path.empty()) {
      scan.conflict = true;
      return 1;
    }
    auto& slot = scan.found[i];
    bool same = false;
    try {
      // A second module matching the same name fails here without being read, since its slot is
      // already taken. A copy in another folder passes if its bytes equal the expected file's.
      same = !slot.present && sameFileContents(path, (*scan.expected)[i]);
    } catch (const std::runtime_error&) {
      scan.failed = true;
      return 1;
    }
    if (!same) {
      scan.conflict = true;
      return 1;
    }
    slot.present = true;
    slot.path = path;
    slot.baseAddress = info->dlpi_addr;
  }
  return 0;
}

// The one folder all three libraries come from: the first candidate that
// holds any of them must hold them all, so a damaged install is never
// completed with libraries from elsewhere.
std::string chooseFolder() {
  for (const auto& folder : FfmpegLoader::candidateFolders()) {
    bool any = false;
    for (auto name : FfmpegLoader::libraryNames()) {
      struct stat info {};
      // lstat looks at the entry itself, so even a dangling link selects its folder; loadLocked
      // then fails to open it instead of moving on to the next folder.
      if (::lstat((folder + std::string(name)).c_str(), &info) == 0)
        any = true;
    }
    if (any)
      return folder;
  }
  throwMissing();
}

struct LinkMapCheck {
  std::uintptr_t base = 0;
  std::string path;
};

// l_addr is the same load offset that dl_iterate_phdr reports as dlpi_addr, which lets loadLocked
// compare the two. The path may come back empty.
LinkMapCheck linkMapOf(void* handle) {
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
    throwMissing();
  return {static_cast<std::uintptr_t>(map->l_addr), realPathOf(map->l_name)};
}

// F is deduced from the table's field, so the cast takes the signature from FFmpeg's own header.
template <typename F> void resolve(void* handle, const char* name, F& slot) {
  void* address = ::dlsym(handle, name);
  if (address == nullptr)
    throwMissing();
  slot = reinterpret_cast<F>(address);
}

// Expects the handles in table order. One absent export throws, so a partly filled table is never
// returned.
FfmpegApi resolveApi(const std::array<void*, FfmpegLoader::libraryCount>& h) {
  FfmpegApi api;
  void* format = h[0];
  void* codec = h[1];
  void* util = h[2];
  resolve(format, "avio_alloc_context", api.avio_alloc_context);
  resolve(format, "avio_seek", api.avio_seek);
  resolve(format, "avio_context_free", api.avio_context_free);
  resolve(format, "avio_read", api.avio_read);
  resolve(format, "avformat_version", api.avformat_version);
  resolve(codec, "avcodec_open2", api.avcodec_open2);
  resolve(codec, "avcodec_version", api.avcodec_version);
  resolve(codec, "avcodec_send_packet", api.avcodec_send_packet);
  resolve(codec, "avcodec_default_get_buffer2", api.avcodec_default_get_buffer2);
  resolve(codec, "avcodec_free_context", api.avcodec_free_context);
  resolve(codec, "avcodec_alloc_context3", api.avcodec_alloc_context3);
  resolve(codec, "avcodec_find_decoder", api.avcodec_find_decoder);
  resolve(codec, "av_packet_unref", api.av_packet_unref);
  resolve(codec, "av_packet_alloc", api.av_packet_alloc);
  resolve(codec, "av_packet_free", api.av_packet_free);
  resolve(codec, "av_new_packet", api.av_new_packet);
  resolve(codec, "avcodec_receive_frame", api.avcodec_receive_frame);
  resolve(util, "av_malloc", api.av_malloc);
  resolve(util, "av_frame_unref", api.av_frame_unref);
  resolve(util, "av_mallocz", api.av_mallocz);
  resolve(util, "av_free", api.av_free);
  resolve(util, "av_freep", api.av_freep);
  resolve(util, "av_channel_layout_default", api.av_channel_layout_default);
  resolve(util, "av_frame_alloc", api.av_frame_alloc);
  resolve(util, "av_frame_free", api.av_frame_free);
  resolve(util, "avutil_version", api.avutil_version);
  return api;
}

// The caller must hold the state's mutex and have seen that nothing is bound yet.
void loadLocked(BindingState& s) {
  const auto& names = FfmpegLoader::libraryNames();
  std::string folder = chooseFolder();
  std::array<std::string, FfmpegLoader::libraryCount> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    expected[i] = folder + std::string(names[i]);
    // Comparing a file with itself checks that it opens, is a regular, non-empty file within the
    // size limit and can be read to its end.
    if (!sameFileContents(expected[i], expected[i]))
      throwMissing();
  }
  auto before = FfmpegLoader::findLoadedModules(expected);

  std::array<void*, FfmpegLoader::libraryCount> handles{};
  try {
    // Dependencies first, so each DT_NEEDED is met by the copy just opened.
    for (std::size_t i : {std::size_t{2}, std::size_t{1}, std::size_t{0}}) {
      const std::string& chosen = before[i].present ? before[i].path : expected[i];
      // RTLD_NOLOAD returns a handle only if the library is still mapped, so a copy found by the
      // first scan is reused and never loaded anew.
      int flags = RTLD_NOW | RTLD_LOCAL | (before[i].present ? RTLD_NOLOAD : 0);
      handles[i] = ::dlopen(chosen.c_str(), flags);
      if (handles[i] == nullptr)
        throwMissing();
      auto map = linkMapOf(handles[i]);
      // The handle must map the very file that was chosen, not another one the linker matched to
      // the request.
      if (map.path.empty() || map.path != realPathOf(chosen))
        throwConflict();
      // The structure layouts compiled in are those of these majors only.
      auto version = reinterpret_cast<unsigned (*)()>(::dlsym(handles[i], versionExports[i]));
      // FFmpeg packs a version as major, minor and micro in 16, 8 and 8 bits: 61.3.100 is 3998564,
      // and shifting right by 16 gives 61.
      if (version == nullptr || static_cast<int>(version() >> 16) != expectedMajors[i])
        throwMissing();
    }
    // Opening may have pulled in further modules, so the scan is repeated. Each library must now
    // be present once, at the address and path of the handle held here.
    auto after = FfmpegLoader::findLoadedModules(expected);
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto map = linkMapOf(handles[i]);
      if (!after[i].present || after[i].baseAddress != map.base || after[i].path != map.path)
        throwConflict();
    }
    s.api = resolveApi(handles);
  } catch (...) {
    // dlclose drops just the reference taken above, so a library that was already mapped by
    // someone else stays loaded for them.
    for (void* handle : handles)
      if (handle != nullptr)
        ::dlclose(handle);
    throw;
  }
  s.handles = handles;
  s.bound = true;
}

} // namespace

const std::array<std::string_view, FfmpegLoader::libraryCount>& FfmpegLoader::libraryNames() {
  static const std::array<std::string_view, libraryCount> names = {
      identity::ffmpegFormatLibrary, identity::ffmpegCodecLibrary, identity::ffmpegUtilLibrary};
  return names;
}

// Concurrent first callers wait on the lock; the first success binds and the others then find it
// done.
void FfmpegLoader::loadOnce() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.bound)
    loadLocked(s);
}

// The table is read after the lock is released, which works because loadLocked does not run again
// once bound.
const FfmpegApi& FfmpegLoader::api() {
  loadOnce();
  return state().api;
}

FfmpegApi& FfmpegLoader::apiForTesting() {
  loadOnce();
  return state().api;
}

// The library name must match exactly here, including case, unlike in the module scan.
void* FfmpegLoader::procAddress(std::string_view libraryFile, const char* exportName) {
  loadOnce();
  const auto& names = libraryNames();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == libraryFile)
      return ::dlsym(state().handles[i], exportName);
  return nullptr;
}

std::array<FfmpegLoader::LoadedModule, FfmpegLoader::libraryCount>
FfmpegLoader::findLoadedModules(const std::array<std::string, libraryCount>& expectedPaths) {
  ModuleScan scan;
  scan.expected = &expectedPaths;
  ::dl_iterate_phdr(scanModule, &scan);
  // A failed scan is reported ahead of a conflict.
  if (scan.failed)
    throwMissing();
  if (scan.conflict)
    throwConflict();
  return scan.found;
}

// Takes no lock: loadLocked gets here through chooseFolder with the mutex held, and locking a
// std::mutex twice on one thread is undefined.
std::vector<std::string> FfmpegLoader::candidateFolders() {
  {
    auto& s = state();
    if (!s.testFolders.empty())
      return s.testFolders;
  }
  std::vector<std::string> folders;
  folders.push_back(applicationFolder());
  folders.push_back(std::string(identity::systemLibraryFolder) + "/");
  return folders;
}

// Adds the trailing slash that chooseFolder relies on when it joins folder and file name.
// Libraries already bound are not affected.
void FfmpegLoader::setCandidateFoldersForTesting(std::vector<std::string> folders) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& folder : folders)
    if (!folder.empty() && folder.back() != '/')
      folder += '/';
  s.testFolders = std::move(folders);
}

bool FfmpegLoader::isBound() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.bound;
}

// dladdr looks up this function's own address, so inside a plug-in the result is the plug-in's
// folder, not the host's. A module at /opt/x/a.so gives /opt/x/.
std::string applicationFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&applicationFolder), &info) == 0 || info.dli_fname == nullptr)
    throwMissing();
  std::string path = realPathOf(info.dli_fname);
  auto slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos)
    throwMissing();
  return path.substr(0, slash + 1);
}

std::string moduleFilePath(void* handle) {
  auto path = linkMapOf(handle).path;
  if (path.empty())
    throwMissing();
  return path;
}

// An unopenable file throws, while any later mismatch or read failure returns false.
bool sameFileContents(const std::string& first, const std::string& second) {
  platform::UniqueFd a(::open(first.c_str(), O_RDONLY | O_CLOEXEC));
  platform::UniqueFd b(::open(second.c_str(), O_RDONLY | O_CLOEXEC));
  if (a.get() < 0 || b.get() < 0)
    throwMissing();
  struct stat sa {
  }, sb{};
  if (::fstat(a.get(), &sa) != 0 || ::fstat(b.get(), &sb) != 0)
    return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size || sa.st_size <= 0 ||
      static_cast<std::uint64_t>(sa.st_size) > ffmpeg_detail::maximumLibraryBytes)
    return false;
  std::vector<unsigned char> bufferA(65536), bufferB(65536);
  auto left = static_cast<std::uint64_t>(sa.st_size);
  while (left > 0) {
    // Reads at most 64 KiB at a time: 150000 bytes are compared as 65536, 65536 and 18928.
    auto block = static_cast<std::size_t>(std::min<std::uint64_t>(left, 65536));
    if (!readExactly(a.get(), bufferA.data(), block) || !readExactly(b.get(), bufferB.data(), block))
      return false;
    if (std::memcmp(bufferA.data(), bufferB.data(), block) != 0)
      return false;
    left -= block;
  }
  return true;
}

// Does not check that the folder exists; the empty string means only that the module's own folder
// could not be found.
std::string ffmpegNoticesFolder() {
  try {
    return applicationFolder() + ffmpeg_detail::noticesFolderName;
  } catch (const std::runtime_error&) {
    return {};
  }
}

} // namespace sorvane::prototype
