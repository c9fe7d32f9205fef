// A private plug-in module for the loader's tests: the VST3 module entry
// points with counters the tests read back. Its ModuleEntry answers false
// while the file "stub-refuse" exists in the data folder of the test's home.

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

int loads = 0;
int entries = 0;
void* entryHandle = nullptr;
int factory = 0;

__attribute__((constructor)) void loaded() {
  ++loads;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void* handle) {
  ++entries;
  entryHandle = handle;
  const char* data = std::getenv("XDG_DATA_HOME");
  return data == nullptr || ::access((std::string(data) + "/stub-refuse").c_str(), F_OK) != 0;
}

__attribute__((visibility("default"))) bool ModuleExit() {
  return true;
}

__attribute__((visibility("default"))) void* GetPluginFactory() {
  return &factory;
}

__attribute__((visibility("default"))) int StubLoads() {
  return loads;
}

__attribute__((visibility("default"))) int StubEntries() {
  return entries;
}

__attribute__((visibility("default"))) void* StubEntryHandle() {
  return entryHandle;
}

} // extern "C"
