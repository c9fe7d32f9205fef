#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string>

namespace sorvane::prototype::workspace {

// In the project menu's order.
enum class ProjectCommand : std::size_t { newProject, open, save, saveAs, collect, locate, exportWavs };
inline constexpr std::size_t projectCommandCount = 7;

// What the project commands depend on.
struct ProjectCommandContext {
  // No project operation, preparation or confirmation runs.
  bool idle = true;
  // A chooser, menu or dialog of the window is open.
  bool promptOpen = false;
  bool selectedPadsMenuOpen = false;
  // A failed open left a project whose sounds may be located.
  bool relinkable = false;
};

// Whether the command may run; the WAV export answers for itself.
bool projectCommandAllowed(ProjectCommand command, const ProjectCommandContext& context);

// The project commands as the buttons, the project menu and the keys reach
// them: each is whether it may run now and what it does.
//
// Threads: message thread.
class ProjectCommands {
public:
  struct Command {
    std::function<bool()> enabled;
    std::function<void()> action;
  };

  void define(ProjectCommand command, Command made) { commands[index(command)] = std::move(made); }
  bool enabled(ProjectCommand command) const;
  // Runs the command only while it is enabled; true when it ran.
  bool run(ProjectCommand command) const;
  // Runs the action whatever the state, which it checks itself.
  void perform(ProjectCommand command) const;
  // Whether each command may run, in the menu's order.
  std::array<bool, projectCommandCount> states() const;

private:
  static std::size_t index(ProjectCommand command) { return static_cast<std::size_t>(command); }
  std::array<Command, projectCommandCount> commands;
};

// The title button: the project's name, marked while unsaved.
struct ProjectTitle {
  juce::String text;
  juce::String tooltip;
};
ProjectTitle projectTitle(const juce::File& file, bool hosted, bool unsaved);
// The kit chooser's text: the kit's name, marked while unsaved.
juce::String kitChooserText(const std::string& kitName, bool unsaved);

} // namespace sorvane::prototype::workspace
