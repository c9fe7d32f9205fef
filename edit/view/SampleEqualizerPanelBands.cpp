/*
 * Carries out the edits that work on whole bands, such as adding, duplicating, scaling, pasting
 * and nudging, and maps the keyboard to them. Bands live in fixed slots and are never moved; a
 * free slot is one whose band is not enabled, and the selection is a bit mask over slot numbers.
 * The edits first finish running gestures, then change the settings, refresh controls and curves
 * and commit. Copying and pasting go through the preset text format, so the clipboard holds the
 * selected bands as a small preset.
 */
#include "edit/equalizer/EqualizerPresets.h"
#include "edit/view/SampleEqualizerPanel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvane::prototype {
namespace {

constexpr int slotCount = static_cast<int>(domain::SampleEqualizerSettings::bandCount);

// Returns the lowest free slot at or after from, or -1 if there is none; a negative from counts as
// 0.
int firstFreeSlot(const domain::SampleEqualizerSettings& settings, int from = 0) {
  for (int slot = std::max(from, 0); slot < slotCount; ++slot)
    if (!settings.bands[static_cast<std::size_t>(slot)].enabled)
      return slot;
  return -1;
}

int enabledCount(const domain::SampleEqualizerSettings& settings) {
  return static_cast<int>(std::count_if(settings.bands.begin(), settings.bands.end(),
                                        [](const domain::SampleEqualizerBand& band) { return band.enabled; }));
}

bool selected(std::uint32_t selection, int slot) {
  return (selection & (1u << slot)) != 0;
}

// Expects a finite value, because the clamp passes NaN on and rounding it gives no usable number.
// addBand therefore replaces such input with 1000 Hz first.
std::uint32_t clampedFrequency(double frequency) {
  return static_cast<std::uint32_t>(std::lround(std::clamp(frequency, 10.0, 30000.0)));
}

} // namespace

int SampleEqualizerPanel::addBand(double frequency, double gainDb, std::uint8_t shape, bool commit) {
  if (!isEnabled())
    return -1;
  finishGestures();
  // Looked up after finishGestures, since ending a gesture may change which slots are free.
  const int slot = firstFreeSlot(settings);
  if (slot < 0)
    return -1;
  // Starts from a fresh band, so nothing left in the slot by an earlier, disabled band carries
  // over.
  domain::SampleEqualizerBand band;
  band.enabled = true;
  band.shape = shape;
  band.frequency = clampedFrequency(std::isfinite(frequency) ? frequency : 1000.0);
  // Rounds to whole dB before converting to thousandths: 2.6 dB becomes 3 and is stored as 3000.
  band.gain =
      static_cast<std::int32_t>(std::lround(std::clamp(std::isfinite(gainDb) ? gainDb : 0.0, -30.0, 30.0))) * 1000;
  settings.bands[static_cast<std::size_t>(slot)] = band;
  selection = 1u << slot;
  focusedBand = slot;
  dynamicsView = false;
  // The focus has changed, and with solo on the preview has to be told about it.
  if (solo)
    sendListenState();
  syncControls();
  resized();
  repaint();
  rebuildCurves();
  if (commit)
    commitEdit();
  repaint();
  return slot;
}

void SampleEqualizerPanel::selectBand(int band, bool toggle) {
  // Without toggle, a band of -1 clears both selection and focus. With toggle, the same value
  // drops the focus but keeps the selection.
  if (!toggle)
    selection = 0;
  focusedBand = band;
  if (band >= 0 && band < slotCount) {
    if (toggle && selected(selection, band)) {
      selection &= ~(1u << band);
      focusedBand = -1;
      // Hands the focus to the lowest slot still selected, or leaves it at -1 if the selection is
      // now empty.
      for (int slot = 0; slot < slotCount; ++slot)
        if (selected(selection, slot)) {
          focusedBand = slot;
          break;
        }
    } else {
      selection |= 1u << band;
    }
  }
  dynamicsView = false;
  if (solo)
    sendListenState();
  syncControls();
  resized();
  repaint();
}

