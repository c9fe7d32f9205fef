/*
 * Captures the averaged spectrum of one sound as a reference and fits the equalizer to it while
 * another sound is loaded. A menu answer either stores a reference or asks for a fit, and both
 * paths measure audio through analyzeSoundSpectrum. The stored points, their name and the show
 * flag are shared state: the menu reads them to enable its entries and paintReferenceSpectrum
 * draws from them. An empty point list means that there is no reference.
 */
#include "edit/view/SampleEqualizerPanel.h"

#include "app/ui/AppearanceState.h"
#include "edit/equalizer/MatchEqualizer.h"

#include <algorithm>

namespace sorvane::prototype {
namespace {

const juce::String dot = juce::String(juce::CharPointer_UTF8(" \xc2\xb7 "));

} // namespace

juce::PopupMenu SampleEqualizerPanel::makeMatchMenu() const {
  const bool hasReference = !matchReference.empty();
  juce::PopupMenu menu;
  menu.addSectionHeader(hasReference ? "Reference: " + matchReferenceName.substring(0, 64)
                                     : juce::String("Capture a stereo reference, then select a sound to match"));
  menu.addItem(1, "Capture stereo source as reference", sound != nullptr);
  menu.addItem(2, "Capture stereo processed sound as reference", listenAudio != nullptr);
  menu.addSeparator();
  // The item ID is the percentage itself, so 75 comes back to matchAnswered and becomes an amount
  // of 0.75. The other commands use 1 to 4, which keeps them clear of these values.
  for (const int share : {25, 50, 75, 100})
    menu.addItem(share, "Match tonal balance" + dot + juce::String(share) + "%", hasReference);
  menu.addSeparator();
  menu.addItem(3, "Show reference spectrum", hasReference, showMatchReference);
  menu.addItem(4, "Clear reference", hasReference);
  return menu;
}

void SampleEqualizerPanel::showMatch() {
  finishGestures();
  // The match button can be hidden, and the menu then hangs from the options button instead.
  auto* target = matchButton.isVisible() ? static_cast<juce::Component*>(&matchButton) : &optionsButton;
  // The menu answers after this method has returned, when the panel may already be deleted. The
  // safe pointer turns null in that case and the answer is dropped.
  juce::Component::SafePointer<SampleEqualizerPanel> self(this);
  makeMatchMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(target),
                                [self, generation = contextGeneration](int id) {
                                  if (self != nullptr)
                                    self->matchAnswered(id, generation);
                                });
}

void SampleEqualizerPanel::matchAnswered(int id, std::uint64_t generation) {
  // The generation was copied when the menu opened. If it has changed since, the choice belongs to
  // an earlier context and must not touch the current one.
  if (!isEnabled() || generation != contextGeneration)
    return;
  switch (id) {
  case 1:
  case 2:
    captureReference(id == 2);
    break;
  case 25:
  case 50:
  case 75:
  case 100:
    matchTonalBalance(id / 100.0);
    break;
  case 3:
    showMatchReference = !showMatchReference;
    // The curve is drawn for analyzer channel 0 only, so turning it on also switches there.
    // Turning it off leaves the channel alone.
    if (showMatchReference)
      setAnalyzerChannel(0);
    break;
  case 4:
    matchReference.clear();
    matchReferenceName.clear();
    break;
  default:
    break;
  }
  syncControls();
  repaint();
}

// A fresh analyzer's static average over the whole range, never the panel's
// own analyzers, so the display keeps its state.
std::vector<engine::SpectrumPoint> SampleEqualizerPanel::analyzeSoundSpectrum(bool processed) const {
  const auto& audio = processed ? listenAudio : sound;
  if (audio == nullptr)
    return {};
  auto analyzer = std::make_unique<engine::SpectrumAnalyzer>();
  if (processed)
    analyzer->setSource(audio, 0, 0, false);
  else
    analyzer->setSource(audio, trimStart, trimEnd, reverse);
  // At most eight updates are made, ending early once all segments are averaged. The test for zero
  // matters: before the first update both counts could be 0, and equality alone would end the loop
  // with nothing measured.
  for (int call = 0; call < 8; ++call) {
    if (analyzer->averagedSegments() != 0 && analyzer->averagedSegments() == analyzer->segmentCount())
      break;
    analyzer->update(std::nullopt, -1.0);
  }
  if (!analyzer->hasVisibleContent())
    return {};
  std::vector<engine::SpectrumPoint> points;
  points.reserve(engine::SpectrumAnalyzer::displayPointCount);
  const float nyquist = analyzer->nyquist();
  // Display points at or above the Nyquist frequency are dropped, so a sound with a low sample
  // rate can give fewer points than were reserved.
  for (const auto& point : analyzer->display())
    if (point.frequency < nyquist)
      points.push_back({point.frequency, point.level});
  return points;
}

