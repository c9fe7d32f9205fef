// The plug-in loader module: a VST3 module with no audio code of its own.
// On the host's first call it selects the current authenticated release
// (which admits and registers the host process), loads that release's
// private plug-in module by absolute path and forwards the module entry
// points to it. The first release loaded stays for the life of the host.

#include "release/ModuleRetention.h"
#include "release/StartupDelegation.h"

#include <dlfcn.h>

#include <mutex>

namespace sorvane::loader {

namespace {

using ModuleEntryFunction = bool (*)(void*);
using FactoryFunction = void* (*)();

std::mutex loaderMutex;
void* privateModule = nullptr;
bool initialized = false;
// An address inside this module's read-only data, for pinning it.
constexpr char anchor[] = "Sorvane plug-in loader";

// Called with loaderMutex held; may throw.
bool ensurePrivateModule() {
  if (initialized)
    return true;
  if (privateModule == nullptr) {
    const auto current = update::lifecycle::selectCurrentRelease();
    const auto module = update::lifecycle::productComponentExecutable(current, 1);
    update::retainModule(anchor);
    // By absolute path: no search, and the module finds its own libraries
    // through the run path it was built with.
    privateModule = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (privateModule == nullptr)
      return false;
  }
  const auto entry = reinterpret_cast<ModuleEntryFunction>(::dlsym(privateModule, "ModuleEntry"));
  initialized = entry != nullptr && entry(privateModule);
  return initialized;
}

} // namespace

} // namespace sorvane::loader

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void*) {
  try {
    const std::lock_guard lock(sorvane::loader::loaderMutex);
    return sorvane::loader::ensurePrivateModule();
  } catch (...) {
    return false;
  }
}

__attribute__((visibility("default"))) bool ModuleExit() {
  // The private module is neither finished nor unloaded: hosts call this
  // and then load the loader again, and the pinned loader keeps it.
  return true;
}

__attribute__((visibility("default"))) void* GetPluginFactory() {
  try {
    sorvane::loader::FactoryFunction factory = nullptr;
    {
      const std::lock_guard lock(sorvane::loader::loaderMutex);
      if (!sorvane::loader::ensurePrivateModule())
        return nullptr;
      factory = reinterpret_cast<sorvane::loader::FactoryFunction>(
          ::dlsym(sorvane::loader::privateModule, "GetPluginFactory"));
    }
    // Outside the lock: the private factory may call back into the loader.
    return factory != nullptr ? factory() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

} // extern "C"
