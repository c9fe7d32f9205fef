/*
 * Lays out a settings panel with four tabs over one scrolling viewport. The content of all the
 * tabs lives in a single pages component, and selectTab shows the parts of the chosen tab, hides
 * the rest and lays out again, because the page height depends on the tab. The audio panel belongs
 * to the caller and may be null, in which case a label takes its place. The start-empty switch is
 * saved as soon as it is clicked.
 */
#include "app/ui/DeviceSettingsContent.h"

#include "app/ui/AlertDialog.h"
#include "app/ui/PreferenceFiles.h"
#include "app/ui/RowWidths.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>

namespace sorvane::workspace_detail {
namespace {

constexpr std::array<const char*, 4> tabNames{"General", "Appearance", "Keyboard", "Audio"};

} // namespace

DeviceSettingsContent::DeviceSettingsContent(juce::Component* panel, std::function<void()> done,
                                             const juce::File& appearanceFile, const juce::File& padKeysFile)
    : audioPanel(panel), onDone(std::move(done)), appearancePicker(appearanceFile), padKeyPicker(padKeysFile) {
  // The false keeps the viewport from deleting pages, which is a member. The children of pages are
  // added hidden, and selectTab at the end of the constructor reveals the first set.
  viewport.setViewedComponent(&pages, false);
  viewport.setScrollBarsShown(true, false);
  addAndMakeVisible(viewport);
  pages.addChildComponent(appearancePicker);
  pages.addChildComponent(padKeyPicker);
  if (audioPanel != nullptr)
    pages.addChildComponent(*audioPanel);
  pages.addChildComponent(newSessionsHeading);
  pages.addChildComponent(newSessionsText);
  pages.addChildComponent(startEmptyToggle);
  pages.addChildComponent(hostAudioLabel);

  newSessionsHeading.setFont(ui::SorvaneLookAndFeel::themedFont(18.0f, true));
  newSessionsText.setFont(ui::SorvaneLookAndFeel::themedFont(12.5f));
  newSessionsText.setJustificationType(juce::Justification::topLeft);
  ui::setThemeColour(newSessionsText, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
  startEmptyToggle.setTooltip("Start new standalone sessions and plug-in instances empty. Saved projects still "
                              "restore their own kit.");
  // Set without a notification, so loading the stored value does not run the click handler and
  // save it again.
  startEmptyToggle.setToggleState(ui::readAlwaysStartEmpty(juce::File()), juce::dontSendNotification);
  startEmptyToggle.onClick = [this] { startEmptyClicked(); };

  for (size_t i = 0; i < tabs.size(); ++i) {
    auto& button = tabs[i];
    button.setButtonText(tabNames[i]);
    button.setTitle(juce::String(tabNames[i]) + " settings tab");
    // Assistive tools read which tab is shown; only selectTab changes it.
    button.setToggleable(true);
    button.setClickingTogglesState(false);
    // The position in tabs is the tab number selectTab expects, so tabNames must keep the order of
    // the tab constants.
    button.onClick = [this, i] { selectTab((int)i); };
    addAndMakeVisible(button);
  }
  doneButton.onClick = [this] {
    if (onDone)
      onDone();
  };
  addAndMakeVisible(doneButton);

  std::optional<int> display;
  if (const auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    display = main->totalArea.getHeight();
  // The size comes before selectTab, whose layout works from the current bounds.
  setSize(600, contentHeight(display));
  selectTab(generalTab);
}

DeviceSettingsContent::~DeviceSettingsContent() {
  // The panel outlives the window; it must not keep a dead parent.
  if (audioPanel != nullptr)
    pages.removeChildComponent(audioPanel);
}

// Keeps 80 pixels of the display free within limits of 260 and 540: a height of 1080 gives 540,
// 600 gives 520, and 300 gives 260. With no known display it uses 540.
int DeviceSettingsContent::contentHeight(std::optional<int> mainDisplayHeight) {
  if (!mainDisplayHeight)
    return 540;
  return std::clamp(*mainDisplayHeight - 80, 260, 540);
}

void DeviceSettingsContent::selectTab(int index) {
  currentTab = std::clamp(index, 0, 3);
  for (size_t i = 0; i < tabs.size(); ++i)
    tabs[i].setToggleState((int)i == currentTab, juce::dontSendNotification);
  newSessionsHeading.setVisible(currentTab == generalTab);
  newSessionsText.setVisible(currentTab == generalTab);
  startEmptyToggle.setVisible(currentTab == generalTab);
  appearancePicker.setVisible(currentTab == appearanceTab);
  padKeyPicker.setVisible(currentTab == keyboardTab);
  if (audioPanel != nullptr)
    audioPanel->setVisible(currentTab == audioTab);
  hostAudioLabel.setVisible(currentTab == audioTab && audioPanel == nullptr);
  viewport.setViewPosition(0, 0);
  // Called directly because switching tabs leaves the component's own size unchanged, so JUCE
  // would not call it, yet the page height may differ.
  resized();
}

// The toggle has already flipped when this runs. An empty message means the save worked; otherwise
// the switch goes back to what is actually stored, without a notification, and the message is
// shown.
void DeviceSettingsContent::startEmptyClicked() {
  const bool wanted = startEmptyToggle.getToggleState();
  const auto message = ui::saveStartupPreference(wanted, juce::File());
  if (message.isEmpty())
    return;
  startEmptyToggle.setToggleState(ui::readAlwaysStartEmpty(juce::File()), juce::dontSendNotification);
  auto options = juce::MessageBoxOptions()
                     .withTitle("Could not save settings")
                     .withMessage(message)
                     .withButton("OK")
                     .withAssociatedComponent(this);
  ui::showAlertDialog(options, [](int) {});
}

void DeviceSettingsContent::paint(juce::Graphics& g) {
  g.fillAll(ui::currentAppearanceColour(juce::Colour(0xff111319)));
  const auto appearance = ui::currentAppearance();
  const float corner = appearance == ui::Appearance::Retro ? 1.0f : appearance == ui::Appearance::Studio ? 3.0f : 8.0f;
  g.setColour(ui::currentAppearanceColour(juce::Colour(0xff1d212a)));
  // The card reaches 8 pixels beyond the viewport, inside the 20-pixel gaps that resized leaves
  // around it.
  g.fillRoundedRectangle(viewport.getBounds().expanded(8).toFloat(), corner);
}

void DeviceSettingsContent::resized() {
  auto area = getLocalBounds().reduced(20);
  auto tabRow = area.removeFromTop(std::min(area.getHeight(), 34));
  const auto widths = ui::shareRowWidths(tabRow.getWidth(), 4, 6);
  for (size_t i = 0; i < tabs.size(); ++i) {
    tabs[i].setBounds(tabRow.removeFromLeft(widths[i]));
    tabRow.removeFromLeft(6);
  }
  area.removeFromTop(20);
  auto bottom = area.removeFromBottom(std::min(area.getHeight(), 32));
  doneButton.setBounds(bottom.removeFromRight(std::min(bottom.getWidth(), 88)));
  area.removeFromBottom(20);
  viewport.setBounds(area);

  // At 600 by 540 the viewport is 394 high, so the 386-pixel keyboard page just fits. At a height
  // of 520 it has only 374 and that page scrolls.
  const int pageHeight = currentTab == keyboardTab ? 386 : currentTab == audioTab && audioPanel != nullptr ? 340 : 180;
  // Takes the scroll bar's width off the page when it will be needed; horizontal scrolling is off,
  // so anything wider would be out of reach.
  const int pageWidth =
      viewport.getWidth() - (pageHeight > viewport.getHeight() ? viewport.getScrollBarThickness() : 0);
  pages.setSize(std::max(0, pageWidth), pageHeight);
  appearancePicker.setBounds(0, 0, pages.getWidth(), 160);
  padKeyPicker.setBounds(0, 0, pages.getWidth(), 386);
  hostAudioLabel.setBounds(0, 0, pages.getWidth(), 32);
  if (audioPanel != nullptr)
    audioPanel->setBounds(0, 0, pages.getWidth(), 340);
  // The general rows and gaps add up to 126 pixels, within the 180-pixel page. Hidden pages get
  // bounds here too.
  auto general = pages.getLocalBounds();
  newSessionsHeading.setBounds(general.removeFromTop(28));
  general.removeFromTop(12);
  newSessionsText.setBounds(general.removeFromTop(42));
  general.removeFromTop(12);
  startEmptyToggle.setBounds(general.removeFromTop(32));
}

} // namespace sorvane::workspace_detail
