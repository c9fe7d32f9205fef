#pragma once

#include "app/ui/AppearanceState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace sorvane::ui {

// The program's own colour ID for a rotary knob's tint.
inline constexpr int knobTintColourId = 0x2003100;

// The detent of a rotary parameter slider: its double-click value when that
// lies strictly inside the range, unless "neutralDetent" is false.
std::optional<double> neutralDetent(const juce::Slider& slider);

// The one look and feel of the program's windows. It keeps JUCE's colour
// scheme filled for the appearance in force and draws the widgets in the
// program's style; every colour is a Dark design colour translated at use.
class SorvaneLookAndFeel : public juce::LookAndFeel_V4, public AppearanceListener {
public:
  SorvaneLookAndFeel();
  ~SorvaneLookAndFeel() override;

  void appearanceChanged() override;

  // Button
  void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted,
                            bool down) override;
  juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
  void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
  void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool enabled,
                   bool highlighted, bool down) override;

  // TextEditor
  void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
  void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
  juce::CaretComponent* createCaretComponent(juce::Component* keyFocusOwner) override;

  // FileBrowserComponent
  void drawFileBrowserRow(juce::Graphics&, int width, int height, const juce::File& file, const juce::String& filename,
                          juce::Image* icon, const juce::String& fileSizeDescription,
                          const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected, int itemIndex,
                          juce::DirectoryContentsDisplayComponent&) override;
  juce::Button* createFileBrowserGoUpButton() override;

  // AlertWindow
  void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                    juce::TextLayout&) override;
  juce::Font getAlertWindowTitleFont() override;
  juce::Font getAlertWindowMessageFont() override;

  // PopupMenu
  juce::Font getPopupMenuFont() override;
  void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                 int& idealWidth, int& idealHeight) override;

  // ComboBox
  void drawComboBox(juce::Graphics&, int width, int height, bool down, int buttonX, int buttonY, int buttonW,
                    int buttonH, juce::ComboBox&) override;
  juce::Font getComboBoxFont(juce::ComboBox&) override;
  void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
  juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox&, juce::Label&) override;

  // Label
  void drawLabel(juce::Graphics&, juce::Label&) override;
  juce::Font getLabelFont(juce::Label&) override;

  // Slider
  void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                        float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
  int getSliderThumbRadius(juce::Slider&) override;
  void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float proportion, float startAngle,
                        float endAngle, juce::Slider&) override;
  juce::Label* createSliderTextBox(juce::Slider&) override;

  // TooltipWindow
  juce::Rectangle<int> getTooltipBounds(const juce::String& text, juce::Point<int> mouse,
                                        juce::Rectangle<int> parentArea) override;
  void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;

  // TabbedButtonBar
  int getTabButtonOverlap(int tabDepth) override;
  void drawTabButton(juce::TabBarButton&, juce::Graphics&, bool mouseOver, bool mouseDown) override;
  juce::Font getTabButtonFont(juce::TabBarButton&, float height) override;
  void drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics&, int w, int h) override;

  // A font of this height in the appearance's typeface (monospaced in Retro).
  static juce::Font themedFont(float height, bool bold = false);
  // The tooltip's title and description laid out for a width.
  static juce::TextLayout layoutTooltip(const juce::String& text, float maximumWidth);
};

} // namespace sorvane::ui
