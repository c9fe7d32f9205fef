#pragma once

#include "tests/support/TempFolder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <vector>

namespace sorvane::test {

// A session at a 48 kHz output with a short source in the sampler and a
// render root of its own, whose sampler view is this record of what the
// session told it.
class StemSessionTest : public SessionTest {
protected:
  struct Progress {
    bool running = false;
    juce::String text;
    bool available = false;
    double fraction = -1.0;
  };
  struct Status {
    juce::String text;
    bool alert = false;
  };

  void SetUp() override;
  void TearDown() override;

  // The source file at `rate` (`frames` frames) made the sampler's source.
  void loadSource(std::uint32_t rate = 48000, std::uint64_t frames = 4800);
  // Stems of the source (canonical length at 44100 Hz) in a retained stem
  // folder, their PCM decoded.
  SamplerStemFiles makeStems(prototype::workspace::SamplerStemSet& set, int seed = 0);
  // Runs the message loop until the running sampler operation has ended.
  bool waitUntilIdle(int timeoutMs = 20000);
  // The readiness log at `log`, opened for this process.
  bool openReadinessLog();
  std::vector<juce::var> readinessLines() const;
  bool sawProgress(const juce::String& text) const;
  juce::String lastStatus() const { return statuses.empty() ? juce::String() : statuses.back().text; }

  TempFolder temp;
  juce::File renderRoot;
  std::filesystem::path log;
  std::vector<Progress> progress;
  std::vector<Status> statuses;
  std::vector<std::pair<int, bool>> presetsShown;
  std::vector<std::shared_ptr<prototype::StreamingPreview>> preparedPlayback;
  int clearedPlayback = 0;
  juce::String retryableFailure;
  int viewPitch = 0;
  bool applyMixShown = false;
};

} // namespace sorvane::test
