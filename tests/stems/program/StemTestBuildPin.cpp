// Run at build time: makes the tests' stem generation (or finds it made),
// then writes its manifest beside the test build of the program and the
// source that compiles its SHA-256 into that build. Files that would not
// change are left alone, so the test build relinks only for a new
// generation.
#include "tests/stems/StemWorkerFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace sorvane::stems::testing {
namespace {

void writeWhenChanged(const fs::path& file, const std::string& text) {
  if (fs::exists(file) && readText(file) == text)
    return;
  fs::create_directories(file.parent_path());
  const fs::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.flush()) << part;
  }
  fs::rename(part, file);
}

TEST(StemTestBuildPin, WritesTheGenerationsManifestAndItsPin) {
  const auto& generation = stemGeneration();
  ASSERT_EQ(generation.manifestSha256.size(), 64u);
  ASSERT_NO_FATAL_FAILURE(writeWhenChanged(fs::path(SORVANE_STEM_TEST_BUILD_FOLDER) / "stem-dependencies.json",
                                           readText(generation.manifestFile)));
  ASSERT_NO_FATAL_FAILURE(
      writeWhenChanged(SORVANE_STEM_TEST_PIN_SOURCE, "// Written by the build: the test generation's manifest pin.\n"
                                                     "namespace sorvane::stems {\n"
                                                     "extern const char* const kPinnedStemManifestSha256;\n"
                                                     "const char* const kPinnedStemManifestSha256 = \"" +
                                                         generation.manifestSha256 + "\";\n}\n"));
}

} // namespace
} // namespace sorvane::stems::testing
