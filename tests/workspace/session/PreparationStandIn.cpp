/*
 * Builds a playable result from a requested kit state and puts it into the workspace. run compiles
 * the state's samples into a playback snapshot and copies the request's fields beside it;
 * activatePreparation installs that snapshot, makes the state current and moves the undo and redo
 * history. The generation copied through the result ties the two together: activation drops a
 * result whose number is no longer the workspace's own.
 */
#include "tests/workspace/session/PreparationStandIn.h"

#include "workspace/session/AppWorkspace.h"

#include <thread>

namespace sorvane::test {
std::atomic<bool> holdPreparations{false};
std::atomic<int> startedPreparations{0};
std::atomic<int> cancelledPreparations{0};
} // namespace sorvane::test

namespace sorvane::prototype {

std::shared_ptr<workspace_state::PreparedState> AppWorkspace::PreparationWork::run() {
  const auto cancelled = [this] { return workspaceCancel->load() || operationCancel->load(); };
  ++test::startedPreparations;
  while (test::holdPreparations.load() && !cancelled())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Checked outside the loop too, so a cancel is seen even when nothing was held. The flags are
  // not read again after this.
  if (cancelled()) {
    ++test::cancelledPreparations;
    return nullptr;
  }
  std::vector<engine::PreparedSample> prepared;
  // Pads without a sound are skipped, so positions in prepared are not pad numbers.
  for (std::size_t p = 0; p < padCount; ++p)
    if (const auto& sample = state->samples[p])
      prepared.emplace_back(sample->source.id(), sample->audio, static_cast<std::uint32_t>(outputRate),
                            engine::SampleConversionLimits{});
  auto result = std::make_shared<workspace_state::PreparedState>();
  result->generation = generation;
  result->change = change;
  result->state = state;
  result->pad = pad;
  result->label = label;
  result->outputRate = outputRate;
  result->snapshot = engine::PlaybackSnapshot::compile(state->kit, prepared, static_cast<std::uint32_t>(outputRate),
                                                       state->renderer, engine::PitchPreparationContext{});
  return result;
}

void AppWorkspace::activatePreparation(std::shared_ptr<workspace_state::PreparedState> prepared) {
  if (prepared->generation != preparationGeneration)
    return; // superseded or cancelled
  // Installed before anything else changes, so a refused snapshot leaves the current state and the
  // history as they were.
  if (!audio->installPlaybackSnapshot(prepared->snapshot, std::nullopt, std::nullopt))
    return;
  const auto before = currentState;
  currentState = prepared->state;
  preparedOutputRate = prepared->outputRate;
  preparationInFlight = false;
  preparationNonBlocking = false;
  pendingPadLoad.reset();
  for (auto& label : pendingPadLabels)
    label.reset();
  processingState->setSourceActive(ui::ProcessingState::kitPreparation, false);
  const auto change = prepared->change;
  if (change == Change::undo) {
    auto entry = history.undo.back();
    history.undo.pop_back();
    // The state being left goes onto the other stack under the same label, so a redo can bring it
    // back.
    history.redo.push_back({before, currentPad, entry.label, nullptr, nullptr, entry.arrangement});
    currentPad = prepared->pad;
    setStatus("Undid " + entry.label + ".", false);
  } else if (change == Change::redo) {
    auto entry = history.redo.back();
    history.redo.pop_back();
    history.undo.push_back({before, currentPad, entry.label, nullptr, nullptr, entry.arrangement});
    currentPad = prepared->pad;
    setStatus("Redid " + entry.label + ".", false);
  } else if (change != Change::reprepare) {
    const bool dropped = history.dropOldestWhenFull();
    history.undo.push_back({before, currentPad, prepared->label, nullptr, nullptr, 0});
    // A new change branches off from here, so the undone states can no longer be redone.
    history.redo.clear();
    if (change == Change::sampleEdit)
      setStatus(dropped ? "Edit applied. Undo keeps the latest 100 changes." : "Edit applied.", false);
  }
  if (change == Change::sampleEdit)
    commitSampleEdit();
}

void AppWorkspace::publishLoadingAudition() {}

} // namespace sorvane::prototype