void SampleEqualizerPanel::duplicateSelectedBands() {
  if (!isEnabled())
    return;
  finishGestures();
  // The loop reads this copy while it writes to settings. A duplicate may land in a later slot
  // whose selection bit is still set, and reading the live bands would then duplicate it again.
  const auto before = settings.bands;
  std::uint32_t duplicates = 0;
  int last = -1;
  for (int slot = 0; slot < slotCount; ++slot) {
    const auto& band = before[static_cast<std::size_t>(slot)];
    if (!selected(selection, slot) || !band.enabled)
      continue;
    const int free = firstFreeSlot(settings);
    if (free < 0)
      continue;
    // Takes over everything but the frequency; a band at 1000 Hz gets a copy at 1059 Hz, cut from
    // 1059.46.
    auto copy = band;
    // One semitone up, truncated: a duplicate never lands on a neighbour's
    // rounded frequency by accident.
    copy.frequency = static_cast<std::uint32_t>(
        std::clamp(static_cast<double>(band.frequency) * std::pow(2.0, 1.0 / 12.0), 10.0, 30000.0));
    settings.bands[static_cast<std::size_t>(free)] = copy;
    duplicates |= 1u << free;
    last = free;
  }
  // Selects the duplicates in place of their originals, so the next edit acts on the new bands. If
  // no slot was free, the old selection stays.
  if (duplicates != 0) {
    selection = duplicates;
    focusedBand = last;
  }
  syncControls();
  resized();
  rebuildCurves();
  commitEdit();
  repaint();
}

void SampleEqualizerPanel::scaleGainAndDynamics(double factor) {
  if (!isEnabled() || !hasFocusedBand() || !std::isfinite(factor))
    return;
  // finishGestures may lead to a change of sound; the selected slots would then belong to other
  // bands, so the scaling is dropped.
  const auto generation = contextGeneration;
  finishGestures();
  if (generation != contextGeneration || !isEnabled())
    return;
  for (int slot = 0; slot < slotCount; ++slot) {
    auto& band = settings.bands[static_cast<std::size_t>(slot)];
    if (!selected(selection, slot) || !band.enabled || !band.hasGainShape())
      continue;
    // Gain is limited to 30 dB either way and range to 24 dB. A gain of 20 dB scaled by 2
    // therefore stops at 30 dB.
    band.gain = static_cast<std::int32_t>(std::lround(std::clamp(band.gain * factor, -30000.0, 30000.0)));
    band.range = static_cast<std::int32_t>(std::lround(std::clamp(band.range * factor, -24000.0, 24000.0)));
  }
  syncControls();
  rebuildCurves();
  commitEdit();
  repaint();
}

// Pasting is all or nothing: with 20 of the 24 slots in use, 4 bands fit and 5 are refused.
bool SampleEqualizerPanel::canPasteBands(const Settings& bands) const {
  const int n = enabledCount(bands);
  return isEnabled() && n > 0 && enabledCount(settings) + n <= slotCount;
}

void SampleEqualizerPanel::pasteBands(const Settings& given) {
  if (!canPasteBands(given))
    return;
  // Copied before the gestures end, because the reference may point to settings that change or
  // disappear while they do. The room for the bands is checked again afterwards for the same
  // reason.
  const auto bands = given;
  const auto generation = contextGeneration;
  finishGestures();
  if (generation != contextGeneration || !canPasteBands(bands))
    return;
  selection = 0;
  focusedBand = -1;
  int position = 0;
  for (const auto& band : bands.bands) {
    if (!band.enabled)
      continue;
    // Searches on from the slot after the last one filled, so the pasted bands keep their order.
    // The first of them gets the focus.
    const int slot = firstFreeSlot(settings, position);
    if (slot < 0)
      break;
    settings.bands[static_cast<std::size_t>(slot)] = band;
    selection |= 1u << slot;
    if (focusedBand < 0)
      focusedBand = slot;
    position = slot + 1;
  }
  syncControls();
  resized();
  rebuildCurves();
  commitEdit();
  repaint();
}

