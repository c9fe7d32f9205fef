/*
 * Shows a fader for each loaded pad and turns fader moves, Match All and Reset All into callbacks;
 * it never edits the kit itself. setInputs stores the kit, rebuilds the channels and starts a
 * background loudness analysis, which a timer polls until handleResult turns it into a plan. A
 * change first passes through beginChange, which freezes the controls and drops the plan, and only
 * then calls out. The freeze lasts until setInputs, finishChange or setUpdating(false) lifts it.
 * stillCurrent guards these paths, refusing work once the mixer is closed, busy, failed or out of
 * date.
 */
#include "workspace/view/KitLoudnessMatchPreview.h"

#include "app/ui/AlertDialog.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"
#include "kit/PadAddress.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sorvane::prototype {
namespace {

// A combo box id is the index here plus one. The labels cast these to int, so a fractional ceiling
// would be shown cut short.
constexpr std::array<double, 4> ceilings{-1.0, -3.0, -6.0, -12.0};
constexpr std::size_t mostPads = domain::PadAddress::padCount;
const char* const staleText = "The kit, audio output or effect tempo changed. Close and reopen Mixer.";
const char* const vanishedText = "Loudness analysis was cancelled. Change the ceiling to try again.";

juce::Colour design(juce::uint32 argb) {
  return ui::currentAppearanceColour(juce::Colour(argb));
}

int padIndexOf(const domain::PadAddress& pad) {
  return static_cast<int>(pad.index());
}

void styleLabel(juce::Label& label, float points, juce::uint32 colour) {
  label.setFont(juce::Font(points));
  ui::setThemeColour(label, juce::Label::textColourId, juce::Colour(colour));
}

} // namespace

