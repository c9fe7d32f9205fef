#pragma once

#include "app/ui/AlertDialog.h"

namespace sorvane::ui {

// The question before a command replaces a project with unsaved changes:
// "Save Project" answers 1 (Return, S), "Discard Changes" 2 (D) and
// "Cancel" 0 (Escape).
class ProjectSaveDialog : public AlertDialog {
public:
  static constexpr int saveAnswer = 1;
  static constexpr int discardAnswer = 2;
  static constexpr int cancelAnswer = 0;
  static constexpr const char* title = "Save your project?";
  static constexpr const char* message = "Your current project has unsaved changes.";

  explicit ProjectSaveDialog(juce::Component* associatedComponent);

  void paint(juce::Graphics&) override;
  void resized() override;
  // The alert window lays itself out again here; this dialog keeps its own.
  void lookAndFeelChanged() override;

  juce::TextButton* button(const juce::String& text) const;
};

} // namespace sorvane::ui
