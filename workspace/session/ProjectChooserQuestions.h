#pragma once

#include <juce_core/juce_core.h>

namespace sorvane::prototype::workspace {

// A chooser the project commands open: its title, where it starts, what it
// shows and what it takes.
struct ProjectChooserQuestion {
  enum class Mode { openFile, openFiles, saveFile, saveFileAskingToReplace };
  juce::String title;
  juce::File start;
  juce::String patterns;
  Mode mode = Mode::openFile;
};

// Open or Save As, from the project's own file.
ProjectChooserQuestion projectFileQuestion(bool save, const juce::File& projectFile);
// The new folder Collect makes, named after the project.
ProjectChooserQuestion collectQuestion(const juce::File& projectFile, const juce::File& documents);
// The files that stand in for the missing sounds of `target`.
ProjectChooserQuestion relinkQuestion(const juce::File& target);

} // namespace sorvane::prototype::workspace
