/*
 * Exercises the dependency store on a real folder tree: installing, checking, leasing, retaining,
 * referencing, repairing and sweeping components. Fixture supplies three small components and
 * their sources. Damage is done directly to the installed files, and forked children stand in for
 * other processes that hold a lock or die halfway. The sweep, recover, removes components that
 * nothing references or retains, so tests that need them afterwards add a reference first.
 */
#include "release/ComponentTree.h"
#include "release/DependencyStore.h"
#include "release/WorkReceipts.h"

#include "tests/release/ReleaseFixtures.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace deps = sorvane::dependencies;
using sorvane::test::failureOf;
using sorvane::test::makeComponent;
using sorvane::test::makeTransport;
using sorvane::test::TempFolderTest;
using sorvane::test::writeFiles;

namespace {

// The file lists serve twice: makeComponent derives the inventory from them and installAll writes
// them out as sources, so the two agree.
struct Fixture {
  std::vector<std::pair<std::string, std::string>> workerFiles{{"SorvaneStemWorker", "worker program"}};
  std::vector<std::pair<std::string, std::string>> runtimeFiles{{"lib/libc10.so.1.13", "c10"},
                                                                {"lib/libtorch.so.1.13", "torch"}};
  std::vector<std::pair<std::string, std::string>> modelFiles{{"model.ts", "weights"}, {"model-index.tsv", "index"}};
  deps::Manifest manifest;

  Fixture() {
    manifest.platform = "linux";
    manifest.architecture = "x86_64";
    manifest.protocol = 2;
    // The accessors below pick components by position, so this order must stay worker, runtime,
    // model.
    manifest.components = {makeComponent("worker", workerFiles, true), makeComponent("runtime", runtimeFiles),
                           makeComponent("model", modelFiles)};
  }
  const deps::Component& worker() const { return manifest.components[0]; }
  const deps::Component& runtime() const { return manifest.components[1]; }
  const deps::Component& model() const { return manifest.components[2]; }

  // The source folders stay in place afterwards; tests use them again to repair a damaged
  // component.
  void installAll(const deps::Store& store, const fs::path& sources) const {
    writeFiles(sources / "worker", workerFiles);
    writeFiles(sources / "runtime", runtimeFiles);
    writeFiles(sources / "model", modelFiles);
    store.install(worker(), sources / "worker");
    store.install(runtime(), sources / "runtime");
    store.install(model(), sources / "model");
  }
};

// Runs `body` in a forked child that reports readiness through a pipe and
// then waits to be killed.
pid_t holdInChild(const std::function<void()>& body) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    // An exception must not leave the child's branch, or a second copy of the test run would carry
    // on. _exit also skips destructors and exit handlers inherited from the parent.
    try {
      body();
    } catch (...) {
      ::_exit(3);
    }
    // Sent only after the body has returned, so the parent goes on when the lock or reference is
    // really in place.
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1)
      ::_exit(4);
    // pause returns after a handled signal, hence the loop.
    for (;;)
      ::pause();
  }
  ::close(ready[1]);
  // The parent has closed its own write end, so if the child dies early the read returns 0 and the
  // check fails instead of blocking forever.
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  return child;
}

// SIGKILL runs no destructors, so whatever the child held is left as after a crash. Waiting for it
// makes sure the process is gone, and its file locks with it, before the test goes on.
void killChild(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

} // namespace

using StoreOperations = TempFolderTest;

