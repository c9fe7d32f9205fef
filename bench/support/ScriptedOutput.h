#pragma once

// Header-only, so the support library links no workspace code: its users
// link the session themselves.
#include "bench/support/MessagePump.h"
#include "workspace/session/Session.h"

#include <cstdio>

namespace sorvane::bench {

// Starts the session's engine on a scripted output device and runs the
// message loop until the engine plays at the device's rate. False, with the
// reason printed, when it never got there.
inline bool startOnScriptedOutput(prototype::workspace::Session& session, juce::AudioIODevice& device) {
  session.engineAudio().audioDeviceAboutToStart(&device);
  if (pumpUntil([&] {
        session.followOutputRate();
        return session.outputCurrent() && !session.preparations().inFlight();
      }))
    return true;
  std::fprintf(stderr, "The engine did not get ready for the scripted output.\n");
  return false;
}

} // namespace sorvane::bench
