/*
 * Styles the buttons, menus, combo boxes and sliders of the equalizer panel. Colours that JUCE
 * looks up by id come from a table filled by applyAppearance, while the drawing methods translate
 * their own design colours at each call. After a change of appearance the table must therefore be
 * filled again, which the panel's paint() does. Some parts are passed on to appLookAndFeel or to
 * the LookAndFeel_V4 base, to keep their usual look.
 */
#include "edit/view/SampleEqualizerPanel.h"

#include "app/ui/AppearanceState.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

const juce::Colour accentDesign(0xffe4cb62);
const juce::Colour textDesign(0xffe6e7ea);

juce::Colour themed(juce::Colour design) {
  return ui::currentAppearanceColour(design);
}

} // namespace

// Fills the colour table at once, so lookups made before the first paint already find the right
// colours.
SampleEqualizerPanel::LookAndFeel::LookAndFeel() {
  applyAppearance();
}

// The colour table holds Dark design colours translated for the appearance
// in force; the panel calls this when the appearance has changed.
void SampleEqualizerPanel::LookAndFeel::applyAppearance() {
  // Recorded together with the colours, so that the panel can tell from this value whether the
  // table is out of date.
  appliedAppearance = ui::currentAppearance();
  const auto accent = themed(accentDesign);
  const auto textColour = themed(textDesign);
  setColour(juce::ComboBox::backgroundColourId, themed(juce::Colour(0xff25272c)));
  setColour(juce::ComboBox::textColourId, textColour);
  setColour(juce::ComboBox::outlineColourId, themed(juce::Colour(0xff41444b)));
  setColour(juce::ComboBox::focusedOutlineColourId, accent);
  setColour(juce::ComboBox::arrowColourId, themed(juce::Colour(0xff8f949d)));
  setColour(juce::PopupMenu::backgroundColourId, themed(juce::Colour(0xff25272c)));
  setColour(juce::PopupMenu::textColourId, textColour);
  setColour(juce::PopupMenu::highlightedBackgroundColourId, themed(juce::Colour(0xff41434a)));
  setColour(juce::PopupMenu::highlightedTextColourId, themed(juce::Colours::white));
  setColour(juce::Slider::textBoxTextColourId, textColour);
  // The text box of a bar slider lies over the bar, so its background and outline are transparent
  // to let the bar show through.
  setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
  setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
  setColour(juce::Slider::textBoxHighlightColourId, accent.withAlpha(0.25f));
  setColour(juce::TextEditor::textColourId, textColour);
  setColour(juce::TextEditor::backgroundColourId, themed(juce::Colour(0xff17191d)));
  setColour(juce::TextEditor::focusedOutlineColourId, accent);
  setColour(juce::Label::textColourId, themed(juce::Colour(0xff8f949d)));
}

void SampleEqualizerPanel::LookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                             const juce::Colour&, bool highlighted, bool down) {
  // The one-pixel inset leaves room for the focus outline, which is stroked half outside the box.
  // The limits stop a tiny button from giving a negative size.
  const juce::Rectangle<float> box(1.0f, 1.0f, std::max(0.0f, button.getWidth() - 2.0f),
                                   std::max(0.0f, button.getHeight() - 2.0f));
  const auto accent = themed(accentDesign);
  const bool on = button.getToggleState();
  const bool focused = button.hasKeyboardFocus(false);
  // An idle button gets no background. The toggled state decides the fill before pressed or hover
  // does, and focus alone gives the faint fill plus an outline.
  if (on || highlighted || down || focused) {
    const auto fill = on ? accent.withAlpha(0.16f) : themed(juce::Colours::white).withAlpha(down ? 0.14f : 0.07f);
    g.setColour(fill);
    g.fillRoundedRectangle(box, 4.0f);
  }
  if (focused) {
    g.setColour(accent.withAlpha(0.6f));
    g.drawRoundedRectangle(box, 4.0f, 1.0f);
  }
}

void SampleEqualizerPanel::LookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool) {
  const auto colour = themed(button.getToggleState() ? accentDesign : textDesign);
  g.setColour(colour.withAlpha(button.isEnabled() ? 0.9f : 0.3f));
  g.setFont(juce::Font(11.0f));
  // Keeps to one line within 3 pixels of either side; drawFittedText squeezes or shortens text
  // that is too long.
  g.drawFittedText(button.getButtonText(), button.getLocalBounds().reduced(3, 0), juce::Justification::centred, 1);
}

juce::Font SampleEqualizerPanel::LookAndFeel::getPopupMenuFont() {
  return appLookAndFeel.getPopupMenuFont();
}

void SampleEqualizerPanel::LookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int,
                                                                  int& idealWidth, int& idealHeight) {
  // Passes a fixed item height of 26 instead of the caller's. The base class writes idealHeight,
  // so the separator's 5 pixels must be set after this call.
  juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, isSeparator, 26, idealWidth, idealHeight);
  if (isSeparator)
    idealHeight = 5;
}

