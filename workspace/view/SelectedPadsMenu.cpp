/*
 * Builds the menu for the selected pads from one kit state and carries out the item picked from
 * it. The static data pass in entries gathers, per property, a first value and whether other pads
 * differ, and then turns these into rows, ticks and Mixed or Changed marks. An item's id carries
 * both action and value, usually as a base plus the value, and chosen decodes it by range, so the
 * ids built here, the ranges in knownItem and the rows in playbackChoice have to agree. request
 * notes what the menu was built for, and chosen compares that with the session before it applies
 * an edit, since both can change while the menu is open.
 */
#include "workspace/view/SelectedPadsMenu.h"

#include "app/ui/PadSettingTexts.h"

#include <cmath>
#include <set>

namespace sorvane::prototype {
namespace {

using ui::MenuIcon;

// What the selected pads hold for one property: the first value seen and
// whether a later one differs.
template <typename T> struct Shared {
  // Adding 5, 5 and 8 leaves first at 5 and mixed true; once set, mixed never goes back.
  bool seen = false;
  bool mixed = false;
  T first{};
  void add(const T& value) {
    if (!seen) {
      seen = true;
      first = value;
    } else if (!(value == first)) {
      mixed = true;
    }
  }
  // Gives the first value even when the pads differ, so callers that show it test mixed as well.
  T valueOr(const T& fallback) const { return seen ? first : fallback; }
  // False when nothing was added, so no value is ticked for an empty selection.
  bool all(const T& value) const { return seen && !mixed && first == value; }
};

using Kind = MenuEntry::Kind;

MenuEntry iconItem(int id, const juce::String& text, MenuIcon icon, bool enabled) {
  auto item = MenuEntry::item(id, text, enabled);
  item.icon = icon;
  return item;
}

void addValue(MenuEntries& menu, int id, const juce::String& text, bool ticked, bool enabled = true) {
  menu.push_back(MenuEntry::item(id, text, enabled, ticked));
}

// A group of the menu under construction, and whether any of its rows is
// changed or mixed across the selection.
struct SettingGroup {
  MenuEntries entries;
  bool changed = false;
  bool mixed = false;