void SampleEqualizerPanel::captureReference(bool processed) {
  auto points = analyzeSoundSpectrum(processed);
  // The return comes before any assignment, so a failed capture leaves the earlier reference in
  // place.
  if (points.empty()) {
    if (showMessage)
      showMessage(juce::MessageBoxIconType::InfoIcon, "Match EQ",
                  "This sound has no measurable spectrum. Choose another sound to use as the reference.");
    return;
  }
  matchReference = std::move(points);
  matchReferenceName = soundName.isNotEmpty() ? soundName : juce::String("Captured sound");
  if (processed)
    matchReferenceName << " (processed)";
  showMatchReference = true;
  setAnalyzerChannel(0);
  syncControls();
  repaint();
}

void SampleEqualizerPanel::matchTonalBalance(double amount) {
  finishGestures();
  const auto points = analyzeSoundSpectrum(false);
  const double rate = sound != nullptr ? static_cast<double>(sound->sampleRate()) : 44100.0;
  auto result = engine::computeMatchEqualizer(points, matchReference, rate, amount, 12);
  if (!result) {
    if (showMessage)
      showMessage(juce::MessageBoxIconType::InfoIcon, "Match EQ",
                  "These sounds need more shared frequency content to match their tonal balance. Try a fuller sound "
                  "or another reference.");
    return;
  }
  // Match EQ moves the balance, never the user's output level.
  result->outputGain = settings.outputGain;
  applySettings(*result, true);
  // The first enabled band of the fitted curve takes the focus. If the fit enabled none, no band
  // is selected here.
  for (int slot = 0; slot < static_cast<int>(Settings::bandCount); ++slot)
    if (settings.bands[static_cast<std::size_t>(slot)].enabled) {
      selectBand(slot, false);
      break;
    }
  showMatchReference = true;
  setAnalyzerChannel(0);
  repaint();
}

void SampleEqualizerPanel::paintReferenceSpectrum(juce::Graphics& g) {
  if (!analyzerVisible || !showMatchReference || matchReference.empty() || analyzerChannel != 0)
    return;
  double referencePeak = -120.0;
  for (const auto& point : matchReference)
    referencePeak = std::max(referencePeak, point.level);
  // Both peaks start from a floor of -120. With a live peak of -20 and a reference peak of -32,
  // the offset is 12 and the reference is drawn 12 dB higher. A live peak of -100 or less gives
  // offset 0, so near silence doesn't drag the curve down.
  double livePeak = -120.0;
  for (const auto& point : sourceAnalyzer->display())
    livePeak = std::max(livePeak, static_cast<double>(point.level));
  // The reference's peak sits at the live spectrum's peak.
  const double offset = livePeak > -100.0 ? livePeak - referencePeak : 0.0;
  const auto p = plot();
  juce::Path path;
  for (std::size_t i = 0; i < matchReference.size(); ++i) {
    const auto& point = matchReference[i];
    const float x = xForFrequency(p, point.frequency);
    const float y = yForSpectrumLevel(p, point.frequency, point.level, offset);
    i == 0 ? path.startNewSubPath(x, y) : path.lineTo(x, y);
  }
  const auto colour = ui::currentAppearanceColour(juce::Colour(0xff7ccee0)).withAlpha(0.65f);
  g.setColour(colour);
  g.strokePath(path, juce::PathStrokeType(1.1f));
  g.setFont(juce::Font(9.0f));
  g.drawText("REFERENCE" + dot + matchReferenceName,
             juce::Rectangle<float>(plotArea.getX() + 4.0f, plotArea.getY() + 18.0f, plotArea.getWidth(), 15.0f),
             juce::Justification::topLeft, true);
}

} // namespace sorvane::prototype