TEST_F(StoreOperations, InstallFromFoldersThenReadyAndIntactShortCuts) {
  const Fixture fixture;
  const deps::Store store(temp / "store");
  fixture.installAll(store, temp / "sources");
  for (const auto& component : fixture.manifest.components)
    EXPECT_TRUE(store.isReady(component, {})) << component.kind;
  EXPECT_TRUE(store.checkManifest(fixture.manifest, {}));
  const fs::path program = deps::Store::componentPath(store.root, fixture.worker()) / "SorvaneStemWorker";
  // The mask leaves the nine permission bits: 0700 for the worker's program, 0600 for a plain data
  // file.
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(deps::Store::componentPath(store.root, fixture.model()) / "model.ts").permissions() &
                fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(store.root / "incoming" / ("worker-" + fixture.worker().id)));

  // Ready: nothing is written, not even with a source that would not verify.
  const fs::path receipt = deps::verifiedIdentityPath(store.root, fixture.model());
  // An unchanged time shows that the record was not rewritten, and the missing source folder that
  // nothing was copied.
  const auto stamp = fs::last_write_time(receipt);
  EXPECT_NO_THROW(store.install(fixture.model(), temp / "nowhere"));
  EXPECT_EQ(fs::last_write_time(receipt), stamp);
  // Intact without its record: only the record is written.
  fs::remove(receipt);
  // The source still does not exist, so this passes only because the installed files themselves
  // verify.
  EXPECT_NO_THROW(store.install(fixture.model(), temp / "nowhere"));
  EXPECT_TRUE(store.isReady(fixture.model(), {}));

  // A source with an extra file is refused before anything is written.
  const auto other = makeComponent("runtime", {{"lib/x.so", "x"}});
  writeFiles(temp / "bad", {{"lib/x.so", "x"}, {"lib/extra", "y"}});
  EXPECT_EQ(failureOf([&] { store.install(other, temp / "bad"); }), "Stem dependencies: unlisted component file");
  EXPECT_FALSE(fs::exists(deps::Store::componentPath(store.root, other)));
  EXPECT_FALSE(fs::exists(deps::workReceiptPath(store.root, "incoming", "runtime-" + other.id)));
  // Claims the id of a component that is installed and ready but lists other files. The source has
  // an extra file too, yet the message names the pin, so the inventory is checked against the id
  // before the source is looked at.
  auto forged = other;
  forged.id = fixture.runtime().id;
  EXPECT_EQ(failureOf([&] { store.install(forged, temp / "bad"); }),
            "Stem dependencies: component pin does not match inventory");
}

TEST_F(StoreOperations, ComponentFilesOthersMayWriteOrOwnAreNotReady) {
  const Fixture fixture;
  const deps::Store store(temp / "store");
  fixture.installAll(store, temp / "sources");
  // Without a reference, the sweep at the end of each round would remove the components.
  store.addReference("release", fixture.manifest);
  const fs::path folder = deps::Store::componentPath(store.root, fixture.runtime());
  const fs::path library = folder / "lib/libc10.so.1.13";
  struct Spoil {
    std::string name;
    std::function<void()> apply;
  };
  // The contents stay intact in these cases; permissions or ownership alone must make the
  // component not ready.
  std::vector<Spoil> spoils{{"a writable file", [&] { ::chmod(library.c_str(), 0666); }},
                            {"a writable folder", [&] { ::chmod((folder / "lib").c_str(), 0777); }}};
  // Giving a file to another user needs root, so this case is added only then.
  if (::geteuid() == 0)
    spoils.push_back({"a file of another user", [&] { ASSERT_EQ(::chown(library.c_str(), 12345, 12345), 0); }});
  for (const auto& spoil : spoils) {
    // Each round must start from a ready component, otherwise the failures below would prove
    // nothing about this change.
    ASSERT_TRUE(store.isReady(fixture.runtime(), {})) << spoil.name;
    spoil.apply();
    EXPECT_FALSE(store.isReady(fixture.runtime(), {})) << spoil.name;
    EXPECT_FALSE(store.checkComponent(fixture.runtime(), {})) << spoil.name;
    EXPECT_EQ(failureOf([&] { store.lease(fixture.manifest, {}); }),
              "Stem dependencies: cannot lease missing or corrupt dependencies")
        << spoil.name;
    // Installing again puts a copy of our own in its place.
    store.install(fixture.runtime(), temp / "sources/runtime");
    EXPECT_TRUE(store.isReady(fixture.runtime(), {})) << spoil.name;
    // The quarantined copy goes; the referenced component stays.
    store.recover();
  }

  // A source others may write to is not copied from.
  const auto other = makeComponent("runtime", {{"lib/other.so", "other"}});
  // Mode 0646 below lets others write but not the group, so the bit for others is enough for a
  // refusal.
  writeFiles(temp / "open", {{"lib/other.so", "other"}});
  ::chmod((temp / "open/lib/other.so").c_str(), 0646);
  EXPECT_EQ(failureOf([&] { store.install(other, temp / "open"); }),
            "Stem dependencies: component entry lib/other.so is writable by other users");
  EXPECT_FALSE(fs::exists(deps::Store::componentPath(store.root, other)));
  if (::geteuid() == 0) {
    ::chmod((temp / "open/lib/other.so").c_str(), 0644);
    // The mode was put back to 0644 first, so that the owner is the only thing left to object to.
    ASSERT_EQ(::chown((temp / "open/lib/other.so").c_str(), 12345, 12345), 0);
    EXPECT_EQ(failureOf([&] { store.install(other, temp / "open"); }),
              "Stem dependencies: component entry lib/other.so has an unexpected owner");
  }
}

