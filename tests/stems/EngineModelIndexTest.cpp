/*
 * Tests reading the model index, checking model files against it, and loading the Hann window and
 * the pinned processing assets. An index goes through readModelIndex first; verifyModelFiles then
 * compares the parsed size and digest with the file on disk. Refusals are matched on exception
 * type and text: Incompatible for files that do not fit, plain runtime_error for an index that
 * cannot be opened or parsed.
 */
#include "stems/engine/EngineErrors.h"
#include "stems/engine/ModelIndex.h"

#include "platform/Hex.h"
#include "platform/Sha256.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sorvane::demucs::engine {
namespace {

using namespace sorvane::test;

const std::string d64(64, 'a');

// The fields are separated by a mix of tabs and spaces, so a parser that splits on tabs alone
// would fail these tests.
std::string row(const std::string& identity, const std::string& device, const std::string& size,
                const std::string& path, const std::string& exportDigest = d64) {
  return identity + "\t" + device + "  " + d64 + "\t" + exportDigest + " " + size + "\t" + path + "\n";
}

TEST(EngineModelIndexTest, ReadsRowsOfTheDeviceAndRefusesBadOnesOfAnyDevice) {
  TempFolder temp;
  // The comment, the blank line, the cuda row and the last line, which holds only a carriage
  // return, must not become entries. Two cpu rows remain.
  const auto good = temp.write("good.tsv", "# comment\n\n" + row("955717e8", "cpu", "12", "nets/a.ts") +
                                               row("955717e8", "cuda", "12", "nets/b.ts") +
                                               row("04573f0d", "cpu", "40", "nets\\c.ts", d64) + "\r\n");
  const auto index = readModelIndex(good, "cpu");
  ASSERT_EQ(index.size(), 2u);
  // Entries come out sorted by identity, although 04573f0d stands last in the file.
  EXPECT_EQ(index.begin()->first, "04573f0d");
  EXPECT_EQ(index.at("04573f0d").path, std::filesystem::path("nets/c.ts"));
  EXPECT_EQ(index.at("955717e8").size, 12u);
  EXPECT_TRUE(readModelIndex(temp.write("comments.tsv", "# only\n\n#x\n"), "cpu").empty());
  // "12abc" reads as 12 and the letters become the path.
  EXPECT_EQ(readModelIndex(temp.write("glued.tsv", "955717e8 cpu " + d64 + " " + d64 + " 12abc\n"), "cpu")
                .at("955717e8")
                .path,
            std::filesystem::path("abc"));

  struct Case {
    std::string text;
    const char* message;
  };
  // The requested device is cpu, yet the gpu rows must fail too, so rows are validated even when
  // they would be filtered out. A size has to start with a digit, and two dots in a row are
  // refused even inside a name such as a..b.ts.
  const Case cases[] = {
      {"955717e8 cpu " + d64 + " " + d64 + " 12\n", "Malformed model index"},
      {row("955717e8", "cpu", "x12", "a.ts"), "Malformed model index"},
      {row("955717e8", "cpu", "-12", "a.ts"), "Malformed model index"},
      {row("955717e8", "cpu", "+12", "a.ts"), "Malformed model index"},
      {row("955717e8", "gpu", "12", "a.ts", std::string(63, 'a')), "Malformed model index"},
      {row("955717e8", "gpu", "12", "/abs/a.ts"), "Unsafe model path"},
      {row("955717e8", "cpu", "12", "\\root.ts"), "Unsafe model path"},
      {row("955717e8", "cpu", "12", "nets/../../a.ts"), "Unsafe model path"},
      {row("955717e8", "cpu", "12", "a..b.ts"), "Unsafe model path"},
      {row("955717e8", "cpu", "12", "a.ts") + row("955717e8", "cpu", "13", "b.ts"), "Duplicate model identity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto file = temp.write("bad.tsv", c.text);
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { readModelIndex(file, "cpu"); }, c.message));
  }
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { readModelIndex(temp / "missing.tsv", "cpu"); },
                                                "Cannot open model index"));
}

