/*
 * Lays out the WAV export form as rows of custom components and turns its controls back into
 * options. The scope row exists only with two or more choices; the selected scope's source rates
 * decide the first entry of the rate list and whether Export is enabled. A scope change therefore
 * rebuilds the list and then refreshes the button. The combo box items and `rates` are linked only
 * by index, and the remembered rate and index keep a requested rate that the list shows merely as
 * the source, so these must change together.
 */
#include "workspace/view/WavExportOptionsDialog.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/MenuIcons.h"
#include "app/ui/ThemeColours.h"
#include "workspace/WavExportPreferences.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace sorvane::ui {

using prototype::workspace::WavExportScopeChoice;

namespace {

constexpr int rowWidth = 460;
constexpr int titleHeight = 26;
constexpr std::array<int, 6> offeredRates{44100, 48000, 88200, 96000, 176400, 192000};
// Same order as the labels added in the constructor; the first entry is the fallback for an
// unknown depth.
constexpr std::array<int, 3> bitDepths{24, 16, 32};
const juce::String masterNote = "Includes Soft Clip (Warm) when enabled in the main view.";

juce::Colour design(juce::uint32 argb) {
  return currentAppearanceColour(juce::Colour(argb));
}

juce::String soundCount(std::size_t n) {
  return juce::String(static_cast<juce::int64>(n)) + (n == 1 ? " sound" : " sounds");
}

} // namespace

juce::String sampleRateText(double rate) {
  // Six fixed decimals guarantee a decimal point, so stripping zeros stops there: 44100 gives
  // 44.100000, then 44.1; 48000 gives 48. and then 48; 100000 keeps the zeros of 100.
  auto text = juce::String(rate / 1000.0, 6);
  while (text.endsWithChar('0'))
    text = text.dropLastCharacters(1);
  if (text.endsWithChar('.'))
    text = text.dropLastCharacters(1);
  return text + " kHz";
}

void WavExportOptionsDialog::RenderChoice::paintButton(juce::Graphics& g, bool over, bool down) {
  const int w = getWidth(), h = getHeight();
  // In a row of 460 by 26 the tick box lands at (2, 3), the icon at (27, 4) and the text at 48
  // with a width of 412.
  const int tickArea = juce::jmin(w, 24);
  getLookAndFeel().drawTickBox(g, *this, static_cast<float>((tickArea - 20) / 2), static_cast<float>((h - 20) / 2),
                               20.0f, 20.0f, getToggleState(), isEnabled(), over, down);
  const auto icon = createMenuIcon(static_cast<MenuIcon>(iconNumber), design(0xffbec9d5));
  g.drawImage(icon,
              juce::Rectangle<float>(static_cast<float>(tickArea + 3), static_cast<float>((h - 18) / 2), 18.0f, 18.0f));
  g.setColour(design(0xfff3f1ea).withMultipliedAlpha(isEnabled() ? 1.0f : 0.4f));
  g.setFont(juce::Font(12.0f));
  g.drawText(getButtonText(), juce::Rectangle<int>(tickArea + 24, 0, juce::jmax(w - tickArea - 24, 0), h),
             juce::Justification::centredLeft, false);
}

void WavExportOptionsDialog::Field::paint(juce::Graphics& g) {
  g.setColour(design(0xfff3f1ea));
  g.setFont(juce::Font(14.0f));
  g.drawText(getTitle(), juce::Rectangle<int>(0, 0, getWidth(), juce::jmin(getHeight(), 18)),
             juce::Justification::centredLeft, false);
}

void WavExportOptionsDialog::Location::paint(juce::Graphics& g) {
  g.drawImage(createMenuIcon(MenuIcon::folderPlus, design(0xffbec9d5)), juce::Rectangle<float>(0, 4, 20, 20));
}

