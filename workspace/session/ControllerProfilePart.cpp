/*
 * Keeps the project's controller mapping and its binding. `use` takes a mapping from the
 * controller page into the engine and the project, `adoptProject` stores one that a project
 * brought, and `recall` passes one on to the page's handler.
 */
#include "workspace/session/ControllerProfilePart.h"

#include "platform/Random.h"
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void ControllerProfilePart::resetMidiState() {
  auto& audio = shared.engine();
  audio.releaseAllMidiNotes();
  if (!shared.isHosted())
    audio.resetMidiClock();
}

void ControllerProfilePart::use(const Profile& profile) {
  const auto lock = shared.lockEngineState();
  if (!hosting.recallCurrent() || (projectProfile && *projectProfile == profile))
    return;
  const auto uuid = platform::randomUuidBytes();
  const auto id = state::ControllerProfileId::parse(juce::Uuid(uuid.data()).toDashedString().toStdString());
  // Binding comes first because it can be refused; until it succeeds, the engine, the stored
  // binding and the change count keep their old values.
  auto bound = state::bindControllerProfile({id, profile});
  if (!bound) {
    shared.setStatus("Could not use controller mapping: " + juce::String(bound.error()), true);
    return;
  }
  shared.engine().useControllerProfile(profile);
  projectBinding = std::move(bound).value();
  projectProfile = std::make_shared<const Profile>(profile);
  ++changeCount;
  hosting.mappingChanged();
  document.noteChange();
  // The window's controls end with the project title, which marks the change.
  shared.refreshControls(true);
}

void ControllerProfilePart::adoptProject(std::optional<state::ControllerProfileBinding> binding,
                                         std::shared_ptr<const Profile> profile) {
  // The binding is replaced even when no profile comes with it, but only a profile counts as a
  // change.
  projectBinding = std::move(binding);
  if (profile == nullptr)
    return;
  projectProfile = std::move(profile);
  ++changeCount;
}

void ControllerProfilePart::recall(const Profile& profile) const {
  if (onProfileLoaded)
    onProfileLoaded(profile);
}

} // namespace sorvane::prototype::workspace