SampleEqualizerPanel::Settings SampleEqualizerPanel::selectedBandsAsSettings() const {
  // Packs the selected bands from slot 0 upwards, so slots 3 and 7 become 0 and 1. Selected slots
  // that are not enabled are left out.
  Settings copy;
  std::size_t next = 0;
  for (int slot = 0; slot < slotCount; ++slot) {
    const auto& band = settings.bands[static_cast<std::size_t>(slot)];
    if (selected(selection, slot) && band.enabled)
      copy.bands[next++] = band;
  }
  return copy;
}

void SampleEqualizerPanel::stepBandByFrequency(bool next) {
  finishGestures();
  std::vector<int> order;
  for (int slot = 0; slot < slotCount; ++slot)
    if (settings.bands[static_cast<std::size_t>(slot)].enabled)
      order.push_back(slot);
  if (order.empty())
    return;
  // The stable sort keeps bands of equal frequency in slot order, so stepping reaches each of them
  // in turn.
  std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
    return settings.bands[static_cast<std::size_t>(a)].frequency <
           settings.bands[static_cast<std::size_t>(b)].frequency;
  });
  const auto at = std::find(order.begin(), order.end(), focusedBand);
  const auto count = static_cast<std::ptrdiff_t>(order.size());
  std::ptrdiff_t index = 0;
  // Without a focused band in the list, stepping starts at the lowest or the highest frequency.
  // Otherwise it wraps around: with three bands, stepping back from index 0 gives (0 + 2) % 3 = 2.
  // Adding count - 1 instead of subtracting 1 keeps the remainder from going negative.
  if (at == order.end())
    index = next ? 0 : count - 1;
  else
    index = ((at - order.begin()) + (next ? 1 : count - 1)) % count;
  selectBand(order[static_cast<std::size_t>(index)], false);
}

void SampleEqualizerPanel::toggleSelectedDynamics() {
  finishGestures();
  if (!hasFocusedBand())
    return;
  // The focused band decides for the whole selection, so a mixed selection ends up in one state
  // instead of having each band flipped.
  const bool dynamic = !settings.bands[static_cast<std::size_t>(focusedBand)].dynamic;
  for (int slot = 0; slot < slotCount; ++slot) {
    auto& band = settings.bands[static_cast<std::size_t>(slot)];
    if (selected(selection, slot) && band.hasGainShape())
      band.dynamic = dynamic;
  }
  dynamicsView = dynamic;
  syncControls();
  resized();
  rebuildCurves();
  commitEdit();
  repaint();
}

void SampleEqualizerPanel::nudgeSelectedBands(int keyCode, bool fine) {
  finishGestures();
  const bool horizontal = keyCode == juce::KeyPress::leftKey || keyCode == juce::KeyPress::rightKey;
  const bool up = keyCode == juce::KeyPress::rightKey || keyCode == juce::KeyPress::upKey;
  for (int slot = 0; slot < slotCount; ++slot) {
    auto& band = settings.bands[static_cast<std::size_t>(slot)];
    if (!selected(selection, slot))
      continue;
    if (horizontal) {
      // Steps by ratio, so a nudge is the same musical interval at any pitch. From 1000 Hz upwards
      // a normal step gives 1059 Hz and a fine one 1006 Hz.
      const double semitones = (up ? 1.0 : -1.0) * (fine ? 0.1 : 1.0);
      band.frequency = clampedFrequency(band.frequency * std::pow(2.0, semitones / 12.0));
    } else if (band.hasGainShape()) {
      // In thousandths of a dB: 0.5 dB normally, 0.1 dB for a fine step.
      const int step = (up ? 1 : -1) * (fine ? 100 : 500);
      band.gain = std::clamp(band.gain + step, -30000, 30000);
    }
  }
  syncControls();
  rebuildCurves();
  commitEdit();
  repaint();
}

