/*
 * Paints the application's JUCE controls in the appearance chosen at that moment. Colours arrive
 * by two routes: design literals mapped while painting, and a table of JUCE colour ids that is
 * refilled when the appearance state notifies this listener. Retro and Studio branches add bevels,
 * wells and marks to the shapes. Named component properties such as "roundedValue" or "bipolar"
 * pick variants, so whoever creates a control has to set them. Some styles are handed to
 * LookAndFeel_V4, and the size and font methods have to agree with the drawing that relies on
 * them.
 */
#include "app/ui/SorvaneLookAndFeel.h"

#include "app/ui/FocusCaret.h"
#include "app/ui/ParameterSlider.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>
#include <cmath>

namespace sorvane::ui {
namespace {

// The mapping happens on each call, so painting code that uses it follows a change of appearance
// at the next repaint. Colours stored through setColour do not, which is why appearanceChanged
// refills them.
juce::Colour tr(juce::uint32 design) {
  return currentAppearanceColour(juce::Colour(design));
}

// A property that was never set reads as false, so a misspelt name silently gives the ordinary
// variant.
bool flag(const juce::Component& component, const char* name) {
  return static_cast<bool>(component.getProperties().getWithDefault(name, false));
}

bool isRetro() {
  return currentAppearance() == Appearance::Retro;
}
bool isStudio() {
  return currentAppearance() == Appearance::Studio;
}
bool isLight() {
  return currentAppearance() == Appearance::Light;
}
bool isRetroOrStudio() {
  return isRetro() || isStudio();
}

float radius4() {
  return appearanceCornerRadius(4.0f);
}

// A one-pixel strip just inside the outline. A box at (1, 1) sized 98 by 22 shrinks to (2, 2)
// sized 96 by 20, and the strip lies at y 21.
juce::Rectangle<float> bottomInnerEdge(juce::Rectangle<float> box) {
  const auto inner = box.reduced(1.0f);
  return {inner.getX(), inner.getBottom() - 1.0f, inner.getWidth(), 1.0f};
}

juce::Rectangle<float> topInnerEdge(juce::Rectangle<float> box) {
  const auto inner = box.reduced(1.0f);
  return {inner.getX(), inner.getY(), inner.getWidth(), 1.0f};
}

juce::Rectangle<float> leftInnerEdge(juce::Rectangle<float> box) {
  const auto inner = box.reduced(1.0f);
  return {inner.getX(), inner.getY(), 1.0f, inner.getHeight()};
}

// Angles are in radians, clockwise from twelve o'clock, the same convention as the start and end
// angles JUCE gives a rotary slider.
juce::Point<float> onCircle(juce::Point<float> centre, float radius, float angle) {
  return centre.getPointOnCircumference(radius, angle);
}

// Only the parameter knob has a detent; another rotary slider with a
// double-click value fills from its start.
std::optional<double> detentOf(const juce::Slider& slider) {
  if (auto* knob = dynamic_cast<const ParameterSlider*>(&slider))
    return knob->neutralDetent();
  return std::nullopt;
}

} // namespace

// Gives the double-click value of a rotary slider when it can serve as a neutral mark. The slider
// must have double-click return enabled, must not have opted out, and its value must lie strictly
// inside the range: 0.5 in 0 to 1 qualifies, while 0 does not.
std::optional<double> neutralDetent(const juce::Slider& slider) {
  switch (slider.getSliderStyle()) {
  case juce::Slider::Rotary:
  case juce::Slider::RotaryHorizontalDrag:
  case juce::Slider::RotaryVerticalDrag:
  case juce::Slider::RotaryHorizontalVerticalDrag:
    break;
  default:
    return std::nullopt;
  }
  if (!slider.isDoubleClickReturnEnabled())
    return std::nullopt;
  // The default is true here, so only a slider that sets the property to false opts out.
  if (!static_cast<bool>(slider.getProperties().getWithDefault("neutralDetent", true)))
    return std::nullopt;
  const double value = slider.getDoubleClickReturnValue();
  // The negated form also turns away a NaN, for which both comparisons are false.
  if (!(value > slider.getMinimum() && value < slider.getMaximum()))
    return std::nullopt;
  return value;
}

// Retro swaps in the monospaced typeface; the requested height and weight are the same for the
// other appearances.
juce::Font SorvaneLookAndFeel::themedFont(float height, bool bold) {
  juce::Font font(height, bold ? juce::Font::bold : juce::Font::plain);
  if (isRetro())
    font.setTypefaceName(juce::Font::getDefaultMonospacedFontName());
  return font;
}

SorvaneLookAndFeel::SorvaneLookAndFeel()
    : juce::LookAndFeel_V4(juce::LookAndFeel_V4::ColourScheme(
          juce::Colour(0xff111319), juce::Colour(0xff1d212a), juce::Colour(0xff1d212a), juce::Colour(0xff303744),
          juce::Colour(0xfff3f1ea), juce::Colour(0xff303744), juce::Colour(0xff111319), juce::Colour(0xfff0a83a),
          juce::Colour(0xfff3f1ea))) {
  // The base class was built with unmapped design colours, so the mapped ones must be put in
  // before anything is painted. A virtual call in a constructor runs this class's own version.
  appearanceChanged();
  appearanceState().listeners.add(this);
}

SorvaneLookAndFeel::~SorvaneLookAndFeel() {
  // At shutdown the shared state may be destroyed before this object; there is then no listener
  // list left to leave.
  if (AppearanceState::alive())
    appearanceState().listeners.remove(this);
}

// Runs once from the constructor and again on each notification. Besides the scheme it sets single
// ids, since several controls need a colour the scheme alone would not give them, such as the
// darker border in Light.
void SorvaneLookAndFeel::appearanceChanged() {
  const auto border = isLight() ? tr(0xff535863) : tr(0xff303744);
  // Has to come before the setColour loop: setting a scheme makes LookAndFeel_V4 reset its own
  // colour ids, which would overwrite the entries below.
  setColourScheme(juce::LookAndFeel_V4::ColourScheme(tr(0xff111319), tr(0xff1d212a), tr(0xff1d212a), tr(0xff303744),
                                                     tr(0xfff3f1ea), tr(0xff303744), tr(0xff111319), tr(0xfff0a83a),
                                                     tr(0xfff3f1ea)));
  using namespace juce;
  const std::pair<int, Colour> colours[] = {
      {TextButton::buttonColourId, tr(0xff303744)},
      {TextButton::buttonOnColourId, tr(0xfff0a83a)},
      {TextButton::textColourOffId, tr(0xfff3f1ea)},
      {TextButton::textColourOnId, tr(0xff111319)},
      {ToggleButton::textColourId, tr(0xfff3f1ea)},
      {ToggleButton::tickColourId, tr(0xfff0a83a)},
      {ToggleButton::tickDisabledColourId, tr(0xffaeb4c0)},
      {ComboBox::backgroundColourId, tr(0xff1d212a)},
      {ComboBox::outlineColourId, isLight() ? border : tr(0xff303744).brighter(0.13f)},
      {ComboBox::textColourId, tr(0xfff3f1ea)},
      {ComboBox::arrowColourId, tr(0xffaeb4c0)},
      {ComboBox::focusedOutlineColourId, tr(0xfff0a83a)},
      {TextEditor::backgroundColourId, tr(0xff111319)},
      {TextEditor::textColourId, tr(0xfff3f1ea)},
      {TextEditor::outlineColourId, border},
      {TextEditor::focusedOutlineColourId, tr(0xfff0a83a)},
      {TextEditor::highlightColourId, tr(0xfff0a83a).withAlpha(0.3f)},
      {TextEditor::highlightedTextColourId, tr(0xfff3f1ea)},
      {CaretComponent::caretColourId, tr(0xfff0a83a)},
      {Slider::backgroundColourId, isLight() ? border : tr(0xff303744)},
      {Slider::trackColourId, tr(0xfff0a83a)},
      {Slider::thumbColourId, tr(0xfff3f1ea)},
      {Slider::textBoxTextColourId, tr(0xfff3f1ea)},
      {Slider::textBoxBackgroundColourId, tr(0xff111319)},
      {Slider::textBoxOutlineColourId, border},
      {Slider::textBoxHighlightColourId, tr(0xfff0a83a).withAlpha(0.3f)},
      {TabbedButtonBar::tabTextColourId, tr(0xffaeb4c0)},
      {TabbedButtonBar::frontTextColourId, tr(0xfff3f1ea)},
      {TabbedButtonBar::tabOutlineColourId, tr(0xff303744)},
      {TabbedButtonBar::frontOutlineColourId, tr(0xfff0a83a)},
      {PopupMenu::highlightedBackgroundColourId, tr(0xff303744)},
      {PopupMenu::highlightedTextColourId, tr(0xfff3f1ea)},
      {ScrollBar::thumbColourId, isLight() ? border : tr(0xff303744).brighter(0.22f)},
      {TooltipWindow::backgroundColourId, tr(0xff1d212a)},
      {TooltipWindow::textColourId, tr(0xfff3f1ea)},
      {TooltipWindow::outlineColourId, tr(0xff303744)},
      {AlertWindow::backgroundColourId, tr(0xff111319)},
      {AlertWindow::textColourId, tr(0xfff3f1ea)},
      {AlertWindow::outlineColourId, tr(0xff303744)},
      {Label::textColourId, tr(0xfff3f1ea)},
      {PopupMenu::backgroundColourId, tr(0xff1d212a)},
      {PopupMenu::textColourId, tr(0xfff3f1ea)},
  };
  // These are defaults of the look and feel. A component with its own colour for an id keeps that
  // colour.
  for (const auto& [id, colour] : colours)
    setColour(id, colour);
}

// ---- Buttons ---------------------------------------------------------------

void SorvaneLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                              bool highlighted, bool down) {
  // Quiet buttons are handled first and return early; at rest, in Dark and Light, they paint no
  // background. Other buttons get a fill, an optional bevel and then an outline or focus ring, in
  // that order, so the edge stays on top.
  auto box = button.getLocalBounds().toFloat().reduced(1.0f);
  box.setSize(std::max(0.0f, box.getWidth()), std::max(0.0f, box.getHeight()));
  const float radius = radius4();
  // Multiplied into the alphas below, so a disabled button fades as a whole instead of needing its
  // own set of colours.
  const float e = button.isEnabled() ? 1.0f : 0.38f;
  const bool on = button.getToggleState();
  const bool focused = button.hasKeyboardFocus(false);

  if (isQuietButton(button)) {
    const bool workspace = flag(button, "workspace");
    // Only Retro and Studio give a quiet button a plate, and only when it is switched on or marked
    // as a workspace button.
    if (isRetroOrStudio() && (workspace || on)) {
      g.setColour(tr(on ? 0xff303744 : 0xff1d212a).withMultipliedAlpha(e));
      g.fillRoundedRectangle(box, radius);
      g.setColour(tr(0xff535863).withMultipliedAlpha(0.7f * e));
      g.drawRoundedRectangle(box, radius, 1.0f);
      g.setColour(juce::Colours::black.withAlpha(0.35f * e));
      g.fillRect(bottomInnerEdge(box));
    }
    if (highlighted || down) {
      // A colour set on this very button tints the hover wash; otherwise the wash is the shared
      // grey. Pressing deepens it from 0.4 to 0.7 alpha.
      const auto overlay = button.isColourSpecified(juce::TextButton::buttonColourId)
                               ? button.findColour(juce::TextButton::buttonColourId)
                               : tr(0xff303744);
      g.setColour(overlay.withMultipliedAlpha((down ? 0.7f : 0.4f) * e));
      g.fillRoundedRectangle(box, radius);
    }
    if (workspace && on) {
      // Marks the active workspace with a two-pixel bar along the bottom, inset by 5 at each end.
      // The width is clamped because a button under 10 pixels wide would make it negative.
      const juce::Rectangle<float> bar(box.getX() + 5.0f, box.getBottom() - 2.0f,
                                       std::max(0.0f, box.getWidth() - 10.0f), 2.0f);
      g.setColour(button.findColour(juce::TextButton::buttonOnColourId).withMultipliedAlpha(e));
      g.fillRoundedRectangle(bar, isRetro() ? 0.0f : 1.0f);
      if (isRetro()) {
        g.setColour(tr(0xff1d212a));
        // Cuts the Retro bar into segments of five pixels with one-pixel gaps: a bar 20 wide is
        // notched at offsets 5, 11 and 17.
        for (float gap = bar.getX() + 5.0f; gap < bar.getRight(); gap += 6.0f)
          g.fillRect(juce::Rectangle<float>(gap, bar.getY(), 1.0f, bar.getHeight()));
      }
    }
    if (focused) {
      g.setColour(flag(button, "neutralFocus") ? tr(0xffaeb4c0) : tr(0xfff0a83a));
      g.drawRoundedRectangle(box, radius, 1.5f);
    }
    return;
  }

  // Pressed is tested before hovered because both are normally true during a click, and the darker
  // fill should win.
  auto fill = down ? background.darker(0.18f) : highlighted ? background.brighter(0.12f) : background;
  fill = fill.withMultipliedAlpha(e);
  juce::Path shape;
  const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
  const bool top = button.isConnectedOnTop(), bottom = button.isConnectedOnBottom();
  // A corner is rounded only if neither of its two sides joins a neighbour. A button connected on
  // the right keeps its left corners round and has square right ones, so a row of joined buttons
  // reads as one strip.
  shape.addRoundedRectangle(box.getX(), box.getY(), box.getWidth(), box.getHeight(), radius, radius, !(top || left),
                            !(top || right), !(bottom || left), !(bottom || right));
  if (isStudio()) {
    // Pressing takes away the lighter top and deepens the bottom, which makes the Studio button
    // look pushed in.
    g.setGradientFill(juce::ColourGradient(fill.brighter(down ? 0.0f : 0.1f), 0.0f, box.getY(),
                                           fill.darker(down ? 0.12f : 0.08f), 0.0f, box.getBottom(), false));
  } else {
    g.setColour(fill);
  }
  g.fillPath(shape);

  if (isRetroOrStudio()) {
    // A dark line below and a light one above make the button look raised. While it is down they
    // drop to 0.1 and 0.06 alpha, so the relief nearly disappears. Retro also lights the left
    // edge.
    g.setColour(juce::Colours::black.withAlpha(down ? 0.1f : 0.55f * e));
    g.fillRect(bottomInnerEdge(box));
    const float lightAlpha = down ? 0.06f : (isRetro() ? 0.28f : 0.2f) * e;
    g.setColour(tr(0xfff3f1ea).withAlpha(lightAlpha));
    g.fillRect(topInnerEdge(box));
    if (isRetro())
      g.fillRect(leftInnerEdge(box));
  }

  if (focused) {
    // The amber accent would be lost on a bright fill, itself often amber: design colour f0a83a
    // has a perceived brightness near 0.72, above the 0.5 limit, and so gets the text colour as
    // its ring.
    g.setColour(background.getPerceivedBrightness() > 0.5f ? tr(0xfff3f1ea) : tr(0xfff0a83a));
    g.strokePath(shape, juce::PathStrokeType(1.5f));
  } else {
    const auto outline = isRetroOrStudio() ? tr(0xff535863) : button.findColour(juce::ComboBox::outlineColourId);
    g.setColour(outline.withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.35f));
    g.strokePath(shape, juce::PathStrokeType(1.0f));
  }
}

