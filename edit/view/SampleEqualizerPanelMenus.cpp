/*
 * Builds the band, options and presets popup menus and carries out the entry chosen. For each menu
 * a make method lays out the items, a show method opens it without blocking, and an answered
 * method decodes the item ID. The ID ranges are therefore a contract between the make and answered
 * methods and must change together. The band and presets menus also fill a capture with what was
 * true at opening, such as the parsed clipboard, so that the answer acts on what the user saw.
 */
#include "edit/view/SampleEqualizerPanel.h"

#include "edit/equalizer/EqualizerPresets.h"

#include <algorithm>

namespace sorvane::prototype {
namespace {

constexpr int slotCount = static_cast<int>(domain::SampleEqualizerSettings::bandCount);
// This table both builds the slope entries, with IDs of 300 plus the slope, and checks them on the
// way back. An entry added here works in both places, as long as the slope fits the 8-bit field it
// is cast to.
constexpr int slopes[] = {6, 12, 18, 24, 36, 48, 72, 96};
constexpr int scales[] = {50, 75, 125, 150, 200};
// The position is the stored shape value, so the order can't change freely: the tests for 3 and 4
// elsewhere mean the low and high cut.
const char* const shapeNames[] = {"Bell",     "Low shelf", "High shelf", "Low cut",
                                  "High cut", "Notch",     "Band pass",  "Tilt"};
// The position is the stored channel value, and the options menu uses the same list for the
// analyzer channel.
const char* const channelNames[] = {"Stereo", "Left", "Right", "Mid", "Side"};
const juce::String dot = juce::String(juce::CharPointer_UTF8(" \xc2\xb7 "));

// A missing reader counts as empty text. Text that fails to parse gives no value, and the menus
// use that to disable their paste entries.
std::optional<domain::SampleEqualizerSettings> parsedClipboard(const std::function<juce::String()>& read) {
  const auto parsed = parseEqualizerPreset(read ? read() : juce::String());
  if (!parsed.ok)
    return std::nullopt;
  return parsed.settings;
}

// The shortcut is only text shown beside the item. It doesn't bind the key.
juce::PopupMenu::Item shortcutItem(int id, const juce::String& text, const char* letter, bool enabled) {
  juce::PopupMenu::Item item(text);
  item.itemID = id;
  item.isEnabled = enabled;
  item.shortcutKeyDescription = juce::String("Ctrl+") + letter;
  return item;
}

} // namespace

// The band menu.

juce::PopupMenu SampleEqualizerPanel::makeBandMenu(int band, BandMenuCapture& capture) {
  // Clearing first means that a reused capture can't carry over an old clipboard or pointer.
  capture = {};
  capture.band = band;
  capture.pointer = lastMouse;
  capture.clipboard = parsedClipboard(readClipboard);
  capture.generation = contextGeneration;
  const bool canPaste = capture.clipboard && canPasteBands(*capture.clipboard);
  juce::PopupMenu menu;
  // A slot outside the valid range, such as the -1 that bandAtPoint returns for empty space, gets
  // the menu for adding a band.
  if (band < 0 || band >= slotCount) {
    menu.addSectionHeader("Add band");
    for (int shape = 0; shape < 8; ++shape)
      menu.addItem(400 + shape, shapeNames[shape]);
    menu.addSeparator();
    // This only decides whether the entry is enabled. The peak isn't stored, because the spectrum
    // may change while the menu is open.
    const bool peak = analyzerVisible && sourceSpectrumVisible &&
                      sourceAnalyzer->nearestPeak(frequencyAtX(plot(), capture.pointer.x), 0.6).has_value();
    menu.addItem(5, "Grab nearest spectrum peak", peak);
    menu.addItem(6, "Select all bands");
    menu.addItem(shortcutItem(9, "Paste bands", "V", canPaste));
    return menu;
  }
  const auto& values = settings.bands[static_cast<std::size_t>(band)];
  // The new state is taken from the clicked band and later written to the whole selection. If the
  // clicked band is active and another selected band is bypassed, both end up bypassed instead of
  // swapping states.
  capture.newBypass = !values.bypass;
  capture.newDynamic = !values.dynamic;
  menu.addSectionHeader("Band " + juce::String(band + 1) + dot + formatFrequency(values.frequency));
  juce::PopupMenu shapes, channels, slopeMenu, scale;
  for (int shape = 0; shape < 8; ++shape)
    shapes.addItem(100 + shape, shapeNames[shape], true, values.shape == shape);
  menu.addSubMenu("Shape", shapes);
  for (int channel = 0; channel < 5; ++channel)
    channels.addItem(200 + channel, channelNames[channel], true, values.channel == channel);
  menu.addSubMenu("Channel", channels);
  // Only the two cut shapes offer a slope.
  if (values.shape == 3 || values.shape == 4) {
    for (const int slope : slopes)
      slopeMenu.addItem(300 + slope, juce::String(slope) + " dB/oct", true, values.slope == slope);
    menu.addSubMenu("Slope", slopeMenu);
  }
  menu.addItem(1, values.bypass ? "Enable" : "Bypass");
  menu.addItem(2, values.dynamic ? "Disable dynamics" : "Enable dynamics", values.hasGainShape());
  menu.addItem(10, "Auto threshold from Listen", canLearnThresholds());
  bool anyGain = false;
  // Scaling and inverting act on the selection, so one enabled band with a gain is enough to offer
  // them, even if the clicked band has none. Slot 3 is tested with the mask 8.
  for (int slot = 0; slot < slotCount; ++slot) {
    const auto& b = settings.bands[static_cast<std::size_t>(slot)];
    anyGain = anyGain || ((selection & (1u << slot)) != 0 && b.enabled && b.hasGainShape());
  }
  // The ID is 500 plus the percentage, so 75% travels as 575.
  for (const int p : scales)
    scale.addItem(500 + p, juce::String(p) + "%");
  menu.addSubMenu("Scale gain and dynamics", scale, anyGain);
  menu.addItem(7, "Invert gain and dynamics", anyGain);
  menu.addSeparator();
  menu.addItem(shortcutItem(8, "Copy selected bands", "C", true));
  menu.addItem(shortcutItem(9, "Paste bands", "V", canPaste));
  menu.addItem(3, "Duplicate");
  menu.addItem(4, "Delete");
  return menu;
}

void SampleEqualizerPanel::showBandMenu(int band) {
  // The answer arrives after this method returns, so the callback shares ownership of the capture.
  // The menu must be built before the position is worked out, because makeBandMenu fills in the
  // pointer.
  auto capture = std::make_shared<BandMenuCapture>();
  auto menu = makeBandMenu(band, *capture);
  const auto at = localPointToGlobal(capture->pointer).toInt();
  juce::Component::SafePointer<SampleEqualizerPanel> self(this);
  menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({at.x, at.y, 1, 1}), [self, capture](int id) {
    if (self != nullptr)
      self->bandMenuAnswered(id, *capture);
  });
}

