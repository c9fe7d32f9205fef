// The Edit page's waveform lanes at 1060 x 800 with a 10-minute stereo sound
// at 48 kHz: a full paint from cached lane images, the first paint after a
// zoom (column peaks and images made anew) and the repaint of the two
// playhead strips. There is no peer tool: the lines compare with the frame
// budget of a smooth playhead (2 ms) and of a 60 Hz redraw.

#include "app/ui/SorvaneLookAndFeel.h"
#include "bench/support/BenchSupport.h"
#include "edit/view/EditView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using namespace sorvane;
using prototype::EditView;

std::shared_ptr<const engine::DecodedAudio> benchSound() {
  // 28.8 million frames, which makes 57.6 million floats or about 230 MB.
  const std::size_t frames = 48000 * 600;
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    // Taking the index modulo 48000 restarts the sine each second and keeps its argument below
    // 629, where a float still resolves the phase well. The second factor steps every 0.1 s from
    // 0.5 to 0.95, so the peaks vary along the lane.
    const float value = 0.6f * std::sin(static_cast<float>(i % 48000) * 0.0131f) *
                        (0.5f + 0.5f * static_cast<float>((i / 4800) % 10) / 10.0f);
    samples[2 * i] = value;
    samples[2 * i + 1] = -value;
  }
  return std::make_shared<const engine::DecodedAudio>(48000, 2, std::move(samples));
}

void printLine(const char* what, const bench::Timing& timing, int perRun, double targetMs) {
  // The same scaling serves runs of different lengths: 0.1 s for 20 paints prints as 5 ms for one.
  const double ms = timing.median * 1000.0 / perRun;
  std::printf("%s: median %.4f ms (fastest %.4f, slowest %.4f, %d runs), target under %.1f ms (%s); %s\n", what, ms,
              timing.fastest * 1000.0 / perRun, timing.slowest * 1000.0 / perRun, timing.runs, targetMs,
              ms < targetMs ? "met" : "missed", bench::machineLoad().c_str());
}

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  ui::SorvaneLookAndFeel lookAndFeel;
  juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
  {
    EditView view;
    view.setSize(1060, 800);
    domain::SampleEditSettings settings;
    // At 48000 frames a second these come to 30 s and 540 s, both inside the 600 s sound, with
    // fades of 1 s and 2 s.
    settings.trimStart = 48000 * 30;
    settings.trimEnd = 48000 * 540;
    settings.fadeIn = 48000;
    settings.fadeOut = 96000;
    view.setSound(benchSound(), settings, juce::CharPointer_UTF8("01 \xc2\xb7 Long"));
    view.setPadPlaybackSettings(domain::PadPlaybackSettings{});
    view.setPlayhead(0.25, std::nullopt);
    const bool brief = bench::briefMode();
    juce::Image image(juce::Image::ARGB, 1060, 800, true, juce::SoftwareImageType());
    // Paints the view and its children into the shared image, limited to the given area. A new
    // Graphics for each call means that one clip never narrows the next.
    const auto paintAll = [&](juce::Rectangle<int> clip) {
      juce::Graphics g(image);
      g.reduceClipRegion(clip);
      view.paintEntireComponent(g, true);
    };
    // Untimed: it lets the lane images be made before the cached figure is measured.
    paintAll(view.getLocalBounds());

    const int paints = brief ? 2 : 20;
    const auto cached = bench::repeatTimed([&] {
      for (int i = 0; i < paints; ++i)
        paintAll(view.getLocalBounds());
    });
    printLine("a full paint from cached lane images, 1060 x 800", cached, paints, 12.0);
    if (!view.sourceRaster.storedImage().isValid() || !view.editedRaster.storedImage().isValid())
      std::printf("the lanes were drawn as paths, not from images: the first figure is not the cached one\n");

    int zoom = 0;
    const int zooms = brief ? 2 : 10;
    const auto rebuilt = bench::repeatTimed([&] {
      for (int i = 0; i < zooms; ++i) {
        // The factors 0.5 and 2.0 cancel out, and both run lengths are even, so each run starts
        // again from the same point in the pair. The counter lives outside the lambda, and no two
        // zooms in a row have the same factor.
        view.zoomSourceView((zoom++ % 2) == 0 ? 0.5 : 2.0, 0.37);
        paintAll(view.getLocalBounds());
      }
    });
    printLine("the first paint after a zoom (peaks and lane images rebuilt)", rebuilt, zooms, 40.0);

    const int moves = brief ? 10 : 200;
    int step = 0;
    const auto playheads = bench::repeatTimed([&] {
      for (int i = 0; i < moves; ++i) {
        // The strips are read on both sides of the move, because the old one has to be painted
        // over and the new one drawn.
        const auto before = view.playheadRepaintAreas();
        // The position sweeps from 0.25 to just under 0.75 in 1000 steps and then jumps back; step
        // 200 gives 0.35.
        view.setPlayhead(0.25 + 0.5 * ((step++ % 1000) / 1000.0), std::nullopt);
        const auto after = view.playheadRepaintAreas();
        // Both strips count as one move in the printed figure. An empty strip costs no paint.
        for (const auto& strip : {before[1], after[1]})
          if (!strip.isEmpty())
            paintAll(strip);
      }
    });
    printLine("a playhead repaint (the old and the new strip)", playheads, moves, 2.0);
  }
  // Must come after the block that holds the view and before lookAndFeel goes out of scope, or
  // JUCE would keep a dangling default.
  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
  return 0;
}
