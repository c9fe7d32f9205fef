/*
 * Decides when project commands may run, runs them through the callbacks given to define(), and
 * makes the title and kit texts. Menus can read states() and then call run(), which tests the
 * command again before acting.
 */
#include "workspace/session/ProjectCommands.h"

namespace sorvane::prototype::workspace {

bool projectCommandAllowed(ProjectCommand command, const ProjectCommandContext& context) {
  switch (command) {
  case ProjectCommand::newProject:
    return context.idle && !context.promptOpen && !context.selectedPadsMenuOpen;
  case ProjectCommand::collect:
    return context.idle && !context.promptOpen;
  case ProjectCommand::locate:
    return context.idle && context.relinkable;
  // This rule never allows the export; its availability has to come from elsewhere.
  case ProjectCommand::exportWavs:
    return false;
  case ProjectCommand::open:
  case ProjectCommand::save:
  case ProjectCommand::saveAs:
    return context.idle;
  }
  return false;
}

// A command that was never defined, or lacks either callback, counts as disabled.
bool ProjectCommands::enabled(ProjectCommand command) const {
  const auto& made = commands[index(command)];
  return made.action != nullptr && made.enabled != nullptr && made.enabled();
}

bool ProjectCommands::run(ProjectCommand command) const {
  if (!enabled(command))
    return false;
  commands[index(command)].action();
  return true;
}

void ProjectCommands::perform(ProjectCommand command) const {
  if (const auto& action = commands[index(command)].action)
    action();
}

std::array<bool, projectCommandCount> ProjectCommands::states() const {
  std::array<bool, projectCommandCount> list{};
  // The cast needs the enum to run from 0 without gaps and to match `projectCommandCount`.
  for (std::size_t i = 0; i < projectCommandCount; ++i)
    list[i] = enabled(static_cast<ProjectCommand>(i));
  return list;
}

ProjectTitle projectTitle(const juce::File& file, bool hosted, bool unsaved) {
  const bool hostedUntitled = hosted && file == juce::File();
  ProjectTitle title;
  title.text = file == juce::File() ? juce::String(hostedUntitled ? "DAW project" : "Untitled")
                                    : file.getFileNameWithoutExtension();
  // A project without a file is marked even with no changes: "Untitled *". In a host it reads
  // plain "DAW project", and the tooltip says how to keep it.
  if (!hostedUntitled && (file == juce::File() || unsaved))
    title.text << " *";
  title.tooltip = title.text + "\nClick to open a recent project." +
                  (hostedUntitled ? " Save your DAW project to keep this instrument." : "");
  return title;
}

juce::String kitChooserText(const std::string& kitName, bool unsaved) {
  auto text = juce::String::fromUTF8(kitName.data(), static_cast<int>(kitName.size()));
  if (unsaved)
    text << " *";
  return text;
}

} // namespace sorvane::prototype::workspace
