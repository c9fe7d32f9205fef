/*
 * Opens the native engine and its runtime libraries by full path and checks them at several
 * stages. loadEngineApi is the entry: given an authority it only stores it, otherwise
 * loadEngineLibrary checks the contract, sets the arithmetic profile, opens the runtime libraries
 * and then the engine, and confirms which files are really mapped. After that the engine's
 * function table and reported identity are compared with the expected values. The module names
 * recorded along the way let runtimeLibraries report the loaded files later.
 */
#include "stems/worker/EngineLoader.h"

#include "decoding/json/JsonFields.h"
#include "platform/identity.h"
#include "stems/engineapi/EngineText.h"
#include "stems/profile/CpuArithmeticProfile.h"
#include "stems/runtime/SmallJsonFile.h"
#include "stems/runtime/WorkerText.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;
namespace id = sorvane::platform::identity;

namespace sorvane::stems {
namespace {

using json::isInteger;

bool sameFile(const fs::path& a, const fs::path& b, const char* what) {
  std::error_code error;
  // Compares the files themselves and not their spelling, so two paths to one file match. An error
  // is thrown and not taken for a mismatch.
  const bool same = fs::equivalent(a, b, error);
  if (error)
    throw fs::filesystem_error(what, a, b, error);
  return same;
}

std::string engineRelativePath() {
  // The contract's "engine" value must equal this text, and loadEngineLibrary opens the engine at
  // the same place below the worker's folder.
  return "cpu/" + std::string(id::stemEngineLibrary);
}

} // namespace

const std::vector<std::string>& runtimeModuleNames() {
  static const std::vector<std::string> names{std::string(id::openMpRuntime), std::string(id::torchC10Library),
                                              std::string(id::torchCpuLibrary), std::string(id::torchLibrary)};
  return names;
}

void checkRuntimeContract(const prototype::JsonNode& contract, std::string_view runtimeComponent,
                          std::string_view backend) {
  const auto profile = arithmeticProfileName(backend);
  const auto& entry = contract["backends"][backend];
  // Each text field must also be a string, so a value of another type cannot pass on its text form
  // alone.
  const bool matches = json::isObject(contract) && isInteger(contract["schema"], 1) &&
                       isInteger(contract["workerProtocol"], 2) && isInteger(contract["engineAbi"], 1) &&
                       contract["runtimeComponent"].isString() &&
                       json::text(contract["runtimeComponent"]) == text(runtimeComponent) && json::isObject(entry) &&
                       json::text(entry["runtime"]) == "LibTorch" && entry["runtime"].isString() &&
                       entry["version"].isString() && json::text(entry["version"]) == text(id::torchRuntimeVersion) &&
                       entry["engine"].isString() && json::text(entry["engine"]) == text(engineRelativePath()) &&
                       entry["precision"].isString() && json::text(entry["precision"]) == "float32" &&
                       entry["arithmeticProfile"].isString() && json::text(entry["arithmeticProfile"]) == text(profile);
  if (!matches)
    fail("The authenticated stem runtime contract is incompatible.");
}

fs::path moduleFile(void* module) {
  if (module == nullptr)
    return {};
  link_map* map = nullptr;
  // The link map holds the path the loader used. A name that is not absolute, such as the main
  // program's empty one, cannot be tied to a file and gives an empty result.
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr || map->l_name[0] != '/')
    return {};
  char resolved[PATH_MAX];
  // Resolving links gives the real file; a file that no longer exists gives an empty path.
  if (realpath(map->l_name, resolved) == nullptr)
    return {};
  return resolved;
}