juce::Font SorvaneLookAndFeel::getTextButtonFont(juce::TextButton& button, int buttonHeight) {
  bool bold = false;
  if (!isQuietButton(button)) {
    const auto fill = button.findColour(button.getToggleState() ? juce::TextButton::buttonOnColourId
                                                                : juce::TextButton::buttonColourId);
    // Bold text is kept for vivid, bright fills. Amber f0a83a has saturation of about 0.76 and
    // passes both tests; grey 303744, at about 0.29, fails the first. Quiet buttons skip the test
    // because they do not paint this fill at rest.
    bold = fill.getSaturation() > 0.3f && fill.getPerceivedBrightness() > 0.5f;
  }
  // Text grows with the button up to 13: a height of 24 gives 11.52, and from 28 upwards the cap
  // applies.
  return themedFont(std::min(0.48f * static_cast<float>(buttonHeight), 13.0f), bold);
}

void SorvaneLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) {
  g.setFont(getTextButtonFont(button, button.getHeight()));
  g.setColour(buttonTextColour(button, highlighted));
  // The area moves down by one pixel while pressed but keeps its height, so the text shifts
  // without being refitted.
  const juce::Rectangle<int> area(5, down ? 2 : 1, std::max(0, button.getWidth() - 10),
                                  std::max(0, button.getHeight() - 2));
  g.drawFittedText(button.getButtonText(), area, juce::Justification::centred, 1);
}

void SorvaneLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                     bool ticked, bool enabled, bool highlighted, bool down) {
  const float s = std::min(w, h) - 2.0f;
  // A box of two pixels or less leaves no room for the square, and the fractions of its side used
  // below would turn negative.
  if (s <= 0.0f)
    return;
  // Left aligned and centred vertically. With w 20 and h 30 the side is 18 and the square starts 1
  // to the right and 6 down.
  const juce::Rectangle<float> square(x + 1.0f, y + (h - s) / 2.0f, s, s);
  const float corner = isRetro() ? 1.0f : 3.0f;
  const bool focused = enabled && component.hasKeyboardFocus(false);

  auto fill = down ? tr(0xff303744).darker(0.1f) : highlighted ? tr(0xff303744) : tr(0xff1d212a);
  g.setColour(fill.withMultipliedAlpha(enabled ? 1.0f : 0.4f));
  g.fillRoundedRectangle(square, corner);

  const auto tick =
      component.findColour(enabled ? juce::ToggleButton::tickColourId : juce::ToggleButton::tickDisabledColourId);
  juce::Colour outline;
  // Ticked and focused boxes both take the tick colour for their outline, so focus shows even on
  // an empty box.
  if (ticked || focused)
    outline = tick;
  else
    outline = currentAppearance() == Appearance::Dark ? tr(0xff303744).brighter(0.3f) : tr(0xff535863);
  g.setColour(outline);
  g.drawRoundedRectangle(square, corner, 1.3f);

  if (ticked) {
    if (isRetroOrStudio()) {
      // Retro and Studio show a filled block instead of a tick. Taking 0.26 of the side off each
      // edge leaves 0.48 of it: 8.64 for a side of 18.
      const auto inner = square.reduced(0.26f * s);
      g.setColour(tick);
      g.fillRoundedRectangle(inner, isRetro() ? 0.0f : 1.0f);
      if (isStudio()) {
        g.setColour(juce::Colours::white.withAlpha(enabled ? 0.35f : 0.14f));
        g.fillRect(juce::Rectangle<float>(inner.getX(), inner.getY(), inner.getWidth(), 1.0f));
      }
    } else {
      juce::Path path;
      // The points are fractions of the side, so the tick scales with the box. For a side of 18 it
      // runs from (4.14, 9.18) through (7.74, 12.78) to (14.04, 5.22), relative to the square.
      path.startNewSubPath(square.getX() + 0.23f * s, square.getY() + 0.51f * s);
      path.lineTo(square.getX() + 0.43f * s, square.getY() + 0.71f * s);
      path.lineTo(square.getX() + 0.78f * s, square.getY() + 0.29f * s);
      g.setColour(tick);
      g.strokePath(path, juce::PathStrokeType(1.8f));
    }
  }
  if (focused) {
    g.setColour(tick);
    // This ring lies two pixels outside the square, beyond the bounds used for the box itself.
    g.drawRoundedRectangle(square.expanded(2.0f), radius4(), 1.0f);
  }
}

// ---- Text editors and labels -------------------------------------------------

namespace {
// The property is read from the parent because a label's editor is a child of that label. An
// editor with no parent counts as ordinary.
bool isRoundedEditor(const juce::TextEditor& editor) {
  const auto* parent = editor.getParentComponent();
  return parent != nullptr && flag(*parent, "roundedValue");
}
} // namespace

void SorvaneLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor) {
  if (!isRoundedEditor(editor)) {
    juce::LookAndFeel_V4::fillTextEditorBackground(g, width, height, editor);
    return;
  }
  g.setColour(editor.findColour(juce::TextEditor::backgroundColourId));
  // The corners outside the rounded shape stay unpainted, so such an editor must not be opaque.
  // createSliderTextBox arranges that for slider value boxes.
  g.fillRoundedRectangle(juce::Rectangle<float>(0.0f, 0.0f, (float)width, (float)height).reduced(1.0f), radius4());
}

void SorvaneLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) {
  if (!isRoundedEditor(editor)) {
    juce::LookAndFeel_V4::drawTextEditorOutline(g, width, height, editor);
    return;
  }
  const auto shape = juce::Rectangle<float>(0.0f, 0.0f, (float)width, (float)height).reduced(1.0f);
  // A read-only editor keeps the plain outline even when it holds the focus, since typing would
  // have no effect.
  if (editor.isEnabled() && editor.hasKeyboardFocus(true) && !editor.isReadOnly()) {
    g.setColour(editor.findColour(juce::TextEditor::focusedOutlineColourId));
    g.drawRoundedRectangle(shape, radius4(), 1.5f);
  } else {
    g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle(shape, radius4(), 1.0f);
  }
}

// The text editor that asks for the caret takes ownership of the returned object.
juce::CaretComponent* SorvaneLookAndFeel::createCaretComponent(juce::Component* keyFocusOwner) {
  return new FocusCaret(keyFocusOwner);
}

void SorvaneLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label) {
  if (!flag(label, "roundedValue")) {
    juce::LookAndFeel_V4::drawLabel(g, label);
    return;
  }
  const float alpha = label.isEnabled() ? 1.0f : 0.4f;
  const auto shape = label.getLocalBounds().toFloat().reduced(1.0f);
  g.setColour(label.findColour(juce::Label::backgroundColourId).withMultipliedAlpha(alpha));
  g.fillRoundedRectangle(shape, radius4());
  // During editing the child editor shows the text; drawing it here as well would put the old
  // value behind the new one.
  if (!label.isBeingEdited()) {
    g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
    g.setFont(getLabelFont(label));
    g.drawFittedText(label.getText(), label.getLocalBounds().reduced(5, 2), label.getJustificationType(), 1);
  }
  g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
  g.drawRoundedRectangle(shape, appearanceCornerRadius(4.0f), 1.0f);
}

juce::Font SorvaneLookAndFeel::getLabelFont(juce::Label& label) {
  // Works on a copy, so the label keeps its own font and gets it back when Retro is left.
  auto font = label.getFont();
  if (isRetro())
    font.setTypefaceName(juce::Font::getDefaultMonospacedFontName());
  return font;
}

// ---- Combo boxes and menus ---------------------------------------------------

void SorvaneLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool down, int, int, int, int,
                                      juce::ComboBox& box) {
  // The button rectangle JUCE passes is ignored; the arrow area is worked out from the width
  // instead, here and in positionComboBoxText, so the two have to be changed together.
  const bool enabled = box.isEnabled();
  const auto shape = juce::Rectangle<float>(0.0f, 0.0f, (float)width, (float)height).reduced(1.0f);
  auto fill = box.findColour(juce::ComboBox::backgroundColourId);
  if (down)
    fill = fill.brighter(0.05f);
  else if (box.isMouseOver(true))
    fill = fill.brighter(0.09f);
  g.setColour(fill.withMultipliedAlpha(enabled ? 1.0f : 0.5f));
  g.fillRoundedRectangle(shape, radius4());

  if (isRetroOrStudio()) {
    // Retro and Studio sink the arrow into a well. For a width of 100 it runs from 76 to 95, and
    // the text label also ends at 76, so the two meet without overlapping. The clamps keep very
    // narrow boxes from getting negative sizes.
    const float left = (float)std::max(width - 26, 1) + 2.0f;
    const juce::Rectangle<float> well(left, 3.0f, std::max(0.0f, (float)width - 5.0f - left),
                                      std::max(0.0f, (float)height - 6.0f));
    g.setColour(tr(0xff111319).withAlpha(enabled ? 0.8f : 0.3f));
    g.fillRoundedRectangle(well, isRetro() ? 0.0f : 1.0f);
    g.setColour(tr(0xff535863).withAlpha(enabled ? 0.6f : 0.2f));
    g.fillRect(juce::Rectangle<float>(well.getX(), well.getY(), 1.0f, well.getHeight()));
    g.setColour(tr(0xfff3f1ea).withAlpha(enabled ? 0.1f : 0.04f));
    g.fillRect(juce::Rectangle<float>(well.getX(), well.getBottom() - 1.0f, well.getWidth(), 1.0f));
  }

  const float outlineAlpha = enabled ? 1.0f : 0.4f;
  // Passing true counts focus held by a child, which is the case while the text of an editable box
  // is being typed.
  if (box.hasKeyboardFocus(true)) {
    g.setColour(box.findColour(juce::ComboBox::focusedOutlineColourId).withMultipliedAlpha(outlineAlpha));
    g.drawRoundedRectangle(shape, radius4(), 1.5f);
  } else {
    g.setColour(box.findColour(juce::ComboBox::outlineColourId).withMultipliedAlpha(outlineAlpha));
    g.drawRoundedRectangle(shape, radius4(), 1.0f);
  }

  const float ax = (float)width - 14.0f, cy = (float)height / 2.0f;
  g.setColour(box.findColour(juce::ComboBox::arrowColourId));
  if (isRetro()) {
    for (int row = 0; row < 4; ++row) {
      // Four rows of width 7, 5, 3 and 1 make a downward triangle. Flooring the positions puts
      // each row on whole pixels, which keeps the steps sharp.
      const float rowWidth = 7.0f - 2.0f * (float)row;
      g.fillRect(
          juce::Rectangle<float>(std::floor(ax - rowWidth / 2.0f), std::floor(cy - 2.0f) + (float)row, rowWidth, 1.0f));
    }
  } else {
    juce::Path chevron;
    chevron.startNewSubPath(ax - 3.5f, cy - 1.5f);
    chevron.lineTo(ax, cy + 2.0f);
    chevron.lineTo(ax + 3.5f, cy - 1.5f);
    g.strokePath(chevron, juce::PathStrokeType(1.5f));
  }
}

juce::Font SorvaneLookAndFeel::getComboBoxFont(juce::ComboBox& box) {
  return themedFont(std::min(0.6f * (float)box.getHeight(), 13.0f));
}

void SorvaneLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label) {
  // The label starts at 7 and is 31 narrower than the box, leaving 24 pixels on the right for the
  // arrow. The font uses the same formula as getComboBoxFont and should stay equal to it.
  label.setBounds(7, 1, std::max(0, box.getWidth() - 31), std::max(0, box.getHeight() - 2));
  label.setFont(themedFont(std::min(0.6f * (float)box.getHeight(), 13.0f)));
}