  // A row of values; amber when mixed, blue when changed.
  void addRow(const juce::String& text, MenuEntries values, bool enabled, MenuIcon icon, bool rowChanged,
              bool rowMixed) {
    // A submenu carries id 0, which chosen takes as no choice; only the values inside it act.
    MenuEntry row{Kind::submenu, 0, text, enabled};
    row.entries = std::move(values);
    row.icon = icon;
    row.changed = rowChanged;
    row.mixed = rowMixed;
    entries.push_back(std::move(row));
    // The row's marks are carried up to the group, so a closed group still shows that something
    // inside it differs.
    changed = changed || rowChanged;
    mixed = mixed || rowMixed;
  }
  // The group itself, marked "Mixed" or "Changed".
  void addTo(MenuEntries& parent, const juce::String& text, bool enabled, MenuIcon icon) const {
    MenuEntry group{Kind::submenu, 0, text, enabled};
    group.entries = entries;
    group.icon = icon;
    group.changed = changed;
    group.mixed = mixed;
    // Mixed wins over Changed in the note, while both flags are passed on.
    group.note = mixed ? "Mixed" : changed ? "Changed" : "";
    parent.push_back(std::move(group));
  }
};

// The presets, with the selected pads' own values, in ascending order.
std::set<int> extendedList(std::initializer_list<int> presets, const std::set<int>& own) {
  // The set sorts and drops duplicates: presets 1, 2, 4 with own values 2 and 3 give 1, 2, 3, 4. A
  // pad's unusual value thus gets a row that can be ticked.
  std::set<int> values(presets);
  values.insert(own.begin(), own.end());
  return values;
}

juce::String msText(int ms) {
  return juce::String(ms) + " ms";
}

double fadeMilliseconds(const workspace_state::State& state, int pad, std::uint64_t frames) {
  // The pad must have a layer, as front() on an empty list is undefined; the caller skips pads
  // without sound first.
  const auto& layer = state.kit.pad(static_cast<std::size_t>(pad)).layers().front();
  const auto rate = state.kit.source(layer.sampleId()).identity().fingerprint().sampleRate();
  // Frames count at the sample's own rate, so 480 frames at 48000 and 441 at 44100 are both 10 ms.
  // A rate of 0 gives 0 instead of a division by zero.
  return rate == 0 ? 0.0 : static_cast<double>(frames) * 1000.0 / rate;
}

struct EffectRow {
  const char* name;
  bool hertz;
  int fallback;
  std::initializer_list<int> presets;
};

// The index order is shared with the effect rows in entries and with the id blocks chosen decodes,
// so a reordering has to be made in each of them.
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

// Works from its arguments and reads neither the session object nor the host, so the rows describe
// one consistent state and selection.
MenuEntries SelectedPadsMenu::entries(const workspace_state::State& state,
                                      const std::bitset<domain::PadAddress::padCount>& selection, bool current,
                                      bool rateKnown) {
  MenuEntries target;
  constexpr int padCount = workspace::Session::padCount;
  const bool anySelected = selection.any();
  const int count = static_cast<int>(selection.count());

  // Collected in one pass over the selection. The sets beside them keep each distinct value, which
  // Shared does not, so the lists can offer the pads' own values next to the presets.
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
    mode.add(static_cast<int>(playback.mode()));
    balance.add(playback.balancePercent());
    attack.add(playback.attackMilliseconds());
    decay.add(playback.decayMilliseconds());
    sustain.add(static_cast<int>(playback.sustainPercent()));
    release.add(playback.gateReleaseMilliseconds());
    voices.add(playback.voiceLimit());
    choke.add(playback.chokeGroup());
    ownVoices.insert(playback.voiceLimit());
    ownRelease.insert(playback.gateReleaseMilliseconds());
    ownAttack.insert(playback.attackMilliseconds());
    ownDecay.insert(playback.decayMilliseconds());
    ownSustain.insert(static_cast<int>(playback.sustainPercent()));
    ownBalance.insert(playback.balancePercent());
    anyOneShot = anyOneShot || playback.mode() == domain::PadPlaybackMode::oneShot;
    // Compared as a whole, so a changed playback field without a row of its own would also enable
    // the reset.
    const bool defaultPlayback = playback == domain::PadPlaybackSettings{};
    // An empty pad with changed playback can be cleared too.
    clearable = clearable || !kitPad.layers().empty() || !defaultPlayback;
    playbackResettable = playbackResettable || !defaultPlayback;
    // Pads without sound count for colour and playback only. If no selected pad holds sound, the
    // values below stay unseen and their rows show fallbacks.
    if (!state.padHoldsSound(pad))
      continue;
    anyLoaded = true;
    const auto& edit = kitPad.layers().front().edit();
    gain.add(edit.gain);
    // Gain is stored with the sample edit but shown under Pad Playback, so it enables that group's
    // reset and is taken out of the sample-edit test below.
    playbackResettable = playbackResettable || edit.gain != 0;
    normalized.add(edit.normalized);
    reverse.add(edit.reverse);
    const double in = fadeMilliseconds(state, pad, edit.fadeIn), out = fadeMilliseconds(state, pad, edit.fadeOut);
    // Lengths computed from different sample rates can differ in the last bits, so fades compare
    // with a tolerance of 0.0001 ms and the exact mixed flag inside Shared is not used for them.
    fadeInMixed = fadeInMixed || (fadeIn.seen && std::abs(in - fadeIn.first) > 0.0001);
    fadeOutMixed = fadeOutMixed || (fadeOut.seen && std::abs(out - fadeOut.first) > 0.0001);
    fadeIn.add(in);
    fadeOut.add(out);
    // Works on a copy with gain, effects and equalizer set back, so what still differs from the
    // default belongs to the sample edits. A pad changed only in its equalizer does not enable
    // that reset.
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
      // Low-pass, index 1, is off at 20000 Hz, the others at 0. The flag covers every loaded pad
      // in the selection, not just the first.
      effectChanged[static_cast<std::size_t>(k)] =
          effectChanged[static_cast<std::size_t>(k)] || amount != (k == 1 ? 20000 : 0);
    }
  }

