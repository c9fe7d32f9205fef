#pragma once

#include "edit/view/EditView.h"
#include "workspace/page/SoundEditor.h"
#include "workspace/page/WorkspaceFrame.h"
#include "workspace/page/WorkspacePage.h"

#include <optional>

namespace sorvane::prototype {

// The Edit page: the selected pad's sound beside the pad grid, with the pad's
// playback editor under it. Played pads become the current pad only with
// "Pad Focus" on, or when they are on another bank. It is the window's
// sound editor, and auditions the current pad through the window's triggers.
class EditPage : public workspace::WorkspacePage, public workspace::SoundEditor {
public:
  EditPage(workspace::Session& session, workspace::WorkspaceFrame& frame);
  ~EditPage() override;

  juce::Component* component() override { return &view; }
  workspace::SoundEditor* soundEditor() override { return this; }
  void closing() override { shutDown(); }
  void ticked(const workspace::Session::TickReport&) override { followPlayback(); }
  void shown(bool isShown) override;
  void shown(bool isShown, bool windowHadFocus) override;
  void stateInstalled(bool keepEditor) override;
  void controlsChanged(bool keepEditor) override;
  void commitPendingEdit() override;
  void tempoChanged() override;

  // Shows the current pad as the session holds it: its sound (kept when
  // unchanged), title, loading name, availability, tempos, playback
  // values, updating flag and identity. `keepEditor` keeps the view's sound,
  // typed entry and focus.
  void refresh(bool keepEditor = false);
  // The heartbeat's step: the playheads of the current pad's audition.
  void followPlayback();
  // The window's shutdown: ends the edited audition and empties the view's
  // callbacks before anything they reach is destroyed.
  void shutDown();

  // The sound editor the window's menus and the pad's playback editor reach.
  bool suspendEditing() override { return view.suspendEditing(); }
  void resumeEditing(bool focus, juce::Component* focusScope) override { view.resumeEditing(focus, focusScope); }
  // The current pad's edit: the view's, typed entry included, while the view
  // holds that pad; else the applied settings of the pad's sound.
  std::optional<domain::SampleEditSettings> currentEditSettings() override;
  bool hasPendingNumericEntry() override;
  void stopAudition() override { view.stopAudition(); }
  void showPadSoundPlaying(bool playing) override { view.setPadSoundPlaying(playing); }
  void showPadPlayback(const domain::PadPlaybackSettings& settings) override { view.setPadPlaybackSettings(settings); }
  GainControls gainControls() override { return {&view.gainLabel(), &view.gainKnob(), &view.gainField()}; }
  void gainControlsLent(juce::Component& entryPartner) override;
  std::optional<FrameRange> shownFrames() override;
  std::optional<FrameRange> revealFrame(std::uint64_t frame) override;

  EditView view;

  bool editsPadMarkers() const override { return true; }
  Layout layout() const override {
    Layout shape;
    shape.loadSampleButton = true;
    shape.padEditor = true;
    return shape;
  }
  PadsFollowed padsFollowed() const override {
    PadsFollowed follows;
    follows.pressed = false;
    follows.withPadFocus = true;
    return follows;
  }

private:
  void applyEdit(const domain::SampleEditSettings& settings);
  // The live previews of unapplied edits and the waveform drawing.
  void bindPreviews();
  void bindEqualizerReports();

  // The session the page shows and changes, and the window it shows in.
  workspace::Session& session;
  workspace::WorkspaceFrame& frame;
  // Whether the view holds the current pad, and while hidden its sound with
  // the settings the session keeps for it. A hidden page hears of the pads
  // and states only when it shows; until then what the view holds may be
  // another pad's, or an older sound's.
  bool holdsCurrentPad() const;

  // The pad the view was last given; -1 before the first. And the session's
  // count of current pad changes then, so that a pad left and made current
  // again meanwhile is a new one to the view.
  int shownPad = -1;
  std::uint64_t shownPadChanges = 0;
};

} // namespace sorvane::prototype