juce::PopupMenu::Options SorvaneLookAndFeel::getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label& label) {
  // Matches the row height that getIdealPopupMenuItemSize passes on, so a combo box list has the
  // same spacing as other menus.
  return juce::LookAndFeel_V4::getOptionsForComboBoxPopupMenu(box, label).withStandardItemHeight(26);
}

juce::Font SorvaneLookAndFeel::getPopupMenuFont() {
  return themedFont(16.0f);
}

void SorvaneLookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int, int& idealWidth,
                                                   int& idealHeight) {
  // The standard height passed in is ignored in favour of 26. The separator height must be set
  // after this call, because the base method writes idealHeight too.
  juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, isSeparator, 26, idealWidth, idealHeight);
  if (isSeparator)
    idealHeight = 5;
}

// ---- Sliders -------------------------------------------------------------------

int SorvaneLookAndFeel::getSliderThumbRadius(juce::Slider& slider) {
  // JUCE insets a horizontal track by this radius. The thumb reaches 4 pixels to each side of its
  // position and its focus ring 6, so both stay inside the component at the ends of the range.
  if (slider.isHorizontal())
    return 7;
  return juce::LookAndFeel_V4::getSliderThumbRadius(slider);
}

void SorvaneLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                          juce::Slider& slider) {
  // Vertical, bar and multi-value styles keep the stock drawing; the code below assumes one thumb
  // on a horizontal track.
  if (style != juce::Slider::LinearHorizontal) {
    juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                           slider);
    return;
  }
  const float fx = (float)x, fw = (float)width, h = (float)height;
  const float cy = (float)y + h / 2.0f;
  const float k = slider.isEnabled() ? 1.0f : 0.35f;
  const float p = sliderPos;
  const bool mouseDown = slider.isMouseButtonDown();

  if (isRetroOrStudio()) {
    // A groove of 7 pixels lies under the 3-pixel track, with a lighter line along its bottom edge
    // to make it look cut in.
    g.setColour(tr(0xff111319).withMultipliedAlpha(k));
    g.fillRoundedRectangle(juce::Rectangle<float>(fx, cy - 3.5f, fw, 7.0f), isRetro() ? 0.0f : 2.0f);
    g.setColour(tr(0xff535863).withMultipliedAlpha(0.65f * k));
    g.fillRect(juce::Rectangle<float>(fx, cy + 3.0f, fw, 1.0f));
  }
  const float trackCorner = isRetro() ? 0.0f : 1.5f;
  g.setColour(slider.findColour(juce::Slider::backgroundColourId).withMultipliedAlpha(k));
  g.fillRoundedRectangle(juce::Rectangle<float>(fx, cy - 1.5f, fw, 3.0f), trackCorner);
  g.setColour(slider.findColour(juce::Slider::trackColourId).withMultipliedAlpha(k));
  // The filled length is held between 0 and the track width. With x 10, width 100 and the thumb at
  // 60 it is 50; a position of 120 would still give 100.
  g.fillRoundedRectangle(juce::Rectangle<float>(fx, cy - 1.5f, std::max(0.0f, std::min(fw, p - fx)), 3.0f),
                         trackCorner);

  // The thumb shrinks with a slider lower than 14 pixels, so it is not cut off at the top and
  // bottom.
  const float t = std::min(h, 14.0f);
  const juce::Rectangle<float> thumb(p - 4.0f, cy - t / 2.0f, 8.0f, t);
  float thumbCorner;
  if (!isRetroOrStudio()) {
    thumbCorner = 2.5f;
    g.setColour(juce::Colours::black.withAlpha(0.25f * k));
    // The shadow is painted first; the thumb then covers all but the strip showing below it.
    g.fillRoundedRectangle(thumb.translated(0.0f, 1.0f), thumbCorner);
    auto face = slider.findColour(juce::Slider::thumbColourId);
    if (mouseDown)
      face = face.brighter(0.12f);
    g.setGradientFill(juce::ColourGradient(face.withMultipliedAlpha(k), 0.0f, thumb.getY(),
                                           face.darker(0.12f).withMultipliedAlpha(k), 0.0f, thumb.getBottom(), false));
    g.fillRoundedRectangle(thumb, thumbCorner);
    g.setColour(tr(0xff111319).withMultipliedAlpha(0.35f * k));
    g.fillRect(juce::Rectangle<float>(p - 0.5f, cy - 2.5f, 1.0f, 5.0f));
  } else {
    thumbCorner = isRetro() ? 0.0f : 1.5f;
    g.setColour(juce::Colours::black.withAlpha(0.6f * k));
    g.fillRoundedRectangle(thumb.translated(0.0f, 1.5f), thumbCorner);
    g.setGradientFill(juce::ColourGradient(tr(0xff303744).brighter(mouseDown ? 0.2f : 0.1f).withMultipliedAlpha(k),
                                           0.0f, thumb.getY(), tr(0xff1d212a).withMultipliedAlpha(k), 0.0f,
                                           thumb.getBottom(), false));
    g.fillRoundedRectangle(thumb, thumbCorner);
    g.setColour(tr(0xff535863).withMultipliedAlpha(k));
    g.drawRoundedRectangle(thumb, thumbCorner, 1.0f);
    g.setColour(slider.findColour(juce::Slider::thumbColourId).withMultipliedAlpha(k));
    g.fillRect(juce::Rectangle<float>(p - 3.0f, cy - 1.0f, 6.0f, 2.0f));
  }
  if (slider.isEnabled() && slider.hasKeyboardFocus(false)) {
    // Drawn last and two pixels outside the thumb, so neither the track nor the thumb hides it.
    g.setColour(tr(0xfff0a83a));
    g.drawRoundedRectangle(thumb.expanded(2.0f), isRetroOrStudio() ? thumbCorner : 3.5f, 1.0f);
  }
}

void SorvaneLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                          float startAngle, float endAngle, juce::Slider& slider) {
  // The 5-pixel margin leaves room for marks outside the arc; the detent dot reaches furthest, to
  // r + 4.6. A 40 by 40 area gives a radius of 15.
  const float r = (float)std::min(width, height) / 2.0f - 5.0f;
  // The knob body is 6 smaller than the arc, so this limit also keeps its radius positive. A side
  // of 22 or less draws nothing.
  if (r <= 6.0f)
    return;
  const juce::Point<float> centre((float)x + (float)width / 2.0f, (float)y + (float)height / 2.0f);
  const float sweep = endAngle - startAngle;
  const float valueAngle = startAngle + proportion * sweep;
  const float alphaFactor = slider.isEnabled() ? 1.0f : 0.35f;
  const auto detent = detentOf(slider);
  const bool bipolar = flag(slider, "bipolar");

  // The value arc grows from this point: the start of the sweep by default, the middle for a
  // detent, or the place of zero for a bipolar slider. Zero is clamped to the range first: on a
  // linear scale -10 to 30 gives 0.25, while 2 to 10 gives 0.
  float originProportion = 0.0f;
  if (detent)
    originProportion = 0.5f;
  else if (bipolar)
    originProportion =
        (float)slider.valueToProportionOfLength(juce::jlimit(slider.getMinimum(), slider.getMaximum(), 0.0));
  const float originAngle = startAngle + originProportion * sweep;
  const auto track = slider.findColour(juce::Slider::trackColourId);

  if (isRetro()) {
    // The value may lie on either side of the origin, so the ends are sorted before the dots are
    // compared with them.
    const float lo = std::min(originAngle, valueAngle), hi = std::max(originAngle, valueAngle);
    // Retro replaces the arc with 25 square dots, both ends of the sweep included. From an origin
    // at the start, a value at half the sweep lights dots 0 to 12.
    for (int i = 0; i <= 24; ++i) {
      const float angle = startAngle + sweep * (float)i / 24.0f;
      // The small tolerance keeps a dot lit when rounding puts its angle just past the value. With
      // the value at the origin no dot is lit.
      const bool lit = originAngle != valueAngle && angle >= lo - 1.0e-4f && angle <= hi + 1.0e-4f;
      g.setColour(lit ? track : tr(0xff535863).withMultipliedAlpha(0.7f));
      const auto point = onCircle(centre, r, angle);
      g.fillRect(juce::Rectangle<float>(point.x - 1.0f, point.y - 1.0f, 2.0f, 2.0f));
    }
  } else {
    const juce::PathStrokeType stroke(2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    juce::Path whole;
    whole.addCentredArc(centre.x, centre.y, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour(slider.findColour(juce::Slider::backgroundColourId));
    g.strokePath(whole, stroke);
    // Rounded line ends could leave a blob for an arc of no length, so nothing is drawn while the
    // value sits at its origin.
    if (originAngle != valueAngle) {
      juce::Path value;
      value.addCentredArc(centre.x, centre.y, r, r, 0.0f, originAngle, valueAngle, true);
      g.setColour(track);
      g.strokePath(value, stroke);
    }
    if (isStudio()) {
      g.setColour(tr(0xffaeb4c0).withMultipliedAlpha(0.48f * alphaFactor));
      // Eleven short marks divide the sweep into tenths, just outside the arc.
      for (int i = 0; i <= 10; ++i) {
        const float angle = startAngle + sweep * (float)i / 10.0f;
        g.drawLine(juce::Line<float>(onCircle(centre, r + 2.2f, angle), onCircle(centre, r + 3.8f, angle)), 0.8f);
      }
    }
  }

  if (detent) {
    const float detentAngle = startAngle + (float)slider.valueToProportionOfLength(*detent) * sweep;
    const auto point = onCircle(centre, r + 3.0f, detentAngle);
    // The dot takes the track colour only when the value equals the detent exactly, so it confirms
    // that the knob has been returned and is not merely close.
    g.setColour(slider.getValue() == *detent ? track : tr(0xffaeb4c0));
    if (isRetro())
      g.fillRect(juce::Rectangle<float>(point.x - 1.5f, point.y - 1.5f, 3.0f, 3.0f));
    else
      g.fillEllipse(point.x - 1.6f, point.y - 1.6f, 3.2f, 3.2f);
  } else if (bipolar) {
    // Without a detent, a bipolar slider gets a short line at its origin to show where zero lies.
    g.setColour(tr(0xffaeb4c0).withMultipliedAlpha(0.7f * alphaFactor));
    g.drawLine(juce::Line<float>(onCircle(centre, r + 2.5f, originAngle), onCircle(centre, r + 4.0f, originAngle)),
               1.0f);
  }

  // Leaves a gap between the arc and the knob body, which also has to hold the focus ring. For r
  // 15 the body radius is 9.
  const float kr = r - 6.0f;
  const bool tinted = slider.isColourSpecified(knobTintColourId);
  const auto tint = slider.findColour(knobTintColourId);
  // Only a slider with its own tint is blended, 22 per cent of the way towards it. The shading
  // stays visible because the base colours still dominate. The value arc does not go through this
  // and keeps the plain track colour.
  const auto knob = [&](juce::Colour colour) { return tinted ? colour.interpolatedWith(tint, 0.22f) : colour; };
  const bool mouseDown = slider.isMouseButtonDown();

  g.setColour(juce::Colours::black.withAlpha(0.24f * alphaFactor));
  // The shadow sits 1.5 pixels low and is painted before the body, so only its lower rim remains
  // visible.
  g.fillEllipse(centre.x - kr, centre.y - kr + 1.5f, 2.0f * kr, 2.0f * kr);

  if (isRetro()) {
    juce::Path octagon;
    for (int i = 0; i < 8; ++i) {
      // Starting an eighth of pi from the top puts vertices at 22.5 degrees, 67.5 degrees and so
      // on, which gives the octagon flat sides at the top, bottom, left and right.
      const auto point = onCircle(
          centre, kr, juce::MathConstants<float>::pi / 8.0f + (float)i * juce::MathConstants<float>::twoPi / 8.0f);
      if (i == 0)
        octagon.startNewSubPath(point);
      else
        octagon.lineTo(point);
    }
    octagon.closeSubPath();
    g.setColour(knob(tr(0xff303744)).withMultipliedAlpha(alphaFactor));
    g.fillPath(octagon);
    g.setColour(knob(tr(0xff535863)).withMultipliedAlpha(alphaFactor));
    g.strokePath(octagon, juce::PathStrokeType(1.0f));
    // The half diagonal of this square is about 0.78 of the body radius, less than the 0.92 at
    // which the octagon's sides lie, so its corners stay inside.
    const float side = 1.1f * kr;
    g.setColour(knob(tr(0xff1d212a)).withMultipliedAlpha(alphaFactor));
    g.fillRect(juce::Rectangle<float>(side, side).withCentre(centre));
  } else {
    const auto face = tr(0xff303744).brighter(mouseDown ? 0.12f : isStudio() ? 0.16f : 0.03f);
    const auto bottomColour = isStudio() ? tr(0xff111319) : tr(0xff1d212a);
    g.setGradientFill(juce::ColourGradient(knob(face).withMultipliedAlpha(alphaFactor), 0.0f, centre.y - kr,
                                           knob(bottomColour).withMultipliedAlpha(alphaFactor), 0.0f, centre.y + kr,
                                           false));
    g.fillEllipse(centre.x - kr, centre.y - kr, 2.0f * kr, 2.0f * kr);
    const auto rim = isLight() ? tr(0xff535863) : tr(0xff303744).brighter(mouseDown ? 0.36f : 0.18f);
    g.setColour(knob(rim).withMultipliedAlpha(alphaFactor));
    g.drawEllipse(centre.x - kr, centre.y - kr, 2.0f * kr, 2.0f * kr, 1.0f);
    if (isStudio()) {
      g.setColour(juce::Colours::black.withAlpha(0.5f * alphaFactor));
      // Twenty dark lines, 18 degrees apart, form the ribbed edge of the Studio knob. They start
      // at 0.79 of the radius, just outside the cap drawn next at 0.77.
      for (int i = 0; i < 20; ++i) {
        const float angle = (float)i * juce::MathConstants<float>::twoPi / 20.0f;
        g.drawLine(juce::Line<float>(onCircle(centre, 0.79f * kr, angle), onCircle(centre, kr - 0.8f, angle)), 1.0f);
      }
      const float cap = 0.77f * kr;
      g.setGradientFill(juce::ColourGradient(knob(tr(0xff303744)).withMultipliedAlpha(alphaFactor), 0.0f,
                                             centre.y - cap, knob(tr(0xff1d212a)).withMultipliedAlpha(alphaFactor),
                                             0.0f, centre.y + cap, false));
      g.fillEllipse(centre.x - cap, centre.y - cap, 2.0f * cap, 2.0f * cap);
      g.setColour(knob(tr(0xffaeb4c0)).withMultipliedAlpha(0.3f * alphaFactor));
      g.drawEllipse(centre.x - cap, centre.y - cap, 2.0f * cap, 2.0f * cap, 0.8f);
    }
  }

  juce::Path pointer;
  // The pointer spans 0.38 to 0.78 of the body radius: 3.42 to 7.02 for a radius of 9. It is drawn
  // after the body and cap, which would otherwise cover it.
  pointer.startNewSubPath(onCircle(centre, 0.38f * kr, valueAngle));
  pointer.lineTo(onCircle(centre, 0.78f * kr, valueAngle));
  g.setColour(knob(slider.findColour(juce::Slider::thumbColourId)).withMultipliedAlpha(alphaFactor));
  if (isRetro())
    g.strokePath(pointer, juce::PathStrokeType(2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
  else
    g.strokePath(pointer, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
  if (isStudio()) {
    // Studio repeats the value as a dot on the ribbed edge, beyond the tip of the pointer.
    const auto dot = onCircle(centre, 0.92f * kr, valueAngle);
    g.setColour(knob(track).withMultipliedAlpha(alphaFactor));
    g.fillEllipse(dot.x - 1.3f, dot.y - 1.3f, 2.6f, 2.6f);
  }

  if (slider.isEnabled() && slider.hasKeyboardFocus(false)) {
    // Equals r - 3, which falls between the body and the inner side of the arc, so focus does not
    // cover the value.
    const float ring = kr + 3.0f;
    g.setColour(tr(0xfff0a83a).withAlpha(0.65f));
    g.drawEllipse(centre.x - ring, centre.y - ring, 2.0f * ring, 2.0f * ring, 1.0f);
  }
}

juce::Label* SorvaneLookAndFeel::createSliderTextBox(juce::Slider& slider) {
  auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
  // The flag is copied to the label because drawLabel looks for it there, and isRoundedEditor
  // finds it there as the editor's parent.
  if (flag(slider, "roundedValue")) {
    label->getProperties().set("roundedValue", true);
    // JUCE creates the editor anew for each edit, so it is changed when shown. It must not be
    // opaque, since its rounded background leaves the corners for the label behind to fill. The
    // callback belongs to the label it captures and cannot outlive it.
    label->onEditorShow = [label] {
      if (auto* editor = label->getCurrentTextEditor())
        editor->setOpaque(false);
    };
  }
  return label;
}

// ---- Tooltips --------------------------------------------------------------------

juce::TextLayout SorvaneLookAndFeel::layoutTooltip(const juce::String& text, float maximumWidth) {
  juce::AttributedString attributed;
  attributed.setJustification(juce::Justification::left);
  attributed.setLineSpacing(3.0f);
  const int lineFeed = text.indexOfChar('\n');
  // Text before the first line feed becomes a bold title. No line feed gives -1 and a leading one
  // gives 0; either way the whole text is set in the plain style.
  if (lineFeed > 0) {
    attributed.append(text.substring(0, lineFeed), themedFont(12.5f, true), tr(0xfff3f1ea));
    // The line feed stays with the second part, so the body begins on its own line: "Gain\nIn dB"
    // splits into "Gain" and "\nIn dB".
    attributed.append(text.substring(lineFeed), themedFont(12.5f), tr(0xffaeb4c0));
  } else {
    attributed.append(text, themedFont(12.5f), tr(0xfff3f1ea));
  }
  juce::TextLayout layout;
  // A parent narrower than the margins would give a width of zero or less, so at least one pixel
  // is used.
  layout.createLayout(attributed, std::max(1.0f, maximumWidth));
  return layout;
}

juce::Rectangle<int> SorvaneLookAndFeel::getTooltipBounds(const juce::String& text, juce::Point<int> mouse,
                                                          juce::Rectangle<int> parentArea) {
  // Text wraps at 320, or sooner in a small parent: one 300 wide allows 268.
  const auto layout = layoutTooltip(text, (float)std::min(parentArea.getWidth() - 32, 320));
  // The additions are the padding drawTooltip expects: 12 on the left and right, 10 above and
  // below. Rounding up matters, because a box slightly too narrow could wrap the last word when
  // the text is laid out again.
  const int w = (int)std::ceil(layout.getWidth()) + 24;
  const int h = (int)std::ceil(layout.getHeight()) + 20;
  const int x = mouse.x + 14;
  // Goes below the pointer if at least 30 pixels would remain under the box, otherwise above it.
  // With h 60 and a parent bottom of 600, a pointer at y 100 gives 124, and one at 500 gives 424.
  const int y = mouse.y + 24 + h + 30 < parentArea.getBottom() ? mouse.y + 24 : mouse.y - 16 - h;
  const auto area = parentArea.reduced(6);
  // The size is limited before the position, since a box larger than the area could not be moved
  // inside it.
  juce::Rectangle<int> box(x, y, std::min(w, area.getWidth()), std::min(h, area.getHeight()));
  return box.constrainedWithin(area);
}

void SorvaneLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height) {
  const auto shape = juce::Rectangle<float>(0.0f, 0.0f, (float)width, (float)height).reduced(0.5f);
  const float corner = isRetro() ? 1.0f : isStudio() ? 3.0f : 8.0f;
  g.setColour(tr(0xff1d212a));
  g.fillRoundedRectangle(shape, corner);
  g.setColour(currentAppearance() == Appearance::Dark ? tr(0xff303744).brighter(0.2f) : tr(0xff535863));
  g.drawRoundedRectangle(shape, corner, 1.0f);
  // Lays the text out again at the inner width, so it breaks into the same lines that
  // getTooltipBounds measured.
  const auto layout = layoutTooltip(text, (float)(width - 24));
  layout.draw(g, juce::Rectangle<float>(12.0f, 10.0f, (float)(width - 24), (float)(height - 20)));
}

// ---- Alert boxes -------------------------------------------------------------------

void SorvaneLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                      juce::TextLayout& layout) {
  const auto bounds = alert.getLocalBounds().toFloat();
  g.setGradientFill(juce::ColourGradient(tr(0xff20252e), 0.0f, 0.0f, tr(0xff111319), 0.0f, bounds.getBottom(), false));
  g.fillAll();
  g.setColour(tr(0xff343943));
  g.drawRect(bounds.reduced(0.5f), 1.0f);
  // Retro and Studio add a second frame inside the first and an accent bar from y 8 to 10, clear
  // of the text that starts at 30.
  if (isRetroOrStudio()) {
    g.setColour(tr(0xff535863));
    g.drawRect(bounds.reduced(2.5f), 1.0f);
    g.setColour(tr(0xfff0a83a).withMultipliedAlpha(0.8f));
    g.fillRect(juce::Rectangle<float>(12.0f, 8.0f, std::max(0.0f, bounds.getWidth() - 24.0f), 2.0f));
  }
  // Only the height of textArea is used; the layout is placed across the full window width.
  layout.draw(g, juce::Rectangle<float>(0.0f, 30.0f, bounds.getWidth(), (float)textArea.getHeight()));
}

juce::Font SorvaneLookAndFeel::getAlertWindowTitleFont() {
  return themedFont(23.0f, true);
}

juce::Font SorvaneLookAndFeel::getAlertWindowMessageFont() {
  return themedFont(14.0f);
}

// ---- File browser ------------------------------------------------------------------

void SorvaneLookAndFeel::drawFileBrowserRow(juce::Graphics& g, int width, int height, const juce::File& file,
                                            const juce::String& filename, juce::Image* icon,
                                            const juce::String& fileSizeDescription,
                                            const juce::String& fileTimeDescription, bool isDirectory,
                                            bool isItemSelected, int itemIndex,
                                            juce::DirectoryContentsDisplayComponent& contents) {
  // The base draws the icon, name and selection. Empty size and time strings keep it from printing
  // those columns, which follow below in the themed font and colour.
  juce::LookAndFeel_V4::drawFileBrowserRow(g, width, height, file, filename, icon, {}, {}, isDirectory, isItemSelected,
                                           itemIndex, contents);
  // The same limit as in the base class: narrow rows leave the whole width to the name, and
  // folders have no size to show.
  if (isDirectory || width <= 450)
    return;
  const float size = 0.5f * (float)height;
  g.setFont(isRetro() ? themedFont(size) : juce::Font(size));
  g.setColour(tr(0xffaeb4c0));
  // Both columns are right aligned with a gap of 8. In a row 500 wide, the size takes 350 to 392
  // and the date 400 to 492.
  const int sizeX = juce::roundToInt((float)width * 0.7f);
  const int dateX = juce::roundToInt((float)width * 0.8f);
  g.drawFittedText(fileSizeDescription, sizeX, 0, std::max(0, dateX - 8 - sizeX), height,
                   juce::Justification::centredRight, 1);
  g.drawFittedText(fileTimeDescription, dateX, 0, std::max(0, width - 8 - dateX), height,
                   juce::Justification::centredRight, 1);
}

// The caller owns the returned button.
juce::Button* SorvaneLookAndFeel::createFileBrowserGoUpButton() {
  auto* button = new juce::DrawableButton("up", juce::DrawableButton::ImageOnButtonBackground);
  juce::Path arrow;
  // The line runs from y 100 up to 0, so the arrow points upwards. The units are arbitrary, as the
  // button scales the drawable to fit.
  arrow.addArrow({50.0f, 100.0f, 50.0f, 0.0f}, 40.0f, 100.0f, 50.0f);
  juce::DrawablePath image;
  image.setFill(tr(0xfff3f1ea));
  image.setPath(arrow);
  // The button makes its own copy of the drawable, so passing a local variable is fine.
  button->setImages(&image);
  return button;
}

// ---- Tabs ------------------------------------------------------------------------------

int SorvaneLookAndFeel::getTabButtonOverlap(int) {
  // Tabs stand side by side; the flat rectangles drawn here have no slanted edges that would need
  // to overlap.
  return 0;
}

// Left empty on purpose of the flat style: the base version would paint a shadow and a line behind
// the front tab.
void SorvaneLookAndFeel::drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics&, int, int) {}

juce::Font SorvaneLookAndFeel::getTabButtonFont(juce::TabBarButton&, float height) {
  return themedFont(std::min(0.5f * height, 13.0f), true);
}

void SorvaneLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool mouseOver, bool mouseDown) {
  const auto orientation = button.getTabbedButtonBar().getOrientation();
  // Tabs at the sides need rotated text, which the code below does not handle, so they go to the
  // base class.
  if (orientation == juce::TabbedButtonBar::TabsAtLeft || orientation == juce::TabbedButtonBar::TabsAtRight) {
    juce::LookAndFeel_V4::drawTabButton(button, g, mouseOver, mouseDown);
    return;
  }
  const bool front = button.isFrontTab();
  const float disabledAlpha = button.isEnabled() ? 1.0f : 0.4f;
  const auto area = button.getActiveArea();
  // The front tab has a fixed highlight, so hovering or pressing it changes nothing. On the others
  // pressed outranks hovered.
  const float amount = front ? 0.12f : mouseDown ? 0.08f : mouseOver ? 0.06f : 0.0f;
  g.setColour(button.getTabBackgroundColour().brighter(amount).withMultipliedAlpha(disabledAlpha));
  g.fillRect(area);

  const auto& bar = button.getTabbedButtonBar();
  if (front) {
    // The accent bar lies on the edge that faces the page: the bottom of a tab in a top bar, the
    // top of a tab in a bottom bar.
    const int barY = orientation == juce::TabbedButtonBar::TabsAtTop ? area.getBottom() - 2 : area.getY();
    g.setColour(bar.findColour(juce::TabbedButtonBar::frontOutlineColourId));
    g.fillRect(juce::Rectangle<int>(area.getX() + 10, barY, std::max(0, area.getWidth() - 20), 2));
  }
  g.setFont(getTabButtonFont(button, (float)area.getHeight()));
  g.setColour(bar.findColour(front ? juce::TabbedButtonBar::frontTextColourId : juce::TabbedButtonBar::tabTextColourId)
                  .withMultipliedAlpha(disabledAlpha));
  g.drawFittedText(button.getButtonText(), area.reduced(6, 2), juce::Justification::centred, 1);
  if (button.hasKeyboardFocus(false)) {
    // The ring is inset by 3 pixels, so neighbouring tabs, which touch this one, cannot paint over
    // it.
    g.setColour(tr(0xfff0a83a));
    g.drawRoundedRectangle(area.toFloat().reduced(3.0f), 3.0f, 1.0f);
  }
}

} // namespace sorvane::ui
