#pragma once

// A JACK server on the dummy driver whose cycles run late: a slow client of
// its own holds each one back, as a loaded machine does. Header-only: only
// tests that link libjack include it.

#include "tests/support/JackDummyServer.h"
#include "tests/support/JackPortReader.h"

namespace sorvane::test {

class SlowJackServer {
public:
  explicit SlowJackServer(int holdMs = 400) : server_(48000, 256), slow_(256, "sorvane-slow") {
    if (slow_.ready())
      slow_.holdEachCycle(holdMs);
  }

  bool running() const { return server_.running(); }
  // Whether the slow client is in and holding the cycles back.
  bool holding() const { return slow_.ready(); }

private:
  // The server first: the slow client joins it and leaves before it stops.
  JackDummyServer server_;
  JackPortReader slow_;
};

} // namespace sorvane::test
