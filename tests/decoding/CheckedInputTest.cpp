/*
 * Exercises reading files whose bytes must match a claimed length and SHA-256: chunked reads,
 * hashing, identity checks, verification copies and tempo lookup. Each test writes its input into
 * a temp folder, works out the expected digest from the bytes in memory and passes a cancellation
 * callback down into the calls. Refusals are compared by their whole message, and one message
 * covers missing, resized, empty and altered files alike. The callback doubles as a hook, letting
 * a test change the file mid-read or count how far the work got. Private temp files are counted
 * afterwards to show that none is left behind.
 */
#include "decoding/CheckedInput.h"
#include "tests/support/ExpectThrow.h"

#include "platform/Sha256.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace sorvane::prototype {
namespace {

using Bytes = std::vector<std::uint8_t>;
const std::string damage = "The portable PCM rendition is missing, damaged or does not match its saved evidence";
const std::string cancelled = "Portable PCM operation cancelled";

// Only eight bits survive the shift, so the bytes repeat every 2048 positions. Neighbouring seeds
// can agree on many bytes: seeds 3 and 4 first differ at i = 4, where 527 >> 3 is 65 and 528 >> 3
// is 66.
Bytes patterned(std::size_t size, std::uint8_t seed = 1) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) >> 3);
  return bytes;
}

domain::Sha256Digest digestOf(std::span<const std::uint8_t> bytes) {
  const auto digest = platform::Sha256::of(bytes);
  domain::Sha256Digest out;
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

// The fingerprint is the same for each file, even the WAV, so the outcomes here hinge on digest
// and length alone.
domain::SourceIdentity identityOf(const domain::Sha256Digest& sha, std::uint64_t length) {
  return {sha, length, domain::AudioFingerprint("test", 1, domain::Sha256Digest{}, 44100, 2, 10)};
}

using sorvane::test::failureOf;

juce::File fileOf(const std::filesystem::path& path) {
  return juce::File(path.string());
}

// Counts whatever is in the folder, so the tests that expect 0 also depend on nothing else having
// left a file there.
std::size_t privateFiles() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(platform::privateTempFolder()))
    ++count;
  return count;
}

class CheckedInputTest : public test::TempFolderTest {
protected:
  // Left empty on purpose: it stands for "no cancellation", and calling an empty std::function
  // would throw, so the code under test has to accept one.
  std::function<bool()> never;
};

TEST_F(CheckedInputTest, OnlyRegularFilesOpen) {
  const auto file = temp.write("a.bin", patterned(10));
  std::filesystem::create_symlink(file, temp / "link.bin");
  EXPECT_NO_THROW(CheckedInput(fileOf(temp / "link.bin"), never));
  std::filesystem::create_directory(temp / "folder");
  // The last path has a regular file as its parent, so it cannot exist.
  for (const auto& path : {temp / "folder", temp / "missing.bin", file / "below-a-file"})
    EXPECT_EQ(failureOf([&] { CheckedInput input(fileOf(path), never); }), damage) << path;
}

TEST_F(CheckedInputTest, GrowingFileFailsAtTheEndOfTheRead) {
  const auto contents = patterned(200000);
  const auto path = temp.write("growing.bin", contents);
  int reads = 0;
  std::function<bool()> appendOnce = [&] {
    // The temporary stream closes at the end of the statement, so the extra byte is in the file
    // before the read goes on. Returning false keeps this from counting as a cancellation.
    if (++reads == 2)
      std::ofstream(path, std::ios::binary | std::ios::app).put('!');
    return false;
  };
  CheckedInput input(fileOf(path), appendOnce);
  Bytes chunk(65536);
  EXPECT_EQ(input.read(chunk.data(), 65536), 65536);
  EXPECT_EQ(input.read(chunk.data(), 65536), 65536);
  EXPECT_EQ(input.read(chunk.data(), 65536), 65536);
  // Three full chunks take 196608 of the 200000 bytes. The fourth read reaches the last 3392, and
  // only there does the added byte show.
  EXPECT_EQ(failureOf([&] { input.read(chunk.data(), 65536); }), damage);

  // A shrinking file fails on the short read.
  const auto shrinking = temp.write("shrinking.bin", contents);
  CheckedInput cut(fileOf(shrinking), never);
  // The input must be opened before the cut, so that it expects 200000 bytes and finds 1000.
  std::filesystem::resize_file(shrinking, 1000);
  EXPECT_EQ(failureOf([&] { cut.read(chunk.data(), 65536); }), damage);
}

TEST_F(CheckedInputTest, ReadAtTheEndReturnsNothing) {
  const auto path = temp.write("a.bin", patterned(100));
  CheckedInput input(fileOf(path), never);
  Bytes buffer(300);
  // Asking for more than is left is no error as long as the file ends where its length at opening
  // said it would.
  EXPECT_EQ(input.read(buffer.data(), 300), 100);
  EXPECT_EQ(input.read(buffer.data(), 300), 0);
  EXPECT_EQ(input.read(buffer.data(), 0), 0);
  // Still the full length after everything was read, not the bytes remaining.
  EXPECT_EQ(input.expectedLength(), 100u);
}

