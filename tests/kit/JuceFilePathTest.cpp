#include "kit/JuceFilePath.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::test {
namespace {

// What a file object made from the folded text names. A ".." above the
// root names the root, as the system reads it: the file object alone would
// drop the root and read "~root" as that user's home folder.
TEST(JuceFilePath, FoldedTextKeepsItsRootAndFoldsRunsOfSeparators) {
  const std::pair<std::string, const char*> cases[] = {
      {"//music///loops/drums.wav", "/music/loops/drums.wav"},
      {"/../~root/kick.wav", "/~root/kick.wav"},
      {"///////../~loops@d/a.wav", "/~loops@d/a.wav"},
      {"/a/../../~root/kick.wav", "/~root/kick.wav"},
      {"/a/./../../../b/./c.wav", "/b/c.wav"},
      {"/..", "/"},
      {"/../", "/"},
      {"/a/b/../c.wav", "/a/c.wav"},
      {"/..a/...b/c..", "/..a/...b/c.."},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(juce::File(domain::foldedPathText(text)).getFullPathName(), expected) << text;
  // Text without a root is left to the caller's folder.
  EXPECT_EQ(domain::foldedPathText("../a//b.wav"), "../a/b.wav");
}

} // namespace
} // namespace sorvane::test
