/*
 * Feeds readMemoryStatus with made-up system files and checks how it combines them. Totals and
 * available memory come from meminfo, then cgroup limits and the address space headroom can lower
 * them; missing or unusable figures leave the status unknown. The last test swaps the provider
 * behind currentMemoryStatus and puts the system's back.
 */
#include "platform/MemoryStatus.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace sorvane::platform {
namespace {

constexpr std::uint64_t KiB = 1024;
// 2^62 bytes is far above every figure used here, so by default the headroom never decides the
// result.
constexpr std::uint64_t unlimited = std::uint64_t{1} << 62;

class MemoryStatusTest : public test::TempFolderTest {
protected:
  // All paths lead into the temporary folder, so the machine's own figures stay out and a file
  // that a test does not write is simply missing.
  MemoryStatusSources sources(std::uint64_t headroom = unlimited) {
    MemoryStatusSources s;
    s.meminfo = temp / "meminfo";
    s.selfCgroup = temp / "cgroup";
    s.cgroupRoot = temp / "fs";
    s.addressSpaceHeadroom = headroom;
    return s;
  }
  // Amounts are given in the file's unit of 1024 bytes: "16777216" stands for 16 GiB.
  void meminfo(const std::string& total, const std::string& available, const std::string& swap = "0") {
    temp.write("meminfo", "MemTotal:       " + total + " kB\nMemFree:         1000 kB\nMemAvailable:   " + available +
                              " kB\nSwapTotal:      " + swap + " kB\nSwapFree:       " + swap + " kB\n");
  }
};

TEST_F(MemoryStatusTest, ReadsMeminfoWithoutCgroup) {
  meminfo("16777216", "10485760");
  auto status = readMemoryStatus(sources());
  EXPECT_TRUE(status.known);
  EXPECT_EQ(status.total, 16777216 * KiB);
  EXPECT_EQ(status.available, 10485760 * KiB);
}

TEST_F(MemoryStatusTest, TightestCgroupLimitOfTheTreeCounts) {
  meminfo("16777216", "10485760");
  temp.write("cgroup", "0::/app.slice/sorvane.scope\n");
  // "max" means no limit at this level, so the parent group decides: 4 GiB allowed less 1 GiB in
  // use leaves 3 GiB, below the 10 GiB that meminfo offers.
  temp.write("fs/app.slice/sorvane.scope/memory.max", "max\n");
  temp.write("fs/app.slice/sorvane.scope/memory.current", "123\n");
  temp.write("fs/app.slice/memory.max", std::to_string(4 * KiB * KiB * KiB) + "\n");
  temp.write("fs/app.slice/memory.current", std::to_string(KiB * KiB * KiB) + "\n");
  auto status = readMemoryStatus(sources());
  EXPECT_TRUE(status.known);
  EXPECT_EQ(status.total, 4 * KiB * KiB * KiB);
  EXPECT_EQ(status.available, 3 * KiB * KiB * KiB);
}

TEST_F(MemoryStatusTest, CgroupAtItsLimitLeavesNothing) {
  meminfo("16777216", "10485760");
  temp.write("cgroup", "0::/box\n");
  temp.write("fs/box/memory.max", "1048576\n");
  // Usage of 2 MiB exceeds the limit of 1 MiB. A plain unsigned subtraction would wrap to a huge
  // number, so the result has to stop at zero.
  temp.write("fs/box/memory.current", "2097152\n");
  auto status = readMemoryStatus(sources());
  EXPECT_TRUE(status.known);
  EXPECT_EQ(status.total, 1048576u);
  EXPECT_EQ(status.available, 0u);
}

TEST_F(MemoryStatusTest, AddressSpaceHeadroomCapsAvailable) {
  meminfo("16777216", "10485760", "1048576");
  auto status = readMemoryStatus(sources(5 * KiB));
  EXPECT_EQ(status.available, 5 * KiB);
}

TEST_F(MemoryStatusTest, MissingOrBrokenFiguresAreUnknown) {
  // No meminfo has been written yet; the later cases are a total of zero and a total that is not a
  // number.
  EXPECT_FALSE(readMemoryStatus(sources()).known);
  meminfo("0", "10");
  EXPECT_FALSE(readMemoryStatus(sources()).known);
  temp.write("meminfo", "MemTotal: lots kB\nMemAvailable: 5 kB\n");
  EXPECT_FALSE(readMemoryStatus(sources()).known);
}

TEST_F(MemoryStatusTest, CgroupPathCannotLeaveTheRoot) {
  meminfo("16777216", "10485760");
  temp.write("cgroup", "0::/../../outside\n");
  // This limit lies beside the cgroup root and not below it, so its 1024 bytes must not replace
  // the total from meminfo.
  temp.write("outside/memory.max", "1024\n");
  EXPECT_EQ(readMemoryStatus(sources()).total, 16777216 * KiB);
}

TEST(MemoryStatusProvider, ReplacesAndRestoresTheSystemFigures) {
  setMemoryStatusProvider([] { return MemoryStatus{100, 50, true}; });
  EXPECT_EQ(currentMemoryStatus(), (MemoryStatus{100, 50, true}));
  // The provider outlives the test that sets it, so it has to be cleared; an empty function brings
  // back the real figures.
  setMemoryStatusProvider({});
  auto system = currentMemoryStatus();
  EXPECT_TRUE(system.known);
  EXPECT_GT(system.total, 0u);
  EXPECT_LE(system.available, system.total * 2);
}

} // namespace
} // namespace sorvane::platform
