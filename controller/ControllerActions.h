#pragma once

#include "controller/BoundaryControl.h"
#include "kit/ControllerProfile.h"
#include "kit/SampleEditSettings.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace sorvane::prototype {

namespace workspace {
class Session;
}

// What a controller's actions do to the session: which view or bank an
// action asks for, which marker a fast Move picks up, and where a Move puts
// it. The page that receives the actions says whether the window is free
// for them. Message thread only.
class ControllerActions {
public:
  // What an action asks of the window: stop every sound, show a view (0
  // Play, 1 Edit, 2 Browse), select a bank, or nothing.
  struct Step {
    enum class Kind { none, stopAll, showView, selectBank };
    Kind kind = Kind::none;
    int index = 0;
    friend bool operator==(const Step&, const Step&) = default;
  };
  using Range = std::pair<std::uint64_t, std::uint64_t>;
  // Brings a frame of the current pad's sound into the Edit view and
  // answers the frames it then shows; none when it cannot show it.
  using Reveal = std::function<std::optional<Range>(std::uint64_t frame)>;

  explicit ControllerActions(const workspace::Session& session);

  // Move Start, Move End and their fast forms; the fast ones; those that
  // move the start marker.
  static bool isMove(domain::ControllerAction action);
  static bool isFastMove(domain::ControllerAction action);
  static bool movesStart(domain::ControllerAction action);

  // `windowFree`: the window is enabled, not behind a dialog, and none of
  // its choosers or menus is open.
  Step step(domain::ControllerAction action, bool windowFree, bool entryPending) const;
  // The frames a Move spans: `shown`, the Edit view's, while they lie in
  // the current pad's sound; else the whole sound.
  Range visibleRange(std::optional<Range> shown = std::nullopt) const;
  // `markersEditable`: the window is free, no entry is pending and the page
  // shown edits pad markers. The marker must come into view through
  // `reveal`; without one the whole sound is in view.
  std::optional<ControllerBoundaryTarget> boundaryTarget(domain::ControllerAction action, bool markersEditable,
                                                         const Reveal& reveal = {}) const;
  // The current pad's edit with the action's marker moved by `delta` (-1..1)
  // of the visible range, at least one frame; none when nothing moves.
  std::optional<domain::SampleEditSettings> movedBoundary(domain::ControllerAction action, double delta,
                                                          bool markersEditable,
                                                          std::optional<Range> shown = std::nullopt) const;
  // Keeps both fades of `edit` below its played length in a sound of
  // `frames`: the trimmed length scaled by its Time.
  static void limitFades(domain::SampleEditSettings& edit, std::uint64_t frames);
  // The status that asks for the control to come to `value`.
  static juce::String pickupHint(domain::ControllerAction action, int value);

private:
  // The current pad's frame count when its markers may move now.
  std::optional<std::uint64_t> movableFrames(bool markersEditable) const;
  domain::SampleEditSettings currentEdit() const;

  const workspace::Session& session;
};

} // namespace sorvane::prototype
