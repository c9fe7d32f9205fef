/*
 * Sets up a session whose sampler hooks write what they are told into plain vectors and fields,
 * which the tests then read in place of a view. It also makes the material the tests work on: a
 * source WAV, matching stem files and a readiness log in the temp folder. The hooks refer to the
 * fixture itself, so they are removed before the session is torn down.
 */
#include "tests/workspace/session/StemSessionFixture.h"

#include "analysis/ReadinessLog.h"
#include "decoding/SampleImport.h"
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/support/ReadinessLines.h"

#include <stdlib.h>

namespace sorvane::test {

void StemSessionTest::SetUp() {
  SessionTest::SetUp();
  fakeGeneration();
  startOutput(48000.0);
  renderRoot = fileOf(temp / "renders");
  session->samplerStems().setRenderRoot(renderRoot);
  // Starts from the hooks already installed and replaces some of them, so the others keep working.
  auto hooks = session->samplerOperations().hooks();
  hooks.progress = [this](bool running, const juce::String& text, bool available, bool, double fraction) {
    progress.push_back({running, text, available, fraction});
  };
  session->samplerStatus().setHandler([this](const juce::String& text, bool alert) {
    statuses.push_back({text, alert});
  });
  hooks.stemPreset = [this](int preset, bool matching) { presetsShown.emplace_back(preset, matching); };
  hooks.preparedPlayback = [this](std::shared_ptr<prototype::StreamingPreview> stream) {
    preparedPlayback.push_back(std::move(stream));
  };
  hooks.clearPreparedPlayback = [this] { ++clearedPlayback; };
  hooks.retryableFailure = [this](const juce::String& text) { retryableFailure = text; };
  // Read at each call, so a test can change the field later without setting the hooks again.
  hooks.pitch = [this] { return viewPitch; };
  hooks.applyMixOffered = [this] { return applyMixShown; };
  session->samplerOperations().setHooks(std::move(hooks));
}

// The variable is removed before the reopen, because reopening is what makes the log take up the
// changed setting.
void StemSessionTest::TearDown() {
  ::unsetenv("SORVANE_READINESS_LOG");
  readiness::reopenForTests();
  session->samplerOperations().setHooks({});
  SessionTest::TearDown();
}

// Each call writes the same path and decodes it anew, so even equal arguments give a new decoded
// audio object.
void StemSessionTest::loadSource(std::uint32_t rate, std::uint64_t frames) {
  const auto file = temp / "source.wav";
  writeWav(file, rate, 2, frames, 3);
  session->samplerSources().replaceSource(prototype::loadedSampleOf(
      prototype::importSampleSource(fileOf(file), std::uint64_t{1} << 30, std::uint64_t{1} << 30, nullptr, {},
                                    prototype::SampleLoadPurpose::Commit)));
}

SamplerStemFiles StemSessionTest::makeStems(prototype::workspace::SamplerStemSet& set, int seed) {
  const auto& source = *session->samplerSources().source();
  const auto& audio = *source.audio;
  // The default source has 4800 frames at 48000 Hz: 4800 * 44100 / 48000 = 4410 frames.
  const auto frames = static_cast<std::uint64_t>(audio.frameCount() * 44100 / audio.sampleRate());
  const auto folder = makeStemFolder(renderRoot, frames, seed);
  set.files = stemFilesOf(folder);
  const std::atomic<bool> cancel{false};
  // Verification also fills set.pcm with the decoded stems. EXPECT is used because ASSERT cannot
  // return from a function with a result.
  EXPECT_TRUE(SamplerStemCache::verify(source, set.files, renderRoot, cancel, &set.pcm, {}, stems::DemucsPreset::normal,
                                       "test/processing", false));
  return set.files;
}

// False means the time ran out, so callers wrap it in ASSERT_TRUE.
bool StemSessionTest::waitUntilIdle(int timeoutMs) {
  return pumpUntil([this] { return !session->samplerOperations().busy(); }, timeoutMs);
}

bool StemSessionTest::openReadinessLog() {
  log = temp / "readiness.jsonl";
  ::setenv("SORVANE_READINESS_LOG", log.c_str(), 1);
  readiness::reopenForTests();
  return readiness::enabled();
}

std::vector<juce::var> StemSessionTest::readinessLines() const {
  return readinessLinesOf(log, "sampler_stems");
}

// Looks for the exact text among all reports so far, not just the latest.
bool StemSessionTest::sawProgress(const juce::String& text) const {
  for (const auto& p : progress)
    if (p.text == text)
      return true;
  return false;
}

} // namespace sorvane::test