void SampleEqualizerPanel::LookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool down, int buttonX,
                                                     int buttonY, int buttonW, int buttonH, juce::ComboBox& box) {
  appLookAndFeel.drawComboBox(g, width, height, down, buttonX, buttonY, buttonW, buttonH, box);
}

juce::Font SampleEqualizerPanel::LookAndFeel::getComboBoxFont(juce::ComboBox&) {
  return juce::Font(11.0f);
}

void SampleEqualizerPanel::LookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label) {
  // Starts 7 pixels in and leaves 24 on the right for the arrow: a box 100 pixels wide gives a
  // label 69 wide that ends at 76.
  label.setBounds(7, 1, std::max(0, box.getWidth() - 31), std::max(0, box.getHeight() - 2));
  label.setFont(juce::Font(11.0f));
}

void SampleEqualizerPanel::LookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                                         float sliderPos, float minSliderPos, float maxSliderPos,
                                                         juce::Slider::SliderStyle style, juce::Slider& slider) {
  // LinearBar is the one style drawn here; the others keep the base look.
  if (style != juce::Slider::LinearBar) {
    juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                           slider);
    return;
  }
  const juce::Rectangle<float> bar(static_cast<float>(x + 2), static_cast<float>(y + 1),
                                   static_cast<float>(std::max(0, width - 4)),
                                   static_cast<float>(std::max(0, height - 2)));
  g.setColour(themed(juce::Colour(0xff17191d)).withAlpha(0.5f));
  g.fillRoundedRectangle(bar, 3.0f);
  // The strip grows from the middle of the bar in either direction, whatever the slider's range.
  // With the centre at 52, a position of 80 draws from 52 to 80 and a position of 20 from 20 to
  // 52.
  const float centre = bar.getX() + bar.getWidth() / 2.0f;
  const float position = std::clamp(sliderPos, bar.getX(), bar.getRight());
  g.setColour(themed(accentDesign).withAlpha(slider.isEnabled() ? 0.65f : 0.2f));
  g.fillRect(
      juce::Rectangle<float>(std::min(centre, position), bar.getBottom() - 2.0f, std::abs(position - centre), 2.0f));
}

void SampleEqualizerPanel::LookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                                         float position, float startAngle, float endAngle,
                                                         juce::Slider& slider) {
  // Leaves 5 pixels on each side for the stroked track: a 40 by 40 area gives a diameter of 30 and
  // a radius of 15.
  const float diameter = std::max(static_cast<float>(std::min(width, height)) - 10.0f, 2.0f);
  const float r = diameter / 2.0f;
  const float cx = x + width / 2.0f;
  const float cy = y + height / 2.0f;
  const bool enabled = slider.isEnabled();

  juce::Path track;
  track.addCentredArc(cx, cy, r, r, 0.0f, startAngle, endAngle, true);
  g.setColour(themed(juce::Colour(0xff111216)));
  g.strokePath(track, juce::PathStrokeType(3.5f));

  const float angle = startAngle + position * (endAngle - startAngle);
  // A range with values on both sides of zero fills from the middle of the sweep, so cuts and
  // boosts extend in opposite directions; other ranges fill from the start.
  const bool spansZero = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
  const float origin = spansZero ? (startAngle + endAngle) / 2.0f : startAngle;
  juce::Path value;
  // Ordering the two angles keeps the arc running forwards when the value lies below the origin.
  value.addCentredArc(cx, cy, r, r, 0.0f, std::min(origin, angle), std::max(origin, angle), true);
  // The fill comes from the slider's own colour, so single knobs can differ. It is translated
  // here, so sliders must hold the design colour, not one already themed.
  const auto fill = themed(slider.findColour(juce::Slider::rotarySliderFillColourId));
  g.setColour(fill.withMultipliedAlpha(enabled ? 1.0f : 0.3f));
  g.strokePath(value, juce::PathStrokeType(2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

  g.setGradientFill(juce::ColourGradient(themed(juce::Colour(0xff45474d)), cx, cy - r, themed(juce::Colour(0xff25262b)),
                                         cx, cy + r, false));
  g.fillEllipse(cx - r + 5.0f, cy - r + 5.0f, diameter - 10.0f, diameter - 10.0f);

  const float inner = 0.38f * r;
  // The pointer ends 8 pixels inside the track: a radius of 15 gives a line from 5.7 to 7. On
  // small knobs, such as a radius of 12, the end would fall inside the start, so the two are made
  // equal.
  const float outer = std::max(r - 8.0f, inner);
  g.setColour(themed(textDesign).withAlpha(enabled ? 0.9f : 0.25f));
  // Angles run clockwise from the top and y grows downwards, hence sine for x and minus cosine for
  // y: an angle of 0 points straight up.
  g.drawLine(cx + std::sin(angle) * inner, cy - std::cos(angle) * inner, cx + std::sin(angle) * outer,
             cy - std::cos(angle) * outer, 1.7f);
}

} // namespace sorvane::prototype
