#pragma once

#include "edit/view/EditView.h"
#include "workspace/page/WorkspacePage.h"

#include <functional>
#include <optional>

namespace sorvane::prototype {

// The Edit page: the selected pad's sound beside the pad grid, with the pad's
// playback editor under it. Played pads become the current pad only with
// "Pad Focus" on, or when they are on another bank.
class EditPage : public workspace::WorkspacePage {
public:
  explicit EditPage(workspace::Session& session);
  ~EditPage() override;

  juce::Component* component() override { return &view; }
  void shown(bool isShown) override;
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
  // The working settings with a typed entry parsed in; empty when it does
  // not parse.
  std::optional<domain::SampleEditSettings> currentEditSettings() { return view.currentEditSettings(); }
  bool hasPendingNumericEntry() { return view.hasPendingNumericEntry(); }
  // The window's shutdown: ends the edited audition and empties the view's
  // callbacks before anything they reach is destroyed.
  void shutDown();

  // The window's auditions of the current pad, bound by the window.
  std::function<void(bool original, double position)> playComparison;
  std::function<void()> stopComparison;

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

  // The session the page shows and changes.
  workspace::Session& session;
  // The pad the view was last given; -1 before the first.
  int shownPad = -1;
};

} // namespace sorvane::prototype