TEST(EngineModelIndexTest, ModelFilesAreCheckedBySizeThenDigest) {
  TempFolder temp;
  const std::string bytes = "model bytes";
  temp.write("models/a.ts", bytes);
  const auto digest = platform::toLowerHex(
      platform::Sha256::of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  EXPECT_EQ(sha256File(temp / "models/a.ts"), digest);
  EXPECT_EQ(sha256File(temp.write("empty", std::string())),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // Writes the index file anew on each call and returns the parsed result. The first digest column
  // stays d64, which is not the digest of the model file, so only the export digest is compared
  // with it.
  auto indexWith = [&](const std::string& size, const std::string& exportDigest) {
    return readModelIndex(temp.write("models/model-index.tsv", row("955717e8", "cpu", size, "a.ts", exportDigest)),
                          "cpu");
  };
  EXPECT_NO_THROW(verifyModelFiles(indexWith(std::to_string(bytes.size()), digest), temp / "models", {"955717e8"}));
  std::string upper = digest;
  for (auto& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One index gives a size one byte short, 10 instead of 11. The other has the right size but an
  // upper-case digest, which must not match: digests are compared case-sensitively, in lower case.
  for (const auto& index :
       {indexWith(std::to_string(bytes.size() - 1), digest), indexWith(std::to_string(bytes.size()), upper)})
    EXPECT_TRUE(throwsExactly<Incompatible>([&] { verifyModelFiles(index, temp / "models", {"955717e8"}); },
                                            "Model hash/size mismatch: 955717e8"));
  EXPECT_TRUE(
      throwsExactly<Incompatible>([&] { verifyModelFiles(indexWith("11", digest), temp / "models", {"f7e0c4bc"}); },
                                  "Missing requested model identity"));
}

// A folder opens like a file on this platform; the readers refuse it at the
// open, as a file they cannot open, not as an empty or unreadable one.
TEST(EngineModelIndexTest, AFolderIsNoIndexAndNoHashInput) {
  TempFolder temp;
  const auto folder = temp / "model-index.tsv";
  std::filesystem::create_directory(folder);
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { readModelIndex(folder, "cpu"); }, "Cannot open model index"));
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { sha256File(folder); }, "Cannot read hash input: " + folder.string()));
}

TEST(EngineModelIndexTest, HannWindowMustBe4096FiniteFloats) {
  TempFolder temp;
  std::vector<float> window(4096, 0.5f);
  // Takes the byte count apart from the values, so a file can hold less than the vector. 4096
  // floats are 16384 bytes; 16380 is one float short and 16388 one too many.
  auto write = [&](const std::vector<float>& values, std::size_t bytes) {
    return temp.write("hann.f32", std::span(reinterpret_cast<const std::uint8_t*>(values.data()), bytes));
  };
  EXPECT_EQ(readHannWindow(write(window, 16384)).size(), 4096u);
  std::vector<float> longer(4097, 0.5f);
  EXPECT_TRUE(throwsExactly<Incompatible>([&] { readHannWindow(write(window, 16380)); }, "Invalid Hann window size"));
  EXPECT_TRUE(throwsExactly<Incompatible>([&] { readHannWindow(write(longer, 16388)); }, "Invalid Hann window size"));
  // The size is right this time, so the different message shows that the values are inspected as
  // well.
  window[100] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(throwsExactly<Incompatible>([&] { readHannWindow(write(window, 16384)); }, "Invalid Hann window"));
}

TEST(EngineModelIndexTest, BuildMadeAssetsMatchTheirPinnedDigests) {
  const std::filesystem::path assets = SORVANE_ENGINE_ASSETS;
  TempFolder temp;
  const auto index = temp.write("model-index.tsv", "# none\n");
  const auto digests = checkProcessingAssets(index, assets / "hann.f32", assets / "cpython-seed0-mt19937-state.txt");
  EXPECT_EQ(digests.hann, pinnedAssetDigests().hann);
  const auto hann = readHannWindow(assets / "hann.f32");
  EXPECT_EQ(hann[0], 0.0f);
  EXPECT_NEAR(hann[2048], 1.0f, 1e-7f); // periodic: the peak sits at N/2
  // The index is passed in place of the generator state file, so its digest cannot match the
  // pinned one.
  EXPECT_TRUE(throwsExactly<Incompatible>([&] { checkProcessingAssets(index, assets / "hann.f32", index); },
                                          "Processing assets do not match the pinned recipe"));
}

} // namespace
} // namespace sorvane::demucs::engine
