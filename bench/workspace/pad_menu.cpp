// The loaded-pad menu of a kit with 128 loaded pads (two submenus of 128
// pad items, each with its picture) built from the State, and one paint of
// the drag picture over a 1060 x 800 workspace; medians of repetitions
// after a warm-up. No peer tool builds these; the lines compare with the
// 20 ms and 1 ms targets.
#include "bench/support/BenchSupport.h"
#include "workspace/EmptyKit.h"
#include "workspace/window/AppWorkspace.h"
#include "workspace/window/PadMenu.h"

#include <cstdio>

namespace {

using namespace sorvane;

template <typename Id> Id idOf(std::uint32_t seed) {
  typename Id::Bytes bytes{};
  bytes[0] = static_cast<std::uint8_t>(seed >> 8);
  bytes[1] = static_cast<std::uint8_t>(seed);
  bytes[15] = 0x5a;
  return Id(bytes);
}

// Every pad loaded with its own 4800-frame sound, named and coloured.
workspace_state::State loadedKit() {
  workspace_state::State state(prototype::makeEmptyKit(), engine::RendererIdentity::current());
  for (std::uint32_t pad = 0; pad < 128; ++pad) {
    domain::Sha256Digest digest{};
    digest.fill(static_cast<std::uint8_t>(pad));
    const domain::AudioFingerprint fingerprint("sorvane.ieee754-f32le-interleaved", 1, digest, 48000, 2, 4800);
    domain::SampleSource source(idOf<domain::SampleId>(pad + 1), domain::SourceIdentity(digest, 2000, fingerprint),
                                domain::OriginalSamplePath("/samples/pad" + std::to_string(pad) + ".wav",
                                                           domain::SamplePathSyntax::native, std::nullopt),
                                std::nullopt, {});
    state.kit.importLayer(pad, domain::Layer(idOf<domain::LayerId>(pad + 1), source.id(), {}), source);
    state.kit.setPadAppearance(pad, {static_cast<std::uint8_t>(pad % 10), static_cast<std::uint8_t>(pad % 15)});
    state.samples[pad] =
        prototype::LoadedSample{source,
                                std::make_shared<const engine::DecodedAudio>(48000, 2, std::vector<float>(9600, 0.25f)),
                                "Sound number " + juce::String(static_cast<int>(pad) + 1),
                                {},
                                std::nullopt,
                                {},
                                nullptr,
                                {}};
  }
  return state;
}

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
  const auto state = loadedKit();
  juce::LookAndFeel_V4 lookAndFeel;
  int items = 0;
  const auto build = [&] {
    auto menu = prototype::pad_menu_detail::buildPadMenu(state, 0, true, true, &lookAndFeel);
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
