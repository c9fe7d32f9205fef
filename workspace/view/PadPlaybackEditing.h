#pragma once

#include "kit/PadPlaybackSettings.h"
#include "kit/SampleEditSettings.h"
#include "workspace/WorkspaceState.h"
#include "workspace/page/SoundEditor.h"
#include "workspace/page/WorkspaceFrame.h"
#include "workspace/session/Session.h"
#include "workspace/view/PadPlaybackEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <bitset>
#include <cstdint>
#include <optional>

namespace sorvane::prototype {

// The pad playback editor under the pad grid, joined to the session: it
// shows the current pad's or the selection's playback after every kit and
// selection change, previews a drag on the engine while it runs, and
// commits it as one kit operation. A gesture belongs to the State, current
// pad and output it began with; any change of them, or a menu or dialog of
// the window opening, ends it without a commit. Message thread only.
class PadPlaybackEditing {
public:
  static constexpr int padCount = workspace::Session::padCount;

  // What the editing asks of the window beyond its page frame.
  class Listener {
  public:
    virtual ~Listener() = default;
    // The shown page lays out the pad editor.
    virtual bool playbackEditorShown() const = 0;
    // The page's sound editor, which shows the values too; none without one.
    virtual workspace::SoundEditor* playbackSoundEditor() const = 0;
    // The current pad's working edit settings; empty when a typed entry
    // does not parse.
    virtual std::optional<domain::SampleEditSettings> playbackEditSettings() const = 0;
    virtual void playbackError(const juce::String& text) = 0;
    // Where the keyboard focus goes back when an entry gives it to nothing.
    virtual juce::Component& playbackFocusHome() = 0;
  };

  // The editor is made here; its owner adds it to a parent. The sound
  // editor at the time lends its gain controls for good.
  PadPlaybackEditing(workspace::Session& session, workspace::WorkspaceFrame& frame, Listener& listener);
  ~PadPlaybackEditing();

  PadPlaybackEditor& editor() { return playbackEditor; }
  bool gestureOpen() const { return gesture.has_value(); }

  // Shows the held values, enables the editor as the session allows, and
  // ends a gesture the session has moved away from.
  void refresh();
  // The project was replaced under the editor: its gesture is dropped
  // without reaching the session, which already let go of it.
  void dropGesture();
  // The window is closing: no end of edit is reported any more.
  void closing();

private:
  struct Gesture {
    workspace_state::SharedState state;
    int pad = 0;
    std::uint64_t outputGeneration = 0;
  };

  bool blocked() const;
  bool editable() const;
  void show(const domain::PadPlaybackSettings& settings);
  void showStored();
  bool begin();
  void preview(domain::PadPlaybackSettings values);
  void cancel();
  bool commit(domain::PadPlaybackSettings values);

  workspace::Session& session;
  workspace::WorkspaceFrame& frame;
  Listener& listener;
  PadPlaybackEditor playbackEditor;
  std::optional<Gesture> gesture;
  std::bitset<padCount> editSet;
};

} // namespace sorvane::prototype
