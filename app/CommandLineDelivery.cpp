/*
 * Queues requests from the command line and passes them to the workspace once the audio output has
 * settled. submit adds to the queue and tries at once; while outputSettled says no, a timer
 * repeats the attempt. The queue, the timer and the generation last seen are the state these steps
 * share.
 */
#include "app/CommandLineDelivery.h"

namespace sorvane::prototype {

CommandLineDelivery::CommandLineDelivery(AppWorkspace& owner, bool wait, Timing chosen)
    : workspace(owner), waitForOutput(wait), timing(chosen), startedAt(juce::Time::getMillisecondCounterHiRes()),
      seenGeneration(owner.engineAudio().outputGeneration()), unchangedSince(startedAt) {}

CommandLineDelivery::~CommandLineDelivery() {
  stopTimer();
}

void CommandLineDelivery::submit(CommandLineRequest request) {
  if (request.kind == CommandLineRequest::Kind::none)
    return;
  pending.push_back(std::move(request));
  deliverPending();
}

bool CommandLineDelivery::outputSettled() {
  const double now = juce::Time::getMillisecondCounterHiRes();
  const auto generation = workspace.engineAudio().outputGeneration();
  // Each new generation restarts the quiet period. With settleMs 400, a change noticed at 1000 ms
  // holds requests back until the first poll at or after 1400 ms. The two deadlines below count
  // from construction instead, so repeated restarts cannot extend them.
  if (generation != seenGeneration) {
    seenGeneration = generation;
    unchangedSince = now;
  }
  if (!waitForOutput)
    return true;
  if (workspace.session().outputCurrent())
    return now - unchangedSince >= timing.settleMs;
  if (workspace.engineAudio().deviceSampleRate() == 0)
    return now - startedAt >= timing.startDeadlineMs;
  return now - startedAt >= timing.preparedDeadlineMs;
}

void CommandLineDelivery::deliverPending() {
  if (!outputSettled()) {
    if (!isTimerRunning())
      startTimer(timing.pollMs);
    return;
  }
  stopTimer();
  // A delivery may run the message loop (a menu); take each request first.
  while (!pending.empty()) {
    const auto request = std::move(pending.front());
    pending.pop_front();
    deliver(request);
  }
}

void CommandLineDelivery::timerCallback() {
  if (pending.empty())
    stopTimer();
  else
    deliverPending();
}

void CommandLineDelivery::deliver(const CommandLineRequest& request) {
  using Kind = CommandLineRequest::Kind;
  juce::Logger::writeToLog((request.kind == Kind::openProject ? "Open project: " : "Load sounds: ") +
                           request.files.joinIntoString("\n"));
  workspace.showView(static_cast<int>(WorkspaceView::Edit));
  // submit has dropped Kind::none, so what is not a project is a list of sounds. A project request
  // uses its first file only.
  if (request.kind == Kind::openProject) {
    workspace.openProjectFile(juce::File(request.files[0]));
    return;
  }
  workspace.loadSoundsOntoPads(request.files, -1);
}

} // namespace sorvane::prototype
