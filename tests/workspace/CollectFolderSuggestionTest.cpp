/*
 * Checks the folder proposed for collecting a project's files, using real files and folders in a
 * temporary directory. An untitled project gets a name in the documents folder, a saved one a name
 * beside its project file. Each row creates its taken names, asks, and removes them again.
 */
#include "workspace/CollectFolderSuggestion.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

TEST(CollectFolderSuggestion, NamesTheFolderAfterTheProjectAndSkipsTakenNames) {
  TempFolder temp;
  const juce::File root(temp.path().string());
  const auto documents = root.getChildFile("Documents"), projects = root.getChildFile("projects");
  ASSERT_TRUE(documents.createDirectory());
  ASSERT_TRUE(projects.createDirectory());
  // Only a path at this point: the suggestion must work from the name, as most rows never create
  // the project file.
  const auto set = projects.getChildFile("Set.sorvane");

  struct Case {
    const char* what;
    juce::File project;
    // A trailing slash asks for a folder, other names become files; both kinds block a suggestion.
    std::vector<const char*> taken;
    juce::File expected;
  };
  const Case cases[] = {
      {"untitled", juce::File(), {}, documents.getChildFile("Untitled")},
      {"untitled, name taken by a file", juce::File(), {"Untitled"}, documents.getChildFile("Untitled (2)")},
      {"untitled, two names taken", juce::File(), {"Untitled", "Untitled (2)"}, documents.getChildFile("Untitled (3)")},
      {"titled, beside the project", set, {}, projects.getChildFile("Set")},
      {"titled, the project's own file does not take the name", set, {"Set.sorvane"}, projects.getChildFile("Set")},
      {"titled, name taken by a folder", set, {"Set/"}, projects.getChildFile("Set (2)")},
  };
  for (const auto& row : cases) {
    for (const juce::String name : row.taken)
      if (name.endsWithChar('/'))
        ASSERT_TRUE(row.expected.getParentDirectory().getChildFile(name.dropLastCharacters(1)).createDirectory());
      else
        ASSERT_TRUE(row.expected.getParentDirectory().getChildFile(name).replaceWithText("x"));
    EXPECT_EQ(prototype::collectFolderSuggestion(row.project, documents).getFullPathName(),
              row.expected.getFullPathName())
        << row.what;
    // Rows share the two parent folders, so a leftover "Untitled" would push a later untitled row
    // on to "Untitled (2)".
    for (const juce::String name : row.taken)
      row.expected.getParentDirectory().getChildFile(name.trimCharactersAtEnd("/")).deleteRecursively();
  }
}

} // namespace
} // namespace sorvane::test
