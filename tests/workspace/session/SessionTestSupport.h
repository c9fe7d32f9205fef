#pragma once

#include "workspace/session/Session.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::test {

// While set, preparations wait at their start (polling their cancel flags).
extern std::atomic<bool> holdPreparations;
// Preparations that started, and those that then saw a cancel flag.
extern std::atomic<int> startedPreparations;
extern std::atomic<int> cancelledPreparations;
// The start hook that counts and holds preparations as the flags say.
void holdPreparationsOf(prototype::workspace::Session& session);

// Runs the message loop until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);

struct TestSound {
  std::uint32_t rate = 48000;
  std::uint64_t frames = 48000;
  std::string padName{};
  std::uint16_t channels = 2;
  // Interleaved; empty plays 0.25 throughout.
  std::vector<float> samples{};
};

// A real stereo 24-bit WAV of noise at `file`, imported as the sampler holds
// its sources; `seed` makes the noise (and so the file) differ.
prototype::LoadedSample importedTestLoop(const juce::File& file, std::uint64_t frames, double rate = 48000.0,
                                         int seed = 3);

// The session's initial state with these sounds loaded onto their pads.
std::shared_ptr<workspace_state::State> stateWithSounds(const workspace_state::State& base,
                                                        const std::map<int, TestSound>& sounds);

// The host's half of state publication: it stores what it is given and
// issues recall identifiers, and may recall other state meanwhile.
struct FakeHost {
  int publications = 0;
  std::size_t publishedPad = 0;
  std::string publishedKit;
  std::uint64_t issued = 0;
  std::uint64_t current = 0;
  // The last project handed over.
  std::optional<state::ProjectState> project;

  void attach(prototype::workspace::Session& session) {
    session.hosting().setPublisher([this](const state::ProjectState& project, const auto&) {
      ++publications;
      this->project = project;
      publishedPad = project.selectedPad.index();
      publishedKit = project.kit.name();
      current = ++issued;
      return current;
    });
    session.hosting().setRecallCheck([this](std::uint64_t id) { return id == current; });
  }
};

} // namespace sorvane::test