// The selections are made without notification because their handlers would start an analysis
// before there are inputs. setInputs comes last, when the ids, the size and the channels' parent
// are ready for it.
KitLoudnessMatchPreview::KitLoudnessMatchPreview(BackgroundJobs& pool, std::vector<Input> newInputs,
                                                 juce::StringArray newNames,
                                                 std::vector<domain::SampleEditSettings> newSavedEdits)
    : analyzer(pool, KitLoudnessAnalyzer::mixerSourceBudget) {
  setTitle("Mixer");
  setDescription("Adjust each pad's volume. Match All sets the volume of every loaded pad in one Undo step.");
  setWantsKeyboardFocus(true);

  title.setText("Mixer", juce::dontSendNotification);
  title.setFont(juce::Font(32.0f, juce::Font::bold));
  ui::setThemeColour(title, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
  addAndMakeVisible(title);

  styleLabel(padCount, 13.0f, 0xffaeb4c0);
  padCount.setJustificationType(juce::Justification::centred);
  padCount.setTooltip("Loaded pads across all banks.");
  addAndMakeVisible(padCount);

  styleLabel(ceilingLabel, 13.0f, 0xffaeb4c0);
  ceilingLabel.setText("Ceiling", juce::dontSendNotification);
  ceilingLabel.setJustificationType(juce::Justification::centredRight);
  ceilingLabel.setTooltip("Maximum sample peak when matching all pads.");
  addAndMakeVisible(ceilingLabel);

  for (std::size_t i = 0; i < ceilings.size(); ++i)
    ceiling.addItem(juce::String(static_cast<int>(ceilings[i])) + " dBFS", static_cast<int>(i) + 1);
  ceiling.setSelectedId(1, juce::dontSendNotification);
  ceiling.setTitle("Native sample peak ceiling");
  ceiling.setTooltip("Peak ceiling for Match All, before mixing and resampling. Manual faders are independent.");
  ceiling.setExplicitFocusOrder(2);
  // The timer compares the selections too. Whichever comes first records the new id, so the other
  // finds nothing to do.
  ceiling.onChange = [this] {
    if (stillCurrent())
      applySelectionChanges();
  };
  addAndMakeVisible(ceiling);

  bank.addItem("All banks", 1);
  for (int b = 1; b <= 8; ++b)
    bank.addItem("Bank " + juce::String(b), b + 1);
  bank.setSelectedId(1, juce::dontSendNotification);
  bank.setTitle("Visible mixer bank");
  bank.setTooltip("Show all loaded pads or one bank. Match All always includes every bank.");
  bank.setExplicitFocusOrder(1);
  bank.onChange = [this] {
    if (stillCurrent())
      applySelectionChanges();
  };
  addAndMakeVisible(bank);

  // False leaves ownership of the row here, not with the viewport.
  viewport.setViewedComponent(&row, false);
  viewport.setScrollBarsShown(false, true);
  viewport.setTitle("Pad volume faders");
  viewport.setDescription("Scroll horizontally to reach every loaded pad, or choose a bank.");
  addAndMakeVisible(viewport);

  ui::applyPrimaryButtonStyle(matchAll);
  ui::setThemeColour(matchAll, juce::TextButton::buttonColourId, juce::Colour(0xfff0a83a));
  ui::setThemeColour(matchAll, juce::TextButton::textColourOffId, juce::Colour(0xff111319));
  matchAll.setTitle("Match All");
  matchAll.setTooltip("Immediately set every loaded pad to its matched volume, in one Undo step.");
  matchAll.onClick = [this] { pressMatchAll(); };
  ui::applyStandardButtonStyle(resetAll);
  resetAll.setTitle("Reset All");
  resetAll.setTooltip("Immediately reset every loaded pad's volume to 0 dB. Other edits stay.");
  resetAll.onClick = [this] { pressResetAll(); };
  ui::applyStandardButtonStyle(close);
  close.setTitle("Close");
  close.onClick = [this] { closeMixer(); };
  for (auto* button : {&matchAll, &resetAll, &close})
    addAndMakeVisible(*button);

  styleLabel(status, 13.0f, 0xffaeb4c0);
  status.setJustificationType(juce::Justification::centredLeft);
  status.setTitle("Mixer status");
  addAndMakeVisible(status);

  setSize(1240, 740);
  // The interval is in milliseconds, so a finished analysis is picked up about 50 times a second.
  startTimer(20);
  setInputs(std::move(newInputs), std::move(newNames), std::move(newSavedEdits));
}

KitLoudnessMatchPreview::~KitLoudnessMatchPreview() {
  stopTimer();
  analyzer.cancel();
  popup.dismiss(false);
}

// Needs at least one pad, no more than the address space holds, and one saved edit for each input,
// since later code indexes both lists together.
bool KitLoudnessMatchPreview::kitValid() const {
  return !inputs.empty() && inputs.size() <= mostPads && savedEdits.size() == inputs.size();
}

// Counts against the saved edits, not the inputs' edits, which may differ from them. Without a
// plan the answer is 0, which also keeps Match All from running.
int KitLoudnessMatchPreview::padsThatWouldChange() const {
  if (!plan || plan->size() != savedEdits.size())
    return 0;
  int count = 0;
  for (std::size_t i = 0; i < plan->size(); ++i)
    count += (*plan)[i].matchedEdit != savedEdits[i] ? 1 : 0;
  return count;
}

// More than a query: when isCurrent says no, it records the stale message through finishChange.
// That sets changeError, so later calls return false at the first test and the popup is not raised
// again on each timer tick.
bool KitLoudnessMatchPreview::stillCurrent() {
  if (closed || updating || changeError.isNotEmpty())
    return false;
  if (isCurrent && !isCurrent()) {
    finishChange(staleText);
    return false;
  }
  return true;
}

void KitLoudnessMatchPreview::setInputs(std::vector<Input> newInputs, juce::StringArray newNames,
                                        std::vector<domain::SampleEditSettings> newSavedEdits) {
  analyzer.cancel();
  analysing = false;
  inputs = std::move(newInputs);
  names = std::move(newNames);
  savedEdits = std::move(newSavedEdits);
  // Without separate saved edits, the inputs' own edits count as saved.
  if (savedEdits.empty())
    for (const auto& input : inputs)
      savedEdits.push_back(input.edit);
  padCount.setText(juce::String(inputs.size()) + (inputs.size() == 1 ? " pad" : " pads"), juce::dontSendNotification);
  changeError.clear();
  updating = false;
  matchPending = false;
  plan.reset();
  // One bit for each loaded slot: zero-based bank 2, slot 3 sets bit 3 (value 8) in masks[2].
  // Addresses out of range are skipped so they cannot index past the array.
  std::array<juce::uint16, domain::PadAddress::bankCount> masks{};
  for (const auto& input : inputs)
    if (input.pad.bank() < domain::PadAddress::bankCount && input.pad.slot() < domain::PadAddress::slotsPerBank)
      masks[input.pad.bank()] = static_cast<juce::uint16>(masks[input.pad.bank()] | (1u << input.pad.slot()));
  bank.setLoadedPads(masks);
  // The channels must exist before the analysis starts, because a result can arrive within
  // startAnalysis and its peaks are written to them by index.
  rebuildChannels();
  startAnalysis();
}

// Turning this on drops the running analysis and the plan, as they describe volumes about to
// change. Turning it off only frees the controls and starts no new analysis.
void KitLoudnessMatchPreview::setUpdating(bool isUpdating) {
  updating = isUpdating;
  matchPending = false;
  if (isUpdating) {
    analyzer.cancel();
    analysing = false;
    plan.reset();
  }
  refreshControls();
}

// Ends a change. The faders return to the stored input gains, so a refused move does not stay on
// screen. With an error the controls remain frozen through changeError; without one a new analysis
// replaces the plan that beginChange dropped.
void KitLoudnessMatchPreview::finishChange(const juce::String& error) {
  analyzer.cancel();
  analysing = false;
  updating = false;
  matchPending = false;
  plan.reset();
  changeError = error;
  for (std::size_t i = 0; i < channels.size() && i < inputs.size(); ++i)
    channels[i]->setGain(inputs[i].edit.gain);
  if (error.isNotEmpty())
    popup.show(this, "Could not change pad volumes", error);
  else
    popup.dismiss(false);
  if (error.isNotEmpty() || closed)
    refreshControls();
  else
    startAnalysis();
}

// A new bank only changes which channels are laid out, as the plan covers them all. A new ceiling
// makes the plan wrong, so it restarts the analysis and drops a waiting Match All. Only that
// second case returns true.
bool KitLoudnessMatchPreview::applySelectionChanges() {
  bool changed = false;
  if (bank.getSelectedId() != shownBank) {
    shownBank = bank.getSelectedId();
    bankChoice = shownBank;
    viewport.setViewPosition(0, 0);
    layoutChannels();
  }
  if (ceiling.getSelectedId() != ceilingChoice) {
    matchPending = false;
    startAnalysis();
    changed = true;
  }
  return changed;
}

// Clears the old outcome and records the chosen ids before asking for a new one, so
// applySelectionChanges does not take the same ceiling for a change.
void KitLoudnessMatchPreview::startAnalysis() {
  if (!stillCurrent())
    return;
  analyzer.cancel();
  analysing = false;
  plan.reset();
  analysisError.clear();
  errorShown = false;
  popup.dismiss(false);
  ceilingChoice = ceiling.getSelectedId();
  bankChoice = bank.getSelectedId();
  if (kitValid() && ceilingChoice >= 1 && ceilingChoice <= 4) {
    engine::LoudnessMatchOptions options;
    // The target is the same for all pads; only the ceiling follows the choice, so id 3 gives -6
    // dB.
    options.targetDb = -18.0;
    options.samplePeakCeilingDb = ceilings[static_cast<std::size_t>(ceilingChoice - 1)];
    options.channelVisitBudget = engine::LoudnessMatchOptions::maximumBudget;
    analyzer.request(inputs, options);
    analysing = analyzer.pending();
    // A request may be complete at once, with nothing pending. Its result is then handled here
    // instead of waiting for the timer.
    if (!analysing) {
      if (auto result = analyzer.takeResult()) {
        analysing = true;
        handleResult(*result);
        return;
      }
    }
    refreshControls();
    return;
  }
  if (ceilingChoice < 1 || ceilingChoice > 4)
    analysisError = "Choose a native sample peak ceiling.";
  else if (inputs.empty())
    analysisError = "Load a sound to mix pad volumes.";
  else
    analysisError = "The sounds and saved settings do not form a valid kit.";
  refreshControls();
}

// stillCurrent runs on each tick even with no analysis under way, so an outdated kit is noticed
// while the mixer sits idle.
void KitLoudnessMatchPreview::timerCallback() {
  if (!stillCurrent())
    return;
  if (applySelectionChanges() || !analysing)
    return;
  // The result is tried before pending(), or a finished analysis could be mistaken for a lost one.
  if (auto result = analyzer.takeResult()) {
    handleResult(*result);
  } else if (!analyzer.pending()) {
    // Neither a result nor pending work means the analysis ended without an answer. A result made
    // up here sends that case down the same path as other failures.
    KitLoudnessAnalyzer::Result vanished;
    vanished.status = 3;
    vanished.message = vanishedText;
    handleResult(vanished);
  }
}

// Accepts the plan only if it lists the same pads, layers and current edits in the same order as
// the inputs. A mismatch becomes an error, because applying it could set a volume on the wrong
// sound.
void KitLoudnessMatchPreview::handleResult(const KitLoudnessAnalyzer::Result& result) {
  analysing = false;
  if (!result.message.empty()) {
    analysisError = "Could not match kit: " + juce::String(result.message);
  } else {
    bool fits = result.pads.size() == inputs.size();
    for (std::size_t i = 0; fits && i < inputs.size(); ++i) {
      const auto& entry = result.pads[i];
      // With the input's gain put back, the matched edit must equal the input's edit. A plan that
      // alters anything besides gain is thus rejected.
      auto atInputGain = entry.matchedEdit;
      atInputGain.gain = inputs[i].edit.gain;
      fits = entry.pad == inputs[i].pad && entry.layerId == inputs[i].layerId && entry.currentEdit == inputs[i].edit &&
             atInputGain == inputs[i].edit;
    }
    if (fits)
      plan = result.pads;
    else
      analysisError = "The analysis no longer matches these sounds. Close and reopen Mixer.";
  }
  errorShown = analysisError.isNotEmpty();
  // The flag is cleared before the press is repeated. As analysing is already false, pressMatchAll
  // then goes on to apply the plan instead of queueing again.
  const bool wasPending = matchPending;
  matchPending = false;
  refreshControls();
  if (errorShown)
    popup.show(this, "Could not match loudness", analysisError);
  else if (wasPending)
    pressMatchAll();
}

// Must come before the callback, so that the owner may answer at once with setInputs or
// finishChange without its answer being overwritten.
void KitLoudnessMatchPreview::beginChange() {
  updating = true;
  analyzer.cancel();
  analysing = false;
  plan.reset();
  refreshControls();
}

void KitLoudnessMatchPreview::pressMatchAll() {
  if (!stillCurrent() || !onMatchAll)
    return;
  applySelectionChanges();
  // A press during analysis is remembered, and handleResult repeats it when the plan is ready.
  if (analysing) {
    matchPending = true;
    refreshControls();
    return;
  }
  if (analysisError.isNotEmpty() || !plan || padsThatWouldChange() == 0)
    return;
  // beginChange clears the plan, so the callback needs a copy taken first.
  const engine::KitLoudnessMatchPlan copy{*plan};
  beginChange();
  onMatchAll(copy);
}

void KitLoudnessMatchPreview::pressResetAll() {
  if (!stillCurrent() || !kitValid() || !onResetAll)
    return;
  beginChange();
  onResetAll();
}

void KitLoudnessMatchPreview::faderChanged(std::size_t index, std::int32_t gain) {
  if (!stillCurrent() || !kitValid() || index >= inputs.size() || !onPadVolume)
    return;
  // A gain outside the range is pulled to its end: 30000 is sent on as 24000.
  gain = std::clamp(gain, -96000, 24000);
  // Skips only when the input also equals the saved edit. If they differ, moving the fader back to
  // the saved gain is still a change to send.
  if (gain == savedEdits[index].gain && inputs[index].edit == savedEdits[index])
    return;
  beginChange();
  onPadVolume(inputs[index].pad, gain);
}

// Runs its work once, even if Escape and the button both call it. The flag, timer and analysis are
// settled before onClose, which is called last.
void KitLoudnessMatchPreview::closeMixer() {
  if (closed)
    return;
  popup.dismiss(false);
  closed = true;
  matchPending = false;
  stopTimer();
  analyzer.cancel();
  analysing = false;
  plan.reset();
  refreshControls();
  if (onClose)
    onClose();
}

bool KitLoudnessMatchPreview::keyPressed(const juce::KeyPress& key) {
  if (key.getKeyCode() == juce::KeyPress::escapeKey) {
    closeMixer();
    return true;
  }
  return false;
}

// Derives the controls, peaks and status from the current flags, so code that changes a flag calls
// this afterwards.
void KitLoudnessMatchPreview::refreshControls() {
  const bool frozen = closed || updating || changeError.isNotEmpty();
  const bool valid = kitValid();
  ceiling.setEnabled(!frozen);
  bank.setEnabled(!frozen && valid);
  resetAll.setEnabled(!frozen && valid);
  const int changing = padsThatWouldChange();
  // Stays enabled during analysis so that a press can be queued; once a plan exists, at least one
  // pad must differ from it.
  matchAll.setEnabled(!frozen && !matchPending && valid && analysisError.isEmpty() && (analysing || changing > 0));
  for (std::size_t i = 0; i < channels.size(); ++i) {
    channels[i]->setEnabled(!frozen && valid);
    std::optional<double> peak;
    if (plan && i < plan->size()) {
      const double measured = (*plan)[i].measurement.samplePeak;
      // A measurement that is negative or not finite is shown as no peak.
      if (std::isfinite(measured) && measured >= 0.0)
        peak = measured;
    }
    channels[i]->setPeak(peak);
  }
  // The order sets the priority: an error hides progress, and a waiting match reads "Matching..."
  // although analysing is also true.
  juce::String text;
  if (changeError.isNotEmpty())
    text = changeError;
  else if (analysisError.isNotEmpty())
    text = analysisError;
  else if (updating)
    text = "Updating volumes...";
  else if (matchPending)
    text = "Matching...";
  else if (analysing)
    text = "Analyzing...";
  else if (plan && changing == 0)
    text = "All pads matched";
  status.setText(text, juce::dontSendNotification);
  status.setTooltip(text);
  // Hidden while the popup carries the same error.
  status.setVisible(changeError.isEmpty() && !errorShown);
}

// Channels are reused when the same pads come in the same order, so a plain volume change does not
// replace the faders. Their callbacks hold the index i, which stays right only because the order
// is unchanged.
void KitLoudnessMatchPreview::rebuildChannels() {
  bool same = kitValid() && channels.size() == inputs.size();
  for (std::size_t i = 0; same && i < inputs.size(); ++i)
    same = channels[i]->padIndex() == padIndexOf(inputs[i].pad);
  const auto nameOf = [this](std::size_t i) {
    // The name list may be shorter than the inputs; a missing or empty name gets the placeholder.
    const auto text = static_cast<int>(i) < names.size() ? names[static_cast<int>(i)] : juce::String();
    return text.isEmpty() ? juce::String("Unnamed sound") : text;
  };
  if (same) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      channels[i]->setGain(inputs[i].edit.gain);
      channels[i]->setName(nameOf(i));
      channels[i]->setPeak(std::nullopt);
    }
  } else {
    channels.clear();
    if (kitValid())
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto channel = std::make_unique<MixerChannel>(padIndexOf(inputs[i].pad), nameOf(i), inputs[i].edit.gain,
                                                      [this, i](std::int32_t gain) { faderChanged(i, gain); });
        row.addAndMakeVisible(*channel);
        channels.push_back(std::move(channel));
      }
  }
  layoutChannels();
}

