#pragma once

#include "app/CommandLine.h"
#include "workspace/window/AppWorkspace.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <deque>

namespace sorvane::prototype {

// Hands command-line requests to the workspace once its audio output is
// ready: running, the kit prepared for its rate, and no restart for a short
// while (a JACK client reports its rate, and may restart, just after start).
// An output that has not started by the deadline has failed; the request
// then goes through and the workspace says why it cannot load. Requests
// keep their order.
class CommandLineDelivery : private juce::Timer {
public:
  struct Timing {
    int settleMs = 400;
    int startDeadlineMs = 5000;
    // A running output whose kit never gets prepared does not hold files
    // back for ever.
    int preparedDeadlineMs = 30000;
    int pollMs = 50;
  };

  // `waitForOutput` false delivers at once (no output is being opened).
  CommandLineDelivery(AppWorkspace& workspace, bool waitForOutput, Timing timing);
  ~CommandLineDelivery() override;

  void submit(CommandLineRequest request);
  bool hasPending() const { return !pending.empty(); }

private:
  void timerCallback() override;
  bool outputSettled();
  void deliverPending();
  void deliver(const CommandLineRequest& request);

  AppWorkspace& workspace;
  const bool waitForOutput;
  const Timing timing;
  std::deque<CommandLineRequest> pending;
  const double startedAt;
  std::uint64_t seenGeneration;
  double unchangedSince;
};

} // namespace sorvane::prototype