  // Colour.
  {
    domain::PadAppearance look;
    // Differing colours, like an empty selection, show colour 0; the mixed mark tells the two
    // apart.
    look.colour = static_cast<std::uint8_t>(colour.mixed ? 0 : colour.valueOr(0));
    MenuEntry row{Kind::colourChoices, colourBase, "Color", anySelected};
    row.look = look;
    row.mixed = colour.mixed;
    target.push_back(std::move(row));
  }
  target.push_back(MenuEntry::separator());
  // Loading needs a known output rate and some selected pad, loaded or not, whereas the exports
  // need a current output and at least one loaded pad.
  target.push_back(iconItem(loadId, "Load sample...", MenuIcon::folderPlus, rateKnown && anySelected));
  target.push_back(iconItem(exportId, "Export edited WAV...", MenuIcon::exportTray, current && anyLoaded));
  target.push_back(iconItem(bounceId, "Bounce...", MenuIcon::exportTray, current && anyLoaded));
  target.push_back(MenuEntry::separator());
  // The number counts the selected pads, empty ones included, not just those with something to
  // clear.
  target.push_back(iconItem(clearId, "Clear " + juce::String(count) + " pads (Undo available)", MenuIcon::bin,
                            current && clearable));
  target.push_back(MenuEntry::separator());

