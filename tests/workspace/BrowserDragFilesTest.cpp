/*
 * Checks how a drag description from the sample browser turns into a list of paths. One good
 * description and one at the limit pass whole; a single bad entry empties the entire result, even
 * when a valid path stands before it.
 */
#include "workspace/BrowserDragFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace sorvane {
namespace {

TEST(BrowserDragFilesTest, ADescriptionIsAllOrNothing) {
  const auto describe = [](const juce::String& type, const juce::Array<juce::var>& files) {
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("type", type);
    object->setProperty("files", files);
    // The var takes over the released object and keeps it alive by reference count.
    return juce::var(object.release());
  };
  const juce::String type = "sorvane.sample-browser-files";
  EXPECT_EQ(workspace_state::browserDragFiles(describe(type, {"/a/kick.wav", "/a/snare.wav"}), 128),
            juce::StringArray({"/a/kick.wav", "/a/snare.wav"}));
  // 129 paths are one more than the limit of 128 passed below; dropping the last gives the largest
  // list that passes.
  juce::Array<juce::var> many;
  for (int i = 0; i < 129; ++i)
    many.add("/a/" + juce::String(i) + ".wav");
  juce::Array<juce::var> most = many;
  most.removeLast();
  EXPECT_EQ(workspace_state::browserDragFiles(describe(type, most), 128).size(), 128);
  // The long path is a slash and 4096 letters, so 4097 bytes, one too many.
  const std::vector<std::pair<const char*, juce::var>> refused = {
      {"129 files", describe(type, many)},
      {"no files", describe(type, {})},
      {"an empty path", describe(type, {"/a/kick.wav", ""})},
      {"a relative path", describe(type, {"a/kick.wav"})},
      {"a home path", describe(type, {"~/kick.wav"})},
      {"the same path twice", describe(type, {"/a/kick.wav", "/a/kick.wav"})},
      {"a number", describe(type, {"/a/kick.wav", 5})},
      {"a path over 4096 bytes", describe(type, {"/" + juce::String::repeatedString("x", 4096)})},
      {"the type in other letter case", describe("Sorvane.Sample-Browser-Files", {"/a/kick.wav"})},
      {"not an object", juce::var("/a/kick.wav")},
  };
  for (const auto& [what, description] : refused)
    EXPECT_TRUE(workspace_state::browserDragFiles(description, 128).isEmpty()) << what;
}

} // namespace
} // namespace sorvane
