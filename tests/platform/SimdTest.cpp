/*
 * Compares the processor queries with the flags in /proc/cpuinfo, or expects both to be false when
 * the scalar override variable is "1".
 */
#include "platform/Simd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace sorvane::platform {
namespace {

// The flags the kernel reports for the first processor.
std::set<std::string> cpuFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 matches only at the start of the line. The first such line is enough,
    // since the function returns there.
    if (line.rfind("flags", 0) != 0)
      continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string w; words >> w;)
      flags.insert(w);
    return flags;
  }
  return {};
}

TEST(ProcessorQuery, AgreesWithTheKernelsFlagsAndAvx512ImpliesAvx) {
  if (const char* scalar = std::getenv(scalarPassesVariable); scalar != nullptr && std::string(scalar) == "1") {
    EXPECT_FALSE(processorHasAvx());
    EXPECT_FALSE(processorHasAvx512());
    return;
  }
  const std::set<std::string> flags = cpuFlags();
  if (flags.empty())
    GTEST_SKIP() << "no /proc/cpuinfo flags";
  EXPECT_EQ(processorHasAvx(), flags.count("avx") == 1);
  // The sum is taken before the comparison: all three flags are needed, so avx512f and avx512dq
  // without avx512vl give 2 and expect false.
  EXPECT_EQ(processorHasAvx512(), flags.count("avx512f") + flags.count("avx512dq") + flags.count("avx512vl") == 3);
  if (processorHasAvx512()) {
    EXPECT_TRUE(processorHasAvx());
  }
}

} // namespace
} // namespace sorvane::platform
