// The selected-pads menu with all 128 pads loaded, selected and differing
// in their playback, built from the State; and one full paint of the pad
// playback editor at its Edit page size, showing three pads with mixed
// values. Medians of repetitions after a warm-up. No peer tool builds
// these; the lines compare with the 20 ms and 4 ms targets.
#include "bench/support/BenchSupport.h"
#include "bench/support/LoadedPadsKit.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "workspace/view/MenuPopup.h"
#include "workspace/view/PadPlaybackEditor.h"
#include "workspace/view/SelectedPadsMenu.h"

#include <cstdio>

namespace {

using namespace sorvane;

// Every pad loaded, each with its own attack, release and choke group.
workspace_state::State loadedKit() {
  return bench::loadedPadsKit(0x3c, "Sound", [](domain::Kit& kit, std::uint32_t pad) {
    kit.setPadPlayback(pad, domain::makePadPlaybackSettings(16, pad % 11, static_cast<std::uint8_t>(pad % 3), 1 + pad,
                                                            0, pad * 3, 0, 100));
  });
}

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
  const auto state = loadedKit();
  std::bitset<128> all;
  all.set();
  int items = 0;
  const auto build = [&] {
    const auto menu = prototype::popupMenuOf(prototype::SelectedPadsMenu::entries(state, all, true, true), nullptr);
    items = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
      ++items;
  };
  const auto menuTiming = bench::repeatTimed(build, {21, 0.5, true});
  const double menuMs = menuTiming.median * 1000.0;
  std::printf("Selected-pads menu of 128 loaded and selected pads (%d items): median of %d %.3f ms, target under "
              "20 ms%s, %s\n",
              items, menuTiming.runs, menuMs, menuMs < 20.0 ? "" : " (missed)", bench::machineLoad().c_str());

  prototype::PadPlaybackEditor editor;
  editor.setSize(492, 168);
  editor.setVisible(true);
  editor.setValues(0, domain::makePadPlaybackSettings(8, 2, 1, 120, -40, 30, 200, 80), true, 0x22, 3, true);
  juce::Image target(juce::Image::ARGB, 492, 168, true);
  const auto paint = [&] {
    juce::Graphics g(target);
    editor.paintEntireComponent(g, true);
  };
  const auto paintTiming = bench::repeatTimed(paint, {101, 0.5, true});
  const double paintMs = paintTiming.median * 1000.0;
  std::printf("Pad playback editor full paint at 492 x 168, three pads mixed: median of %d %.3f ms, target under "
              "4 ms%s, %s\n",
              paintTiming.runs, paintMs, paintMs < 4.0 ? "" : " (missed)", bench::machineLoad().c_str());
  return 0;
}
