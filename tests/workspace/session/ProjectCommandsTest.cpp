/*
 * Checks the rules and texts behind the project menu without opening a window. A command's
 * availability is worked out from a small context of flags, and a table of commands pairs an
 * enabled question with an action and asks the question before it runs. The other tests compare
 * the title, the kit name and the file chooser questions with the exact wording. Only the chooser
 * test touches the disk, since a free folder name depends on what exists there.
 */
#include "workspace/session/ProjectCommands.h"
#include "workspace/session/ProjectChooserQuestions.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using prototype::workspace::ProjectCommand;
using prototype::workspace::ProjectCommandContext;
using prototype::workspace::ProjectCommands;

TEST(ProjectCommands, EachCommandWaitsForWhatItNeeds) {
  using enum ProjectCommand;
  // The flags are given by position. padsMenu differs from idle only in the third one and
  // relinkable only in the fourth, so those columns show what a single flag does: the third blocks
  // a new project, the fourth allows locating sounds.
  const ProjectCommandContext idle{true, false, false, false};
  // The fourth flag is set here as well, yet locate stays refused: the first flag being false
  // blocks every command in the table.
  const ProjectCommandContext busy{false, false, false, true};
  const ProjectCommandContext prompt{true, true, false, true};
  const ProjectCommandContext padsMenu{true, false, true, false};
  const ProjectCommandContext relinkable{true, false, false, true};
  struct Case {
    ProjectCommand command;
    bool idle, busy, prompt, padsMenu, relinkable;
  };
  const Case cases[] = {
      {newProject, true, false, false, false, true},
      {open, true, false, true, true, true},
      {save, true, false, true, true, true},
      {saveAs, true, false, true, true, true},
      {collect, true, false, false, true, true},
      {locate, false, false, true, false, true},
      // The export answers for itself.
      {exportWavs, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // Printed on failure, since the command itself would not tell which row broke.
    const auto at = static_cast<int>(c.command);
    EXPECT_EQ(projectCommandAllowed(c.command, idle), c.idle) << at;
    EXPECT_EQ(projectCommandAllowed(c.command, busy), c.busy) << at;
    EXPECT_EQ(projectCommandAllowed(c.command, prompt), c.prompt) << at;
    EXPECT_EQ(projectCommandAllowed(c.command, padsMenu), c.padsMenu) << at;
    EXPECT_EQ(projectCommandAllowed(c.command, relinkable), c.relinkable) << at;
  }
}

TEST(ProjectCommands, ACommandRunsOnlyWhileEnabledAndAnUndefinedOneNever) {
  ProjectCommands commands;
  bool allowed = false;
  int saves = 0;
  // Both lambdas capture by reference, so changing allowed takes effect at the next run without
  // defining the command again.
  commands.define(ProjectCommand::save, {[&] { return allowed; }, [&] { ++saves; }});
  EXPECT_FALSE(commands.run(ProjectCommand::save));
  EXPECT_EQ(saves, 0);
  allowed = true;
  EXPECT_TRUE(commands.run(ProjectCommand::save));
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(commands.run(ProjectCommand::open));
  // One entry for each command, indexed by the enum's value.
  const auto states = commands.states();
  EXPECT_EQ(std::count(states.begin(), states.end(), true), 1);
  EXPECT_TRUE(states[static_cast<std::size_t>(ProjectCommand::save)]);
  // An action with no enabled state is never enabled.
  commands.define(ProjectCommand::open, {nullptr, [] {}});
  EXPECT_FALSE(commands.enabled(ProjectCommand::open));
}

TEST(ProjectCommands, TheTitleNamesTheProject) {
  const juce::File project("/music/Set One.sorvane");
  struct Case {
    juce::File file;
    bool hosted, unsaved;
    const char* title;
  };
  // A hosted project without a file reads as DAW project and shows no marker even when unsaved;
  // once it has a file, the marker follows the unsaved flag.
  const Case cases[] = {
      // An untitled standalone project always carries the marker.
      {{}, false, false, "Untitled *"},   {{}, false, true, "Untitled *"},    {{}, true, true, "DAW project"},
      {project, false, false, "Set One"}, {project, true, true, "Set One *"},
  };
  for (const auto& c : cases) {
    const auto title = prototype::workspace::projectTitle(c.file, c.hosted, c.unsaved);
    EXPECT_EQ(title.text, c.title);
    // The tooltip repeats the title with its marker. The sentence about the DAW is added only when
    // the project is hosted and has no file.
    EXPECT_EQ(title.tooltip,
              juce::String(c.title) + "\nClick to open a recent project." +
                  (c.hosted && c.file == juce::File() ? " Save your DAW project to keep this instrument." : ""));
  }
}

TEST(ProjectCommands, TheKitChooserNamesTheKitMarkedWhileUnsaved) {
  EXPECT_EQ(prototype::workspace::kitChooserText("Drum & Bass", false), "Drum & Bass");
  EXPECT_EQ(prototype::workspace::kitChooserText("Personal kit", true), "Personal kit *");
  // The two escaped bytes are one accented letter. The expected text needs fromUTF8, because a
  // juce::String made from a plain char pointer expects ASCII.
  EXPECT_EQ(prototype::workspace::kitChooserText("Caf\xc3\xa9 kit", false), juce::String::fromUTF8("Caf\xc3\xa9 kit"))
      << "the name is UTF-8";
}

TEST(ProjectCommands, TheChoosersStartFromTheProject) {
  using Mode = prototype::workspace::ProjectChooserQuestion::Mode;
  // This only picks an unused name, so the folder still has to be created.
  const auto folder = juce::File::createTempFile("");
  ASSERT_TRUE(folder.createDirectory().wasOk());
  const auto project = folder.getChildFile("Set.sorvane");

  const auto save = prototype::workspace::projectFileQuestion(true, project);
  EXPECT_EQ(save.title, "Save Sorvane project");
  EXPECT_EQ(save.start, project);
  EXPECT_EQ(save.patterns, "*.sorvane");
  EXPECT_EQ(save.mode, Mode::saveFileAskingToReplace);
  const auto open = prototype::workspace::projectFileQuestion(false, {});
  EXPECT_EQ(open.title, "Open Sorvane project");
  EXPECT_EQ(open.mode, Mode::openFile);

  // Collect names a new folder beside the project, numbered when taken.
  ASSERT_TRUE(folder.getChildFile("Set").createDirectory().wasOk());
  // The folder Set now exists, so the suggestion must be another name in the same parent.
  const auto collect = prototype::workspace::collectQuestion(project, folder.getChildFile("Documents"));
  EXPECT_EQ(collect.title, "Collect project and samples - name the new folder");
  EXPECT_EQ(collect.start.getParentDirectory(), folder);
  EXPECT_NE(collect.start, folder.getChildFile("Set"));
  EXPECT_EQ(collect.mode, Mode::saveFile);

  const auto relink = prototype::workspace::relinkQuestion(project);
  EXPECT_EQ(relink.title, "Select missing original sound files and PCM renditions for Set.sorvane");
  EXPECT_EQ(relink.start, folder);
  EXPECT_EQ(relink.patterns, "*");
  EXPECT_EQ(relink.mode, Mode::openFiles);
  folder.deleteRecursively();
}

} // namespace
} // namespace sorvane::test