  // Pad Playback.
  const bool playbackOn = current && anySelected;
  SettingGroup playbackGroup;
  {
    MenuEntries items;
    static constexpr std::array<const char*, 3> modeItems{"One-shot (play to end)", "Hold (release to stop)",
                                                          "Mono (retrigger one voice)"};
    // The loop index is the numeric value of the mode, so these texts have to stay in the order of
    // the enum values that the label below also relies on.
    for (int m = 0; m < 3; ++m)
      addValue(items, modeBase + m, modeItems[static_cast<std::size_t>(m)], mode.all(m));
    const int shown = mode.valueOr(0);
    const juce::String label = mode.mixed   ? "Mode: Mixed"
                               : shown == 1 ? "Mode: Hold"
                               : shown == 2 ? "Mode: Mono"
                                            : "Mode: One-shot";
    // The changed mark looks at the first pad only. With one-shot first and Hold second it is
    // false, and the mixed mark shows the difference.
    playbackGroup.addRow(label, items, playbackOn, MenuIcon::play, shown != 0, mode.mixed);
  }
  {
    MenuEntries items;
    static constexpr std::array<int, 6> steps{-6, -3, -1, 1, 3, 6};
    // Steps are relative to each pad's gain, so none is ever ticked. The id holds the position in
    // this table, not the dB value, and chosen has its own table in the same order.
    for (std::size_t s = 0; s < steps.size(); ++s)
      addValue(items, gainStepFirst + static_cast<int>(s), (steps[s] > 0 ? "+" : "") + juce::String(steps[s]) + " dB",
               false);
    items.push_back(MenuEntry::separator());
    addValue(items, gainResetId, "Reset gain to 0 dB", false);
    // Gain is held in thousandths of a dB: -1500 shows as -1.5 dB.
    const double db = gain.valueOr(0) / 1000.0;
    playbackGroup.addRow(gain.mixed ? juce::String("Gain: Mixed") : "Gain: " + juce::String(db, 1) + " dB", items,
                         current && anyLoaded, MenuIcon::threeFaders, gain.valueOr(0) != 0, gain.mixed);
  }
  {
    MenuEntries items;
    items.push_back(MenuEntry::header("Affects new pad voices; center keeps both channels"));
    items.push_back(MenuEntry::header("Left reduces right; right reduces left"));
    // Balance ids lie on both sides of their base: -50 becomes balanceBase - 50. No other item may
    // use the 100 ids below it.
    for (const int b : extendedList({-100, -50, -25, 0, 25, 50, 100}, ownBalance))
      addValue(items, balanceBase + b, ui::balanceText(b), balance.all(b));
    playbackGroup.addRow(balance.mixed ? juce::String("Balance: Mixed")
                                       : "Balance: " + ui::balanceText(balance.valueOr(0)),
                         items, playbackOn, MenuIcon::balanceScale, balance.valueOr(0) != 0, balance.mixed);
  }
  // Shared by Attack and Decay, whose neutral value is 0. A value in the list has to stay within 0
  // to 2000, or knownItem would treat its id as no choice.
  const auto envelopeRow = [&](const char* name, const char* header, int base, const std::set<int>& list,
                               const Shared<int>& shared, auto text, MenuIcon icon) {
    MenuEntries items;
    items.push_back(MenuEntry::header(header));
    for (const int v : list)
      addValue(items, base + v, text(v), shared.all(v));
    playbackGroup.addRow(juce::String(name) + ": " + (shared.mixed ? juce::String("Mixed") : text(shared.valueOr(0))),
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
    MenuEntries items;
    items.push_back(MenuEntry::header("Level after Decay; 100% keeps full level"));
    items.push_back(MenuEntry::header("Affects new pad voices; not a MIDI pedal"));
    for (const int v : extendedList({0, 10, 25, 50, 75, 90, 100}, ownSustain))
      addValue(items, sustainBase + v, juce::String(v) + "%", sustain.all(v));
    // The fallback is 100, not 0, so an empty selection shows the neutral level and no changed
    // mark.
    const int shown = sustain.valueOr(100);
    playbackGroup.addRow(sustain.mixed ? juce::String("Sustain: Mixed") : "Sustain: " + juce::String(shown) + "%",
                         items, playbackOn, MenuIcon::threeFaders, shown != 100, sustain.mixed);
  }
  {
    MenuEntries items;
    items.push_back(MenuEntry::header("Release fade for Hold pads"));
    for (const int v : extendedList({1, 5, 10, 25, 50, 100, 250, 500, 1000, 2000}, ownRelease))
      addValue(items, releaseBase + v, msText(v), release.all(v));
    // Here 5 ms is the neutral value, used both as the fallback and for the changed mark.
    const int shown = release.valueOr(5);
    playbackGroup.addRow(release.mixed ? juce::String("Release: Mixed") : "Release: " + msText(shown), items,
                         playbackOn, MenuIcon::fadeOut, shown != 5, release.mixed);
  }
  {
    MenuEntries items;
    for (const int v : extendedList({1, 2, 4, 8, 16, 32, 64, 128, 256}, ownVoices))
      addValue(items, voicesBase + v, v == 1 ? juce::String("1 voice (mono)") : juce::String(v) + " voices",
               voices.all(v));
    const juce::String label = !voices.seen   ? juce::String("Voices")
                               : voices.mixed ? juce::String("Voices: Mixed")
                                              : "Voices: " + juce::String(voices.first);
    // Enabled for any one-shot pad or for two or more pads; a single Hold or Mono pad leaves the
    // row off. The changed mark is measured against 16 voices.
    playbackGroup.addRow(label, items, current && (anyOneShot || count >= 2), MenuIcon::levelBars,
                         voices.valueOr(16) != 16, voices.mixed);
  }
  {
    MenuEntries items;
    addValue(items, chokeBase, "Off", choke.all(0));
    for (int g = 1; g <= 10; ++g) {
      // Counts loaded pads outside the selection that already use the group, which are the pads
      // the selection would join. Two of them in group 3 give "Group 3 (2 other loaded pads)".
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
    // The menu offers groups 1 to 10, but a kit can hold a higher one. If the selection shares
    // group 14, it appears as a ticked, disabled row, so the current value is visible but cannot
    // be picked.
    if (choke.seen && !choke.mixed && choke.first > 10)
      addValue(items, chokeBase + choke.first, "Group " + juce::String(choke.first) + " (saved)", true, false);
    const juce::String label = !choke.seen        ? juce::String("Choke")
                               : choke.mixed      ? juce::String("Choke: Mixed")
                               : choke.first == 0 ? juce::String("Choke: Off")
                                                  : "Choke: " + juce::String(choke.first);
    playbackGroup.addRow(label, items, playbackOn, MenuIcon::twoRings, choke.valueOr(0) != 0, choke.mixed);
  }
  playbackGroup.entries.push_back(MenuEntry::separator());
  {
    // Added directly to the entries, since a plain command has no value that could be changed or
    // mixed.
    playbackGroup.entries.push_back(
        iconItem(playbackResetId, "Reset All", MenuIcon::circularArrow, current && playbackResettable));
  }
  playbackGroup.addTo(target, "Pad Playback", playbackOn, MenuIcon::play);

  // Sample edits.
  const bool soundOn = current && anyLoaded;
  SettingGroup editsGroup;
  {
    auto item = iconItem(normalizeId, "Normalize", MenuIcon::waveform, soundOn);
    item.ticked = normalized.all(true);
    item.mixed = normalized.mixed;
    item.changed = normalized.valueOr(false);
    item.note = normalized.mixed ? "Mixed" : "";
    editsGroup.entries.push_back(std::move(item));
    // Normalize is a single item and not a row of values, so it bypasses addRow and has to raise
    // the group's marks itself.
    editsGroup.mixed = editsGroup.mixed || normalized.mixed;
    editsGroup.changed = editsGroup.changed || normalized.valueOr(false);
  }
  {
    MenuEntries items;
    // The offset from directionBase is the value applied: 0 for forward, 1 for reverse.
    addValue(items, directionBase, "Forward", reverse.all(false));
    addValue(items, directionBase + 1, "Reverse", reverse.all(true));
    const juce::String label = !reverse.seen   ? juce::String("Direction")
                               : reverse.mixed ? juce::String("Direction: Mixed")
                               : reverse.first ? juce::String("Direction: Reverse")
                                               : juce::String("Direction: Forward");
    editsGroup.addRow(label, items, soundOn, MenuIcon::arrowRight, reverse.valueOr(false), reverse.mixed);
  }
  for (const bool in : {true, false}) {
    MenuEntries items;
    const int base = in ? fadeInBase : fadeOutBase;
    // The fade choices are never ticked; the row's title gives the present length, which need not
    // be one of these steps.
    addValue(items, base, "Off", false);
    for (const int ms : {1, 2, 5, 10})
      addValue(items, base + ms, msText(ms), false);
    const auto& shared = in ? fadeIn : fadeOut;
    // Takes the tolerant flags from the pass above; the mixed flag inside the shared value may be
    // set by rounding alone.
    const bool mixed = in ? fadeInMixed : fadeOutMixed;
    editsGroup.addRow(ui::fadeMenuTitle(in ? "Fade in" : "Fade out", shared.valueOr(0.0), mixed), items, soundOn,
                      in ? MenuIcon::fadeIn : MenuIcon::fadeOut, shared.valueOr(0.0) != 0.0, mixed);
  }
  editsGroup.entries.push_back(MenuEntry::separator());
  {
    editsGroup.entries.push_back(
        iconItem(editsResetId, "Reset All", MenuIcon::circularArrow, current && editsResettable));
  }
  // The rows judge by the first pad and cover only some of the edit. With fades of 0 on the first
  // pad and 5 ms on the second no row counts as changed, but the group does, because the edits can
  // be reset.
  editsGroup.changed = editsGroup.changed || (current && editsResettable);
  editsGroup.addTo(target, "Sample edits", soundOn, MenuIcon::threeSliders);

  // Effects.
  SettingGroup effectsGroup;
  static const std::array<EffectRow, 5> rows{{{"Reverb", false, 0, {0, 10, 25, 50, 75, 100}},
                                              {"Low-pass", true, 20000, {200, 500, 1000, 2000, 5000, 10000, 20000}},
                                              {"Drive", false, 0, {0, 10, 25, 50, 75, 100}},
                                              {"Delay", false, 0, {0, 10, 25, 50, 75, 100}},
                                              {"Echo", false, 0, {0, 10, 25, 50, 75, 100}}}};
  for (int k = 0; k < 5; ++k) {
    const auto& row = rows[static_cast<std::size_t>(k)];
    const auto& shared = effects[static_cast<std::size_t>(k)];
    const auto text = [&row](int v) {
      // The neutral value reads as "Off", so low-pass shows "Off" at 20000 and "5000 Hz" at 5000.
      return v == row.fallback ? juce::String("Off") : juce::String(v) + (row.hertz ? " Hz" : "%");
    };
    // Only the first pad's value joins the presets. That is enough for the tick, which needs the
    // loaded pads to agree on one value.
    std::set<int> list(row.presets);
    if (shared.seen)
      list.insert(shared.first);
    MenuEntries items;
    // Each effect has its own block of effectSpan ids, so a value has to stay below effectSpan or
    // it would be decoded as the next effect. Drive, index 2, at 50 becomes effectBase + 2 *
    // effectSpan + 50.
    for (const int v : list)
      addValue(items, effectBase + effectSpan * k + v, text(v), shared.all(v));
    // Unlike the playback rows, the changed mark here comes from any loaded pad, so it can appear
    // beside "Mixed" when the first pad is neutral.
    effectsGroup.addRow(
        juce::String(row.name) + ": " + (shared.mixed ? juce::String("Mixed") : text(shared.valueOr(row.fallback))),
        items, soundOn, MenuIcon::threeFaders, effectChanged[static_cast<std::size_t>(k)], shared.mixed);
  }
  {
    MenuEntries items;
    // The seen test keeps "On" unticked when no pad is loaded, although the row's label then still
    // reads "FX: On".
    addValue(items, effectsOnId, "On", bypass.seen && !bypass.valueOr(false) && !bypass.mixed);
    addValue(items, effectsBypassedId, "Bypassed", bypass.all(true));
    const juce::String label = bypass.mixed ? "FX: Mixed" : bypass.all(true) ? "FX: Bypassed" : "FX: On";
    effectsGroup.addRow(label, items, soundOn, MenuIcon::play, bypass.valueOr(false), bypass.mixed);
  }
  effectsGroup.entries.push_back(MenuEntry::separator());
  {
    effectsGroup.entries.push_back(
        iconItem(effectsResetId, "Reset All", MenuIcon::circularArrow, current && anyLoaded && effectsResettable));
  }
  effectsGroup.changed = effectsGroup.changed || (current && anyLoaded && effectsResettable);
  // Compares the whole effect settings, so pads that differ only in a setting without a row still
  // mark the group as mixed.
  effectsGroup.mixed = effectsGroup.mixed || effectSettings.mixed;
  effectsGroup.addTo(target, "Effects", soundOn, MenuIcon::lightningBolt);
  return target;
}

} // namespace sorvane::prototype

namespace sorvane::prototype {
namespace {

bool inRange(int value, int first, int last) {
  return value >= first && value <= last;
}

using Ids = SelectedPadsMenu;

bool knownItem(int item) {
  // An id outside these ranges is handled like a closed menu. Voices and release start at base + 1
  // because 0 is not a value for them. Ranges may contain ids the menu does not build, such as
  // fadeInBase + 3, which chosen drops later.
  return item == Ids::normalizeId || item == Ids::clearId || item == Ids::loadId || item == Ids::exportId ||
         item == Ids::bounceId || inRange(item, Ids::voicesBase + 1, Ids::voicesBase + 256) ||
         inRange(item, Ids::chokeBase, Ids::chokeBase + 32) || inRange(item, Ids::gainStepFirst, Ids::gainResetId) ||
         inRange(item, Ids::directionBase, Ids::directionBase + 1) ||
         inRange(item, Ids::fadeInBase, Ids::fadeInBase + 10) ||
         inRange(item, Ids::fadeOutBase, Ids::fadeOutBase + 10) || inRange(item, Ids::modeBase, Ids::modeBase + 2) ||
         inRange(item, Ids::releaseBase + 1, Ids::releaseBase + 2000) ||
         inRange(item, Ids::balanceBase - 100, Ids::balanceBase + 100) ||
         inRange(item, Ids::attackBase, Ids::attackBase + 2000) ||
         inRange(item, Ids::decayBase, Ids::decayBase + 2000) ||
         inRange(item, Ids::sustainBase, Ids::sustainBase + 100) ||
         inRange(item, Ids::effectBase, Ids::effectBase + 5 * Ids::effectSpan - 1) ||
         inRange(item, Ids::effectsOnId, Ids::effectsResetId) || item == Ids::playbackResetId ||
         item == Ids::editsResetId;
}

// The playback field (voices, choke, mode, release, balance, attack, decay,
// sustain) an item sets, with its value; none for any other item.
std::optional<std::pair<int, int>> playbackChoice(int item) {
  struct Row {
    int first, last, base;
  };
  // The row's position is the field number handed to applySelectedPadPlayback, so the order is
  // part of the contract with that call. voicesBase + 16 gives field 0, value 16; balanceBase - 25
  // gives field 4, value -25.
  static constexpr std::array<Row, 8> rows{{{Ids::voicesBase + 1, Ids::voicesBase + 256, Ids::voicesBase},
                                            {Ids::chokeBase, Ids::chokeBase + 32, Ids::chokeBase},
                                            {Ids::modeBase, Ids::modeBase + 2, Ids::modeBase},
                                            {Ids::releaseBase + 1, Ids::releaseBase + 2000, Ids::releaseBase},
                                            {Ids::balanceBase - 100, Ids::balanceBase + 100, Ids::balanceBase},
                                            {Ids::attackBase, Ids::attackBase + 2000, Ids::attackBase},
                                            {Ids::decayBase, Ids::decayBase + 2000, Ids::decayBase},
                                            {Ids::sustainBase, Ids::sustainBase + 100, Ids::sustainBase}}};
  // The first matching range wins, so the ranges must not overlap.
  for (std::size_t field = 0; field < rows.size(); ++field)
    if (inRange(item, rows[field].first, rows[field].last))
      return std::pair<int, int>{static_cast<int>(field), item - rows[field].base};
  return std::nullopt;
}

} // namespace

SelectedPadsMenu::SelectedPadsMenu(workspace::Session& s, PadMenuHost& h) : session(s), host(h) {}

MenuEntries SelectedPadsMenu::entries() const {
  return entries(*session.state(), session.padSelection().pads(), session.outputCurrent(),
                 session.engineOutputRate() != 0);
}

SelectedPadsMenu::Request SelectedPadsMenu::request() const {
  // Taken when the menu opens and handed back to chosen, so the choice applies to the pads the
  // user saw, not to whatever is selected later.
  return {{session.state(), session.selectedPad(), session.choiceGeneration()}, session.padSelection().pads()};
}

// Sorts the choice in steps: no choice, colour, stale request, load, pending entry, then the
// edits. Each early exit resumes editing first and shows its error afterwards.
void SelectedPadsMenu::chosen(const Request& request, int item) {
  // A preparation in flight counts as a changed kit, because its result may replace the state this
  // menu was built from.
  const bool kitSame =
      request.state == session.state() && request.pad == session.selectedPad() && !session.preparations().inFlight();
  const bool selectionSame = session.padSelection().active() && request.selection == session.padSelection().pads();
  const bool allowed = kitSame && selectionSame && session.choiceGenerationHolds(request.outputGeneration);
  // Used by the early exits. The edit branches at the end resume editing before they act and
  // refresh the selection only once they are through.
  const auto finish = [this](bool focus) {
    host.resumeEditing(focus);
    host.refreshSelection();
  };
  if (item == 0 || (!inRange(item, colourBase, colourResetId) && !knownItem(item))) {
    finish(kitSame);
    return;
  }
  // Colour is settled before the stricter test, so a new audio output does not reject it; only the
  // kit and the selection must still match.
  if (inRange(item, colourBase, colourResetId)) {
    finish(kitSame);
    if (!kitSame || !selectionSame)
      host.showError("The kit or selection changed. Choose the selected-pad color again.");
    else if (item == colourResetId)
      session.padOperations().resetAllPadColours();
    else
      session.selectedPadEdits().setSelectedPadColour(request.selection, item - colourBase);
    return;
  }
  // From here on the output generation has to hold as well, and the edits below pass it along with
  // the pads.
  if (!allowed) {
    finish(kitSame);
    host.showError("The kit, selection or audio output changed. Choose the selected-pad action again.");
    return;
  }
  // Comes before the check for a pending entry, so a half-typed number does not block loading.
  if (item == loadId) {
    finish(true);
    host.chooseFiles();
    return;
  }
  // An unapplied number belongs to the current pad's sound, so it blocks the edits only if that
  // pad is loaded.
  if (session.state()->padLoaded(session.selectedPad()) && host.hasPendingNumericEntry()) {
    finish(kitSame);
    host.showError("Apply or cancel the numeric edit before changing selected pads.");
    return;
  }
  // From here no branch returns early, so the refresh at the end is always reached.
  host.resumeEditing(false);
  const auto& pads = request.selection;
  const auto generation = request.outputGeneration;
  if (item == exportId) {
    const auto& layers = session.state()->kit.pad(static_cast<std::size_t>(request.pad)).layers();
    // The editor's settings go along only if the current pad has a layer. An empty current pad
    // passes none, and the selection can still be exported for its loaded pads.
    std::optional<domain::SampleEditSettings> settings;
    if (!layers.empty())
      settings = host.currentEditSettings();
    host.chooseSelectedWavExport(request.pad, settings, pads);
  } else if (item == bounceId) {
    host.chooseSelectedBounce(pads);
  } else if (const auto playback = playbackChoice(item)) {
    session.selectedPadEdits().applySelectedPadPlayback(pads, playback->first, playback->second, generation);
  } else if (item == playbackResetId) {
    // Fields 0 to 7 come from playbackChoice; 8, one past them, is the reset and takes no value.
    session.selectedPadEdits().applySelectedPadPlayback(pads, 8, 0, generation);
  } else if (item == editsResetId) {
    // The second argument selects the sound edit: 0 gain step, 1 gain reset, 2 direction, 3 and 4
    // fade in and out, 5 to 9 the effects, 10 bypass, 11 effects reset, 12 edits reset.
    session.selectedPadEdits().applySelectedSoundEdit(pads, 12, 0, generation);
  } else if (inRange(item, effectBase, effectBase + 5 * effectSpan - 1)) {
    // Undoes the block scheme of the menu: effectBase + 2 * effectSpan + 50 gives field 5 + 2 = 7
    // with value 50.
    session.selectedPadEdits().applySelectedSoundEdit(pads, 5 + (item - effectBase) / effectSpan,
                                                      (item - effectBase) % effectSpan, generation);
  } else if (item == effectsOnId || item == effectsBypassedId) {
    session.selectedPadEdits().applySelectedSoundEdit(pads, 10, item == effectsBypassedId ? 1 : 0, generation);
  } else if (item == effectsResetId) {
    session.selectedPadEdits().applySelectedSoundEdit(pads, 11, 0, generation);
  } else if (inRange(item, gainStepFirst, gainStepFirst + 5)) {
    // The same order as the steps in the menu, in thousandths of a dB: the first id, shown as -6
    // dB, applies -6000.
    static constexpr std::array<std::int32_t, 6> steps{-6000, -3000, -1000, 1000, 3000, 6000};
    session.selectedPadEdits().applySelectedSoundEdit(pads, 0, steps[static_cast<std::size_t>(item - gainStepFirst)],
                                                      generation);
  } else if (item == gainResetId) {
    session.selectedPadEdits().applySelectedSoundEdit(pads, 1, 0, generation);
  } else if (inRange(item, directionBase, directionBase + 1)) {
    session.selectedPadEdits().applySelectedSoundEdit(pads, 2, item - directionBase, generation);
  } else if (inRange(item, fadeInBase, fadeInBase + 10) || inRange(item, fadeOutBase, fadeOutBase + 10)) {
    // Relies on the fade-in ids lying wholly below fadeOutBase; otherwise a fade-in would be taken
    // for a fade-out.
    const bool in = item < fadeOutBase;
    const int ms = item - (in ? fadeInBase : fadeOutBase);
    // The accepted range has gaps, since only these five lengths are offered. An id such as
    // fadeInBase + 3 changes nothing and falls through to the refresh.
    if (ms == 0 || ms == 1 || ms == 2 || ms == 5 || ms == 10)
      session.selectedPadEdits().applySelectedSoundEdit(pads, in ? 3 : 4, ms, generation);
  } else if (item == normalizeId || item == clearId) {
    session.selectedPadEdits().clearOrNormalizeSelectedPads(pads, item == clearId, generation);
  }
  host.refreshSelection();
}

} // namespace sorvane::prototype
