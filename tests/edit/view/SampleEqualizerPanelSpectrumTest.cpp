/*
 * Checks what the equalizer panel measures and draws around its bands: the level meter, the
 * spectrum's label, curve interpolation and the curve of dynamic activity. The tests feed the
 * panel through its setters and read the state back, and one of them also looks at painted pixels.
 * Meter measurements mostly carry their own times, so the ballistics can be followed without
 * waiting. Listening, the processed audio and the current settings together decide what may be
 * shown, which is why several tests set them in a fixed order.
 */
#include "app/ui/AppearanceState.h"
#include "tests/edit/view/EqualizerPanelFixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace sorvane::test {
namespace {

using Settings = domain::SampleEqualizerSettings;
using Panel = prototype::SampleEqualizerPanel;

class SampleEqualizerPanelSpectrum : public GuiTest {
protected:
  Panel& panel() { return under.panel; }
  PanelUnderTest under{1000, 430};
};

TEST_F(SampleEqualizerPanelSpectrum, TheMeterFallsHoldsAndMarksClipping) {
  under.load(sixBands());
  auto& p = panel();
  // Times are in milliseconds, and the table below gives them as offsets from this start.
  const double t0 = 1.0e6;
  struct Step {
    float peak;
    double time;
    float level, hold;
  };
  // The bar falls 1.3 dB per measurement; the hold waits 1200 ms, then falls
  // 0.5 dB per measurement toward the bar.
  for (const auto& s : {Step{-10.0f, t0, -10.0f, -10.0f}, Step{-30.0f, t0 + 100, -11.3f, -10.0f},
                        Step{-30.0f, t0 + 200, -12.6f, -10.0f}, Step{-30.0f, t0 + 1199, -13.9f, -10.0f},
                        Step{-30.0f, t0 + 1300, -15.2f, -10.5f}, Step{-30.0f, t0 + 1400, -16.5f, -11.0f}}) {
    // Calls must come in order, as each starts from the reading before it. The bar falls by call
    // and not by elapsed time: the 999 ms between the third and fourth rows still cost just 1.3
    // dB.
    p.updateMeter(s.peak, s.peak - 3.0f, s.time);
    EXPECT_NEAR(p.meterReading().level, s.level, 1e-4) << s.time - t0;
    // At 1199 ms the hold still stands at -10; at 1300 ms it has waited long enough and drops to
    // -10.5, then to -11 with the next call.
    EXPECT_NEAR(p.meterReading().hold, s.hold, 1e-4) << s.time - t0;
  }
  EXPECT_FALSE(p.meterReading().clipped);
  p.updateMeter(std::numeric_limits<float>::quiet_NaN(), -10.0f, t0 + 1500);
  // The level does not even take its usual fall, which would have brought it to -17.8.
  EXPECT_NEAR(p.meterReading().level, -16.5f, 1e-4) << "a non-finite measurement is dropped";
  // Above 0 dBFS, so this peak sets the clip mark.
  p.updateMeter(0.2f, -3.0f, t0 + 1600);
  EXPECT_TRUE(p.meterReading().clipped);
  EXPECT_NEAR(p.meterReading().maximumPeak, 0.2f, 1e-6);
  p.updateMeter(-40.0f, -43.0f, t0 + 1700);
  EXPECT_TRUE(p.meterReading().clipped) << "kept until the peak is reset";
  p.resetMeterPeak();
  EXPECT_FALSE(p.meterReading().clipped);
  EXPECT_FALSE(p.meterReading().hasData);
  // The reset puts the maximum back to the floor of the scale, which formatLevel writes as minus
  // infinity.
  EXPECT_EQ(p.meterReading().maximumPeak, -120.0f);

  // Everything at or below -120 reads as -inf, values above zero get a plus sign, and whole
  // numbers lose their decimals.
  for (const auto& [db, text] : std::initializer_list<std::pair<double, const char*>>{
           {-120.0, "-inf dBFS"}, {-130.0, "-inf dBFS"}, {0.5, "+0.5 dBFS"}, {-6.0, "-6 dBFS"}, {0.0, "0 dBFS"}})
    EXPECT_EQ(Panel::formatLevel(db), text) << db;
}

TEST_F(SampleEqualizerPanelSpectrum, TheMeterDrawsOnlyItsWellUntilThereIsOutput) {
  // The expected pixels are given as plain colours, so the appearance must be fixed before
  // painting.
  ui::setAppearance(ui::Appearance::Dark);
  under.load(sixBands());
  auto& p = panel();
  const auto meter = p.meterBounds();
  const int x = juce::roundToInt(meter.getCentreX());
  // Ten pixels above the meter's bottom, where a bar rising from below shows even at a modest
  // level.
  const int low = juce::roundToInt(meter.getBottom() - 10.0f);
  auto image = paintComponent(p);
  EXPECT_TRUE(near(image.getPixelAt(x, low), juce::Colour(0xff101114), 3)) << "only the dark well";
  p.setListening(true);
  p.setOutputLevels(-6.0f, -12.0f);
  image = paintComponent(p);
  EXPECT_FALSE(near(image.getPixelAt(x - 2, low), juce::Colour(0xff101114), 10)) << "the level bar";
  // A click on the meter resets its peak.
  p.updateMeter(1.0f, -3.0f, juce::Time::getMillisecondCounterHiRes());
  ASSERT_TRUE(p.meterReading().clipped);
  const auto at = meter.getCentre();
  const auto now = juce::Time::getCurrentTime();
  // The press alone resets the peak; no mouseUp is sent.
  p.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                               juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, &p, &p,
                               now, at, now, 1, false));
  EXPECT_FALSE(p.meterReading().clipped);
}

