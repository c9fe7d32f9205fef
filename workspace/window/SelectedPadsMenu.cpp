/*
 * Fills a menu that acts on all selected pads at once. One pass over the selection first gathers,
 * for each property, the first value, whether the pads differ, and whether a reset or clear would
 * have anything to do. The sections are then added to the target in order: colour, sound actions,
 * Pad Playback, Sample edits and Effects. Ticks, "Mixed" labels and enabling come from that pass
 * together with `current` and `rateKnown`. Values travel in the item IDs as a base plus the value,
 * so the code that reads a result has to use the same bases.
 */
#include "workspace/window/SelectedPadsMenu.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/MenuIcons.h"
#include "app/ui/PadIdentityChoices.h"
#include "app/ui/PadSettingTexts.h"
#include "app/ui/SettingGroup.h"

#include <cmath>
#include <set>

namespace sorvane::prototype::selected_pads_menu {
namespace {

using ui::MenuIcon;

// What the selected pads hold for one property: the first value seen and
// whether a later one differs.
template <typename T> struct Shared {
  bool seen = false;
  bool mixed = false;
  T first{};
  // Later values are compared with the first one, and `mixed` stays set once they differ: 5, 5, 7
  // is mixed, and another 5 does not undo it.
  void add(const T& value) {
    if (!seen) {
      seen = true;
      first = value;
    } else if (!(value == first)) {
      mixed = true;
    }
  }
  // Gives the first value even when the pads differ, so callers look at `mixed` before they show
  // it.
  T valueOr(const T& fallback) const { return seen ? first : fallback; }
  // False when nothing was seen, so an empty selection ticks no item.
  bool all(const T& value) const { return seen && !mixed && first == value; }
};

std::unique_ptr<juce::Drawable> iconOf(MenuIcon icon) {
  auto drawable = std::make_unique<juce::DrawableImage>();
  drawable->setImage(ui::createMenuIcon(icon, ui::currentAppearanceColour(juce::Colour(0xffbec9d5))));
  return drawable;
}

void addIconItem(juce::PopupMenu& menu, int id, const juce::String& text, MenuIcon icon, bool enabled) {
  juce::PopupMenu::Item item(text);
  item.itemID = id;
  item.isEnabled = enabled;
  item.image = iconOf(icon);
  menu.addItem(std::move(item));
}

// PopupMenu::addItem takes enabled before ticked, the other way round from this helper.
void addValue(juce::PopupMenu& menu, int id, const juce::String& text, bool ticked, bool enabled = true) {
  menu.addItem(id, text, enabled, ticked);
}

// The presets, with the selected pads' own values, in ascending order.
std::set<int> extendedList(std::initializer_list<int> presets, const std::set<int>& own) {
  // The set sorts the values and drops duplicates: presets 0, 25, 50 with own values 30 and 50
  // give 0, 25, 30, 50. An unusual value thus gets an item that can carry the tick.
  std::set<int> values(presets);
  values.insert(own.begin(), own.end());
  return values;
}

juce::String msText(int ms) {
  return juce::String(ms) + " ms";
}

// Uses the sample rate of the pad's own source, so fades of sounds with different rates can be
// compared: 441 frames at 44100 Hz are 10 ms, as are 480 at 48000 Hz. The pad must have a layer,
// because front() is read unchecked. A rate of 0 gives 0 rather than a division by zero.
double fadeMilliseconds(const workspace_state::State& state, int pad, std::uint64_t frames) {
  const auto& layer = state.kit.pad(static_cast<std::size_t>(pad)).layers().front();
  const auto rate = state.kit.source(layer.sampleId()).identity().fingerprint().sampleRate();
  return rate == 0 ? 0.0 : static_cast<double>(frames) * 1000.0 / rate;
}

// `fallback` is the amount that reads as "Off": 0 for the percentages, 20000 for the low-pass.
// `hertz` chooses the unit of the other amounts.
struct EffectRow {
  const char* name;
  bool hertz;
  int fallback;
  std::initializer_list<int> presets;
};

// The index is the effect's position in the `rows` table and also part of its item IDs, so the
// three must keep the same order.
int effectAmount(const domain::SampleEffectSettings& fx, int k) {
  switch (k) {
  case 0:
    return fx.reverbPercent;
  case 1:
    return fx.lowPassHertz;
  case 2:
    return fx.drivePercent;
  case 3:
    return fx.delayPercent;
  default:
    return fx.echoPercent;
  }
}

} // namespace

// Appends to `target` rather than replacing what it holds. `current` enables the changes and
// exports, `rateKnown` the loading.
void buildSelectedPadsMenu(juce::PopupMenu& target, const workspace_state::State& state,
                           const std::bitset<128>& selection, bool current, bool rateKnown) {
  constexpr int padCount = 128;
  const bool anySelected = selection.any();
  const int count = static_cast<int>(selection.count());

  Shared<int> colour, mode, balance, attack, decay, sustain, release, voices, choke;
  std::set<int> ownVoices, ownRelease, ownAttack, ownDecay, ownSustain, ownBalance;
  Shared<std::int32_t> gain;
  Shared<bool> normalized, reverse, bypass;
  Shared<double> fadeIn, fadeOut;
  std::array<Shared<int>, 5> effects;
  std::array<bool, 5> effectChanged{};
  Shared<domain::SampleEffectSettings> effectSettings;
  bool anyLoaded = false, anyOneShot = false, clearable = false, playbackResettable = false, editsResettable = false,
       effectsResettable = false;
  bool fadeInMixed = false, fadeOutMixed = false;

  for (int pad = 0; pad < padCount; ++pad) {
    const auto index = static_cast<std::size_t>(pad);
    if (!selection.test(index))
      continue;
    const auto& kitPad = state.kit.pad(index);
    const auto& playback = kitPad.playback();
    colour.add(kitPad.appearance().colour);
    // Kept as an int so that it can be compared with the positions in the mode submenu.
    mode.add(static_cast<int>(playback.mode()));
    balance.add(playback.balancePercent());
    attack.add(playback.attackMilliseconds());
    decay.add(playback.decayMilliseconds());
    sustain.add(static_cast<int>(playback.sustainPercent()));
    release.add(playback.gateReleaseMilliseconds());
    voices.add(playback.voiceLimit());
    choke.add(playback.chokeGroup());
    // Every pad's own value is collected, not only the first, so that a mixed selection still
    // lists all the values in use.
    ownVoices.insert(playback.voiceLimit());
    ownRelease.insert(playback.gateReleaseMilliseconds());
    ownAttack.insert(playback.attackMilliseconds());
    ownDecay.insert(playback.decayMilliseconds());
    ownSustain.insert(static_cast<int>(playback.sustainPercent()));
    ownBalance.insert(playback.balancePercent());
    anyOneShot = anyOneShot || playback.mode() == domain::PadPlaybackMode::oneShot;
    const bool defaultPlayback = playback == domain::PadPlaybackSettings{};
    // Layers or changed playback settings make a pad worth clearing; its colour and icon do not
    // count.
    clearable = clearable || !kitPad.layers().empty() || !defaultPlayback;
    playbackResettable = playbackResettable || !defaultPlayback;
    // From here on the first layer is read, so pads without sound are skipped. They also cannot
    // turn the gain, fade or effect rows to "Mixed".
    if (!state.padHoldsSound(pad))
      continue;
    anyLoaded = true;
    const auto& edit = kitPad.layers().front().edit();
    gain.add(edit.gain);
    // Gain is stored with the sample edits but shown under Pad Playback, so it counts for that
    // group's reset.
    playbackResettable = playbackResettable || edit.gain != 0;
    normalized.add(edit.normalized);
    reverse.add(edit.reverse);
    const double in = fadeMilliseconds(state, pad, edit.fadeIn), out = fadeMilliseconds(state, pad, edit.fadeOut);
    // Frames converted at different rates can differ by a rounding error, which the exact
    // comparison in Shared would take for a difference. The fade rows therefore use these flags,
    // with a tolerance of 0.0001 ms, and not `fadeIn.mixed` or `fadeOut.mixed`.
    fadeInMixed = fadeInMixed || (fadeIn.seen && std::abs(in - fadeIn.first) > 0.0001);
    fadeOutMixed = fadeOutMixed || (fadeOut.seen && std::abs(out - fadeOut.first) > 0.0001);
    fadeIn.add(in);
    fadeOut.add(out);
    // Works on a copy without gain, effects and equalizer, so that these alone do not enable the
    // reset under Sample edits.
    auto stripped = edit;
    stripped.gain = 0;
    stripped.effects = {};
    stripped.equalizer = {};
    editsResettable = editsResettable || !(stripped == domain::SampleEditSettings{});
    effectsResettable = effectsResettable || !(edit.effects == domain::SampleEffectSettings{});
    effectSettings.add(edit.effects);
    bypass.add(edit.effects.bypassed);
    for (int k = 0; k < 5; ++k) {
      const int amount = effectAmount(edit.effects, k);
      effects[static_cast<std::size_t>(k)].add(amount);
      // These neutral amounts repeat the fallbacks in `rows` and must change together with them.
      effectChanged[static_cast<std::size_t>(k)] =
          effectChanged[static_cast<std::size_t>(k)] || amount != (k == 1 ? 20000 : 0);
    }
  }

  // Colour.
  {
    domain::PadAppearance look;
    // Pads of different colours pass 0 and tell the chooser that they are mixed, rather than
    // showing the first pad's colour as common to all.
    look.colour = static_cast<std::uint8_t>(colour.mixed ? 0 : colour.valueOr(0));
    juce::PopupMenu::Item item("Color");
    item.itemID = colourBase;
    // The bare `new` does not leak: customComponent is a reference-counted pointer and takes
    // ownership.
    item.customComponent = new ui::PadIdentityChoices(true, look, false, colour.mixed);
    item.isEnabled = anySelected;
    target.addItem(std::move(item));
  }
  target.addSeparator();
  // Loading depends on the rate and the selection but not on `current`, unlike the items below it.
  addIconItem(target, loadId, "Load sample...", MenuIcon::folderPlus, rateKnown && anySelected);
  addIconItem(target, exportId, "Export edited WAV...", MenuIcon::exportTray, current && anyLoaded);
  addIconItem(target, bounceId, "Bounce...", MenuIcon::exportTray, current && anyLoaded);
  target.addSeparator();
  // The number is that of all selected pads, empty ones included. One pad with something to clear
  // is enough to enable the item.
  addIconItem(target, clearId, "Clear " + juce::String(count) + " pads (Undo available)", MenuIcon::bin,
              current && clearable);
  target.addSeparator();

  // Pad Playback.
  const bool playbackOn = current && anySelected;
  ui::SettingGroup playbackGroup;
  {
    juce::PopupMenu items;
    static constexpr std::array<const char*, 3> modeItems{"One-shot (play to end)", "Hold (release to stop)",
                                                          "Mono (retrigger one voice)"};
    for (int m = 0; m < 3; ++m)
      addValue(items, modeBase + m, modeItems[static_cast<std::size_t>(m)], mode.all(m));
    // An empty selection falls back to 0 and so reads "Mode: One-shot", as does any value other
    // than 1 and 2.
    const int shown = mode.valueOr(0);
    const juce::String label = mode.mixed   ? "Mode: Mixed"
                               : shown == 1 ? "Mode: Hold"
                               : shown == 2 ? "Mode: Mono"
                                            : "Mode: One-shot";
    playbackGroup.addSettingSubMenu(label, items, playbackOn, MenuIcon::play, shown != 0, mode.mixed);
  }
  {
    juce::PopupMenu items;
    static constexpr std::array<int, 6> steps{-6, -3, -1, 1, 3, 6};
    // These are relative steps, so none is ticked, and the ID holds the position in the list
    // rather than the decibels: -6 dB is gainStepFirst, +1 dB is gainStepFirst + 3.
    for (std::size_t s = 0; s < steps.size(); ++s)
      addValue(items, gainStepFirst + static_cast<int>(s), (steps[s] > 0 ? "+" : "") + juce::String(steps[s]) + " dB",
               false);
    items.addSeparator();
    addValue(items, gainResetId, "Reset gain to 0 dB", false);
    // Gain is held in thousandths of a decibel: -4500 reads "-4.5 dB".
    const double db = gain.valueOr(0) / 1000.0;
    playbackGroup.addSettingSubMenu(gain.mixed ? juce::String("Gain: Mixed") : "Gain: " + juce::String(db, 1) + " dB",
                                    items, current && anyLoaded, MenuIcon::threeFaders, gain.valueOr(0) != 0,
                                    gain.mixed);
  }
  {
    juce::PopupMenu items;
    items.addSectionHeader("Affects new pad voices; center keeps both channels");
    items.addSectionHeader("Left reduces right; right reduces left");
    // Values left of centre give IDs below the base, down to balanceBase - 100 for the presets, so
    // no other item may use IDs just below it.
    for (const int b : extendedList({-100, -50, -25, 0, 25, 50, 100}, ownBalance))
      addValue(items, balanceBase + b, ui::balanceText(b), balance.all(b));
    playbackGroup.addSettingSubMenu(balance.mixed ? juce::String("Balance: Mixed")
                                                  : "Balance: " + ui::balanceText(balance.valueOr(0)),
                                    items, playbackOn, MenuIcon::balanceScale, balance.valueOr(0) != 0, balance.mixed);
  }
  // Builds the Attack and Decay rows, for which 0 is both the fallback and the unchanged value.
  // Sustain and Release have other neutral values and are built separately below.
  const auto envelopeRow = [&](const char* name, const char* header, int base, const std::set<int>& list,
                               const Shared<int>& shared, auto text, MenuIcon icon) {
    juce::PopupMenu items;
    items.addSectionHeader(header);
    for (const int v : list)
      addValue(items, base + v, text(v), shared.all(v));
    playbackGroup.addSettingSubMenu(juce::String(name) + ": " +
                                        (shared.mixed ? juce::String("Mixed") : text(shared.valueOr(0))),
                                    items, playbackOn, icon, shared.valueOr(0) != 0, shared.mixed);
  };
  const std::initializer_list<int> envelopePresets{0, 1, 5, 10, 25, 50, 100, 250, 500, 1000, 2000};
  envelopeRow(
      "Attack", "Affects new pad voices and Edited preview", attackBase, extendedList(envelopePresets, ownAttack),
      attack, [](int v) { return ui::attackText(v); }, MenuIcon::fadeIn);
  envelopeRow(
      "Decay", "After Attack, fade to the Sustain level", decayBase, extendedList(envelopePresets, ownDecay), decay,
      [](int v) { return ui::decayText(v); }, MenuIcon::fadeOut);
  {
    juce::PopupMenu items;
    items.addSectionHeader("Level after Decay; 100% keeps full level");
    items.addSectionHeader("Affects new pad voices; not a MIDI pedal");
    for (const int v : extendedList({0, 10, 25, 50, 75, 90, 100}, ownSustain))
      addValue(items, sustainBase + v, juce::String(v) + "%", sustain.all(v));
    // Full level is the neutral value here, so 100 is the fallback and anything else marks the row
    // as changed.
    const int shown = sustain.valueOr(100);
    playbackGroup.addSettingSubMenu(sustain.mixed ? juce::String("Sustain: Mixed")
                                                  : "Sustain: " + juce::String(shown) + "%",
                                    items, playbackOn, MenuIcon::threeFaders, shown != 100, sustain.mixed);
  }
  {
    juce::PopupMenu items;
    items.addSectionHeader("Release fade for Hold pads");
    for (const int v : extendedList({1, 5, 10, 25, 50, 100, 250, 500, 1000, 2000}, ownRelease))
      addValue(items, releaseBase + v, msText(v), release.all(v));
    // 5 ms is the neutral release: it is shown for an empty selection and does not mark the row as
    // changed.
    const int shown = release.valueOr(5);
    playbackGroup.addSettingSubMenu(release.mixed ? juce::String("Release: Mixed") : "Release: " + msText(shown), items,
                                    playbackOn, MenuIcon::fadeOut, shown != 5, release.mixed);
  }
  {
    juce::PopupMenu items;
    for (const int v : extendedList({1, 2, 4, 8, 16, 32, 64, 128, 256}, ownVoices))
      addValue(items, voicesBase + v, v == 1 ? juce::String("1 voice (mono)") : juce::String(v) + " voices",
               voices.all(v));
    const juce::String label = !voices.seen   ? juce::String("Voices")
                               : voices.mixed ? juce::String("Voices: Mixed")
                                              : "Voices: " + juce::String(voices.first);
    // Needs a one-shot pad in the selection or at least two pads, so a single Hold or Mono pad
    // cannot change its limit here. A limit of 16 counts as unchanged.
    playbackGroup.addSettingSubMenu(label, items, current && (anyOneShot || count >= 2), MenuIcon::levelBars,
                                    voices.valueOr(16) != 16, voices.mixed);
  }
  {
    juce::PopupMenu items;
    addValue(items, chokeBase, "Off", choke.all(0));
    for (int g = 1; g <= 10; ++g) {
      // Counts the loaded pads outside the selection that already use this group, so that the user
      // sees what the selected pads would join. With two such pads, group 3 reads "Group 3 (2
      // other loaded pads)".
      int others = 0;
      for (int pad = 0; pad < padCount; ++pad)
        if (!selection.test(static_cast<std::size_t>(pad)) && state.padLoaded(pad) &&
            state.kit.pad(static_cast<std::size_t>(pad)).playback().chokeGroup() == g)
          ++others;
      juce::String text = "Group " + juce::String(g);
      if (others > 0)
        text << " (" << others << (others == 1 ? " other loaded pad)" : " other loaded pads)");
      addValue(items, chokeBase + g, text, choke.all(g));
    }
    // The list offers groups 1 to 10. A higher one shared by all selected pads, such as 12, still
    // appears, ticked but disabled, so that the current value is visible but cannot be chosen.
    if (choke.seen && !choke.mixed && choke.first > 10)
      addValue(items, chokeBase + choke.first, "Group " + juce::String(choke.first) + " (saved)", true, false);
    const juce::String label = !choke.seen        ? juce::String("Choke")
                               : choke.mixed      ? juce::String("Choke: Mixed")
                               : choke.first == 0 ? juce::String("Choke: Off")
                                                  : "Choke: " + juce::String(choke.first);
    playbackGroup.addSettingSubMenu(label, items, playbackOn, MenuIcon::twoRings, choke.valueOr(0) != 0, choke.mixed);
  }
  playbackGroup.menu.addSeparator();
  {
    juce::PopupMenu::Item item("Reset All");
    item.itemID = playbackResetId;
    // No test for an empty selection is needed: playbackResettable is set only by a selected pad.
    item.isEnabled = current && playbackResettable;
    item.image = iconOf(MenuIcon::circularArrow);
    playbackGroup.menu.addItem(std::move(item));
  }
  playbackGroup.addSettingGroup(target, "Pad Playback", playbackOn, MenuIcon::play);

  // Sample edits.
  const bool soundOn = current && anyLoaded;
  ui::SettingGroup editsGroup;
  {
    juce::PopupMenu::Item item("Normalize");
    item.itemID = normalizeId;
    item.isEnabled = soundOn;
    // Ticked only when every selected pad with sound is normalized.
    item.isTicked = normalized.all(true);
    item.image = iconOf(MenuIcon::waveform);
    if (normalized.mixed) {
      item.colour = ui::currentAppearanceColour(juce::Colour(0xfff0a83a));
      // The shortcut column at the right of the item serves as the place for the word "Mixed".
      item.shortcutKeyDescription = "Mixed";
    } else if (normalized.valueOr(false)) {
      item.colour = ui::currentAppearanceColour(juce::Colour(0xff7bc9e8));
    }
    editsGroup.menu.addItem(std::move(item));
    // This row goes straight into the menu and not through addSettingSubMenu, so the group's flags
    // are updated by hand.
    editsGroup.mixed = editsGroup.mixed || normalized.mixed;
    editsGroup.changed = editsGroup.changed || normalized.valueOr(false);
  }
  {
    juce::PopupMenu items;
    addValue(items, directionBase, "Forward", reverse.all(false));
    addValue(items, directionBase + 1, "Reverse", reverse.all(true));
    const juce::String label = !reverse.seen   ? juce::String("Direction")
                               : reverse.mixed ? juce::String("Direction: Mixed")
                               : reverse.first ? juce::String("Direction: Reverse")
                                               : juce::String("Direction: Forward");
    editsGroup.addSettingSubMenu(label, items, soundOn, MenuIcon::arrowRight, reverse.valueOr(false), reverse.mixed);
  }
  // The first round builds Fade in, the second Fade out. The base ID means off, and base + 5 means
  // 5 ms. No length is ticked; the row's title shows the present one.
  for (const bool in : {true, false}) {
    juce::PopupMenu items;
    const int base = in ? fadeInBase : fadeOutBase;
    addValue(items, base, "Off", false);
    for (const int ms : {1, 2, 5, 10})
      addValue(items, base + ms, msText(ms), false);
    const auto& shared = in ? fadeIn : fadeOut;
    const bool mixed = in ? fadeInMixed : fadeOutMixed;
    editsGroup.addSettingSubMenu(ui::fadeMenuTitle(in ? "Fade in" : "Fade out", shared.valueOr(0.0), mixed), items,
                                 soundOn, in ? MenuIcon::fadeIn : MenuIcon::fadeOut, shared.valueOr(0.0) != 0.0, mixed);
  }
  editsGroup.menu.addSeparator();
  {
    juce::PopupMenu::Item item("Reset All");
    item.itemID = editsResetId;
    item.isEnabled = current && editsResettable;
    item.image = iconOf(MenuIcon::circularArrow);
    editsGroup.menu.addItem(std::move(item));
  }
  // editsResettable looks at the edit settings as a whole, apart from gain, effects and equalizer,
  // so it also counts a setting that has no row in this group.
  editsGroup.changed = editsGroup.changed || (current && editsResettable);
  editsGroup.addSettingGroup(target, "Sample edits", soundOn, MenuIcon::threeSliders);

  // Effects.
  ui::SettingGroup effectsGroup;
  // The order must match effectAmount: the position in this table is the index passed to it.
  static const std::array<EffectRow, 5> rows{{{"Reverb", false, 0, {0, 10, 25, 50, 75, 100}},
                                              {"Low-pass", true, 20000, {200, 500, 1000, 2000, 5000, 10000, 20000}},
                                              {"Drive", false, 0, {0, 10, 25, 50, 75, 100}},
                                              {"Delay", false, 0, {0, 10, 25, 50, 75, 100}},
                                              {"Echo", false, 0, {0, 10, 25, 50, 75, 100}}}};
  for (int k = 0; k < 5; ++k) {
    const auto& row = rows[static_cast<std::size_t>(k)];
    const auto& shared = effects[static_cast<std::size_t>(k)];
    const auto text = [&row](int v) {
      return v == row.fallback ? juce::String("Off") : juce::String(v) + (row.hertz ? " Hz" : "%");
    };
    std::set<int> list(row.presets);
    // The first value is enough, because no item is ticked when the pads differ.
    if (shared.seen)
      list.insert(shared.first);
    juce::PopupMenu items;
    for (const int v : list)
      addValue(items, effectBase + effectSpan * k + v, text(v), shared.all(v));
    effectsGroup.addSettingSubMenu(
        juce::String(row.name) + ": " + (shared.mixed ? juce::String("Mixed") : text(shared.valueOr(row.fallback))),
        items, soundOn, MenuIcon::threeFaders, effectChanged[static_cast<std::size_t>(k)], shared.mixed);
  }
  {
    juce::PopupMenu items;
    // `seen` is tested because valueOr(false) also gives false without any sound, and "On" would
    // then be ticked for an empty selection.
    addValue(items, effectsOnId, "On", bypass.seen && !bypass.valueOr(false) && !bypass.mixed);
    addValue(items, effectsBypassedId, "Bypassed", bypass.all(true));
    const juce::String label = bypass.mixed ? "FX: Mixed" : bypass.all(true) ? "FX: Bypassed" : "FX: On";
    effectsGroup.addSettingSubMenu(label, items, soundOn, MenuIcon::play, bypass.valueOr(false), bypass.mixed);
  }
  effectsGroup.menu.addSeparator();
  {
    juce::PopupMenu::Item item("Reset All");
    item.itemID = effectsResetId;
    item.isEnabled = current && anyLoaded && effectsResettable;
    item.image = iconOf(MenuIcon::circularArrow);
    effectsGroup.menu.addItem(std::move(item));
  }
  effectsGroup.changed = effectsGroup.changed || (current && anyLoaded && effectsResettable);
  // Compares the effect settings as a whole, and not just the five amounts that have rows.
  effectsGroup.mixed = effectsGroup.mixed || effectSettings.mixed;
  effectsGroup.addSettingGroup(target, "Effects", soundOn, MenuIcon::lightningBolt);
}

} // namespace sorvane::prototype::selected_pads_menu
