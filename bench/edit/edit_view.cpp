// The Edit page's controls on a 10-second stereo sound at 48 kHz: one knob
// step of a drag (settings written, every control refreshed, the live change
// sent), one committed field (parse, check, refresh, apply), the numeric
// texts of one refresh, and a paint of the controls at 900 x 320. There is no
// peer tool: the lines compare with the frame budget of a 60 Hz drag.

#include "app/ui/SorvaneLookAndFeel.h"
#include "bench/support/BenchSupport.h"
#include "edit/view/EditView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using namespace sorvane;
using prototype::EditView;

// Builds 960000 interleaved samples. The ramp runs over the sample index, not the frame index, so
// it climbs from 0 to just under 0.25 and restarts every 100 frames.
std::shared_ptr<const engine::DecodedAudio> benchSound() {
  std::vector<float> samples(48000 * 10 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.25f * static_cast<float>(i % 200) / 200.0f;
  return std::make_shared<const engine::DecodedAudio>(48000, 2, std::move(samples));
}

// Timings arrive in seconds for a whole run, so each is scaled to milliseconds and divided by the
// operations in it: a 0.2 s median over 400 steps prints as 0.5 ms. Only the median decides "met"
// or "missed".
void printLine(const char* what, const bench::Timing& timing, int perRun, double targetMs) {
  const double ms = timing.median * 1000.0 / perRun;
  std::printf("%s: median %.4f ms (fastest %.4f, slowest %.4f, %d runs), target under %.1f ms (%s); %s\n", what, ms,
              timing.fastest * 1000.0 / perRun, timing.slowest * 1000.0 / perRun, timing.runs, targetMs,
              ms < targetMs ? "met" : "missed", bench::machineLoad().c_str());
}

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  ui::SorvaneLookAndFeel lookAndFeel;
  // JUCE keeps this pointer without owning the object. The inner block destroys the view first,
  // then the default is cleared while the object still exists.
  juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
  {
    EditView view;
    view.setSize(900, 320);
    int applies = 0;
    int live = 0;
    view.onApply = [&](domain::SampleEditSettings) { ++applies; };
    view.onLiveChange = [&](domain::SampleEditSettings) { ++live; };
    domain::SampleEditSettings settings;
    settings.trimStart = 4800;
    settings.fadeIn = 1200;
    settings.pitchCents = -150;
    view.setSound(benchSound(), settings, juce::CharPointer_UTF8("07 \xc2\xb7 Kick"));
    const bool brief = bench::briefMode();
    const int steps = brief ? 20 : 400;

    // The gesture opens and closes once per run, so its cost is spread over all the steps.
    const auto knobSteps = bench::repeatTimed([&] {
      view.beginKnobGesture(prototype::Gain);
      // The values go from -12 to 11 and wrap, so each step differs from the one before and the
      // slider has a change to report. Synchronous notification keeps the listeners' work inside
      // the timed region.
      for (int i = 0; i < steps; ++i)
        view.parameterKnobs[prototype::Gain].setValue(-12.0 + (i % 24), juce::sendNotificationSync);
      view.endKnobGesture();
    });
    printLine("one knob step of a drag (write, refresh all controls, live change)", knobSteps, steps, 1.0);

    auto& field = view.parameterFields[prototype::TrimStart];
    // Counts on across runs, so successive commits carry different numbers, from 100 up to 599 and
    // then 100 again.
    int n = 0;
    const auto commits = bench::repeatTimed([&] {
      for (int i = 0; i < steps; ++i) {
        // Passing false sets the text without a change message; the explicit commit below does the
        // work being timed.
        field.setText(juce::String(100 + (n++ % 500)), false);
        view.commitNumericField(prototype::TrimStart);
      }
    });
    printLine("one committed trim field (parse, check, refresh, apply)", commits, steps, 1.0);

    const auto refreshes = bench::repeatTimed([&] {
      for (int i = 0; i < steps; ++i)
        view.refreshFields(false, 0);
    });
    printLine("one refresh of every control from the settings", refreshes, steps, 1.0);

    // A software image keeps the drawing on the CPU and off any window.
    juce::Image image(juce::Image::ARGB, 900, 320, true, juce::SoftwareImageType());
    const int paints = brief ? 2 : 40;
    const auto painting = bench::repeatTimed([&] {
      for (int i = 0; i < paints; ++i) {
        juce::Graphics g(image);
        view.paintEntireComponent(g, true);
      }
    });
    printLine("a paint of the controls, 900 x 320", painting, paints, 16.7);
    if (applies == 0 || live == 0)
      std::printf("the owner was never called: the figures do not stand for the page's work\n");
  }
  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
  // A missed target is only printed; the exit code stays 0.
  return 0;
}