void SampleEqualizerPanel::bandMenuAnswered(int id, const BandMenuCapture& capture) {
  // JUCE reports 0 when the menu is dismissed without a choice. A changed generation means that
  // the band slots may no longer be those the menu was built for.
  if (!isEnabled() || id == 0 || capture.generation != contextGeneration)
    return;
  if (id >= 400 && id <= 407) {
    // The new band goes where the menu was opened, not where the pointer is now. The gain read
    // from the height is limited to 30 dB either way.
    const auto p = plot();
    addBand(frequencyAtX(p, capture.pointer.x), std::clamp(gainAtY(p, capture.pointer.y), -30.0, 30.0),
            static_cast<std::uint8_t>(id - 400), true);
    return;
  }
  if (id == 5) {
    // The search is repeated with the same reach as when the menu was built. If the peak has gone
    // by now, no band is added.
    if (analyzerVisible && sourceSpectrumVisible)
      if (const auto peak = sourceAnalyzer->nearestPeak(frequencyAtX(plot(), capture.pointer.x), 0.6))
        addBand(peak->frequency, 0.0, 0, true);
    return;
  }
  if (id == 6) {
    // Selecting all goes through the keyboard handler, so the menu and the shortcut share one
    // implementation.
    keyPressed(juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0));
    return;
  }
  if (id == 9) {
    // The text parsed at opening is pasted, even if the clipboard has changed since.
    if (capture.clipboard)
      pasteBands(*capture.clipboard);
    return;
  }
  // The entries handled above also work on empty space. Those from here on need a focused band,
  // which may have gone while the menu was open.
  if (!hasFocusedBand())
    return;
  switch (id) {
  case 8:
    if (writeClipboard)
      writeClipboard(serialiseEqualizerPreset(selectedBandsAsSettings()));
    return;
  case 3:
    duplicateSelectedBands();
    return;
  case 4:
    deleteSelectedBands();
    return;
  case 7:
    // A factor of -1 flips the sign and keeps the size, so inverting shares its code with scaling.
    scaleGainAndDynamics(-1.0);
    return;
  case 10:
    learnThresholds();
    return;
  default:
    break;
  }
  // An ID of 575 gives 75, which is in the table, and becomes a factor of 0.75. Other IDs fall
  // through to the property edits below.
  if (std::find(std::begin(scales), std::end(scales), id - 500) != std::end(scales)) {
    scaleGainAndDynamics((id - 500) / 100.0);
    return;
  }
  // The three ranges don't overlap: shapes use 100 to 107, channels 200 to 204 and slopes 306 to
  // 396. At most one flag can be true.
  const bool shape = id >= 100 && id <= 107, channel = id >= 200 && id <= 204;
  const bool slope = std::find(std::begin(slopes), std::end(slopes), id - 300) != std::end(slopes);
  if (!(id == 1 || id == 2 || shape || channel || slope))
    return;
  // Any gesture still open is ended before the settings change, so that this edit is committed on
  // its own.
  finishGestures();
  for (int slot = 0; slot < slotCount; ++slot) {
    if ((selection & (1u << slot)) == 0)
      continue;
    auto& band = settings.bands[static_cast<std::size_t>(slot)];
    if (id == 1)
      band.bypass = capture.newBypass;
    else if (id == 2 && band.hasGainShape())
      band.dynamic = capture.newDynamic;
    else if (shape)
      band.shape = static_cast<std::uint8_t>(id - 100);
    else if (channel)
      band.channel = static_cast<std::uint8_t>(id - 200);
    else if (slope)
      band.slope = static_cast<std::uint8_t>(id - 300);
  }
  syncControls();
  resized();
  rebuildCurves();
  commitEdit();
  repaint();
}

