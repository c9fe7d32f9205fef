/*
 * Finds the loaded module that contains an address and takes a loader handle on it, without ever
 * loading anything new.
 */
#include "release/ModuleRetention.h"

#include <dlfcn.h>

#include <stdexcept>

namespace sorvane::update {

void* retainModule(const void* address) {
  if (address == nullptr)
    throw std::runtime_error("Module retention requires an address in the module.");
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
    throw std::runtime_error("Cannot retain the updater module.");
  Dl_info program{};
  void* handle = nullptr;
  // The program itself is never unloaded; the loader knows it by no name.
  if (::dladdr(::dlsym(RTLD_DEFAULT, "main"), &program) != 0 && program.dli_fbase == info.dli_fbase)
    handle = ::dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  else
    handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  // RTLD_NOLOAD makes dlopen answer null for a module that is not already loaded, instead of
  // bringing in another copy.
  if (handle == nullptr)
    throw std::runtime_error("Cannot retain the updater module.");
  return handle;
}

} // namespace sorvane::update
