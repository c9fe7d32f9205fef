/*
 * Draws a row of exclusive two-line buttons and keeps one selected index for the row. A mouse
 * click, or a press or toggle from an assistive tool, reaches the badge's onClick, which passes
 * the badge's position to setSelected; the arrow keys call setSelected directly. That method
 * ignores disabled badges and runs onChange when the index has moved and the caller wants notice.
 * The row, not its badges, holds the keyboard focus, so it also draws the focus ring.
 */
#include "workspace/view/ChoiceBadges.h"

#include "app/ui/AppearanceState.h"

namespace sorvane::ui {
namespace {

juce::Colour design(juce::uint32 argb) {
  return currentAppearanceColour(juce::Colour(argb));
}

// "Fast" with "2x" becomes "Fast (2x)". This joined text is what accessibility reads, while
// painting draws the two parts on separate lines.
juce::String badgeText(const juce::String& label, const juce::String& detail) {
  return detail.isEmpty() ? label : label + " (" + detail + ")";
}

} // namespace

ChoiceBadges::Badge::Badge(const juce::String& label, const juce::String& detail)
    : juce::TextButton(badgeText(label, detail)), labelText(label), detailText(detail) {}

void ChoiceBadges::Badge::switchOn() {
  if (!isEnabled())
    return;
  // The toggle goes on first and silently, because the onClick set in addItem returns when the
  // badge is off.
  setToggleState(true, juce::dontSendNotification);
  if (onClick)
    onClick();
}

void ChoiceBadges::Badge::paintButton(juce::Graphics& g, bool over, bool down) {
  const bool on = getToggleState();
  const bool enabled = isEnabled();
  const auto area = getLocalBounds().toFloat();
  const auto box =
      juce::Rectangle<float>(area.getX() + 0.5f, area.getY() + 0.5f, area.getWidth() - 1.0f, area.getHeight() - 1.0f);
  g.setColour(design(on ? 0xff705329 : 0xff242b35).withMultipliedAlpha(enabled ? 1.0f : 0.4f));
  g.fillRoundedRectangle(box, 6.0f);
  const auto outline = on ? 0xfff0a83a : (over || down) ? 0xff8995a5 : 0xff465160;
  g.setColour(design(outline).withMultipliedAlpha(enabled ? 1.0f : 0.35f));
  g.drawRoundedRectangle(box, 6.0f, 1.0f);
  g.setColour(design(on ? 0xffffdfa8 : 0xffe2e7ef).withMultipliedAlpha(enabled ? 1.0f : 0.35f));
  g.setFont(juce::Font(12.0f, on ? juce::Font::bold : juce::Font::plain));
  const int w = getWidth(), h = getHeight();
  if (detailText.isEmpty()) {
    g.drawText(labelText, juce::Rectangle<int>(7, 2, w - 14, h - 4), juce::Justification::centred, false);
    return;
  }
  // The two lines are centred as a pair: at a height of 44 the label spans 5 to 23 and the detail
  // 25 to 39.
  g.drawText(labelText, juce::Rectangle<int>(7, (h - 4) / 2 - 15, w - 14, 18), juce::Justification::centred, false);
  g.setColour(design(on ? 0xffead1a8 : 0xffaab5c5).withMultipliedAlpha(enabled ? 1.0f : 0.35f));
  g.setFont(juce::Font(10.5f));
  g.drawText(detailText, juce::Rectangle<int>(7, (h - 4) / 2 + 5, w - 14, 14), juce::Justification::centred, false);
}

std::unique_ptr<juce::AccessibilityHandler> ChoiceBadges::Badge::createAccessibilityHandler() {
  // Press and toggle both only switch on, so repeating either cannot leave the row without a
  // choice.
  struct Handler : juce::AccessibilityHandler {
    explicit Handler(Badge& b)
        : juce::AccessibilityHandler(b, juce::AccessibilityRole::radioButton,
                                     juce::AccessibilityActions()
                                         .addAction(juce::AccessibilityActionType::press, [&b] { b.switchOn(); })
                                         .addAction(juce::AccessibilityActionType::toggle, [&b] { b.switchOn(); })),
          badge(b) {}
    juce::String getTitle() const override { return badge.getButtonText(); }
    juce::String getDescription() const override { return badge.getDescription(); }
    juce::String getHelp() const override { return badge.getTooltip(); }
    juce::AccessibleState getCurrentState() const override {
      auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
      return badge.getToggleState() ? state.withChecked() : state;
    }
    Badge& badge;
  };
  return std::make_unique<Handler>(*this);
}

void ChoiceBadges::addItem(const juce::String& label, const juce::String& detail) {
  auto owned = std::make_unique<Badge>(label, detail);
  auto* badge = owned.get();
  badge->setWantsKeyboardFocus(false);
  badge->setRadioGroupId(1);
  badge->setClickingTogglesState(true);
  badge->setMouseCursor(juce::MouseCursor::PointingHandCursor);
  // Taken before the push_back, so it is this badge's own position; badges are only appended, so
  // it stays right.
  const int index = size();
  badge->onClick = [this, badge, index] {
    // JUCE also sends a click to the radio sibling it switches off, and that one must not select
    // itself.
    if (!badge->getToggleState())
      return;
    if (isShowing())
      grabKeyboardFocus();
    setSelected(index, true);
  };
  addAndMakeVisible(*badge);
  badges.push_back(std::move(owned));
  resized();
}

void ChoiceBadges::setSelected(int index, bool notify) {
  if (index < 0 || index >= size() || !badge(index).isEnabled())
    return;
  const bool changed = index != selectedIndex;
  // Stored before onChange runs, so the callback reads the new choice from selected().
  selectedIndex = index;
  badge(index).setToggleState(true, juce::dontSendNotification);
  setDescription(badge(index).getButtonText());
  repaint();
  if (changed && notify && onChange)
    onChange();
}

bool ChoiceBadges::keyPressed(const juce::KeyPress& key) {
  const int code = key.getKeyCode();
  int step = 0;
  if (code == juce::KeyPress::leftKey || code == juce::KeyPress::upKey)
    step = -1;
  else if (code == juce::KeyPress::rightKey || code == juce::KeyPress::downKey)
    step = 1;
  else
    return false;
  // Skips disabled badges and stops at the ends without wrapping: from 1 with 2 disabled, right
  // lands on 3. With nothing selected, right starts at 0 and left finds nothing. The key counts as
  // handled either way.
  for (int i = selectedIndex + step; i >= 0 && i < size(); i += step) {
    if (badge(i).isEnabled()) {
      setSelected(i, true);
      break;
    }
  }
  return true;
}

void ChoiceBadges::resized() {
  const auto bounds = getLocalBounds();
  int remaining = juce::jmax(bounds.getWidth() - 4, 0);
  int x = bounds.getX() + 2;
  for (std::size_t i = 0; i < badges.size(); ++i) {
    // Each badge takes an equal share of what is left, so rounding leaves no gap at the end: a row
    // 104 wide shares 100 among three badges as 33, 33 and 34.
    const int k = static_cast<int>(badges.size() - i);
    const int f = juce::jmin(remaining / k, remaining);
    badges[i]->setBounds(x + 3, bounds.getY() + 2, juce::jmax(f - 6, 0), juce::jmax(bounds.getHeight() - 4, 0));
    remaining -= f;
    x += f;
  }
}

void ChoiceBadges::paintOverChildren(juce::Graphics& g) {
  if (!hasKeyboardFocus(false) || selectedIndex < 0)
    return;
  g.setColour(design(0xfff0a83a));
  g.drawRoundedRectangle(badge(selectedIndex).getBounds().toFloat().expanded(1.0f), 7.0f, 1.0f);
}

} // namespace sorvane::ui
