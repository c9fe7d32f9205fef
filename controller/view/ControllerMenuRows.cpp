/*
 * Draws the controller's action icons and two kinds of popup menu row, one for saved profiles and
 * one for actions. The icon painter works on a 20 by 20 grid and scales every point into the
 * caller's rectangle, so it also serves callers outside the menus. A row reports its ideal size
 * first, then lays out and paints within the bounds it was given. Both rows share one highlight
 * painter, and painted colours pass through the current appearance.
 */
#include "controller/view/ControllerMenuRows.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>

namespace sorvane::prototype {
namespace {

constexpr juce::uint32 raised = 0xff303744, primary = 0xfff3f1ea, accent = 0xfff0a83a;

juce::Colour design(juce::uint32 argb) {
  return ui::currentAppearanceColour(juce::Colour(argb));
}

// The highlight of a hovered row, shared by both menus.
void paintHighlight(juce::Graphics& g, juce::Rectangle<int> bounds) {
  g.setColour(design(raised));
  g.fillRoundedRectangle(bounds.toFloat().reduced(3.0f, 1.0f), ui::appearanceCornerRadius(5.0f));
}

} // namespace

void paintActionIcon(juce::Graphics& g, int action, juce::Rectangle<float> area, juce::Colour colour) {
  // Values outside 0 to 17 draw nothing. A selector with nothing selected can therefore pass its
  // id minus one, which is -1, without a check of its own.
  if (action < 0 || action > 17 || area.isEmpty())
    return;
  // The shorter side sets the scale: an 18 by 18 area gives 0.9, so grid point 10 lands 9 pixels
  // in. In an area that is not square the drawing stays at the top left.
  const float scale = std::min(area.getWidth(), area.getHeight()) / 20.0f;
  const auto at = [&](float x, float y) {
    return juce::Point<float>(area.getX() + x * scale, area.getY() + y * scale);
  };
  juce::Path path;
  // Each call starts a new sub-path, so a closeSubPath() after it closes that outline alone and
  // leaves earlier strokes open. The list must hold at least one point.
  const auto line = [&](std::initializer_list<juce::Point<float>> points) {
    auto it = points.begin();
    path.startNewSubPath(at(it->x, it->y));
    for (++it; it != points.end(); ++it)
      path.lineTo(at(it->x, it->y));
  };
  g.setColour(colour);
  if (action == 0 || action == 1) {
    // An arrow pointing to the previous (left) or next (right) bank.
    const float tip = action == 0 ? 4.0f : 16.0f, tail = action == 0 ? 16.0f : 4.0f;
    const float barb = action == 0 ? 9.0f : 11.0f;
    line({{tail, 10.0f}, {tip, 10.0f}});
    line({{barb, 5.0f}, {tip, 10.0f}, {barb, 15.0f}});
  } else if (action <= 9) {
    path.addRoundedRectangle(at(3.0f, 3.0f).x, at(3.0f, 3.0f).y, 14.0f * scale, 14.0f * scale, 3.0f * scale);
    g.strokePath(path, juce::PathStrokeType(1.6f * scale));
    g.setFont(juce::Font(12.0f * scale, juce::Font::bold));
    // Actions 2 to 9 show the digits 1 to 8. This branch strokes its frame itself and returns, so
    // the shared stroke at the end does not draw it twice.
    g.drawText(juce::String(action - 1), juce::Rectangle<float>(at(3.0f, 3.0f), at(17.0f, 17.0f)),
               juce::Justification::centred, false);
    return;
  } else if (action == 10) {
    path.addRectangle(at(5.0f, 5.0f).x, at(5.0f, 5.0f).y, 10.0f * scale, 10.0f * scale);
  } else if (action == 11) {
    line({{6.0f, 4.0f}, {16.0f, 10.0f}, {6.0f, 16.0f}});
    path.closeSubPath();
  } else if (action == 12) {
    // A pencil: the shaft, its tip and the end of the eraser.
    line({{4.0f, 16.0f}, {5.0f, 12.0f}, {13.0f, 4.0f}, {16.0f, 7.0f}, {8.0f, 15.0f}});
    path.closeSubPath();
    line({{11.0f, 6.0f}, {14.0f, 9.0f}});
  } else if (action == 13) {
    line({{3.0f, 6.0f}, {8.0f, 6.0f}, {10.0f, 8.0f}, {17.0f, 8.0f}, {17.0f, 15.0f}, {3.0f, 15.0f}});
    path.closeSubPath();
  } else {
    // A boundary marker: the bar at the start (x 5) or the end (x 15), a
    // flag towards the inside and a line through the waveform's middle.
    const bool start = action == 14 || action == 16;
    const float bar = start ? 5.0f : 15.0f, flag = start ? 10.0f : 10.0f;
    line({{bar, 3.0f}, {bar, 17.0f}});
    line({{bar, 3.0f}, {flag, 5.5f}, {bar, 8.0f}});
    line({{start ? 8.0f : 3.0f, 12.0f}, {start ? 17.0f : 12.0f, 12.0f}});
  }
  g.strokePath(path, juce::PathStrokeType(1.6f * scale, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

namespace controller_detail {

ProfileMenuRow::ProfileMenuRow(int number, const juce::String& name, bool isCurrent)
    : juce::PopupMenu::CustomComponent(true), current(isCurrent) {
  setTitle("Controller profile " + juce::String(number) + ": " + name);
  numberLabel.setText(juce::String(number), juce::dontSendNotification);
  nameLabel.setText(name, juce::dontSendNotification);
  for (auto* label : {&numberLabel, &nameLabel}) {
    label->setFont(juce::Font(16.0f, current ? juce::Font::bold : juce::Font::plain));
    ui::setThemeColour(*label, juce::Label::textColourId, juce::Colour(current ? accent : primary));
    // The labels cover most of the row. Without this they would take the mouse clicks that the
    // menu row needs to be chosen.
    label->setInterceptsMouseClicks(false, false);
    addAndMakeVisible(*label);
  }
}

void ProfileMenuRow::getIdealSize(int& width, int& height) {
  // The 76 pixels cover the 48 before the name and room after it. A name 100 wide asks for 176 and
  // gets 240; one of 400 is held at 420.
  width = std::clamp(nameLabel.getFont().getStringWidth(nameLabel.getText()) + 76, 240, 420);
  height = 26;
}

void ProfileMenuRow::resized() {
  numberLabel.setBounds(6, 0, 30, getHeight());
  nameLabel.setBounds(48, 0, std::max(0, getWidth() - 60), getHeight());
}

void ProfileMenuRow::paint(juce::Graphics& g) {
  if (isItemHighlighted())
    paintHighlight(g, getLocalBounds());
  if (current) {
    g.setColour(design(accent));
    g.fillRoundedRectangle(2.0f, static_cast<float>(getHeight() - 16) / 2.0f, 2.0f, 16.0f, 1.0f);
  }
}

ActionMenuRow::ActionMenuRow(const juce::String& text, int actionNumber, bool isCurrent)
    : juce::PopupMenu::CustomComponent(true), label(text), action(actionNumber), current(isCurrent) {
  setTitle(text);
}

void ActionMenuRow::getIdealSize(int& width, int& height) {
  const juce::Font font(16.0f, current ? juce::Font::bold : juce::Font::plain);
  // 39 pixels for the icon side plus 10 at the right; the font must match the one in paint(),
  // because bold text is wider.
  width = std::max(226, font.getStringWidth(label) + 49);
  height = 26;
}

void ActionMenuRow::paint(juce::Graphics& g) {
  if (isItemHighlighted())
    paintHighlight(g, getLocalBounds());
  const auto colour = design(current ? accent : primary);
  paintActionIcon(
      g, action, juce::Rectangle<float>(10.0f, (static_cast<float>(getHeight()) - 18.0f) / 2.0f, 18.0f, 18.0f), colour);
  g.setColour(colour);
  g.setFont(juce::Font(16.0f, current ? juce::Font::bold : juce::Font::plain));
  g.drawText(label, getLocalBounds().withTrimmedLeft(39), juce::Justification::centredLeft, true);
}

} // namespace controller_detail
} // namespace sorvane::prototype