// The options menu.

juce::PopupMenu SampleEqualizerPanel::makeOptionsMenu() const {
  juce::PopupMenu menu;
  // The entry appears only when a callback has been set.
  if (onExpand) {
    menu.addItem(9, "Expand equalizer");
    menu.addSeparator();
  }
  menu.addItem(1, "Source spectrum", true, sourceSpectrumVisible);
  menu.addItem(2, "Post spectrum", true, postSpectrumVisible);
  menu.addItem(3, "Freeze spectrum", true, frozen);
  menu.addItem(4, "Piano ruler", true, pianoRulerVisible);
  menu.addItem(7, "Loop while listening", true, loop);
  menu.addItem(8, "Spectrum matching...");
  juce::PopupMenu range, channel, tilt, speed;
  // Comparing doubles exactly works here because optionsAnswered passes these same literals to the
  // setter.
  range.addItem(60, "20 Hz - 30 kHz", true, minimumFrequency == 20.0);
  range.addItem(61, "10 Hz - 30 kHz (full range)", true, minimumFrequency == 10.0);
  menu.addSubMenu("Frequency range", range);
  for (int c = 0; c < 5; ++c)
    channel.addItem(20 + c, channelNames[c], true, analyzerChannel == c);
  menu.addSubMenu("Analyzer channel", channel);
  tilt.addSectionHeader("Display only; pivot at 1 kHz");
  const double tilts[] = {0.0, 3.0, 4.5, 6.0};
  // Only the third value, 4.5, needs a decimal place. The others print as whole numbers. The index
  // is sent as an ID from 40 to 43.
  for (int t = 0; t < 4; ++t)
    tilt.addItem(40 + t, juce::String(tilts[t], t == 2 ? 1 : 0) + " dB/oct", true, analyzerTilt == tilts[t]);
  menu.addSubMenu("Analyzer tilt", tilt);
  const char* const speeds[] = {"Fast", "Medium", "Slow"};
  for (int s = 0; s < 3; ++s)
    speed.addItem(50 + s, speeds[s], true, analyzerSpeed == s);
  menu.addSubMenu("Analyzer speed", speed);
  menu.addSeparator();
  menu.addItem(5, "Reset equalizer");
  menu.addSectionHeader("Editing shortcuts");
  const char* const shortcuts[] = {"Click: add band",
                                   "Drag: frequency and gain",
                                   "Scroll / side handles: bandwidth (Q)",
                                   "Shift: fine adjustment",
                                   "Ctrl-drag: constrain axis",
                                   "Alt-drag: snap to musical note",
                                   "Command/Ctrl-click: select multiple",
                                   "Command/Ctrl-drag empty space: select an area",
                                   "B: bypass selected bands",
                                   "D: toggle dynamics",
                                   "Drag range arrows: dynamic amount",
                                   "[ / ]: previous / next band by frequency",
                                   "N: add a 1 kHz bell",
                                   "S: solo selected band",
                                   "Command/Ctrl+C / V: copy / paste bands",
                                   "Piano ruler: tune selected bands together",
                                   "Space: audition sound"};
  // These entries are disabled, so they can be read but not chosen. The limit must equal the
  // length of the list above, or the loop reads past its end or leaves lines out.
  for (int i = 0; i < 17; ++i)
    menu.addItem(1000 + i, shortcuts[i], false);
  return menu;
}