bool SampleEqualizerPanel::keyPressed(const juce::KeyPress& key) {
  if (!isEnabled())
    return false;
  // Mouse buttons are part of JUCE's modifier flags. Without removing them, a held button would
  // make the exact comparison for copy and paste fail.
  const auto mods = key.getModifiers().withoutMouseButtons();
  const int code = key.getKeyCode();
  const auto letter = juce::CharacterFunctions::toUpperCase(static_cast<juce::juce_wchar>(code));
  // This is the Command key on macOS and Ctrl on the other desktop systems.
  const bool ctrl = mods.isCommandDown();
  if ((letter == 'C' || letter == 'V') && mods == juce::ModifierKeys(juce::ModifierKeys::commandModifier)) {
    // A text field inside the panel keeps its own copy and paste.
    auto* focus = juce::Component::getCurrentlyFocusedComponent();
    if (focus != nullptr && isParentOf(focus) && dynamic_cast<juce::TextEditor*>(focus) != nullptr)
      return false;
    if (letter == 'C') {
      if (!hasFocusedBand())
        return false;
      const auto generation = contextGeneration;
      finishGestures();
      // Checked again after the gestures have ended, so that bands of another sound are not
      // copied. The key counts as handled either way.
      if (generation == contextGeneration && hasFocusedBand() && writeClipboard)
        writeClipboard(serialiseEqualizerPreset(selectedBandsAsSettings()));
      return true;
    }
    // Text that is no preset leaves the key unhandled, so a parent component can still use it. A
    // valid preset counts as handled even when its bands do not fit.
    const auto parsed = parseEqualizerPreset(readClipboard ? readClipboard() : juce::String());
    if (!parsed.ok)
      return false;
    pasteBands(parsed.settings);
    return true;
  }
  // Controls and curves are refreshed after the cancel, because it may have put back earlier
  // settings.
  if (code == juce::KeyPress::escapeKey) {
    cancelGesture();
    sendListenState();
    syncControls();
    rebuildCurves();
    repaint();
    return true;
  }
  // Comes before the shortcuts on plain letters and returns in any case; otherwise an unknown
  // combination such as Command with N would fall through and add a band.
  if (ctrl) {
    if (letter == 'Z') {
      undoEdit(mods.isShiftDown());
      return true;
    }
    if (letter == 'A') {
      std::uint32_t all = 0;
      int highest = -1;
      for (int slot = 0; slot < slotCount; ++slot)
        if (settings.bands[static_cast<std::size_t>(slot)].enabled) {
          all |= 1u << slot;
          highest = slot;
        }
      // The highest enabled slot gets the focus, or -1 if there are no bands, which leaves the
      // selection empty as well.
      selection = all;
      focusedBand = highest;
      syncControls();
      resized();
      repaint();
      return true;
    }
    if (letter == 'D') {
      duplicateSelectedBands();
      return true;
    }
    return false;
  }
  if (mods.isAltDown())
    return false;
  const auto character = key.getTextCharacter();
  // Tests the typed character as well as the key code, since on some keyboard layouts brackets are
  // typed with other keys.
  if (character == '[' || character == ']' || code == '[' || code == ']') {
    stepBandByFrequency(character == ']' || code == ']');
    return true;
  }
  if (letter == 'N') {
    addBand(1000.0, 0.0, 0, true);
    return true;
  }
  // Without a focused band the key is not consumed and falls through to the final return, as with
  // B, D and the arrow keys.
  if (letter == 'S' && hasFocusedBand()) {
    finishGestures();
    toggleSolo();
    return true;
  }
  if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) {
    deleteSelectedBands();
    return true;
  }
  if (code == juce::KeyPress::spaceKey) {
    toggleListen();
    return true;
  }
  if (letter == 'B' && hasFocusedBand()) {
    toggleBandOn();
    return true;
  }
  if (letter == 'D' && hasFocusedBand()) {
    toggleSelectedDynamics();
    return true;
  }
  if ((code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey ||
       code == juce::KeyPress::downKey) &&
      hasFocusedBand()) {
    nudgeSelectedBands(code, mods.isShiftDown());
    return true;
  }
  return false;
}

} // namespace sorvane::prototype
