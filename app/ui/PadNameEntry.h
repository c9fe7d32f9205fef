#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// The "Rename sample" item of a pad menu: the pad number and a one-line
// name field. Return with a new, non-blank name answers the menu; Escape
// dismisses it.
class PadNameEntry : public juce::PopupMenu::CustomComponent, private juce::TextEditor::Listener {
public:
  PadNameEntry(int padNumber, const juce::String& name, bool focusWhenShown);
  ~PadNameEntry() override;

  void visibilityChanged() override;
  void parentHierarchyChanged() override;
  void resized() override;
  void getIdealSize(int& idealWidth, int& idealHeight) override;

  void focusNameWhenShown();
  // The typed name, trimmed.
  juce::String name() const { return editor.getText().trim(); }
  const juce::String& initialName() const { return initial; }
  juce::Label& numberLabel() { return number; }
  juce::TextEditor& nameEditor() { return editor; }
  // What Return does: true when the item was triggered.
  bool commit();

private:
  void textEditorReturnKeyPressed(juce::TextEditor&) override;
  void textEditorEscapeKeyPressed(juce::TextEditor&) override;
  bool inOpenMenu() const;

  juce::String initial;
  bool focusPending;
  juce::Label number;
  juce::TextEditor editor;
};

} // namespace sorvane::ui
