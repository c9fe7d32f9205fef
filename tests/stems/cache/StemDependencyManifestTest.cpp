/*
 * Checks the chain from a pinned dependency manifest to a usable stem engine: loading the
 * manifest, deriving processing identities from it, leasing the worker from a component store and
 * deciding readiness from a record and the installed files. The tests share one fake generation
 * and settings that hold for the whole process. A test that changes the manifest, the lock timeout
 * or a file of the shared generation therefore puts it back, or the tests after it would see the
 * change.
 */
#include "stems/cache/StemDependencyManifest.h"
#include "platform/identity.h"
#include "release/DependencyStore.h"
#include "stems/profile/CpuArithmeticProfile.h"
#include "stems/runtime/RuntimeFileLock.h"
#include "stems/runtime/StemReadiness.h"
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/support/ComponentJson.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
namespace id = sorvane::platform::identity;

namespace sorvane {
namespace {

using test::fileOf;

// Gives a step that does not throw a text of its own, so that comparing with the expected message
// fails and shows why. Something thrown that is not a std::exception passes through.
std::string messageOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no exception";
}

fs::path writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return file;
}

// Points the client at this manifest, pinned by its own digest unless a
// pin is given; the fake generation's manifest comes back afterwards.
struct ManifestOverride {
  // Without a pin the file is hashed here and has to be readable, so the cases with a missing file
  // or a folder pass one.
  explicit ManifestOverride(const fs::path& file, std::string pin = {}) {
    stems::setStemDependencyManifestForTests(file, pin.empty() ? dependencies::sha256File(file, {}) : pin);
  }
  // Goes back to the fake generation, not to the setting that was active before, so an outer
  // override does not come back after a nested one.
  ~ManifestOverride() {
    const auto& generation = test::fakeGeneration();
    stems::setStemDependencyManifestForTests(generation.manifestFile, generation.manifestSha256);
  }
};

// Spaces after the JSON text change its size but not its meaning. The text must not be longer than
// the requested size, since the unsigned subtraction would wrap.
std::string padded(std::string text, std::size_t bytes) {
  text.append(bytes - text.size(), ' ');
  return text;
}

class StemDependencies : public test::TempFolderTest {
protected:
  void SetUp() override { test::fakeGeneration(); }
};

TEST_F(StemDependencies, ManifestSizePinAndPlatform) {
  const std::string text = test::fakeManifestText();
  {
    // The size limit includes its bound: 1048576 bytes load, and the 1048577 of the next block are
    // refused although the digest matches.
    const ManifestOverride manifest(writeFile(temp / "exact.json", padded(text, 1048576)));
    EXPECT_EQ(stems::loadStemDependencyManifest(stems::stemDependencyManifestFile()).components.size(), 3u);
  }
  {
    const ManifestOverride manifest(writeFile(temp / "over.json", padded(text, 1048577)));
    EXPECT_EQ(messageOf([] { stems::loadStemDependencyManifest(stems::stemDependencyManifestFile()); }),
              "The calling module's stem dependency manifest is missing or invalid.");
  }
  {
    std::string pin = test::fakeGeneration().manifestSha256;
    // One digit changes to another hex digit, so the pin stays well formed and merely differs from
    // the file's digest.
    pin[10] = pin[10] == '0' ? '1' : '0';
    const ManifestOverride manifest(test::fakeGeneration().manifestFile, pin);
    EXPECT_EQ(messageOf([] { stems::loadStemDependencyManifest(stems::stemDependencyManifestFile()); }),
              "Stem dependencies: manifest differs from the calling application's authenticated pin");
  }
  {
    // The same components built for another architecture.
    std::string other = R"({"protocol":2,"schema":2,"platform":")" + std::string(id::platformTag) +
                        R"(","architecture":"arm64","components":[)";
    bool first = true;
    for (auto component : test::fakeGeneration().manifest.components) {
      component.architecture = "arm64";
      // The id follows the changed component, so that the platform, not a stale identity, is what
      // the load objects to. The build's own architecture has to be other than arm64 for this
      // case.
      component.id = dependencies::componentIdentity(component);
      other += (first ? "" : ",") + test::componentJson(component);
      first = false;
    }
    other += "]}";
    const ManifestOverride manifest(writeFile(temp / "arm.json", other));
    EXPECT_EQ(messageOf([] { stems::loadStemDependencyManifest(stems::stemDependencyManifestFile()); }),
              "The stem dependency manifest does not match this application platform.");
  }
  for (const auto& [name, file] : {std::pair{"missing", temp / "absent.json"}, std::pair{"folder", temp.path()}}) {
    const ManifestOverride manifest(file, std::string(64, 'a'));
    EXPECT_EQ(messageOf([] { stems::loadStemDependencyManifest(stems::stemDependencyManifestFile()); }),
              "The calling module's stem dependency manifest is missing or invalid.")
        << name;
  }
  // Content and pin are both right here, so the refusal comes from the path being a symbolic link.
  fs::create_symlink(test::fakeGeneration().manifestFile, temp / "link.json");
  const ManifestOverride link(temp / "link.json", test::fakeGeneration().manifestSha256);
  EXPECT_EQ(messageOf([] { stems::loadStemDependencyManifest(stems::stemDependencyManifestFile()); }),
            "The calling module's stem dependency manifest is missing or invalid.");
}