void* loadEngineLibrary(const dependencies::Paths& paths, std::string_view backend,
                        std::vector<std::string>& runtimeModules) {
  const int profile = backend == "cpu-avx2" ? 1 : 0;
  const auto profileName = arithmeticProfileName(backend);
  (void)profileName;
  const fs::path workerFolder = paths.workerExecutable.parent_path();
  const auto contract = readSmallJsonRecord(workerFolder / "runtime-contract.json", 16384);
  // The last component of the runtime directory is the name the contract must give. This check
  // precedes every dlopen here, so a mismatch stops the load before a library's code can run.
  checkRuntimeContract(contract, paths.runtimeDirectory.filename().string(), backend);
  for (const auto& name : runtimeModuleNames())
    runtimeModules.push_back(name);

  // canonical throws when the folder does not exist.
  const fs::path libraryFolder = fs::canonical(paths.runtimeDirectory / "cpu" / "lib").lexically_normal();
  // Nothing is found through a search path: every library is opened by its
  // full path, dependencies first, so each one's needs are met by the copy
  // already loaded.
  applyCpuArithmeticProfile(profile);
  for (const auto& name : runtimeModuleNames()) {
    const fs::path file = libraryFolder / name;
    // A library already loaded under this name is accepted only if it is the very file wanted. The
    // handle is closed once its path has been read, as it served only for the lookup.
    if (void* loaded = loadedModule(name)) {
      const fs::path current = moduleFile(loaded);
      dlclose(loaded);
      if (current.empty() || !sameFile(current, file, "equivalent"))
        fail("The stem runtime already loaded a library from another dependency generation.");
    }
    // RTLD_NOW resolves the functions at once, so a missing symbol fails here and not in the
    // middle of a run. The handle is dropped without dlclose, which keeps the library loaded.
    if (dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
      // dlerror clears its message when read, so it is called once and the pointer kept.
      const char* reason = dlerror();
      fail("Could not load a private stem runtime library (" + std::string(reason ? reason : "unknown error") + ").");
    }
  }
  const fs::path enginePath = (workerFolder / "cpu" / std::string(id::stemEngineLibrary)).lexically_normal();
  void* engine = dlopen(enginePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (engine == nullptr) {
    const char* reason = dlerror();
    fail("Could not load the native stem engine (" + std::string(reason ? reason : "unknown error") + ").");
  }
  // Opening the engine may itself pull in libraries, so each name is looked up again afterwards. A
  // name that is not loaded gives an empty path and fails too.
  for (const auto& name : runtimeModuleNames()) {
    void* loaded = loadedModule(name);
    const fs::path current = moduleFile(loaded);
    if (loaded != nullptr)
      dlclose(loaded);
    if (current.empty() || !sameFile(current, libraryFolder / name, "equivalent"))
      fail("The stem runtime loaded a library outside its selected component.");
  }
  const fs::path engineFile = moduleFile(engine);
  if (engineFile.empty() || !sameFile(engineFile, enginePath, "equivalent"))
    fail("The stem engine loaded from another dependency generation.");
  return engine;
}

void loadEngineApi(EngineApi& engine, const dependencies::Paths& paths, std::string_view backend,
                   const worker_detail::RenderChildAuthority* authority) {
  // Clears whatever an earlier load left, so a deferred engine has a null module and an empty
  // table.
  engine = EngineApi{};
  if (authority != nullptr) {
    engine.deferred = authority;
    return;
  }
  engine.engineModule = loadEngineLibrary(paths, backend, engine.runtimeModules);
  auto* getApi = reinterpret_cast<DemucsGetApiFunction>(dlsym(engine.engineModule, "sorvane_demucs_get_api"));
  std::vector<char> errorText(2048, '\0');
  DemucsTextBuffer error{errorText.data(), errorText.size()};
  engine.table.size = sizeof(DemucsEngineApi);
  engine.table.version = 1;
  // The null test on getApi comes first, so a missing symbol is never called. The size and version
  // are checked again because the engine receives the table by pointer and can change them.
  if (getApi == nullptr || getApi(1, &engine.table, &error) != 0 || engine.table.size != 24 ||
      engine.table.version != 1 || engine.table.getInfo == nullptr || engine.table.run == nullptr)
    fail("The stem engine interface is incompatible.");
  engine.info.size = sizeof(DemucsEngineInfo);
  engine.info.version = 1;
  if (engine.table.getInfo(&engine.info, &error) != 0)
    fail("The stem runtime does not match this dependency generation.");
  if (engine.info.provider != 1 || engine.info.sampleRate != 44100 || engine.info.channels != 2 ||
      engine.info.stems != 4)
    fail("The stem runtime does not match this dependency generation.");
  const std::pair<const DemucsTextView*, std::string_view> texts[] = {
      {&engine.info.runtimeVersion, id::torchRuntimeVersion},
      {&engine.info.architecture, id::architecture},
      {&engine.info.precision, "float32"}};
  for (const auto& [view, expected] : texts) {
    // The view is checked against the 512 limit before its text is read for the comparison.
    if (!demucs::engine::isEngineText(*view, 512))
      fail("The stem engine returned an invalid identity.");
    if (demucs::engine::engineTextOf(*view) != expected)
      fail("The stem runtime does not match this dependency generation.");
  }
}

juce::var runtimeLibraries(const EngineApi& engine) {
  auto* object = new juce::DynamicObject();
  // The var takes a counted reference to the object, which frees it if a later step throws.
  const juce::var result(object);
  for (const auto& name : engine.runtimeModules) {
    void* loaded = loadedModule(name);
    const fs::path file = moduleFile(loaded);
    if (loaded != nullptr)
      dlclose(loaded);
    object->setProperty(juce::Identifier(text(name)), text(file.string()));
  }
  return result;
}

std::string engineModulePath(const EngineApi& engine) {
  // For a deferred engine the module is null, so the result is an empty string.
  return moduleFile(engine.engineModule).string();
}

} // namespace sorvane::stems
