/*
 * Loads a factory kit within the sound budget that is left, turns its content into a fresh
 * workspace state and passes it to replace. Loading and replacing share one try block, so a
 * failure in either becomes a status text and a false result.
 */
#include "workspace/session/KitReplacementPart.h"

#include "decoding/FactoryKits.h"
#include "workspace/LiveAudioAccounting.h"
#include "workspace/session/Session.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

// Holds the engine state lock throughout. replace takes it again on the same thread, so the lock
// must allow that.
bool KitReplacementPart::installFactoryKit(std::size_t index) {
  const auto lock = shared.lockEngineState();
  try {
    // What is still alive of earlier kits stays charged to the budget.
    std::uint64_t budget = session.preparedAudio().budget();
    AccountedAudio counted;
    if (shared.isHosted()) {
      std::vector<std::shared_ptr<const engine::DecodedAudio>> live;
      // Hosted, the engine's own live buffers count as well as the session's retained ones.
      shared.engine().collectLiveAudio(live);
      for (const auto& buffer : live)
        accountHostedAudio(counted, buffer, budget, "Loading another kit exceeds the available sound memory budget.");
    }
    for (const auto& weak : session.preparedAudio().retained())
      accountHostedAudio(counted, weak.lock(), budget,
                         "Loading another kit exceeds the available sound memory budget. Save your current project "
                         "and restart Sorvane to release undo history.");

    // Gets what the charges above left: with a budget of 100 and 30 still alive, the kit may use
    // 70.
    auto content = loadFactoryKitContent(index, juce::File(), budget);
    Replacement replacement;
    auto next = std::make_shared<workspace_state::State>(std::move(content.state.kit), content.state.renderer);
    for (std::size_t pad = 0; pad < static_cast<std::size_t>(Session::padCount); ++pad)
      if (auto& sample = content.padSamples[pad]) {
        next->samples[pad] = loadedSampleOf(std::move(*sample));
        // Stored as a weak reference; the sample in the new state is what owns the sound.
        replacement.liveAudio.push_back(next->samples[pad]->audio);
      }
    replacement.state = std::move(next);
    replace(std::move(replacement));
  } catch (const std::exception& error) {
    shared.setStatus("Could not load factory kit: " + juce::String::fromUTF8(error.what()), true);
    return false;
  }
  return true;
}

} // namespace sorvane::prototype::workspace
