/*
 * Checks the conversion between stem paths and their extended-length form, using POSIX-style
 * paths. Absolute paths are tidied by their text alone and relative ones are refused.
 */
#include "decoding/paths/ExtendedLengthPath.h"
#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>

namespace sorvane::stems {
namespace {

using sorvane::test::throwsExactly;

TEST(ExtendedLengthPath, NormalisesAbsolutePathsLexicallyAndRefusesRelativeOnes) {
  // An empty path is neither tidied nor refused, and a ".." at the root is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/a/../b/stems/vocals.wav", "/home/b/stems/vocals.wav"},
      {"/x//y/./z", "/x/y/z"},
      {"/x/y/z", "/x/y/z"},
      {"/../x", "/x"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(extendedLengthPath(input), std::filesystem::path(expected));
    // Normalising an already normalised path must change nothing.
    EXPECT_EQ(extendedLengthPath(extendedLengthPath(input)), std::filesystem::path(expected)) << "applied twice";
    // Stripping does not normalise: with no prefix to remove, the input comes back with its dots.
    EXPECT_EQ(stripExtendedLengthPrefix(input), std::filesystem::path(input));
  }
  // A tilde is not expanded, and a drive letter does not make a path absolute here.
  for (const char* relative : {"folder/file", "./x", "~/x", "C:\\x", "x"}) {
    SCOPED_TRACE(relative);
    EXPECT_TRUE(
        throwsExactly<std::invalid_argument>([&] { extendedLengthPath(relative); }, "Stem paths must be absolute."));
    EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { fileFromExtendedLengthPath(relative); },
                                                     "Stem paths must be absolute."));
  }
  EXPECT_EQ(fileFromExtendedLengthPath("/a/./b/../c").getFullPathName(), "/a/c");
  EXPECT_EQ(extendedLengthPathOf(juce::File("/a/b")), std::filesystem::path("/a/b"));
}

} // namespace
} // namespace sorvane::stems