TEST_F(CheckedInputTest, BytesKeyAndIdentity) {
  const auto contents = patterned(150001);
  const auto path = temp.write("a.bin", contents);
  const auto key = fileBytesKey(fileOf(path), never);
  EXPECT_EQ(key.sha256, digestOf(contents));
  EXPECT_EQ(key.byteLength, contents.size());
  EXPECT_TRUE((SourceBytesKey{{}, 9} < key));

  EXPECT_NO_THROW(verifyFileIdentity(fileOf(path), identityOf(key.sha256, key.byteLength), never));
  auto other = contents;
  // One flipped bit keeps the length equal, so only the digest can tell the files apart.
  other[77777] ^= 0x10;
  const auto changed = temp.write("changed.bin", other);
  EXPECT_EQ(failureOf([&] { verifyFileIdentity(fileOf(changed), identityOf(key.sha256, key.byteLength), never); }),
            damage);
  EXPECT_EQ(failureOf([&] { verifyFileIdentity(fileOf(path), identityOf(key.sha256, key.byteLength + 1), never); }),
            damage);
  // Claims above 4 GiB are refused before any file is opened.
  int checks = 0;
  // The result is false on each call, so this counts the checks without cancelling.
  std::function<bool()> counting = [&] { return ++checks < 0; };
  EXPECT_EQ(
      failureOf([&] { verifyFileIdentity(fileOf(path), identityOf(key.sha256, largestSampleFile + 1), counting); }),
      damage);
  EXPECT_EQ(checks, 1);

  const auto empty = temp.write("empty.bin", Bytes{});
  EXPECT_EQ(failureOf([&] { fileBytesKey(fileOf(empty), never); }), damage);
}

TEST_F(CheckedInputTest, VerificationCopyHoldsTheBytesAndNeverOutlivesItsWork) {
  const auto contents = patterned(140000, 7);
  const auto path = temp.write("a.bin", contents);
  {
    // The optional owns the copy; the inner scope must end before the files are counted, because
    // its destruction removes the file.
    std::optional<platform::PrivateTempFile> copy;
    copyToVerificationFile(copy, fileOf(path), contents.size(), never);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->path().parent_path(), platform::privateTempFolder());
    EXPECT_TRUE(copy->path().filename().string().ends_with(".sorvane-pcm"));
    EXPECT_EQ(test::readFile(copy->path()), contents);
  }
  EXPECT_EQ(privateFiles(), 0u);

  std::optional<platform::PrivateTempFile> copy;
  // The claim is one byte short of the real file, and the refusal must leave the optional empty.
  EXPECT_EQ(failureOf([&] { copyToVerificationFile(copy, fileOf(path), contents.size() - 1, never); }), damage);
  EXPECT_FALSE(copy.has_value());

  int checks = 0;
  // Lets the first check pass and cancels on the second, so the work has already begun when it
  // stops.
  std::function<bool()> cancelSecond = [&] { return ++checks == 2; };
  EXPECT_EQ(failureOf([&] { copyToVerificationFile(copy, fileOf(path), contents.size(), cancelSecond); }), cancelled);
  EXPECT_FALSE(copy.has_value());
  EXPECT_EQ(privateFiles(), 0u);

  // Without the reset the next call would count 3 or more, and the second check would no longer
  // cancel.
  checks = 0;
  EXPECT_EQ(failureOf([&] { fileBytesKey(fileOf(path), cancelSecond); }), cancelled);
}

TEST_F(CheckedInputTest, TempoOfAVerifiedFile) {
  const auto contents = patterned(5000, 3);
  const auto named = temp.write("Break 128bpm.raw", contents);
  const auto identity = identityOf(digestOf(contents), contents.size());
  EXPECT_EQ(verifiedFileTempo(fileOf(named), identity, never), std::optional<double>(128.0));
  EXPECT_EQ(privateFiles(), 0u);

  // Same bytes and identity as before, so the 128 above can only have come from the name.
  const auto plain = temp.write("Break.raw", contents);
  EXPECT_EQ(verifiedFileTempo(fileOf(plain), identity, never), std::nullopt);

  // The metadata of the verified bytes comes before the name.
  auto acid = test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::wave)
                  .chunk("fmt ", test::waveFormatBody(1, 1, 8000, 16))
                  .chunk("data", Bytes(16, 0));
  Bytes acidBody(24, 0);
  const float bpm = 96.0f;
  // The tempo fills the last four bytes of the 24-byte body. The copy uses the host's byte order,
  // which matches WAV only on a little-endian machine.
  std::memcpy(acidBody.data() + 20, &bpm, 4);
  const auto wave = acid.chunk("acid", acidBody).bytes();
  const auto tagged = temp.write("Loop 128bpm.wav", wave);
  EXPECT_EQ(verifiedFileTempo(fileOf(tagged), identityOf(digestOf(wave), wave.size()), never),
            std::optional<double>(96.0));

  // The length is right and the digest is not, so a tempo in the name must not be returned for
  // unverified bytes.
  const auto wrong = identityOf(digestOf(patterned(5000, 4)), contents.size());
  EXPECT_EQ(failureOf([&] { verifiedFileTempo(fileOf(named), wrong, never); }), damage);
  EXPECT_EQ(
      failureOf([&] { verifiedFileTempo(fileOf(named), identityOf(identity.sha256(), largestSampleFile + 1), never); }),
      damage);
  EXPECT_EQ(privateFiles(), 0u);
}

} // namespace
} // namespace sorvane::prototype