TEST_F(SampleEqualizerPanelSpectrum, TheLabelNamesWhatIsShown) {
  under.load(sixBands());
  auto& p = panel();
  // The separator is not ASCII, and juce::String takes a plain char string as ASCII, so the UTF-8
  // pointer type is needed.
  const juce::String dot = juce::CharPointer_UTF8(" \xc2\xb7 ");
  EXPECT_EQ(p.spectrumLabel(), "SOURCE / ESTIMATED POST");
  p.setListening(true);
  // Listening alone is not enough for the label to say PROCESSED; the audio has to be there too.
  p.setListenAudio(testSound());
  EXPECT_EQ(p.spectrumLabel(), "SOURCE / PROCESSED");
  p.setListening(false);
  // The answers work as switches: 3 freezes here and thaws when sent again below, while 2 and 1
  // turn off the post and source spectra.
  p.optionsAnswered(3, p.context()); // freeze
  p.setAnalyzerChannel(3);
  p.setAnalyzerTilt(4.5);
  EXPECT_EQ(p.spectrumLabel(), "FROZEN" + dot + "SOURCE / ESTIMATED POST" + dot + "MID" + dot + "4.5 dB/oct");
  p.optionsAnswered(3, p.context());
  p.setAnalyzerTilt(3.0);
  p.optionsAnswered(2, p.context()); // post off
  // The tilt is still named at 3 dB/oct, although the first label named none, so 3 is not the
  // value the panel starts with.
  EXPECT_EQ(p.spectrumLabel(), "SOURCE OVERVIEW" + dot + "MID" + dot + "3 dB/oct");
  // With a play position the source is shown at that place instead of as an overview, and the
  // label drops the word.
  p.setPlayPosition(0.5);
  EXPECT_EQ(p.spectrumLabel(), "SOURCE" + dot + "MID" + dot + "3 dB/oct");
  p.optionsAnswered(1, p.context()); // source off too
  // Channel and tilt are still set, but with neither spectrum shown there is nothing for them to
  // describe.
  EXPECT_EQ(p.spectrumLabel(), "");

  // Invalid settings are ignored; the same channel changes nothing.
  p.setAnalyzerTilt(2.0);
  EXPECT_EQ(p.shownAnalyzerTilt(), 3.0);
  p.setAnalyzerChannel(5);
  EXPECT_EQ(p.shownAnalyzerChannel(), 3);
  p.setAnalyzerSpeed(3);
  EXPECT_EQ(p.shownAnalyzerSpeed(), 0);
  p.optionsAnswered(52, p.context());
  EXPECT_EQ(p.shownAnalyzerSpeed(), 2);
}

