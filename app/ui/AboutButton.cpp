/*
 * Draws the logo button, opens the About window from it and starts update checks. The first mouse
 * press in the button's own window starts a timer, and its single firing runs the automatic check;
 * asking for updates in the About window takes the place of that check. The button owns the About
 * window, whose callbacks hold only a guarded pointer to the button and do nothing once it is
 * gone.
 */
#include "app/ui/AboutButton.h"

#include "app/ui/AboutContent.h"
#include "app/ui/ThemeColours.h"
#include "app/ui/UpdateEntry.h"

#include <algorithm>

namespace sorvane::ui {
namespace {

const juce::String aboutTitle = "About Sorvane 3.7.1";

} // namespace

AboutButton::AboutButton() : juce::Button("About Sorvane") {
  setTooltip(aboutTitle);
  setWantsKeyboardFocus(true);
  setMouseClickGrabsKeyboardFocus(false);
  setMouseCursor(juce::MouseCursor::PointingHandCursor);
  onClick = [this] { showAbout(); };
}

AboutButton::~AboutButton() {
  stopTimer();
  // The listener is a member of this button, so a window that lives longer must not keep it.
  if (auto* listened = listenedWindow.getComponent())
    listened->removeMouseListener(&interaction);
  if (window != nullptr)
    window->setVisible(false);
  window.reset();
}

// Hears presses anywhere in the window, and acts on the first one while the button is showing.
// updateArmed then blocks later presses from starting the timer again.
void AboutButton::UpdateInteraction::mouseDown(const juce::MouseEvent& event) {
  if (button.updateArmed || !button.isShowing() || event.eventComponent == nullptr)
    return;
  if (event.eventComponent->getTopLevelComponent() != button.getTopLevelComponent())
    return;
  button.updateArmed = true;
  button.startTimer(automaticUpdateDelayMs);
}

// Moves the listener along when the button gets into another window. The early return keeps it
// from being added twice to the same one.
void AboutButton::parentHierarchyChanged() {
  auto* top = getTopLevelComponent();
  if (top == listenedWindow.getComponent())
    return;
  if (auto* listened = listenedWindow.getComponent())
    listened->removeMouseListener(&interaction);
  listenedWindow = top;
  if (top != nullptr)
    top->addMouseListener(&interaction, true);
}

void AboutButton::timerCallback() {
  stopTimer();
  showUpdates(false, this);
}

void AboutButton::updatesRequested() {
  stopTimer();
  // Also set when no press has armed it yet, so the automatic check does not follow the one the
  // user asked for.
  updateArmed = true;
  showUpdates(true, window != nullptr ? window->getContentComponent() : this);
}

void AboutButton::showAbout() {
  // At most one About window exists; a second click brings it to the front.
  if (window != nullptr) {
    window->toFront(true);
    return;
  }
  if (isCurrentlyBlockedByAnotherModalComponent())
    return;
  if (canOpenAbout && !canOpenAbout())
    return;
  auto* top = getTopLevelComponent();
  const float scale = top != nullptr ? top->getDesktopScaleFactor() : 1.0f;
  window = std::make_unique<ThemedDialogWindow>(aboutTitle, juce::Colour(0xff111319), true, scale, true);
  // Before the content: the window then sizes itself around it.
  window->setUsingNativeTitleBar(true);
  window->setResizable(false, false);
  window->setAlwaysOnTop(true);
  juce::Component::SafePointer<AboutButton> self(this);
  std::function<void()> updates;
  if (updateEntry().showDialog)
    updates = [self] {
      if (self != nullptr)
        self->updatesRequested();
    };
  window->setContentOwned(new AboutContent(logo, std::move(updates)), true);
  window->centreAroundComponent(top, window->getWidth(), window->getHeight());
  window->setVisible(true);
  // The last argument, false, leaves ownership with the window member, so the callback has to
  // release it. The member is empty before onAboutClosed runs.
  window->enterModalState(true, juce::ModalCallbackFunction::create([self](int) {
                            if (self == nullptr)
                              return;
                            self->window.reset();
                            if (self->onAboutClosed)
                              self->onAboutClosed();
                          }),
                          false);
}

void AboutButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const float inset = down ? 3.0f : 2.0f;
  auto bounds = getLocalBounds().toFloat();
  auto r = bounds.reduced(std::min(inset, bounds.getWidth() / 2.0f), std::min(inset, bounds.getHeight() / 2.0f));
  if (logo.isValid()) {
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(logo, r, juce::RectanglePlacement::stretchToFit);
    if (highlighted || down) {
      const auto placed =
          juce::RectanglePlacement(juce::RectanglePlacement::centred).appliedTo(logo.getBounds().toFloat(), r);
      g.setColour(juce::Colours::white.withAlpha(down ? 0.04f : 0.08f));
      // With the last argument true, the logo serves as a mask for the colour, so its transparent
      // corners are not brightened.
      g.drawImage(logo, placed, juce::RectanglePlacement::stretchToFit, true);
    }
  }
  if (hasKeyboardFocus(false)) {
    g.setColour(currentAppearanceColour(juce::Colour(0xfff0a83a)));
    g.drawRoundedRectangle(bounds.getX() + 1.0f, bounds.getY() + 1.0f, bounds.getWidth() - 2.0f,
                           bounds.getHeight() - 2.0f, 0.22f * bounds.getHeight(), 1.5f);
  }
}

juce::Image drawSorvaneLogo(int size) {
  juce::Image image(juce::Image::ARGB, size, size, true);
  juce::Graphics g(image);
  const float s = (float)size;
  g.setColour(juce::Colour(0xff1d212a));
  g.fillRoundedRectangle(0.0f, 0.0f, s, s, s * 0.22f);
  const float cell = s * 0.16f, gap = s * 0.05f;
  // Centres the grid of four cells and three gaps: at size 100 it is 4 * 16 + 3 * 5 = 79 wide and
  // starts at 10.5.
  const float start = (s - 4.0f * cell - 3.0f * gap) / 2.0f;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) {
      // True on both diagonals, so the bright cells form an X.
      const bool lit = column == row || column == 3 - row;
      g.setColour(juce::Colour(0xfff0a83a).withAlpha(lit ? 1.0f : 0.25f));
      g.fillRoundedRectangle(start + (float)column * (cell + gap), start + (float)row * (cell + gap), cell, cell,
                             cell * 0.25f);
    }
  return image;
}

} // namespace sorvane::ui