WavExportOptionsDialog::WavExportOptionsDialog(juce::Component* parent, WavExportOptions options,
                                               const juce::File& destinationFile,
                                               std::vector<WavExportScopeChoice> scopeChoices, int selected)
    : AlertDialog("Export WAVs", "", parent), choices(std::move(scopeChoices)) {
  // Puts the control under its row's title and makes the row just tall enough: a 54 pixel control
  // gives an 80 pixel row.
  const auto place = [](juce::Component& child, juce::Component& row, int w, int h, int order) {
    row.addAndMakeVisible(child);
    child.setBounds(0, titleHeight, w, h);
    row.setSize(rowWidth, h + titleHeight);
    row.setExplicitFocusOrder(order);
    child.setExplicitFocusOrder(order);
  };

  locationRow.setSize(rowWidth, 28);
  locationRow.setExplicitFocusOrder(1);
  destination.setText(destinationFile.getFullPathName(), juce::dontSendNotification);
  // Tooltip and description hold the whole path, which the 334 pixel label may cut short.
  destination.setTooltip(destinationFile.getFullPathName());
  destination.setDescription(destinationFile.getFullPathName());
  destination.setTitle("Export destination");
  destination.setBounds(26, 0, 334, 28);
  locationRow.addAndMakeVisible(destination);
  changeButton.setTitle("Change export destination");
  applyStandardButtonStyle(changeButton);
  changeButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
  changeButton.setExplicitFocusOrder(1);
  changeButton.setBounds(372, 0, 88, 28);
  // Result 2 tells a request for another destination apart from Export's 1 and Cancel's 0.
  changeButton.onClick = [this] { exitModalState(2); };
  locationRow.addAndMakeVisible(changeButton);
  addCustomComponent(&locationRow);

  const bool scoped = choices.size() >= 2;
  if (scoped) {
    scopeField.setTitle("Scope");
    scopeChoice.setTitle("Scope");
    for (const auto& choice : choices)
      scopeChoice.addItem(choice.label, soundCount(choice.sourceRates.size()));
    for (int i = 0; i < scopeChoice.size(); ++i)
      scopeChoice.badge(i).setEnabled(!choices[static_cast<std::size_t>(i)].sourceRates.empty());
    place(scopeChoice, scopeField, rowWidth, 54, 2);
    // Clamps the wanted scope, then replaces an empty one with the first that has sounds: with
    // counts 0, 3, 5 and 0 selected, scope 1 is taken. If all are empty the index stays -1 and
    // Export is disabled.
    int index = juce::jlimit(0, static_cast<int>(choices.size()) - 1, selected);
    if (choices[static_cast<std::size_t>(index)].sourceRates.empty()) {
      index = -1;
      for (std::size_t i = 0; i < choices.size() && index < 0; ++i)
        if (!choices[i].sourceRates.empty())
          index = static_cast<int>(i);
    }
    scopeChoice.setSelected(index, false);
    addCustomComponent(&scopeField);
  }
  // Focus order of the first row after the scope. With a scope row, depth is 3, rate 4, the five
  // toggles 5 to 9, Export 10 and Cancel 11; without one, each is one lower.
  const int n = scoped ? 3 : 2;

  bitDepthField.setTitle("Bit depth");
  bitDepthChoice.setTitle("Bit depth");
  for (const char* label : {"24-bit", "16-bit", "32-bit float"})
    bitDepthChoice.addItem(label, {});
  place(bitDepthChoice, bitDepthField, 300, 34, n);
  int depthIndex = 0;
  for (std::size_t i = 0; i < bitDepths.size(); ++i)
    if (bitDepths[i] == options.bitDepth)
      depthIndex = static_cast<int>(i);
  bitDepthChoice.setSelected(depthIndex, false);
  addCustomComponent(&bitDepthField);

  sampleRateField.setTitle("Sample rate");
  sampleRateBox.setTitle("Sample rate");
  place(sampleRateBox, sampleRateField, rowWidth, 26, n + 1);
  // Needs the scope selected above, since the list depends on that scope's rates.
  refreshSampleRates(static_cast<int>(options.sampleRate));
  sampleRateBox.onChange = [this] {
    const int index = sampleRateBox.getSelectedItemIndex();
    // Picking the current item again must not reset the remembered rate, which can differ from
    // rates[index] when the first entry stands for a rate asked for by number.
    if (index >= 0 && index < static_cast<int>(rates.size()) && index != rememberedIndex) {
      rememberedRate = rates[static_cast<std::size_t>(index)];
      rememberedIndex = index;
    }
  };
  if (scoped)
    scopeChoice.onChange = [this] {
      // chosenOptions reads the old list before the call clears it, so the chosen rate carries
      // over to the new scope.
      refreshSampleRates(static_cast<int>(chosenOptions().sampleRate));
      refreshExportButton();
    };
  addCustomComponent(&sampleRateField);

  includeField.setTitle("Include");
  includeContainer.setTitle("Include");
  // The height is five toggles of 26 plus the 18 pixel note.
  place(includeContainer, includeField, rowWidth, 148, n + 2);
  struct Row {
    const char* text;
    bool value;
    int icon;
    juce::String tooltip;
  };
  // chosenOptions reads the toggles back by position, and the loop below singles out rows 1 and 4,
  // so a reordering has to reach both places.
  const Row rows[] = {
      {"Sample edits", options.includeEdits, 6, "Trim, reverse, pitch/time, fades and sample gain."},
      {"Effects", options.includeEffects, 15, "Equalizer, reverb, delay, echo, filter, drive and effect output gain."},
      {"Pad Playback: envelope", options.includePadEnvelope, 14, {}},
      {"Pad Playback: balance", options.includePadBalance, 14, {}},
      {"Master level", options.includeMaster, 18, "Apply the captured Master volume. " + masterNote},
  };
  for (std::size_t i = 0; i < renderChoices.size(); ++i) {
    auto& toggle = renderChoices[i];
    toggle = std::make_unique<RenderChoice>(rows[i].text, rows[i].icon);
    toggle->setToggleState(rows[i].value, juce::dontSendNotification);
    toggle->setBounds(0, static_cast<int>(i) * 26, rowWidth, 26);
    toggle->setExplicitFocusOrder(n + 2 + static_cast<int>(i));
    if (rows[i].tooltip.isNotEmpty())
      toggle->setTooltip(rows[i].tooltip);
    if (i == 1 || i == 4)
      toggle->setDescription(rows[i].tooltip);
    includeContainer.addAndMakeVisible(*toggle);
  }
  note.setText(masterNote, juce::dontSendNotification);
  note.setFont(juce::Font(11.0f));
  setThemeColour(note, juce::Label::textColourId, juce::Colour(0xffa6aebc));
  note.setBorderSize({});
  // Aligned with the toggles' text, which starts at 48, and placed directly below the fifth row.
  note.setBounds(48, 130, 412, 18);
  note.setInterceptsMouseClicks(false, false);
  includeContainer.addAndMakeVisible(note);
  addCustomComponent(&includeField);

  addButton("Export", 1, juce::KeyPress(juce::KeyPress::returnKey));
  addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
  applyButtonStyles("Export");
  const auto all = buttons();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] != &changeButton)
      all[i]->setExplicitFocusOrder(all[i]->getButtonText() == "Export" ? n + 7 : n + 8);
  // Comes last because the Export button is looked up among the added buttons.
  refreshExportButton();
}

