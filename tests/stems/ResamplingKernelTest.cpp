/*
 * Checks the filter tables used to resample to 44100 Hz, both those generated in memory and those
 * read from a kernel file. The geometry tests pin the table sizes and compare the compact form
 * with the full one. The file tests start from the bytes of kernelFileBytes, damage or withhold
 * them, and expect an exact error. The last test cancels a generation through the callbacks.
 */
#include "stems/canonical/ResamplingKernel.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace demucs::canonical {
namespace {

using sorvane::test::TempFolderTest;

// A check approves a file by returning and refuses it by throwing, so this empty one approves
// whatever it is given.
Callbacks acceptingCallbacks() {
  Callbacks callbacks;
  callbacks.kernelCheck = [](const std::filesystem::path&) {};
  return callbacks;
}

// down / up is the rate over 44100 in lowest terms: 48000 and 44100 share 300, giving 160 / 147.
// In each row taps is 2 * width + down, here 56 + 160 = 216.
TEST(ResamplingKernelGeometry, MatchesTheDesignedRates) {
  struct Case {
    std::uint32_t rate, down, up, width, taps;
  };
  for (const Case c : {Case{48000, 160, 147, 28, 216}, Case{11025, 1, 4, 26, 53}, Case{22050, 1, 2, 26, 53},
                       Case{96000, 320, 147, 56, 432}}) {
    SCOPED_TRACE(c.rate);
    const auto k = kernelGeometry(c.rate);
    EXPECT_EQ(k.down, c.down);
    EXPECT_EQ(k.up, c.up);
    EXPECT_EQ(k.width, c.width);
    EXPECT_EQ(k.taps, c.taps);
  }
  // A 24-byte header and 147 * 216 floats of 4 bytes: 24 + 127008.
  EXPECT_EQ(kernelFileBytes(48000).size(), 127032u);
}

TEST(ResamplingKernelGeometry, GeneratedPhasesSumToOneAndStayInsideTheTaps) {
  for (std::uint32_t rate : {11025u, 48000u, 37800u}) {
    SCOPED_TRACE(rate);
    const auto k = loadResamplingKernel(rate, {}, true, {});
    ASSERT_FALSE(k.fullTable);
    ASSERT_EQ(k.compact.size(), k.up);
    EXPECT_EQ(k.methodText(), kGeneratedKernelMethod);
    std::uint64_t size = 0;
    for (const auto& phase : k.compact) {
      ASSERT_LE(phase.firstTap + phase.coefficients.size(), k.taps);
      // A compact phase stores one run of coefficients, and the taps outside it all share the edge
      // value. The sum therefore has to count edge once for each tap left out.
      double sum = static_cast<double>(k.taps - phase.coefficients.size()) * phase.edge;
      for (float c : phase.coefficients)
        sum += c;
      EXPECT_NEAR(sum, 1.0, 1e-5);
      size += 4 * phase.coefficients.size() + 32;
    }
    EXPECT_EQ(k.sizeInBytes(), size);
  }
}

TEST(ResamplingKernelGeometry, CompactPhasesAgreeWithTheFullTable) {
  const auto geometry = kernelGeometry(48000);
  const auto table = generateFullTable(geometry);
  const auto compact = loadResamplingKernel(48000, {}, true, {});
  // Every 13th phase is compared, 12 of the 147. The full table holds one phase after another, so
  // tap t of phase p is at p * taps + t.
  for (std::uint32_t p = 0; p < geometry.up; p += 13) {
    const auto& phase = compact.compact[p];
    for (std::uint32_t t = 0; t < geometry.taps; ++t) {
      const bool listed = t >= phase.firstTap && t < phase.firstTap + phase.coefficients.size();
      const float c = listed ? phase.coefficients[t - phase.firstTap] : phase.edge;
      ASSERT_NEAR(c, table[p * geometry.taps + t], 1e-6) << "phase " << p << " tap " << t;
    }
  }
}

class KernelFileTest : public TempFolderTest {};

TEST_F(KernelFileTest, ReadsAShippedFileAfterTheCheck) {
  const auto bytes = kernelFileBytes(48000);
  temp.write("48000.jkr", bytes);
  std::filesystem::path checked;
  auto callbacks = acceptingCallbacks();
  callbacks.kernelCheck = [&](const std::filesystem::path& p) { checked = p; };
  const auto k = loadResamplingKernel(48000, temp.path(), false, callbacks);
  EXPECT_EQ(checked, temp / "48000.jkr");
  EXPECT_TRUE(k.fullTable);
  EXPECT_EQ(k.table.size(), 147u * 216u);
  EXPECT_EQ(k.sizeInBytes(), 4u * 147u * 216u);
  EXPECT_EQ(k.methodText(), kFileKernelMethod);
  // The coefficients start behind the 24-byte header; memcpy reads the float without aliasing the
  // byte buffer.
  float first;
  std::memcpy(&first, bytes.data() + 24, 4);
  EXPECT_EQ(k.table[0], first);
}

TEST_F(KernelFileTest, RefusesCorruptFiles) {
  const auto good = kernelFileBytes(48000);
  auto otherRate = good;
  otherRate[8] ^= 1;
  auto longer = good;
  longer.push_back(0);
  const std::vector<std::uint8_t> shorter(good.begin(), good.end() - 1);
  auto badMagic = good;
  badMagic[0] = 'X';
  auto nan = good;
  const float q = std::numeric_limits<float>::quiet_NaN();
  // Coefficient 500 is tap 68 of phase 2 (500 - 2 * 216). Header and size stay correct, so this
  // file passes the identity test and fails on its values, with another message.
  std::memcpy(nan.data() + 24 + 4 * 500, &q, 4);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  for (const auto& c : {Case{"other rate", otherRate, "kernel identity mismatch"},
                        Case{"one byte longer", longer, "kernel identity mismatch"},
                        Case{"one byte shorter", shorter, "kernel identity mismatch"},
                        Case{"magic", badMagic, "kernel identity mismatch"}, Case{"nan", nan, "invalid kernel"}}) {
    SCOPED_TRACE(c.name);
    temp.write("48000.jkr", c.bytes);
    try {
      loadResamplingKernel(48000, temp.path(), false, acceptingCallbacks());
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// The folder is empty for the first two loads. Without a check the load stops on the missing
// callback; with one it reports a mismatch instead of generating the table. In the third load the
// file is good, and the exception from the check comes through unchanged.
TEST_F(KernelFileTest, MissingFileNeedsCheckAndNeverFallsBackToGeneration) {
  try {
    loadResamplingKernel(48000, temp.path(), false, {});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "verified kernel callback required");
  }
  try {
    loadResamplingKernel(48000, temp.path(), false, acceptingCallbacks());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "kernel identity mismatch");
  }
  auto refusing = acceptingCallbacks();
  refusing.kernelCheck = [](const std::filesystem::path&) { throw std::runtime_error("not in the manifest"); };
  temp.write("48000.jkr", kernelFileBytes(48000));
  try {
    loadResamplingKernel(48000, temp.path(), false, refusing);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "not in the manifest");
  }
}

TEST(ResamplingKernelCancel, GenerationStopsWhenCancelled) {
  Callbacks callbacks;
  int progress = 0;
  callbacks.progress = [&](const Progress& p) {
    EXPECT_EQ(p.stage, 2);
    ++progress;
  };
  // Turns true after the first progress report. The count of 1 below shows that cancel is asked
  // again before a second report is made.
  callbacks.cancel = [&] { return progress > 0; };
  EXPECT_THROW(loadResamplingKernel(37800, {}, false, callbacks), Cancelled);
  EXPECT_EQ(progress, 1);
}

} // namespace
} // namespace demucs::canonical
