#include "platform/JackLibraryOutput.h"

#include <dlfcn.h>

namespace sorvane::platform {
namespace {

void dropLine(const char*) {}

using SetHandler = void (*)(void (*)(const char*));

} // namespace

bool silenceJackLibraryOutput() noexcept {
  // The name JUCE opens first; kept open for good, as JUCE keeps its own.
  void* library = ::dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return false;
  const char* const setters[] = {"jack_set_error_function", "jack_set_info_function"};
  for (const char* setter : setters)
    if (auto* set = reinterpret_cast<SetHandler>(::dlsym(library, setter)))
      set(dropLine);
  return true;
}

} // namespace sorvane::platform