TEST_F(StemDependencies, ProcessingIdentitiesAndTheFallback) {
  const auto& manifest = test::fakeGeneration().manifest;
  const std::string runtime = stems::systemRuntimeIdentity(std::string(64, 'c'), stems::preferredStemBackend());
  const auto normal = juce::StringArray::fromTokens(
      juce::String(stems::stemProcessingIdentity(manifest, stems::DemucsPreset::normal, runtime)), "/", "");
  const auto extended = juce::StringArray::fromTokens(
      juce::String(stems::stemProcessingIdentity(manifest, stems::DemucsPreset::extended, runtime)), "/", "");
  ASSERT_EQ(normal.size(), extended.size());
  // The preset is the last part of the identity, and the parts before it have to agree.
  for (int i = 0; i + 1 < normal.size(); ++i)
    EXPECT_EQ(normal[i], extended[i]) << i;
  EXPECT_EQ(normal[normal.size() - 1], "normal");
  EXPECT_EQ(extended[extended.size() - 1], "extended");
  EXPECT_EQ(std::string(stems::preferredStemBackend()), stems::supportsAvx2() ? "cpu-avx2" : "cpu");

  EXPECT_EQ(stems::currentStemProcessingIdentity(stems::DemucsPreset::normal),
            stems::stemProcessingIdentity(
                manifest, stems::DemucsPreset::normal,
                stems::systemRuntimeIdentity(stems::RuntimeFileLock(stems::systemRuntimeFilePath()).sha256(),
                                             stems::preferredStemBackend())));
  // Without a loadable manifest the identity falls back instead of throwing, and still ends in the
  // preset, so normal and extended stay apart.
  const ManifestOverride missing(temp / "absent.json", std::string(64, 'a'));
  const std::string fallback = stems::currentStemProcessingIdentity(stems::DemucsPreset::normal);
  EXPECT_TRUE(fallback.ends_with("/dependencies/unavailable/normal")) << fallback;
  EXPECT_TRUE(fallback.find(id::cpuProfileGeneric) != std::string::npos) << fallback;
  EXPECT_TRUE(stems::currentStemProcessingIdentity(stems::DemucsPreset::extended)
                  .ends_with("/dependencies/unavailable/extended"));
}

// A worker component whose inventory is the given files, in a store of
// its own, and the manifest naming it with the fake runtime and model.
dependencies::Manifest workerManifest(const fs::path& folder, const std::map<std::string, std::string>& files) {
  dependencies::Manifest manifest = test::fakeGeneration().manifest;
  for (auto& component : manifest.components) {
    if (component.kind != "worker")
      continue;
    component.files.clear();
    for (const auto& [path, text] : files) {
      writeFile(folder / "source" / path, text);
      component.files.push_back({path, dependencies::sha256Hex(text), text.size(), false});
    }
    // The id is renewed after the inventory changes and before the store uses it. The runtime and
    // model are named in the manifest but not installed in this store.
    component.id = dependencies::componentIdentity(component);
    const dependencies::Store store(folder / "store");
    store.install(component, folder / "source");
  }
  return manifest;
}

