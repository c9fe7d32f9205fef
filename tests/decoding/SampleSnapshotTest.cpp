/*
 * Checks the private copy taken of a recording before decoding, and the hashes that identify it.
 * Snapshots are compared with patterned input on both the memory path and the temporary-file path,
 * including growth, short reads, cancellation and lack of room. The later tests pin how samples
 * become a fingerprint, comparing the streaming hash with a digest made in one go by digestOf.
 * Several tests expect the private temporary folder to be empty, so snapshots must be gone before
 * that count is taken.
 */
#include "decoding/SampleSnapshot.h"
#include "tests/support/ExpectThrow.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/FreeSpace.h"
#include "platform/Sha256.h"
#include "tests/support/FixedMemoryStatus.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

namespace sorvane::prototype {
namespace {

using Bytes = std::vector<std::uint8_t>;
const std::string unreadable = "The sample changed or could not be read completely";

// A fixed generator, so each run gets the same bytes and a shorter pattern is a prefix of a longer
// one. The 32-bit state wraps on purpose and its top byte is used: the first state is 87628868,
// which gives the byte 5. Varied contents make a misplaced or repeated block show up in a
// comparison.
Bytes patterned(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

domain::Sha256Digest digestOf(std::span<const std::uint8_t> bytes) {
  const auto digest = platform::Sha256::of(bytes);
  domain::Sha256Digest out;
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

using sorvane::test::failureOf;

// The input stream closes on return, so whatever the tests read from the snapshot afterwards has
// to come from its own copy. The open check is an EXPECT because ASSERT cannot be used in a
// function that returns a value.
RecordingSnapshot snapshotOf(const std::filesystem::path& path, bool forceDisk,
                             const std::function<bool()>& cancel = {}) {
  juce::File file(path.string());
  juce::FileInputStream input(file);
  EXPECT_TRUE(input.openedOk());
  return snapshotRecording(input, file.getSize(), cancel, forceDisk);
}

// Counts entries of any kind, without descending into subfolders. The folder has to exist, as the
// iterator throws otherwise.
std::size_t filesIn(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
    ++count;
  return count;
}

TEST(SampleSnapshot, MemoryAndDiskPathsMeetAtSixtyFourMebibytes) {
  test::TempFolder folder;
  // One buffer serves both files: its first memorySnapshotLimit bytes make the largest input kept
  // in memory, and the whole of it the smallest that goes to disk unforced.
  const auto contents = patterned(memorySnapshotLimit + 1);
  const auto atLimit = folder.write("limit.bin", std::span(contents).first(memorySnapshotLimit));
  const auto beyond = folder.write("beyond.bin", contents);

  {
    const auto memory = snapshotOf(atLimit, false);
    EXPECT_FALSE(memory.temporaryFile.has_value());
    EXPECT_EQ(memory.bytes.size(), memorySnapshotLimit);
    // The data pointer has to lead into the snapshot's own buffer here, and into the file mapping
    // on the disk path below.
    EXPECT_EQ(memory.data, memory.bytes.data());
    EXPECT_EQ(memory.size, memorySnapshotLimit);
    EXPECT_EQ(memory.sha256, digestOf(std::span(contents).first(memorySnapshotLimit)));

    // The same file taken through the other path must give the same bytes and digest, so the
    // choice of path cannot change a sample's identity.
    const auto forced = snapshotOf(atLimit, true);
    ASSERT_TRUE(forced.temporaryFile.has_value());
    EXPECT_TRUE(forced.bytes.empty());
    EXPECT_EQ(forced.sha256, memory.sha256);
    EXPECT_EQ(std::memcmp(forced.data, memory.data, memorySnapshotLimit), 0);
  }

  std::filesystem::path temporary;
  {
    const auto disk = snapshotOf(beyond, false);
    ASSERT_TRUE(disk.temporaryFile.has_value());
    // Kept outside the block, so the file can be looked up once the snapshots that own it are
    // gone.
    temporary = disk.temporaryFile->path();
    EXPECT_EQ(temporary.parent_path(), platform::privateTempFolder());
    EXPECT_TRUE(disk.bytes.empty());
    EXPECT_EQ(disk.data, disk.mapping.data());
    EXPECT_EQ(disk.size, contents.size());
    EXPECT_EQ(disk.sha256, digestOf(contents));
    EXPECT_EQ(std::memcmp(disk.data, contents.data(), contents.size()), 0);
    // Moving the snapshot keeps its image.
    RecordingSnapshot moved = std::move(const_cast<RecordingSnapshot&>(disk));
    EXPECT_EQ(std::memcmp(moved.image().data(), contents.data(), contents.size()), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST(SampleSnapshot, ForcedDiskCopiesEvenOneByte) {
  test::TempFolder folder;
  const auto path = folder.write("one.bin", Bytes{0x42});
  std::filesystem::path temporary;
  {
    const auto snapshot = snapshotOf(path, true);
    ASSERT_TRUE(snapshot.temporaryFile.has_value());
    temporary = snapshot.temporaryFile->path();
    EXPECT_EQ(std::filesystem::file_size(temporary), 1u);
    EXPECT_EQ(snapshot.image().size(), 1u);
    EXPECT_EQ(snapshot.image()[0], 0x42);
    EXPECT_EQ(snapshot.sha256, digestOf(Bytes{0x42}));
  }
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST(SampleSnapshot, AFileThatGrowsOrComesUpShortIsRefused) {
  test::TempFolder folder;
  const auto contents = patterned(200000);
  for (const bool forceDisk : {false, true}) {
    // Writing the file anew undoes the byte that the previous pass appended.
    const auto path = folder.write("growing.bin", contents);
    bool appended = false;
    // Uses the cancellation callback as a hook into the middle of the copy. The first call adds a
    // byte to the file, and the false it returns lets the snapshot go on, so the refusal comes
    // from the changed length. The flag keeps it to a single byte.
    const auto grow = [&] {
      if (!appended) {
        std::ofstream(path, std::ios::binary | std::ios::app).put('x');
        appended = true;
      }
      return false;
    };
    juce::File file(path.string());
    juce::FileInputStream input(file);
    EXPECT_EQ(failureOf([&] { snapshotRecording(input, static_cast<juce::int64>(contents.size()), grow, forceDisk); }),
              unreadable)
        << forceDisk;

    // The opposite case: the claimed length is 10 bytes more than the file holds, so the data runs
    // out early.
    juce::FileInputStream shortInput(file);
    EXPECT_EQ(failureOf([&] { snapshotRecording(shortInput, file.getSize() + 10, {}, forceDisk); }), unreadable);
  }
  // Nothing of a failed disk snapshot stays behind.
  EXPECT_EQ(filesIn(platform::privateTempFolder()), 0u);
}

TEST(SampleSnapshot, CancellationAndTemporarySpace) {
  test::TempFolder folder;
  const auto path = folder.write("a.bin", patterned(300000));
  int checks = 0;
  // True on the third call alone and false again afterwards, so a snapshot that missed that one
  // answer would run to its end and fail the test. The counter is shared, hence the reset before
  // the disk path.
  const auto cancelThird = [&] { return ++checks == 3; };
  EXPECT_EQ(failureOf([&] { snapshotOf(path, false, cancelThird); }), "Sample loading cancelled.");
  checks = 0;
  EXPECT_EQ(failureOf([&] { snapshotOf(path, true, cancelThird); }), "Sample loading cancelled.");
  EXPECT_EQ(filesIn(platform::privateTempFolder()), 0u);

  // A length that cannot fit beside the margin is refused before any read.
  // Other processes change the free space meanwhile, so stay well past it.
  const auto free = platform::freeBytes(platform::privateTempFolder());
  ASSERT_TRUE(free.has_value());
  juce::File file(path.string());
  juce::FileInputStream input(file);
  // Claims 4 GiB more than is free. A length that large goes to disk even though forceDisk is
  // false, and the untouched stream position shows that the refusal came before reading.
  EXPECT_EQ(failureOf([&] {
              snapshotRecording(input, static_cast<juce::int64>(*free + (std::uint64_t{1} << 32)), {}, false);
            }),
            "Not enough temporary disk space to snapshot this recording.");
  EXPECT_EQ(input.getPosition(), 0);
}

TEST(SampleSnapshot, MemoryImageIsCheckedAgainstTheProcessingBudget) {
  test::TempFolder folder;
  const auto contents = patterned(100000);
  const auto path = folder.write("a.bin", contents);
  // Replaces the machine's memory figures for as long as this object lives, which covers both
  // snapshots below.
  const test::FixedMemoryStatus machine(2 * test::GiB, 100 * test::MiB); // nothing left for processing
  EXPECT_THAT(failureOf([&] { snapshotOf(path, false); }),
              testing::StartsWith("Reading this sample needs about 3 MiB of additional memory; 0 MiB"));
  // The refused snapshot must leave no reservation behind, or later work would find less memory
  // than there is.
  EXPECT_EQ(engine::AudioProcessingMemory::reservedBytes(), 0u);
  // The disk path keeps the image out of the heap and needs no budget.
  EXPECT_EQ(snapshotOf(path, true).sha256, digestOf(contents));
}

std::shared_ptr<const engine::DecodedAudio> audioOf(std::uint32_t rate, std::uint16_t channels,
                                                    std::vector<float> samples) {
  return std::make_shared<const engine::DecodedAudio>(rate, channels, std::move(samples));
}

// Runs without negative zero are hashed in place and runs with it through a
// mended copy; wherever the zeros fall, the bytes hashed are the mended ones.
TEST(SampleSnapshot, CanonicalSamplesHashNegativeZeroAsPositiveWhereverItFalls) {
  const auto base = test::noise(20000, 11, 0.5f, 1);
  // The positions cover no zeros, the first and last sample, a run of neighbours, and both sides
  // of multiples of 4096, such as 4095 and 4096 or 12288, where a hash that works in blocks could
  // slip.
  const std::vector<std::vector<std::size_t>> zeroSets = {
      {}, {0}, {19999}, {4095, 4096, 4097}, {0, 1, 2, 3, 4, 5, 6, 7}, {8191, 12288, 16383}};
  for (const auto& zeros : zeroSets) {
    auto samples = base;
    for (auto at : zeros)
      samples[at] = -0.0f;
    // The comparison holds for -0.0 too, so assigning 0.0 changes its sign bit and leaves other
    // values alone.
    auto mended = samples;
    for (auto& value : mended)
      if (value == 0.0f)
        value = 0.0f;
    Sha256Stream hash;
    hash.addCanonicalSamples(samples);
    const auto bytes = test::floatBytesLe(mended);
    EXPECT_EQ(hash.finish(), digestOf(bytes)) << zeros.size() << " zeros";
  }
  // With each sample a negative zero, 9000 floats have to hash as 36000 zero bytes.
  std::vector<float> allNegative(9000, -0.0f);
  Sha256Stream hash;
  hash.addCanonicalSamples(allNegative);
  EXPECT_EQ(hash.finish(), digestOf(Bytes(9000 * 4, 0)));
}

TEST(SampleSnapshot, FingerprintDigest) {
  auto samples = test::sine(40000, 48000, 440, 0.5f, 2);
  // Sets both places to positive zero first, so the two versions differ in nothing but the sign of
  // zero.
  samples[10] = 0.0f;
  samples[30001] = 0.0f;
  auto negative = samples;
  negative[10] = -0.0f;
  negative[30001] = -0.0f;
  const auto digest = fingerprintDigest(*audioOf(48000, 2, samples), {});
  EXPECT_EQ(fingerprintDigest(*audioOf(48000, 2, negative), {}), digest);

  auto flipped = samples;
  std::uint32_t bits;
  std::memcpy(&bits, &flipped[20000], 4);
  // Flips the lowest bit of one sample, the smallest change a float can have, and the digest must
  // notice it.
  bits ^= 1;
  std::memcpy(&flipped[20000], &bits, 4);
  EXPECT_NE(fingerprintDigest(*audioOf(48000, 2, flipped), {}), digest);

  // The descriptor tells a mono sound of N frames from a stereo one of N / 2.
  EXPECT_NE(fingerprintDigest(*audioOf(48000, 1, samples), {}), digest);
  EXPECT_NE(fingerprintDigest(*audioOf(44100, 2, samples), {}), digest);

  // The digest is SHA-256 of the 30-byte descriptor and the sample bytes.
  const auto descriptor = canonicalPcmDescriptor(48000, 2, 40000);
  // Written out in full instead of being built by the code under test, so a change of layout fails
  // here even if the digests still agree with each other.
  const Bytes expectedDescriptor{'S', 'O',  'R',  'V', 'A', 'N', 'E', '-',  'P',  'C', 'M', 0, 1, 0, 0,
                                 0,   0x80, 0xBB, 0,   0,   2,   0,   0x40, 0x9C, 0,   0,   0, 0, 0, 0};
  EXPECT_EQ(Bytes(descriptor.begin(), descriptor.end()), expectedDescriptor);
  Bytes manual(descriptor.begin(), descriptor.end());
  // Takes the floats in host byte order, which equals the hashed form on a little-endian machine.
  // It uses samples and not negative, since a raw -0.0 would not match the canonical bytes.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
  manual.insert(manual.end(), raw, raw + samples.size() * 4);
  EXPECT_EQ(digest, digestOf(manual));

  int checks = 0;
  EXPECT_EQ(failureOf([&] { fingerprintDigest(*audioOf(48000, 2, samples), [&] { return ++checks == 3; }); }),
            "Sample loading cancelled.");
}

TEST(SampleSnapshot, StreamFeedsLargeSpansInPieces) {
  // Three full pieces and a remainder of 17 bytes, so both the repeated step and the short last
  // one are used.
  const auto contents = patterned(3 * Sha256Stream::maximumCall + 17);
  Sha256Stream stream;
  stream.add(contents);
  EXPECT_EQ(stream.finish(), digestOf(contents));
}

} // namespace
} // namespace sorvane::prototype