void KitLoudnessMatchPreview::layoutChannels() {
  const int chosen = bank.getSelectedId();
  std::vector<MixerChannel*> visible;
  for (auto& channel : channels) {
    const bool shown =
        chosen <= 1 || channel->padIndex() / static_cast<int>(domain::PadAddress::slotsPerBank) == chosen - 2;
    channel->setVisible(shown);
    if (shown)
      visible.push_back(channel.get());
  }
  const int width = viewport.getWidth();
  const int n = static_cast<int>(visible.size());
  if (n == 0 || width <= 0) {
    row.setSize(juce::jmax(0, width), juce::jmax(0, viewport.getHeight()));
    return;
  }
  const int usable = width - 16;
  // A channel needs at least 96 plus a gap of 6. In a viewport 1192 wide, 1176 is usable, so 11 of
  // 20 channels fit in view, each 101 wide; the total of 2150 then scrolls. Four channels stop at
  // 108 wide and are centred from x 371.
  const int perView = juce::jmin(n, juce::jmax(1, (usable + 6) / 102));
  const int channelWidth = juce::jlimit(96, 108, (usable - 6 * perView + 6) / perView);
  const int total = 16 + n * channelWidth + 6 * (n - 1);
  const bool scrolls = total > width;
  // The scroll bar takes its height from the channels, so they are not covered by it.
  const int height = viewport.getHeight() - (scrolls ? viewport.getScrollBarThickness() : 0);
  row.setSize(juce::jmax(total, width), juce::jmax(0, height));
  int x = scrolls ? 8 : (width - (total - 16)) / 2;
  for (auto* channel : visible) {
    channel->setBounds(x, 8, channelWidth, juce::jmax(0, height - 16));
    x += channelWidth + 6;
  }
}