void SampleEqualizerPanel::showOptions() {
  juce::Component::SafePointer<SampleEqualizerPanel> self(this);
  makeOptionsMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&optionsButton),
                                  [self, generation = contextGeneration](int id) {
                                    if (self != nullptr)
                                      self->optionsAnswered(id, generation);
                                  });
}

// Unlike the other two answers, this one doesn't require an enabled panel at the top. Only the
// reset, which changes the equalizer settings, tests for it.
void SampleEqualizerPanel::optionsAnswered(int id, std::uint64_t generation) {
  if (generation != contextGeneration)
    return;
  if (id == 9) {
    // The callback is copied before the call, so it stays alive even if the call replaces the
    // member or deletes the panel. The return straight after it keeps this method from touching
    // members again.
    if (auto expand = onExpand)
      expand();
    return;
  }
  if (id == 60 || id == 61) {
    setMinimumFrequency(id == 60 ? 20.0 : 10.0);
    return;
  }
  if (id >= 40 && id <= 43) {
    // The order must match the table in makeOptionsMenu: ID 42 is the third entry there, so it has
    // to give 4.5 here too.
    const double tilts[] = {0.0, 3.0, 4.5, 6.0};
    setAnalyzerTilt(tilts[id - 40]);
    return;
  }
  if (id >= 50 && id <= 52) {
    setAnalyzerSpeed(id - 50);
    return;
  }
  switch (id) {
  case 1:
    setSourceSpectrumVisible(!sourceSpectrumVisible);
    break;
  case 2:
    postSpectrumVisible = !postSpectrumVisible;
    break;
  case 3:
    frozen = !frozen;
    break;
  case 4:
    pianoRulerVisible = !pianoRulerVisible;
    break;
  case 7:
    toggleLoop();
    break;
  case 8:
    showMatch();
    break;
  case 5:
    if (isEnabled())
      applySettings({}, true);
    break;
  default:
    // A dismissed menu also arrives here with ID 0 and changes no setting. Channel IDs run from 20
    // to 24, so 23 selects channel 3.
    if (id >= 20 && id <= 24)
      setAnalyzerChannel(id - 20);
    break;
  }
  syncControls();
  resized();
  repaint();
}

// The presets menu.

