#pragma once

#include "kit/ControllerProfile.h"
#include "kit/ProjectState.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class ProjectDocument;
class HostedPart;

// The project's controller mapping: the profile the engine plays pads with,
// its binding as the project stores it, the count of its changes, and the
// controller page's recall of a mapping an opened or adopted project
// brings. Also the MIDI stop of the controller input.
//
// Threads: message thread, except resetMidiState, which the controller
// input calls on the MIDI thread: it reads only the session's fixed hosted
// flag and reaches only the engine's thread-safe MIDI entry points.
class ControllerProfilePart {
public:
  using Profile = domain::ControllerProfile;
  // The host contract's recallControllerProfile: the controller page takes a
  // project's mapping.
  using ProfileHandler = std::function<void(const Profile&)>;

  ControllerProfilePart(SessionShared& shared, ProjectDocument& document, HostedPart& hosting)
      : shared(shared), document(document), hosting(hosting) {}
  ControllerProfilePart(const ControllerProfilePart&) = delete;
  ControllerProfilePart& operator=(const ControllerProfilePart&) = delete;

  // Releases every MIDI note and, standalone, resets the MIDI clock.
  void resetMidiState();
  // The controller page's profile becomes the project's, bound under a new
  // id, unless it is the one in use or a hosted recall is stale. A refused
  // binding is an error status.
  void use(const Profile& profile);
  const std::optional<state::ControllerProfileBinding>& binding() const { return projectBinding; }
  const std::shared_ptr<const Profile>& profile() const { return projectProfile; }
  std::uint64_t changes() const { return changeCount; }

  // An opened or adopted project's binding; a null `profile` keeps the one
  // in use.
  void adoptProject(std::optional<state::ControllerProfileBinding> binding, std::shared_ptr<const Profile> profile);
  // Empty: a project's mapping reaches no page. Standalone too.
  void setProfileHandler(ProfileHandler handler) { onProfileLoaded = std::move(handler); }
  // Hands the page the mapping a project brought.
  void recall(const Profile& profile) const;

private:
  SessionShared& shared;
  ProjectDocument& document;
  HostedPart& hosting;
  std::optional<state::ControllerProfileBinding> projectBinding;
  std::shared_ptr<const Profile> projectProfile;
  std::uint64_t changeCount = 0;
  ProfileHandler onProfileLoaded;
};

} // namespace sorvane::prototype::workspace
