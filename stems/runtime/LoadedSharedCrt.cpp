/*
 * Proves that the C library already mapped into this process is the file a RuntimeFileLock holds.
 * The check goes from the loader's handle to a file name and that file's identity, then from the
 * image's own address to the device and inode in /proc/self/maps. The lock is verified first and
 * last, so the comparisons sit between two proofs that the held file is unchanged. The first
 * mismatch throws through systemRuntimeError.
 */
#include "stems/runtime/LoadedSharedCrt.h"

#include "platform/UniqueFd.h"
#include "platform/identity.h"
#include "stems/profile/CpuArithmeticProfile.h"

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace sorvane::stems {
namespace {

// Releases the counted reference taken on the loaded C library.
struct ModuleReference {
  void* handle = nullptr;
  ~ModuleReference() {
    if (handle != nullptr)
      dlclose(handle);
  }
};

// Device and inode of the file mapped at `address`, from the kernel's own
// list of this process's mappings.
bool mappingBehind(const void* address, std::uint64_t& device, std::uint64_t& inode) {
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uintptr_t start = 0, end = 0;
    unsigned long offset = 0, major = 0, minor = 0, node = 0;
    char permissions[8] = {};
    // The path column is not read, so anonymous mappings parse too, with inode 0. In "1000-2000
    // r-xp 0 08:10 131" the device is hexadecimal, major 8 and minor 16, while the inode 131 is
    // decimal.
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %7s %lx %lx:%lx %lu", &start, &end, permissions, &offset,
                    &major, &minor, &node) != 7)
      continue;
    // The end is exclusive: in 1000-2000, address 1fff matches and 2000 does not.
    if (where >= start && where < end) {
      device = makedev(major, minor);
      inode = node;
      return true;
    }
  }
  return false;
}

} // namespace

void verifyLoadedSharedCrt(const RuntimeFileLock& lock) {
  lock.verify();
  ModuleReference module;
  // RTLD_NOLOAD gives a handle only for a library already resident, so the check cannot load the
  // copy it then examines.
  module.handle = dlopen(std::string(platform::identity::sharedCRuntime).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module.handle == nullptr)
    systemRuntimeError("the shared C library is not loaded.");
  std::string name;
  try {
    name = runtimeModule(module.handle);
  } catch (const std::exception&) {
    systemRuntimeError("could not identify the loaded shared C library.");
  }
  int fd;
  do
    fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  const platform::UniqueFd file(fd);
  if (!file)
    systemRuntimeError("could not lock the runtime file for reading.");
  if (identifyRuntimeFile(file.get()) != lock.identity())
    systemRuntimeError("the module uses another runtime file.");
  // The image the loader mapped, not merely a file of the same name.
  link_map* map = nullptr;
  std::uint64_t device = 0, inode = 0;
  // l_ld points at the image's dynamic section, an address inside the mapping to be looked up.
  if (dlinfo(module.handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      !mappingBehind(reinterpret_cast<const void*>(map->l_ld), device, inode) || device != lock.identity().device ||
      inode != lock.identity().inode)
    systemRuntimeError("the shared C library image has an unexpected backing file.");
  for (const char* control : {"getenv", "setenv", "unsetenv", "putenv"}) {
    // A lookup through a handle also searches the library's dependencies, so a found address still
    // needs its owner checked.
    void* address = dlsym(module.handle, control);
    if (address == nullptr || !belongsToModule(address, module.handle))
      systemRuntimeError("a shared C library control belongs to another module.");
  }
  lock.verify();
}

} // namespace sorvane::stems