juce::PopupMenu SampleEqualizerPanel::makePresetsMenu(PresetsMenuCapture& capture) {
  // An open gesture is ended before the capture is taken, so the generation stored below is read
  // after that has settled.
  finishGestures();
  capture = {};
  try {
    capture.files = listEqualizerPresets(equalizerPresetFolder());
  } catch (const std::exception&) {
    // Without a home folder there are no saved presets to list.
  }
  capture.clipboard = parsedClipboard(readClipboard);
  capture.generation = contextGeneration;
  juce::PopupMenu menu;
  menu.addSectionHeader("Starting points");
  // These IDs start at 1 and presetsAnswered tests them first. The count must stay below 100, or a
  // starting point would take over the fixed command IDs from 100 to 106.
  for (int i = 0; i < equalizerStartingPointCount; ++i)
    menu.addItem(1 + i, equalizerStartingPointName(i));
  menu.addSeparator();
  juce::PopupMenu saved;
  for (std::size_t i = 0; i < capture.files.size(); ++i)
    saved.addItem(1000 + static_cast<int>(i), capture.files[i].getFileNameWithoutExtension());
  menu.addSubMenu("Saved presets", saved, !capture.files.empty());
  // Saving and importing are offered only while no file chooser is held, so a second one can't be
  // started from this menu.
  menu.addItem(102, "Save preset...", fileChooser == nullptr);
  menu.addItem(103, "Import preset...", fileChooser == nullptr);
  menu.addItem(104, "Reveal preset folder");
  menu.addSeparator();
  menu.addItem(100, "Copy EQ");
  menu.addItem(101, "Paste EQ", capture.clipboard.has_value());
  menu.addItem(shortcutItem(105, "Copy selected bands", "C", hasFocusedBand()));
  menu.addItem(shortcutItem(106, "Paste bands", "V", capture.clipboard && canPasteBands(*capture.clipboard)));
  return menu;
}

void SampleEqualizerPanel::showPresets() {
  // The file list lives in the capture until the answer arrives. An index therefore still means
  // the name that was shown, even if the folder has changed meanwhile.
  auto capture = std::make_shared<PresetsMenuCapture>();
  auto menu = makePresetsMenu(*capture);
  juce::Component::SafePointer<SampleEqualizerPanel> self(this);
  menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&presetsButton), [self, capture](int id) {
    if (self != nullptr)
      self->presetsAnswered(id, *capture);
  });
}

void SampleEqualizerPanel::presetsAnswered(int id, const PresetsMenuCapture& capture) {
  if (!isEnabled() || capture.generation != contextGeneration)
    return;
  if (id >= 1 && id <= equalizerStartingPointCount) {
    applySettings(makeEqualizerStartingPoint(id - 1), true);
    return;
  }
  // ID 1002 means the third file. The comparison with the list size rejects any index beyond it.
  if (id >= 1000 && static_cast<std::size_t>(id - 1000) < capture.files.size()) {
    applyPresetFile(capture.files[static_cast<std::size_t>(id - 1000)], false);
    return;
  }
  switch (id) {
  case 102:
    savePreset();
    break;
  case 103:
    importPreset();
    break;
  case 104:
    try {
      // With no callback set, the result counts as success and nothing is shown. Looking up the
      // folder can throw, so the call sits inside the try block and the error text goes to the
      // user.
      const auto result = revealFolder ? revealFolder(equalizerPresetFolder()) : juce::Result::ok();
      if (result.failed())
        showPresetMessage(result.getErrorMessage());
    } catch (const std::exception& error) {
      showPresetMessage(juce::String::fromUTF8(error.what()));
    }
    break;
  case 100:
    if (writeClipboard)
      writeClipboard(serialiseEqualizerPreset(settings));
    break;
  case 101:
    if (capture.clipboard)
      applySettings(*capture.clipboard, true);
    break;
  case 105:
    if (writeClipboard)
      writeClipboard(serialiseEqualizerPreset(selectedBandsAsSettings()));
    break;
  case 106:
    if (capture.clipboard)
      pasteBands(*capture.clipboard);
    break;
  default:
    break;
  }
}

} // namespace sorvane::prototype
