/*
 * Builds the material the stem tests run on: WAV files with predictable samples, stem folders
 * under a render root, and a small worker, runtime and model generation. install() writes the
 * three source trees, describes them as components, writes and pins a manifest, installs the
 * components in the default store and points the client at the manifest. It runs on the first call
 * of fakeGeneration() and also fills manifestText, so fakeManifestText() makes that call before
 * reading the text.
 */
#include "tests/stems/cache/StemCacheFixture.h"

#include "decoding/SampleLoaders.h"
#include "decoding/SamplerRenderRoot.h"
#include "decoding/paths/ExtendedLengthPath.h"
#include "platform/identity.h"
#include "release/DependencyStore.h"
#include "stems/cache/StemDependencyManifest.h"
#include "tests/support/ComponentJson.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
namespace id = sorvane::platform::identity;

namespace sorvane::test {
namespace {

dependencies::Component componentOf(const std::string& kind, const fs::path& source,
                                    const std::set<std::string>& executables) {
  dependencies::Component component;
  component.kind = kind;
  component.version = "1.0.0";
  component.platform = std::string(id::platformTag);
  component.architecture = std::string(id::architecture);
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file())
      continue;
    const std::string path = entry.path().lexically_relative(source).generic_string();
    component.files.push_back(
        {path, dependencies::sha256File(entry.path(), {}), fs::file_size(entry.path()), executables.contains(path)});
  }
  // The identity is computed from the component, so the inventory has to be filled in first.
  component.id = dependencies::componentIdentity(component);
  component.archive = {"https://downloads.example.test/" + kind + ".zip", std::string(64, 'd'), 1};
  return component;
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string manifestText;

// Order matters: the sources exist before they are hashed, and the manifest is on disk before its
// digest is taken, since that digest serves both to parse it and to pin it.
FakeGeneration install() {
  const fs::path folder = testRoot() / "fake-generation";
  const fs::path sources = folder / "sources";
  // copy_file() does not create folders, so this one is made first.
  fs::create_directories(sources / "worker");
  fs::copy_file(SORVANE_FAKE_STEM_WORKER, sources / "worker" / std::string(id::stemWorkerExecutable),
                fs::copy_options::overwrite_existing);
  writeText(sources / "worker" / "runtime-contract.json", "{}");
  writeText(sources / "runtime" / "cpu" / "lib" / "placeholder.txt", "runtime");
  writeText(sources / "model" / "model-index.tsv", "model");
  const auto worker = componentOf("worker", sources / "worker", {std::string(id::stemWorkerExecutable)});
  const auto runtime = componentOf("runtime", sources / "runtime", {});
  const auto model = componentOf("model", sources / "model", {});
  manifestText = R"({"protocol":2,"schema":2,"platform":")" + std::string(id::platformTag) + R"(","architecture":")" +
                 std::string(id::architecture) + R"(","components":[)" + componentJson(worker) + "," +
                 componentJson(runtime) + "," + componentJson(model) + "]}";
  FakeGeneration generation;
  generation.manifestFile = folder / "stem-dependencies.json";
  writeText(generation.manifestFile, manifestText);
  generation.manifestSha256 = dependencies::sha256File(generation.manifestFile, {});
  generation.manifest = dependencies::parseManifest(generation.manifestFile, generation.manifestSha256);
  generation.storeRoot = dependencies::defaultStoreRoot();
  const dependencies::Store store(generation.storeRoot);
  store.install(worker, sources / "worker");
  store.install(runtime, sources / "runtime");
  store.install(model, sources / "model");
  generation.worker =
      dependencies::Store::componentPath(generation.storeRoot, worker) / std::string(id::stemWorkerExecutable);
  stems::setStemDependencyManifestForTests(generation.manifestFile, generation.manifestSha256);
  return generation;
}

} // namespace

// The header takes 44 bytes and each sample two: 4410 stereo frames give 17640 data bytes, a RIFF
// size of 17676 and a file of 17684. Numbers go out in the machine's byte order, which has to be
// little-endian for WAV, and the data size has to fit in 32 bits.
void writeWav(const fs::path& file, std::uint32_t rate, std::uint16_t channels, std::uint64_t frames, int seed) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(frames * channels * 2);
  out << "RIFF";
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out << "data";
  u32(bytes);
  // Samples stay between -2000 and 1999 and depend on frame, channel and seed: the first sample is
  // -2000 with seed 0 and -1023 with seed 1, so files of one length can differ by seed.
  for (std::uint64_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(((i * 31 + c * 7 + seed * 977) % 4000) - 2000)));
}

juce::File fileOf(const fs::path& path) {
  return juce::File(juce::String::fromUTF8(path.c_str()));
}

prototype::LoadedSample sourceOf(const fs::path& file) {
  auto streamed = prototype::loadSampleFileToDisk(fileOf(file), {}, prototype::SampleLoadPurpose::Preview);
  prototype::LoadedSample sample{streamed.source, nullptr, streamed.name, fileOf(file), std::nullopt, {}, {}, {}};
  return sample;
}

juce::File makeStemFolder(const juce::File& renderRoot, std::uint64_t frames, int seed) {
  const juce::File folder = createSamplerRenderDirectory(renderRoot, true);
  // The lease is a temporary inside the check, so it is gone before the stems are written.
  EXPECT_TRUE(SamplerStemStorage::openLease(folder, SamplerStemStorage::Kind::audio, false, true));
  const fs::path stemsFolder = stems::extendedLengthPathOf(folder) / "stems";
  // Each stem gets a seed of its own, seed to seed + 3, so the four differ in content but not in
  // length.
  for (std::size_t i = 0; i < 4; ++i)
    writeWav(stemsFolder / kStemFileNames[i], 44100, 2, frames, seed + static_cast<int>(i));
  return folder;
}

SamplerStemFiles stemFilesOf(const juce::File& stemFolder) {
  SamplerStemFiles files;
  for (std::size_t i = 0; i < 4; ++i)
    files.files[i] = stemFolder.getChildFile("stems").getChildFile(kStemFileNames[i]);
  return files;
}

// Verifies without committing: the receipt comes back pending, and the caller commits it. When
// verify() gives none, the test is marked failed and a default receipt is returned.
SamplerStemCache::PendingReceipt verifiedReceipt(const prototype::LoadedSample& source, const juce::File& renderRoot,
                                                 const juce::File& stemFolder, const juce::String& processing) {
  const std::atomic<bool> cancel{false};
  auto receipt = SamplerStemCache::verify(source, stemFilesOf(stemFolder), renderRoot, cancel, nullptr, {},
                                          stems::DemucsPreset::normal, processing, false);
  EXPECT_TRUE(receipt.has_value());
  return receipt ? *receipt : SamplerStemCache::PendingReceipt{};
}

const FakeGeneration& fakeGeneration() {
  // A local static is initialised once, even with several threads calling; if install() throws,
  // the next call tries again.
  static const FakeGeneration generation = install();
  return generation;
}

// A file that cannot be opened reads as an empty string.
std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string fakeManifestText() {
  fakeGeneration();
  return manifestText;
}

} // namespace sorvane::test