// The rows are members and die before the base class, so they are taken out while still alive;
// otherwise the base would hold pointers to destroyed components. Removing index 0 repeatedly also
// copes with an absent scope row.
WavExportOptionsDialog::~WavExportOptionsDialog() {
  while (getNumCustomComponents() > 0)
    removeCustomComponent(0);
}

// Matches on the label, so a new wording must also reach addButton, applyButtonStyles and the
// focus loop.
juce::TextButton* WavExportOptionsDialog::exportButton() const {
  for (auto* button : buttons())
    if (button->getButtonText() == "Export")
      return button;
  return nullptr;
}

// With fewer than two choices the scope control is never filled and 0 is returned, even for an
// empty list, so the index needs a range check before use.
int WavExportOptionsDialog::selectedScope() const {
  return choices.size() >= 2 ? scopeChoice.selected() : 0;
}

WavExportOptions WavExportOptionsDialog::chosenOptions() const {
  // Starts from the defaults, not from the options passed to the constructor, so a field without a
  // control here gets its default.
  auto options = defaultWavExportOptions();
  const int depth = bitDepthChoice.selected();
  options.bitDepth =
      static_cast<std::uint16_t>(depth >= 0 && depth < 3 ? bitDepths[static_cast<std::size_t>(depth)] : 24);
  const int item = sampleRateBox.getSelectedItemIndex();
  // The remembered rate goes first: if 48000 was requested and the source is 48000, item 0 is
  // selected, and this returns 48000 where rates[0] would give 0, the source rate.
  if (item >= 0 && item == rememberedIndex)
    options.sampleRate = static_cast<std::uint32_t>(rememberedRate);
  else if (item >= 0 && item < static_cast<int>(rates.size()))
    options.sampleRate = static_cast<std::uint32_t>(rates[static_cast<std::size_t>(item)]);
  else
    options.sampleRate = 0;
  options.includeEdits = renderChoices[0]->getToggleState();
  options.includeEffects = renderChoices[1]->getToggleState();
  options.includePadEnvelope = renderChoices[2]->getToggleState();
  options.includePadBalance = renderChoices[3]->getToggleState();
  options.includeMaster = renderChoices[4]->getToggleState();
  return options;
}