TEST_F(StoreOperations, InstallsAModelFromItsTransport) {
  // The length is given because the text contains zero bytes and would otherwise end at the first
  // one. Chunk 1 is listed twice for weights.f32, so its 4 bytes are used twice; each use becomes
  // 8 bytes in the installed file, 16 in all.
  const auto transport = makeTransport({{"model-index.tsv", {0}}, {"weights.f32", {1, 1}}},
                                       {{0, "index"}, {1, std::string("\x00\x3c\x00\xbc", 4)}});
  // The source holds just the transport file; install has to produce the listed files from it.
  temp.write("source/model.svm", transport.bytes);
  const deps::Store store(temp / "store");
  store.install(transport.component, temp / "source");
  EXPECT_TRUE(store.isReady(transport.component, {}));
  EXPECT_EQ(deps::readBoundedFile(deps::Store::componentPath(store.root, transport.component) / "weights.f32", 64),
            std::string("\x00\x00\x80\x3f\x00\x00\x80\xbf\x00\x00\x80\x3f\x00\x00\x80\xbf", 16));
}

TEST_F(StoreOperations, RepairQuarantinesAndTheSweepDisposesOnceTheComponentVerifies) {
  const Fixture fixture;
  const deps::Store store(temp / "store");
  fixture.installAll(store, temp / "sources");
  const fs::path folder = deps::Store::componentPath(store.root, fixture.runtime());
  std::ofstream(folder / "lib/libc10.so.1.13", std::ios::trunc) << "damaged";
  EXPECT_FALSE(store.checkComponent(fixture.runtime(), {}));

  // An exception at a checkpoint leaves the published folder as it was and
  // the incoming tree cleaned away.
  deps::store_detail::setCheckpointHookForTests([](std::string_view step) {
    if (step == "files copied")
      throw std::runtime_error("injected");
  });
  EXPECT_EQ(failureOf([&] { store.install(fixture.runtime(), temp / "sources/runtime"); }), "injected");
  // The hook would otherwise stay set and make the repair below throw as well.
  deps::store_detail::setCheckpointHookForTests({});
  // The failure came before the quarantine step, so the damaged folder has not been moved.
  EXPECT_EQ(deps::readBoundedFile(folder / "lib/libc10.so.1.13", 64), "damaged");
  EXPECT_FALSE(fs::exists(store.root / "incoming" / ("runtime-" + fixture.runtime().id)));

  store.install(fixture.runtime(), temp / "sources/runtime");
  EXPECT_TRUE(store.isReady(fixture.runtime(), {}));
  // The repair moves the damaged folder aside instead of deleting it; its name is the kind, the id
  // and a further suffix.
  std::vector<fs::path> quarantined;
  for (const auto& entry : fs::directory_iterator(store.root / "quarantine"))
    quarantined.push_back(entry.path());
  ASSERT_EQ(quarantined.size(), 1u);
  const std::string name = quarantined[0].filename().string();
  EXPECT_TRUE(name.starts_with("runtime-" + fixture.runtime().id + "-"));
  EXPECT_TRUE(fs::exists(deps::workReceiptPath(store.root, "quarantine", name)));

  // The sweep keeps the quarantine while the replacement is damaged...
  store.addReference("release 1", fixture.manifest);
  // Damages another file of the replacement. The component is now referenced, so the sweep leaves
  // it in place, but it cannot count as a good substitute for the quarantined copy.
  std::ofstream(folder / "lib/libtorch.so.1.13", std::ios::trunc) << "broken again";
  EXPECT_TRUE(store.recover().empty());
  EXPECT_TRUE(fs::exists(quarantined[0]));
  // ...and disposes of it once the component verifies again.
  std::ofstream(folder / "lib/libtorch.so.1.13", std::ios::trunc) << "torch";
  // "torch" is the listed content, so the component verifies again without a new install. recover
  // returns the paths it removed, here the one quarantined tree.
  EXPECT_EQ(store.recover(), (std::vector<fs::path>{store.root / "quarantine" / name}));
  EXPECT_FALSE(fs::exists(quarantined[0]));
  EXPECT_FALSE(fs::exists(deps::workReceiptPath(store.root, "quarantine", name)));
}