TEST_F(SampleEqualizerPanelSpectrum, CurvesInterpolateInLogFrequency) {
  const std::vector<double> xs{100.0, 1000.0, 10000.0}, ys{0.0, 10.0, -10.0};
  struct Case {
    double f, value;
  };
  // 316.227766 is the geometric mean of 100 and 1000, halfway on a log axis, so the value is 5; a
  // linear axis would give about 2.4. Beyond either end the curve keeps its end value, as at 20000
  // Hz.
  for (const auto& c : {Case{50.0, 0.0}, Case{100.0, 0.0}, Case{316.227766, 5.0}, Case{1000.0, 10.0},
                        Case{3162.27766, 0.0}, Case{20000.0, -10.0}})
    EXPECT_NEAR(Panel::interpolateCurve(xs, ys, c.f), c.value, 1e-6) << c.f;
  // Lists of unequal length, empty lists and a NaN frequency all give 0 and no read past an end.
  EXPECT_EQ(Panel::interpolateCurve(xs, {1.0}, 500.0), 0.0);
  EXPECT_EQ(Panel::interpolateCurve({}, {}, 500.0), 0.0);
  EXPECT_EQ(Panel::interpolateCurve(xs, ys, std::numeric_limits<double>::quiet_NaN()), 0.0);
  // Without bands the estimated post spectrum lies on the source.
  under.load({});
  EXPECT_EQ(Panel::interpolateCurve(panel().curveFrequencies(), panel().totalResponse(), 1234.0), 0.0);
}

TEST_F(SampleEqualizerPanelSpectrum, TheActivityCurveFollowsTheRecordUntilTheSettingsMove) {
  Settings settings;
  settings.bands[0] = dynamicBand(1000, 0, -12000);
  under.load(settings);
  auto& p = panel();
  p.setListening(true);
  p.setListenAudio(testSound());
  Panel::BandActivity activity;
  activity.active = true;
  activity.amounts[0] = 1.3f;
  // The record comes with the settings it was made for. They match the loaded ones here, so the
  // curve may be shown.
  p.setBandActivity(settings, activity);
  ASSERT_TRUE(p.activityShown());
  EXPECT_EQ(p.shownActivity()[0], 1.0f) << "clamped";
  ASSERT_FALSE(p.activityCurve().isEmpty());
  // At full activity the curve dips 12 dB at the band.
  const auto bounds = p.activityCurve().getBounds();
  // y grows downward, so the curve's deepest point is the bottom of its bounds.
  EXPECT_NEAR(bounds.getBottom(), prototype::yForGain(p.plot(), -12.0), 2.0f);
  // Any band change while listening removes the curve.
  p.selectBands(1u, 0);
  // The key acts on the selected band, hence the selection before it.
  p.keyPressed(juce::KeyPress(juce::KeyPress::upKey));
  EXPECT_FALSE(p.activityShown());
  EXPECT_TRUE(p.activityCurve().isEmpty());
  // So does the end of the processed audio.
  p.setBandActivity(p.workingSettings(), activity);
  ASSERT_TRUE(p.activityShown());
  // The record still fits the settings at this point, so the missing audio is what removes the
  // curve.
  p.setListenAudio(nullptr);
  EXPECT_FALSE(p.activityShown());
  // A NaN amount rejects the whole record.
  p.setListenAudio(testSound());
  // Slot 3 was never set up and slot 0 still has a valid amount, yet the record is refused. The
  // audio is back, so its absence cannot be the reason.
  activity.amounts[3] = std::numeric_limits<float>::quiet_NaN();
  p.setBandActivity(p.workingSettings(), activity);
  EXPECT_FALSE(p.activityShown());
}

} // namespace
} // namespace sorvane::test
