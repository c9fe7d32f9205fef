/*
 * Builds a drum loop of known tempo from single recorded hits and takes it through tempo detection
 * to the user's confirmation. The helpers decode each hit to mono and mix the hits into a stereo
 * pattern, and the test gives that pattern to the view as both source and playback. It then clicks
 * detect, polls until the analyzer is idle, checks the suggestion and clicks confirm. Confirming
 * sends the suggested value, so the detection has to be finished before that click.
 */
#include "tests/sampler/view/SamplerPlayFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <thread>

namespace sorvane::test::play {
namespace {

// A drum kit of the system's sample library (installed by scripts/setup).
const juce::File kitFolder("/usr/share/hydrogen/data/drumkits/Millo-Drums_v.1");

// One drum hit, mono at its file's rate.
struct Hit {
  std::vector<float> samples;
  double rate = 0.0;
};

Hit readHit(const juce::String& name) {
  juce::FlacAudioFormat flac;
  // The reader takes over the released stream, and the last argument deletes the stream if no
  // reader can be made, so nothing leaks on either path.
  std::unique_ptr<juce::AudioFormatReader> reader(
      flac.createReaderFor(kitFolder.getChildFile(name).createInputStream().release(), true));
  // An empty hit marks a file that did not open as FLAC; drumLoop passes that on as a null loop.
  if (reader == nullptr)
    return {};
  juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
  reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
  Hit hit;
  hit.rate = reader->sampleRate;
  hit.samples.assign(static_cast<std::size_t>(buffer.getNumSamples()), 0.0f);
  // Each channel adds its share, so the result is the average: 0.6 left and 0.2 right give 0.4.
  for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    for (int i = 0; i < buffer.getNumSamples(); ++i)
      hit.samples[static_cast<std::size_t>(i)] += buffer.getSample(channel, i) / buffer.getNumChannels();
  return hit;
}

// A 16-second loop at 120 BPM: kick on beats 1 and 3, snare on 2 and 4,
// closed hi-hat on every eighth note, in stereo.
std::shared_ptr<const engine::DecodedAudio> drumLoop() {
  const auto kick = readHit("bd1.flac"), snare = readHit("snare1.flac"), hat = readHit("closehihat3.flac");
  // The hits are added sample by sample without resampling, so differing rates would shift the
  // pitch and length of some of them.
  if (kick.samples.empty() || snare.samples.empty() || hat.samples.empty() || kick.rate != snare.rate ||
      kick.rate != hat.rate)
    return nullptr;
  const auto rate = static_cast<std::uint32_t>(kick.rate);
  const std::size_t frames = static_cast<std::size_t>(rate) * 16;
  std::vector<float> mono(frames, 0.0f);
  // A tail that runs past the end of the loop is cut off, which keeps the writes inside the buffer
  // for hits on the last steps.
  const auto add = [&](const Hit& hit, std::size_t at, float gain) {
    for (std::size_t i = 0; i < hit.samples.size() && at + i < frames; ++i)
      mono[at + i] += hit.samples[i] * gain;
  };
  const std::size_t eighth = static_cast<std::size_t>(rate) / 4; // 0.25 s at 120 BPM
  for (std::size_t step = 0; step * eighth < frames; ++step) {
    add(hat, step * eighth, 0.35f);
    // Four eighths are two beats, so remainder 0 is beat 1 or 3 and remainder 2 is beat 2 or 4.
    // Step 6 starts at 1.5 s, the fourth beat.
    if (step % 4 == 0)
      add(kick, step * eighth, 0.9f);
    if (step % 4 == 2)
      add(snare, step * eighth, 0.7f);
  }
  std::vector<float> stereo(frames * 2);
  // Overlapping hits can sum above full scale, since a kick at 0.9 and a hat at 0.35 may reach
  // 1.25.
  for (std::size_t f = 0; f < frames; ++f)
    stereo[2 * f] = stereo[2 * f + 1] = std::clamp(mono[f], -1.0f, 1.0f);
  return std::make_shared<const engine::DecodedAudio>(rate, 2, std::move(stereo));
}

using SamplerViewRealTempoTest = SamplerPlayTest;

// The whole road of a tempo label: the real detection on the pool, the
// suggestion shown, and Confirm BPM sending it as the source's label.
TEST_F(SamplerViewRealTempoTest, ADrumLoopAt120BpmIsSuggestedAndConfirmed) {
  const auto loop = drumLoop();
  ASSERT_NE(loop, nullptr) << "scripts/setup installs the drum kit at " << kitFolder.getFullPathName();
  view->setSource(sampleOf(loop), loop, false, nullptr, {});
  std::vector<domain::SourceMusicAnnotations> saved;
  view->saveMusicAnnotations = [&](domain::SourceMusicAnnotations label) {
    saved.push_back(label);
    view->restoreMusicAnnotations(label);
  };

  view->detectTempoButton.triggerClick();
  // A triggered click arrives as a message. Without this wait the next one could see an idle
  // analyzer before the detection has begun.
  ASSERT_TRUE(pumpMessagesUntil([&] { return view->musicAnalyzer.tempoPending(); }, 3000));
  ASSERT_TRUE(pumpMessagesUntil(
      [&] {
        view->pollMusicResults();
        return !view->musicAnalyzer.tempoPending();
      },
      120000));
  ASSERT_TRUE(view->tempoSuggestion.has_value()) << view->tempoStatusLabel.getText();
  EXPECT_NEAR(*view->tempoSuggestion, 120.0, 0.5);
  EXPECT_TRUE(view->sourceBpmKnown);
  EXPECT_TRUE(view->tempoStatusLabel.getText().startsWith("Suggested BPM")) << view->tempoStatusLabel.getText();
  EXPECT_TRUE(saved.empty()) << "a suggestion is only shown";

  view->confirmBpmButton.triggerClick();
  ASSERT_TRUE(pumpMessagesUntil([&] { return !saved.empty(); }, 3000));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].tempoState, domain::AnnotationState::confirmed);
  EXPECT_DOUBLE_EQ(saved[0].confirmedBpm, *view->tempoSuggestion);
  EXPECT_EQ(saved[0].keyState, domain::AnnotationState::none);
  EXPECT_EQ(view->tempoStatusLabel.getText(), "Confirmed BPM. Apply tempo to change playback.");
}

} // namespace
} // namespace sorvane::test::play