TEST_F(StoreOperations, ALeaseInAnotherProcessBlocksRepairButNotReadyInstalls) {
  const Fixture fixture;
  const deps::Store store(temp / "store");
  fixture.installAll(store, temp / "sources");
  // Static, so the lease outlives the body; a local one would be released before the child reports
  // that it is ready.
  const pid_t holder = holdInChild([&] { static deps::Lease lease = store.lease(fixture.manifest, {}); });
  // The component is ready, so install has nothing to replace and does not need the lock the lease
  // holds.
  EXPECT_NO_THROW(store.install(fixture.model(), temp / "sources/model"));
  const fs::path folder = deps::Store::componentPath(store.root, fixture.model());
  // Now install would have to replace the folder, which the lease forbids.
  std::ofstream(folder / "model.ts", std::ios::trunc) << "truncated";
  EXPECT_EQ(failureOf([&] { store.install(fixture.model(), temp / "sources/model"); }),
            "Stem dependencies: component is used by a running worker; repair after it exits");
  // The sweep leaves a component whose lock a lease holds, retained or not.
  EXPECT_TRUE(store.recover().empty());
  // No reference was added in this test, so it is the lease alone that keeps the folder.
  EXPECT_TRUE(fs::exists(folder));
  killChild(holder);

  // The lease of the killed process is gone, but model.ts is still truncated.
  EXPECT_EQ(failureOf([&] { store.lease(fixture.manifest, {}); }),
            "Stem dependencies: cannot lease missing or corrupt dependencies");
  // A failed lease holds nothing: the repair goes through.
  store.install(fixture.model(), temp / "sources/model");
  const auto lease = store.lease(fixture.manifest, {});
  EXPECT_EQ(lease->size(), 3u);
  // The callback is asked whether to stop; answering true ends the operation even though the
  // components are intact.
  EXPECT_EQ(failureOf([&] { store.lease(fixture.manifest, [] { return true; }); }),
            "Stem dependencies: operation cancelled");
}

TEST_F(StoreOperations, ARetentionOfAKilledProcessIsSweptWithWhatItHeld) {
  const Fixture fixture;
  const deps::Store store(temp / "store");
  fixture.installAll(store, temp / "sources");
  // Counts lock files, which exist apart from the references and have to be cleaned up with them.
  const auto stagingLocks = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(store.root / "locks"))
      count += entry.path().filename().string().starts_with("staging-") ? 1 : 0;
    return count;
  };
  // Static for the same reason as the lease above: the retention must last until the child is
  // killed.
  const pid_t holder =
      holdInChild([&] { static std::shared_ptr<void> retention = store.retainWhileRunning(fixture.manifest); });
  // The components have no permanent reference; the child's staging reference alone protects them.
  EXPECT_TRUE(store.recover().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(store.root / "staging-references"), fs::directory_iterator()), 1);
  killChild(holder);

  // A staging lock a run left without its reference, as older releases did.
  std::ofstream(store.root / "locks" / ("staging-" + std::string(64, 'a') + ".lock"));
  const auto removed = store.recover();
  // The three component folders. The staging reference and the two staging locks are removed as
  // well but are not in the returned list.
  EXPECT_EQ(removed.size(), 3u);
  EXPECT_TRUE(fs::is_empty(store.root / "staging-references"));
  EXPECT_EQ(stagingLocks(), 0);
  for (const auto& component : fixture.manifest.components)
    EXPECT_FALSE(fs::exists(deps::Store::componentPath(store.root, component)));

  // A retention released normally removes its own staging reference.
  fixture.installAll(store, temp / "sources2");
  {
    // Two retentions of the same manifest get a reference and a lock of their own, so releasing
    // one cannot end the other.
    const auto first = store.retainWhileRunning(fixture.manifest);
    const auto second = store.retainWhileRunning(fixture.manifest);
    EXPECT_EQ(std::distance(fs::directory_iterator(store.root / "staging-references"), fs::directory_iterator()), 2);
    EXPECT_TRUE(store.recover().empty());
    // Live runs keep their locks.
    EXPECT_EQ(stagingLocks(), 2);
  }
  // Both were released at the end of the block, without a sweep.
  EXPECT_TRUE(fs::is_empty(store.root / "staging-references"));
  EXPECT_EQ(stagingLocks(), 0);
}