void WavExportOptionsDialog::refreshSampleRates(int rate) {
  const WavExportScopeChoice* scope = nullptr;
  if (choices.size() >= 2) {
    const int index = scopeChoice.selected();
    if (index >= 0 && index < static_cast<int>(choices.size()))
      scope = &choices[static_cast<std::size_t>(index)];
  } else if (!choices.empty()) {
    scope = &choices.front();
  }
  // Set only when the scope's sounds share one finite, positive rate: 44100 twice is uniform,
  // 44100 with 48000 is mixed.
  std::optional<double> uniform;
  if (scope != nullptr && !scope->sourceRates.empty()) {
    const double first = scope->sourceRates.front();
    bool same = std::isfinite(first) && first > 0.0;
    for (double r : scope->sourceRates)
      same = same && r == first;
    if (same)
      uniform = first;
  }
  // Silent, so that onChange cannot overwrite the remembered rate during the rebuild.
  sampleRateBox.clear(juce::dontSendNotification);
  // Slot 0 holds 0 for the source rate, and each later push goes with one addItem. Item ids start
  // at 1 because JUCE uses 0 for no selection.
  rates = {0};
  int id = 1;
  if (uniform)
    sampleRateBox.addItem(sampleRateText(*uniform) + " (Source)", id++);
  else if (scope != nullptr && scope->sourceRates.size() >= 2)
    sampleRateBox.addItem("Source rate (mixed)", id++);
  else
    sampleRateBox.addItem("Source rate", id++);
  for (int r : offeredRates) {
    // Already listed as the source: at 44100 the list continues with 48000.
    if (uniform && static_cast<double>(r) == *uniform)
      continue;
    rates.push_back(r);
    sampleRateBox.addItem(sampleRateText(r), id++);
  }
  int index = 0;
  for (std::size_t i = 0; i < rates.size(); ++i)
    if (rates[i] == rate)
      index = static_cast<int>(i);
  sampleRateBox.setSelectedItemIndex(index, juce::dontSendNotification);
  rememberedIndex = index;
  const bool listed = std::find(rates.begin(), rates.end(), rate) != rates.end();
  // A rate shown only as the source is kept by value. Asking for 44100 on a 44100 source selects
  // item 0 but remembers 44100, so a later switch to a 48000 scope selects 44.1 kHz. A rate
  // neither listed nor the source, such as 22050, becomes 0.
  rememberedRate = listed || (uniform && static_cast<double>(rate) == *uniform) ? rate : 0;
}

void WavExportOptionsDialog::refreshExportButton() {
  const int index = selectedScope();
  // The range check covers both an index of -1 and an empty list of choices.
  const bool ready = index >= 0 && index < static_cast<int>(choices.size()) &&
                     !choices[static_cast<std::size_t>(index)].sourceRates.empty();
  if (auto* button = exportButton())
    button->setEnabled(ready);
}

} // namespace sorvane::ui