void KitLoudnessMatchPreview::paint(juce::Graphics& g) {
  g.setGradientFill(juce::ColourGradient(design(0xff1d212a), 0.0f, 0.0f, design(0xff171b22), 0.0f,
                                         static_cast<float>(getHeight()), false));
  g.fillAll();
  g.setColour(design(0xff111319));
  g.fillRoundedRectangle(viewportPanel.toFloat(), ui::appearanceCornerRadius(10.0f));
  g.setColour(design(0xff303641));
  g.drawRoundedRectangle(viewportPanel.toFloat().reduced(0.5f), ui::appearanceCornerRadius(10.0f), 1.0f);
  g.setColour(design(0xff2b313c));
  g.fillRoundedRectangle(chip.toFloat(), ui::appearanceCornerRadius(13.0f));
  g.setColour(design(0xfff0a83a));
  // The three bars share this baseline; the middle one is 24 high and its neighbours 16.
  const float bottom = static_cast<float>(glyph.getCentreY()) + 12.0f;
  for (int i = 0; i < 3; ++i) {
    const float height = i == 1 ? 24.0f : 16.0f;
    g.fillRoundedRectangle(static_cast<float>(glyph.getX() + 6 + i * 10), bottom - height, 5.0f, height, 2.0f);
  }
}