TEST_F(StoreOperations, ReferencesAndTheirRules) {
  const Fixture fixture;
  const deps::Store store(temp / "store");
  // Works on a store folder that does not exist yet, and creates the publication lock on the way.
  EXPECT_TRUE(store.recover().empty());
  EXPECT_TRUE(fs::exists(store.root / "locks/publication.lock"));
  // Adding the same reference again changes nothing, while the same name with other components is
  // refused. Removing is repeatable in the same way.
  store.addReference("release 7", fixture.manifest);
  store.addReference("release 7", fixture.manifest);
  EXPECT_EQ(std::distance(fs::directory_iterator(store.root / "references"), fs::directory_iterator()), 1);
  auto other = fixture.manifest;
  other.components[1] = makeComponent("runtime", {{"lib/other.so", "o"}});
  EXPECT_EQ(failureOf([&] { store.addReference("release 7", other); }),
            "Stem dependencies: immutable generation reference conflicts");
  store.removeReference("release 7");
  store.removeReference("release 7");
  EXPECT_TRUE(fs::is_empty(store.root / "references"));

  const std::string text = deps::componentIdentityText(fixture.manifest);
  // Splits the text into its component lines. The text must end with a line break: without one,
  // find gives npos, and npos + 1 wraps to 0 and starts over.
  const auto lines = [&] {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < text.size();) {
      const auto end = text.find('\n', start);
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }();
  const std::string stem = "Stem dependencies: ";
  // Named like a real reference file, 64 hexadecimal digits and .ref, so the sweep reads its
  // content.
  const fs::path reference = store.root / "references" / (std::string(64, 'f') + ".ref");
  // Any order of the lines is accepted, as the first case shows. A repeated component or an empty
  // file counts as incomplete; a blank line, a carriage return or upper-case digits count as
  // invalid.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {lines[2] + "\n" + lines[0] + "\n" + lines[1] + "\n", ""},
      {text + lines[0] + "\n", stem + "incomplete retained dependency reference"},
      {text + "\n", stem + "invalid retained dependency reference"},
      {lines[0] + "\r\n" + lines[1] + "\n" + lines[2] + "\n", stem + "invalid retained dependency reference"},
      {"", stem + "incomplete retained dependency reference"},
      {"model/" + std::string(64, 'A') + "\n", stem + "invalid retained dependency reference"},
  };
  for (const auto& [body, message] : cases) {
    std::ofstream(reference, std::ios::trunc) << body;
    EXPECT_EQ(failureOf([&] { store.recover(); }), message) << body;
  }
  // The last invalid body has to go first, or its message could hide the one expected next.
  fs::remove(reference);
  std::ofstream(reference.string() + ".pending") << text;
  EXPECT_EQ(failureOf([&] { store.recover(); }), stem + "unfinished reference transaction");
  fs::remove(reference.string() + ".pending");
  fs::create_directories(store.root / "staging-references");
  std::ofstream(store.root / "staging-references" / "notes.txt") << "x";
  EXPECT_EQ(failureOf([&] { store.recover(); }), stem + "unknown staging reference file");
  fs::remove(store.root / "staging-references" / "notes.txt");
  // An unfinished file among the staging references is simply swept away, while one among the
  // permanent references stops the sweep.
  std::ofstream(store.root / "staging-references" / (std::string(64, 'e') + ".ref.pending")) << "partial";
  EXPECT_NO_THROW(store.recover());
  EXPECT_TRUE(fs::is_empty(store.root / "staging-references"));
}

TEST_F(StoreOperations, AnInstallKilledAtEachCheckpointIsFinishedByTheNextOneOrTheSweep) {
  const Fixture fixture;
  // Listed in the order an install passes them. Each gets a store of its own, so leftovers of one
  // kill cannot affect the next.
  for (const char* step : {"receipt written", "files copied", "quarantined", "published"}) {
    const deps::Store store(temp / ("store-" + std::string(step)));
    fixture.installAll(store, temp / "sources");
    // Damage the runtime so the next install repairs it through quarantine.
    const fs::path folder = deps::Store::componentPath(store.root, fixture.runtime());
    std::ofstream(folder / "lib/libc10.so.1.13", std::ios::trunc) << "damaged";
    const pid_t child = ::fork();
    if (child == 0) {
      // Set after the fork, so the hook exists in the child's memory only and the parent's later
      // install runs through.
      deps::store_detail::setCheckpointHookForTests([step](std::string_view at) {
        if (at == step)
          ::raise(SIGKILL);
      });
      // If the install returns or throws, the child ends with code 0, which the parent recognises
      // as a checkpoint that was not reached.
      try {
        store.install(fixture.runtime(), temp / "sources/runtime");
      } catch (...) {
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Confirms that the child really died at the named step; a misspelt name would otherwise test
    // an ordinary install.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << step;

    // The next install completes the repair, and the sweep takes what the
    // killed one left behind.
    store.install(fixture.runtime(), temp / "sources/runtime");
    EXPECT_TRUE(store.isReady(fixture.runtime(), {})) << step;
    // The reference makes the sweep keep the repaired runtime; then the leftovers may be disposed
    // of because it verifies.
    store.addReference("release", fixture.manifest);
    store.recover();
    EXPECT_TRUE(store.isReady(fixture.runtime(), {})) << step;
    for (const char* area : {"incoming", "quarantine"}) {
      const fs::path trees = store.root / area;
      // An area may never have been created, depending on the step, so absent and empty both pass.
      EXPECT_TRUE(!fs::exists(trees) || fs::is_empty(trees)) << step << " " << area;
    }
  }
}
