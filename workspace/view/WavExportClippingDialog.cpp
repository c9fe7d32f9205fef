/*
 * Builds an alert that names the excess level and offers three answers. The constructor sets the
 * title, buttons and screen reader text, resized moves the buttons into one centred row after the
 * base layout, and paint draws the headline and info box by hand. The order of the addButton calls
 * matters, because buttons are later picked by index: 0 is coloured green and 1 is handed to the
 * focus traverser as the reduction.
 */
#include "workspace/view/WavExportClippingDialog.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"

namespace sorvane::ui {
namespace {

constexpr int buttonGap = 16;
constexpr int bottomMargin = 24;
const juce::Colour infoColour(0xff9bc9ed);

class ReductionFirst : public juce::KeyboardFocusTraverser {
public:
  ReductionFirst(juce::Component& dialog, juce::Component* reduction) : dialog(dialog), reduction(reduction) {}

  juce::Component* getDefaultComponent(juce::Component* parent) override {
    // A missing, hidden or disabled reduction button, or another parent, falls back to JUCE's own
    // choice.
    if (parent == &dialog && reduction != nullptr && reduction->isShowing() && reduction->isEnabled())
      return reduction;
    return juce::KeyboardFocusTraverser::getDefaultComponent(parent);
  }

private:
  juce::Component& dialog;
  // Not owned, and null when the dialog has fewer than two buttons.
  juce::Component* reduction;
};

} // namespace

WavExportClippingDialog::WavExportClippingDialog(juce::Component* parent, double attenuationDb)
    : AlertDialog("Audio clipped by " + juce::String(attenuationDb, 1) + " dB", "", parent),
      amount(juce::String(attenuationDb, 1) + " dB"), attenuation(attenuationDb) {
  addButton("I don't caaare!", 3);
  addButton("Reduce all sounds by " + amount, 1, juce::KeyPress(juce::KeyPress::returnKey));
  addButton("Cancel", 2, juce::KeyPress(juce::KeyPress::escapeKey));
  // Finds the button by its text, so this string must match the addButton call above.
  applyButtonStyles("Reduce all sounds by " + amount);
  const auto all = buttons();
  // Orders start at 1 because JUCE reads 0 as no explicit order.
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i]->setExplicitFocusOrder(static_cast<int>(i) + 1);
  if (!all.empty()) {
    setThemeColour(*all[0], juce::TextButton::buttonColourId, juce::Colour(0xff368657));
    all[0]->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    all[0]->setColour(juce::TextButton::textColourOnId, juce::Colours::white);
  }
  // The info text is only painted, so the description is what passes it to screen readers.
  setDescription(getName() + ". Export 32-bit float. " + explanation);
  // Must follow the addButton calls: setSize triggers resized, which places the buttons.
  setSize(width, height);
  if (parent != nullptr)
    centreAroundComponent(parent, width, height);
}

std::unique_ptr<juce::ComponentTraverser> WavExportClippingDialog::createKeyboardFocusTraverser() {
  const auto all = buttons();
  return std::make_unique<ReductionFirst>(*this, all.size() > 1 ? all[1] : nullptr);
}

// Each limit belongs to the stronger colour: 0.9 is white, 1.0 pale yellow, 3.0 amber, 6.0 orange
// and 12.0 red.
juce::Colour WavExportClippingDialog::amountColour(double attenuationDb) {
  if (attenuationDb < 1.0)
    return juce::Colours::white;
  const auto design = attenuationDb < 3.0    ? juce::Colour(0xffffe58a)
                      : attenuationDb < 6.0  ? juce::Colour(0xffffc247)
                      : attenuationDb < 12.0 ? juce::Colour(0xffff8a45)
                                             : juce::Colour(0xffff5c5c);
  return currentAppearanceColour(design);
}

void WavExportClippingDialog::resized() {
  // JUCE lays out its own rows first; the buttons are then centred in one row.
  AlertDialog::resized();
  const auto all = buttons();
  int total = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    total += all[i]->getWidth() + (i > 0 ? buttonGap : 0);
  // Widths of 100, 200 and 80 with two gaps total 412, so in 584 pixels the buttons start at 86,
  // 202 and 418.
  int x = (getWidth() - total) / 2;
  for (auto* button : all) {
    button->setTopLeftPosition(x, getHeight() - bottomMargin - button->getHeight());
    x += button->getWidth() + buttonGap;
  }
}

void WavExportClippingDialog::paint(juce::Graphics& g) {
  juce::TextLayout noText;
  // The layout stays empty because the headline is drawn below in two runs, only the amount being
  // bold and coloured by severity.
  getLookAndFeel().drawAlertBox(g, *this, {}, noText);
  const auto headline = juce::Rectangle<int>(24, 24, getWidth() - 48, 32);
  const juce::String lead = "Audio clipped by ";
  juce::AttributedString text;
  text.append(lead, juce::Font(23.0f), findColour(juce::AlertWindow::textColourId));
  text.append(amount, juce::Font(23.0f, juce::Font::bold), amountColour(attenuation));
  text.setJustification(juce::Justification::centred);
  text.setWordWrap(juce::AttributedString::none);
  text.draw(g, headline.toFloat());

  const auto info = currentAppearanceColour(infoColour);
  g.setColour(info.withMultipliedAlpha(0.08f));
  g.fillRoundedRectangle(juce::Rectangle<float>(24.0f, 76.0f, static_cast<float>(getWidth() - 48), 66.0f), 10.0f);
  g.setColour(info.withMultipliedAlpha(0.25f));
  // The half-pixel inset puts the one-pixel outline on whole pixels along the fill's edge.
  g.drawRoundedRectangle(juce::Rectangle<float>(24.5f, 76.5f, static_cast<float>(getWidth() - 49), 65.0f), 10.0f, 1.0f);
  g.setColour(info);
  g.drawEllipse(40.0f, 92.0f, 20.0f, 20.0f, 1.4f);
  g.setFont(juce::Font(14.0f, juce::Font::bold));
  g.drawText("i", juce::Rectangle<int>(40, 92, 20, 20), juce::Justification::centred, false);
  // Text starts at 72 and stops 40 short of the right edge, which is 16 inside the box.
  const int textWidth = juce::jmax(getWidth() - 112, 0);
  g.drawText("Export 32-bit float", juce::Rectangle<int>(72, 87, textWidth, 22), juce::Justification::centredLeft,
             false);
  g.setColour(currentAppearanceColour(juce::Colour(0xffc3d0dc)));
  g.setFont(juce::Font(13.0f));
  g.drawText(explanation, juce::Rectangle<int>(72, 109, textWidth, 22), juce::Justification::centredLeft, false);
}

} // namespace sorvane::ui