// Slices are cut from the edges inwards, so their order fixes the layout, and the viewport gets
// what is left: 1192 by 520 at the starting size. The rectangles kept here are the ones paint
// draws.
void KitLoudnessMatchPreview::resized() {
  auto area = getLocalBounds().reduced(24);
  auto header = area.removeFromTop(52);
  glyph = header.removeFromLeft(42);
  title.setBounds(header.removeFromLeft(118));
  header.removeFromLeft(8);
  chip = header.removeFromLeft(80).withSizeKeepingCentre(80, 26);
  padCount.setBounds(chip);
  matchAll.setBounds(header.removeFromRight(150).withSizeKeepingCentre(150, 44));
  header.removeFromRight(10);
  resetAll.setBounds(header.removeFromRight(108).withSizeKeepingCentre(108, 44));

  area.removeFromTop(14);
  auto selectors = area.removeFromTop(38);
  bank.setBounds(selectors.removeFromLeft(juce::jmin(196, selectors.getWidth())));
  ceiling.setBounds(selectors.removeFromRight(juce::jmin(128, selectors.getWidth())));
  selectors.removeFromRight(12);
  ceilingLabel.setBounds(selectors.removeFromRight(juce::jmin(76, selectors.getWidth())));

  area.removeFromTop(18);
  auto bottomRow = area.removeFromBottom(36);
  area.removeFromBottom(14);
  viewportPanel = area;
  viewport.setBounds(area);
  close.setBounds(bottomRow.removeFromRight(96));
  bottomRow.removeFromRight(16);
  status.setBounds(bottomRow);
  // Reads the viewport's size, so it must follow setBounds.
  layoutChannels();
  popup.setBounds(getLocalBounds());
}

} // namespace sorvane::prototype