TEST_F(StemDependencies, TheWorkerExecutableMustBeARegularFile) {
  const std::string executable(id::stemWorkerExecutable);
  const auto missing = workerManifest(temp / "missing", {{"other.txt", "x"}});
  EXPECT_EQ(messageOf([&] { dependencies::leaseStemWorker(temp / "missing" / "store", missing, {}); }),
            "Stem dependencies: worker inventory has no executable");
  // Here the executable's name exists in the component, but as a folder: the inventory lists the
  // file below it and not the name itself.
  const auto folder = workerManifest(temp / "folder", {{executable + "/inside.txt", "x"}});
  EXPECT_EQ(messageOf([&] { dependencies::leaseStemWorker(temp / "folder" / "store", folder, {}); }),
            "Stem dependencies: worker inventory has no executable");
  // A link in the component fails its verification before anything else.
  const auto linked = workerManifest(temp / "linked", {{"target.txt", "x"}});
  // The link is added after installation, so the inventory does not list it, though its target is
  // a proper installed file.
  for (const auto& component : linked.components)
    if (component.kind == "worker")
      fs::create_symlink("target.txt",
                         dependencies::Store::componentPath(temp / "linked" / "store", component) / executable);
  EXPECT_THROW(dependencies::leaseStemWorker(temp / "linked" / "store", linked, {}), std::runtime_error);
}

TEST_F(StemDependencies, ABusyStoreTimesOutAndCancelEndsTheWait) {
  const auto& generation = test::fakeGeneration();
  const dependencies::store_detail::Lock held(generation.storeRoot / "locks" / "publication.lock", false, false);
  dependencies::store_detail::setLockTimeoutForTests(std::chrono::milliseconds(200));
  EXPECT_EQ(messageOf([&] { dependencies::leaseStemWorker(generation.storeRoot, generation.manifest, {}); }),
            "Stem dependencies: component store remains busy or inaccessible");
  // The callback answers false three times and true on the fourth call, which has to come within
  // the 200 ms timeout or the busy message would win.
  int asked = 0;
  EXPECT_EQ(messageOf([&] {
              dependencies::leaseStemWorker(generation.storeRoot, generation.manifest, [&] { return ++asked > 3; });
            }),
            "Stem dependencies: operation cancelled");
  // The timeout holds for the process, so later tests need the longer one back.
  dependencies::store_detail::setLockTimeoutForTests(std::chrono::milliseconds(30000));
}

TEST_F(StemDependencies, EngineReadinessNeedsTheRecordAndEveryFileAtItsSize) {
  const auto& generation = test::fakeGeneration();
  const juce::File root = fileOf(temp / "engine");
  EXPECT_FALSE(stems::stemEngineIsReady(root));
  const std::string backend(stems::preferredStemBackend());
  const std::string combination = dependencies::generationIdentity(generation.manifest);
  const std::string runtime =
      stems::systemRuntimeIdentity(stems::RuntimeFileLock(stems::systemRuntimeFilePath()).sha256(), backend);
  // The object stays open here: the loop below adds a member per component, its kind as the key
  // and its id as the value, and the closing brace comes when the record is written.
  std::string record = R"({"protocol":2,"combination":")" + combination + R"(","processing":")" + runtime +
                       R"(","backend":")" + backend + R"(","runtime_version":")" +
                       std::string(id::torchRuntimeVersion) + R"(","inference_verified":true,"arithmetic_profile":")" +
                       std::string(stems::arithmeticProfileName(backend)) + "\"";
  for (const auto& component : generation.manifest.components)
    record += ",\"" + component.kind + "\":\"" + component.id + "\"";
  writeFile(stems::stemReadinessFile(temp / "engine", combination, backend), record + "}");
  EXPECT_TRUE(stems::stemEngineIsReady(root));

  for (const auto& component : generation.manifest.components) {
    if (component.kind != "model")
      continue;
    const fs::path file = dependencies::Store::componentPath(generation.storeRoot, component) / component.files[0].path;
    const std::string original = test::readText(file);
    // One byte more, "model!" in place of "model", is enough to lose readiness. The original goes
    // back because the store is shared with other tests.
    writeFile(file, original + "!");
    EXPECT_FALSE(stems::stemEngineIsReady(root));
    writeFile(file, original);
  }
  EXPECT_TRUE(stems::stemEngineIsReady(root));
  // XDG_DATA_HOME has to be set, since a path cannot be made from the null that getenv() returns
  // otherwise.
  EXPECT_EQ(stems::defaultStemEngineRoot().getFullPathName(),
            juce::String((fs::path(std::getenv("XDG_DATA_HOME")) / "Sorvane" / "SamplerEngine").string()));
}

} // namespace
} // namespace sorvane
