/*
 * Lets go of held MIDI notes and installs a controller profile in the engine and the project under
 * one hold of the engine lock.
 */
#include "workspace/session/Session.h"

#include "platform/Random.h"

namespace sorvane::prototype::workspace {

void Session::resetMidiState() {
  audio->releaseAllMidiNotes();
  if (!hosted)
    audio->resetMidiClock();
}

void Session::useControllerProfile(const domain::ControllerProfile& profile) {
  const auto lock = lockEngineState();
  // An equal profile stops here, before a new id is made, so repeating it moves no counter.
  if (!hostedRecallCurrent() || (projectControllerProfile && *projectControllerProfile == profile))
    return;
  const auto uuid = platform::randomUuidBytes();
  const auto id = state::ControllerProfileId::parse(juce::Uuid(uuid.data()).toDashedString().toStdString());
  auto binding = state::bindControllerProfile({id, profile});
  // Binding comes before any change: a refused profile leaves the engine, the project and the
  // counters as they were.
  if (!binding) {
    setStatus("Could not use controller mapping: " + juce::String(binding.error()), true);
    return;
  }
  audio->useControllerProfile(profile);
  projectControllerBinding = std::move(binding).value();
  projectControllerProfile = std::make_shared<const domain::ControllerProfile>(profile);
  ++profileChangeCounter;
  ++hostStateCounter;
  ++changeCounter;
  // The project title shows the change once the project commands are built.
}

} // namespace sorvane::prototype::workspace
