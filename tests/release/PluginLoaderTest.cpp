/*
 * Loads the real plugin loader the way a host does and checks when it opens, initialises and hands
 * on to the private module in the published release. Each test runs its steps in a forked child,
 * because loaded libraries and their static state last as long as the process. A stub plugin
 * stands in for the private module and counts its loads and entry calls, and those counters are
 * what the tests compare. The child reports the number of the failed step as its exit code, which
 * is the only result that reaches the parent.
 */
#include "release/LifecycleRecords.h"
#include "tests/release/ProductionStoreTest.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
namespace lifecycle = sorvane::update::lifecycle;

namespace {

// Relative to a slot of the release. The same value is the key when publishing and the path when
// opening, so both always mean one file.
const std::string moduleFile = "Sorvane.vst3/Contents/x86_64-linux/Sorvane.so";

// Runs `body` in a forked child, a fresh host process for the loader, and
// answers its result: the number of the first step that failed, 0 when all
// passed.
int inFreshHost(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Stays 99 if the body throws. The exception is swallowed here because it must not unwind into
    // the child's copy of the test runner.
    int result = 99;
    try {
      result = body();
    } catch (...) {
    }
    ::_exit(result);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // 200 stands for a child that did not exit by itself, such as one that crashed in the loader. It
  // is distinct from 99 and from the small step numbers.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// The loader's entry points and the stub's counters, as a host sees them.
struct Host {
  void* loader = ::dlopen(SORVANE_TEST_LOADER, RTLD_NOW | RTLD_LOCAL);
  bool (*moduleEntry)(void*) = reinterpret_cast<bool (*)(void*)>(::dlsym(loader, "ModuleEntry"));
  bool (*moduleExit)() = reinterpret_cast<bool (*)()>(::dlsym(loader, "ModuleExit"));
  void* (*factory)() = reinterpret_cast<void* (*)()>(::dlsym(loader, "GetPluginFactory"));

  // RTLD_NOLOAD gives a handle only if the module is already in the process, so a null result
  // proves that the loader has not opened it and asking does not load it.
  static void* privateModule(const fs::path& releaseRoot) {
    return ::dlopen((releaseRoot / "slots/A" / moduleFile).c_str(), RTLD_NOW | RTLD_NOLOAD);
  }
  static int counter(void* module, const char* name) { return reinterpret_cast<int (*)()>(::dlsym(module, name))(); }
};

class PluginLoader : public sorvane::test::ProductionStoreTest {
protected:
  // Works on a copy, so the fixture's own set of programs stays without the stub.
  std::map<std::string, std::string> withStub() const {
    auto files = programs;
    files[moduleFile] = sorvane::test::fileBytes(SORVANE_STUB_PLUGIN);
    return files;
  }
  // While this file exists the stub refuses its entry call. The path is read when the fixture is
  // built, so XDG_DATA_HOME must be set by then.
  const fs::path refuse = fs::path(std::getenv("XDG_DATA_HOME")) / "stub-refuse";
};

} // namespace

TEST_F(PluginLoader, TheFirstCallLoadsAndInitialisesThePrivateModuleOnce) {
  lab.publish(20004, withStub());
  EXPECT_EQ(inFreshHost([&] {
              Host host;
              if (host.moduleEntry == nullptr || host.factory == nullptr || host.moduleExit == nullptr)
                return 1;
              // The host may ask for the factory before it calls ModuleEntry.
              void* factory = host.factory();
              void* module = Host::privateModule(lab.releaseRoot);
              if (factory == nullptr || module == nullptr)
                return 2;
              // The loader passes on the module's own factory pointer and does not wrap it.
              if (factory != reinterpret_cast<void* (*)()>(::dlsym(module, "GetPluginFactory"))())
                return 3;
              // Asking for the factory alone already ran the entry once, and the module was given
              // its own handle and not that of the loader.
              if (Host::counter(module, "StubLoads") != 1 || Host::counter(module, "StubEntries") != 1 ||
                  reinterpret_cast<void* (*)()>(::dlsym(module, "StubEntryHandle"))() != module)
                return 4;
              // Two threads enter at the same moment and both must succeed without a second entry.
              // Each flag has one writer and is read only after the joins, so plain bools are
              // enough.
              bool first = false, second = false;
              std::thread a([&] { first = host.moduleEntry(host.loader); });
              std::thread b([&] { second = host.moduleEntry(host.loader); });
              a.join();
              b.join();
              if (!first || !second || Host::counter(module, "StubEntries") != 1)
                return 5;
              // Unloading and loading the loader again changes nothing.
              if (!host.moduleExit() || ::dlclose(host.loader) != 0)
                return 6;
              // The same handle comes back after dlclose, and the counters still stand at one, so
              // neither loader nor module started afresh.
              Host again;
              if (again.loader != host.loader || !again.moduleEntry(again.loader) ||
                  Host::counter(module, "StubLoads") != 1 || Host::counter(module, "StubEntries") != 1)
                return 7;
              // The host process is registered under the release.
              const auto self = sorvane::update::currentProcessIdentity();
              if (!fs::exists(members / lifecycle::registrationFileName(self)))
                return 8;
              return 0;
            }),
            0);
}

TEST_F(PluginLoader, FailedCallsAreRetriedWithoutReloadingTheHost) {
  EXPECT_EQ(inFreshHost([&] {
              Host host;
              // Nothing is published yet, so both calls fail, and that failure must not be
              // remembered.
              if (host.moduleEntry(host.loader) || host.factory() != nullptr)
                return 1;
              // Installed while the host runs; the private module refuses at
              // first.
              std::ofstream(refuse) << "";
              lab.publish(20004, withStub());
              // Both calls reach the stub and are refused, which makes two entries. The module was
              // loaded for the first of them and kept, so the load count is one.
              if (host.moduleEntry(host.loader) || host.factory() != nullptr)
                return 2;
              void* module = Host::privateModule(lab.releaseRoot);
              if (module == nullptr || Host::counter(module, "StubLoads") != 1 ||
                  Host::counter(module, "StubEntries") != 2)
                return 3;
              fs::remove(refuse);
              // The entry call now succeeds and is the third. The factory call that follows finds
              // the module initialised and adds none.
              if (!host.moduleEntry(host.loader) || host.factory() == nullptr)
                return 4;
              if (Host::counter(module, "StubLoads") != 1 || Host::counter(module, "StubEntries") != 3)
                return 5;
              return 0;
            }),
            0);
}

TEST_F(PluginLoader, AModuleThatFailsVerificationIsNeverLoaded) {
  lab.publish(20004, withStub());
  const fs::path module = lab.releaseRoot / "slots/A" / moduleFile;
  // Appending needs write permission, which is added here in case the published file lacks it.
  fs::permissions(module, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(module, std::ios::app) << "altered";
  EXPECT_EQ(inFreshHost([&] {
              Host host;
              if (host.moduleEntry(host.loader) || host.factory() != nullptr)
                return 1;
              // It is not enough that the calls fail: opening a library already runs its
              // initialisers, so the altered module must not have been opened at all.
              if (Host::privateModule(lab.releaseRoot) != nullptr)
                return 2;
              return 0;
            }),
            0);
}
