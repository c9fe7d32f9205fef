// The loaded-pad menu of a kit with 128 loaded pads (two submenus of 128
// pad items, each with its picture) built from the State, and one paint of
// the drag picture over a 1060 x 800 workspace; medians of repetitions
// after a warm-up. No peer tool builds these; the lines compare with the
// 20 ms and 1 ms targets.
#include "bench/support/BenchSupport.h"
#include "bench/support/LoadedPadsKit.h"
#include "workspace/view/MenuPopup.h"
#include "workspace/view/PadDragPicture.h"
#include "workspace/view/PadMenu.h"

#include <cstdio>

namespace {

using namespace sorvane;

// Every pad loaded with its own sound, named and coloured.
workspace_state::State loadedKit() {
  return bench::loadedPadsKit(0x5a, "Sound number", [](domain::Kit& kit, std::uint32_t pad) {
    kit.setPadAppearance(pad, {static_cast<std::uint8_t>(pad % 10), static_cast<std::uint8_t>(pad % 15)});
  });
}

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
  const auto state = loadedKit();
  juce::LookAndFeel_V4 lookAndFeel;
  int items = 0;
  const auto build = [&] {
    auto menu = prototype::popupMenuOf(prototype::PadMenu::entries(state, 0, true, true), &lookAndFeel);
    items = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
      items += it.getItem().itemID >= 30000 && it.getItem().itemID < 40128 && it.getItem().image != nullptr;
  };
  const auto menuTiming = bench::repeatTimed(build, {21, 0.5, true});
  const double menuMs = menuTiming.median * 1000.0;
  std::printf("Loaded-pad menu of 128 loaded pads (%d pad items with pictures): median of %d %.3f ms, target under "
              "20 ms%s, %s\n",
              items, menuTiming.runs, menuMs, menuMs < 20.0 ? "" : " (missed)", bench::machineLoad().c_str());

  // The picture of a pad at twice its size, as the drag takes it, shown
  // at its drawn size beside the pointer.
  juce::Image picture(juce::Image::ARGB, 224, 188, true);
  juce::Graphics(picture).fillAll(juce::Colour(0xff3060c0));
  juce::Image target(juce::Image::ARGB, 1060, 800, true);
  const auto paint = [&] {
    juce::Graphics g(target);
    prototype::paintPadDragPicture(g, picture, {414, 314, 112, 94}, true);
  };
  const auto dragTiming = bench::repeatTimed(paint, {201, 0.5, true});
  const double dragMs = dragTiming.median * 1000.0;
  std::printf("Drag picture paintOverChildren at 1060 x 800 with the badge: median of %d %.3f ms, target under "
              "1 ms%s, %s\n",
              dragTiming.runs, dragMs, dragMs < 1.0 ? "" : " (missed)", bench::machineLoad().c_str());
  return 0;
}
