/*
 * Finds the stem dependency manifest beside the running module, checks it against the pinned hash
 * and derives from it the identity of the current stem processing. The identity joins the
 * manifest's generation, the CPU backend, the preset and the system runtime, so a change in one of
 * them can be told from the stored text. Loading throws on a bad manifest, while the identity and
 * readiness queries at the end catch that and answer with a fallback or false. Tests can replace
 * file and pin together, under one mutex.
 */
#include "stems/cache/StemDependencyManifest.h"

#include "decoding/paths/ExtendedLengthPath.h"
#include "platform/Folders.h"
#include "platform/identity.h"
#include "stems/profile/CpuArithmeticProfile.h"
#include "stems/runtime/RuntimeFileLock.h"
#include "stems/runtime/StemReadiness.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace sorvane::stems {

// Generated from the shipped manifest when the build is configured.
extern const char* const kPinnedStemManifestSha256;

namespace {

// An empty file means no override. File and pin change under the same lock and belong together.
struct TestManifest {
  std::mutex mutex;
  fs::path file;
  std::string pin;
};

TestManifest& testManifest() {
  static TestManifest manifest;
  return manifest;
}

constexpr const char* kMissingManifest = "The calling module's stem dependency manifest is missing or invalid.";

// Asks about the entry itself, so a link to a folder doesn't pass.
bool isFolder(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

fs::path stemDependencyManifestFile() {
  {
    auto& test = testManifest();
    const std::lock_guard lock(test.mutex);
    if (!test.file.empty())
      return test.file;
  }
  Dl_info info{};
  // The address of this very function identifies the module it was loaded from, which may be a
  // plug-in and not the host program.
  if (::dladdr(reinterpret_cast<const void*>(&stemDependencyManifestFile), &info) == 0 || info.dli_fname == nullptr)
    return {};
  char resolved[PATH_MAX];
  // Links are resolved first, so the manifest is sought beside the real binary: a link to
  // "/opt/a/b.so" gives "/opt/a/stem-dependencies.json". A failure gives an empty path, which
  // loadStemDependencyManifest rejects.
  if (::realpath(info.dli_fname, resolved) == nullptr)
    return {};
  return fs::path(resolved).parent_path() / "stem-dependencies.json";
}

// With a test override the view points into the stored pin and holds only until the next override;
// loadStemDependencyManifest therefore makes its own copy.
std::string_view pinnedStemManifestSha256() {
  auto& test = testManifest();
  const std::lock_guard lock(test.mutex);
  if (!test.file.empty())
    return test.pin;
  return kPinnedStemManifestSha256;
}

void setStemDependencyManifestForTests(fs::path file, std::string pin) {
  auto& test = testManifest();
  const std::lock_guard lock(test.mutex);
  test.file = std::move(file);
  test.pin = std::move(pin);
}

dependencies::Manifest loadStemDependencyManifest(const fs::path& file) {
  if (file.empty())
    throw std::runtime_error(kMissingManifest);
  struct stat status {};
  // A link, an empty file and one above the size limit are refused before anything is read.
  if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 1 ||
      static_cast<std::uint64_t>(status.st_size) > dependencies::maxManifestBytes)
    throw std::runtime_error(kMissingManifest);
  const std::string pin(pinnedStemManifestSha256());
  // Without a pin nothing authenticates the file.
  if (pin.empty())
    dependencies::fail("manifest differs from the calling application's authenticated pin");
  auto manifest = dependencies::parseManifest(extendedLengthPath(file), pin);
  // Compared only after parsing against the pin, so the platform fields come from a manifest that
  // has been checked.
  if (manifest.platform != platform::identity::platformTag || manifest.architecture != platform::identity::architecture)
    throw std::runtime_error("The stem dependency manifest does not match this application platform.");
  return manifest;
}

dependencies::Store openStemDependencyStore(const dependencies::Manifest&) {
  return dependencies::Store(dependencies::defaultStoreRoot());
}

std::string_view preferredStemBackend() {
  // Worked out once per process. The backend is part of the processing identity, so it must not
  // change between two calls.
  static const std::string_view backend = supportsAvx2() ? "cpu-avx2" : "cpu";
  return backend;
}

juce::File defaultStemEngineRoot() {
  return fileFromExtendedLengthPath(platform::folders::data() / "SamplerEngine");
}

std::string stemProcessingIdentity(const dependencies::Manifest& manifest, DemucsPreset preset,
                                   std::string_view systemRuntimeIdentity) {
  return stemDependencyLayout(dependencies::generationIdentity(manifest), preferredStemBackend(), preset,
                              systemRuntimeIdentity);
}

// Stands in when the manifest or the runtime file can't be used. It still differs by preset, so
// normal and extended stems stay apart.
std::string fallbackStemProcessingIdentity(DemucsPreset preset) {
  return "demucs/normal-extended/float32/native-v2/" + std::string(platform::identity::cpuProfileGeneric) +
         "/dependencies/unavailable/" + std::string(presetText(preset));
}

// Takes the same inputs as a worker run does, so the text equals the one a finished separation
// reports as long as manifest, backend and runtime are unchanged.
std::string currentStemProcessingIdentity(DemucsPreset preset) {
  try {
    const auto manifest = loadStemDependencyManifest(stemDependencyManifestFile());
    const RuntimeFileLock lock(systemRuntimeFilePath());
    const auto runtime = systemRuntimeIdentity(lock.sha256(), preferredStemBackend());
    return stemProcessingIdentity(manifest, preset, runtime);
  } catch (const std::exception&) {
    return fallbackStemProcessingIdentity(preset);
  }
}

bool stemEngineIsReady(const juce::File& engineRoot) {
  try {
    const auto manifest = loadStemDependencyManifest(stemDependencyManifestFile());
    const auto store = openStemDependencyStore(manifest);
    const auto generation = dependencies::generationIdentity(manifest);
    const fs::path root = extendedLengthPathOf(engineRoot == juce::File() ? defaultStemEngineRoot() : engineRoot);
    const auto backend = preferredStemBackend();
    const RuntimeFileLock lock(systemRuntimeFilePath());
    const auto runtime = systemRuntimeIdentity(lock.sha256(), backend);
    // The runtime's own state is asked first, before the walk over every component file.
    if (!stemRuntimeIsReady(root, manifest, generation, backend, runtime))
      return false;
    // Each listed file must be a regular file of exactly the listed size. Contents are not hashed
    // here, so a changed file of equal size passes this loop.
    for (const auto& component : manifest.components) {
      const fs::path folder = extendedLengthPath(dependencies::Store::componentPath(store.root, component));
      if (!isFolder(folder))
        return false;
      for (const auto& file : component.files) {
        struct stat status {};
        if (::lstat((folder / file.path).c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            static_cast<std::uint64_t>(status.st_size) != file.size)
          return false;
      }
    }
    return true;
  } catch (const std::exception&) {
    // Any failure on the way, such as a missing manifest, reads as not ready.
    return false;
  }
}

} // namespace sorvane::stems
