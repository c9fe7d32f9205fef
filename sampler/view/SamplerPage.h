#pragma once

#include "sampler/view/SamplerView.h"
#include "workspace/page/WorkspaceFrame.h"
#include "workspace/page/WorkspacePage.h"

#include <memory>
#include <optional>

namespace sorvane::prototype {

// The Sampler page: a source and its cues in place of the pad grid and the
// kit row. Its pad keys capture cues; played pads become the current pad
// only with its own follow toggle, and dropped files are its sources. It
// shows the sampler view and hands it the session's loading audition, and
// answers the view's pads, menus, chooser and undo steps through the window.
class SamplerPage : public workspace::WorkspacePage {
public:
  static constexpr int padCount = workspace::Session::padCount;
  static constexpr int slots = SamplerView::slots;

  SamplerPage(workspace::Session& session, workspace::WorkspaceFrame& frame);
  ~SamplerPage() override;

  Layout layout() const override {
    Layout shape;
    shape.kitRow = false;
    shape.padGrid = false;
    shape.clearPadButton = false;
    return shape;
  }
  // A pressed pad becomes the current pad only while "Follow View" is on
  // and no cue marker is being dragged; hits on other banks never do.
  PadsFollowed padsFollowed() const override {
    PadsFollowed follows;
    follows.pressed = followsPlayedPads() && !markerDragActive();
    follows.hitOnOtherBank = false;
    follows.midiSelectsOnePad = true;
    return follows;
  }
  DropsAccepted dropsAccepted() const override {
    DropsAccepted drops;
    drops.filesOntoPads = false;
    return drops;
  }
  PadKeys padKeys() const override { return PadKeys::cue; }
  // Sounds dropped on a cue pad load onto its kit pad; one audio file
  // dropped anywhere else becomes the source.
  int dropPadAt(juce::Point<int> point) const override;
  bool filesDropped(const juce::StringArray& files, juce::Point<int> point) override;
  // A DAW's audio event dragged onto the page becomes its source.
  bool textDragAccepted(const juce::String& text) const override;
  void textDropped(const juce::String& text) override;
  void audioFileDraggedOver(std::optional<juce::Point<int>> point) override;
  // A load onto a cue pad asks its keep-or-reset question beside that pad.
  juce::Rectangle<int> padChoiceAnchor(int pad) const override;
  std::optional<juce::Rectangle<int>> bankSelectorArea() const override {
    return samplerView.bankSelectorArea + samplerView.getPosition();
  }
  // The engine's MIDI notifications: triggered pads may audition detected
  // cues, a reset ends a triggered audition.
  void ticked(const workspace::Session::TickReport& report) override;
  void padsFlashing(const std::bitset<padCount>& pads) override;
  // The Edit view's tempo button opens the "Tempo & key" window; closing it
  // gives the Edit view back its editing and focus.
  bool tempoOptionsRequested() override;

  juce::Component* component() override { return &samplerView; }
  void shown(bool isShown) override;
  bool keyPressed(const juce::KeyPress& key) override { return samplerView.keyPressed(key); }
  // A pad key captures the pad's cue; it plays no pad of its own.
  void padKeyPressed(int pad) override { samplerView.capturePadCue(pad, true); }
  void kitReplaced() override { samplerView.stopSourcePlayback(); }
  void stopPlayback() override { samplerView.stopSourcePlayback(); }
  void stateInstalled(bool keepEditor) override {
    juce::ignoreUnused(keepEditor);
    syncSamplerViewPads();
  }
  void tempoChanged() override;
  // A cue marker dragged when an undo or redo starts ends where it is.
  void historyStepping() override {
    samplerView.endMarkerDrag();
    syncSamplerViewPads();
  }

  // A controller's Move actions move the current pad's cue, committed as
  // the view commits its cues; while an edit commits, through the pad's
  // unapplied edit instead (SamplerPageController.cpp).
  std::optional<ControllerBoundaryTarget> controllerBoundary(bool start) override;
  void moveControllerBoundary(bool start, double delta, bool fast) override;

  // What the window's pad handling asks of the page: whether played pads
  // are followed ("Follow View") and whether a marker drag holds the pads.
  bool followsPlayedPads() const;
  // A source loads or a sampler operation runs: drops wait.
  bool samplerBusy() const;
  bool markerDragActive() const { return samplerView.markerDragPad >= 0; }

  SamplerView& view() { return samplerView; }

  // ---- The view's wiring (SamplerPageWiring.cpp) ----
  // Pushes the kit's pads and cues into the view.
  void syncSamplerViewPads();
  // "Load sample": the chooser of a new source.
  void chooseSamplerViewSource();
  // An assigned cue pad pressed: plays it and reopens its source.
  bool pressCuePad(int pad, bool fromKey);
  // True when nothing was started.
  bool reopenCuePadSource(int pad);
  void requestSamplerCueAssignment(const LoadedSample& source, const std::vector<SamplerCue>& cues);
  // The pitch/time engine picked in the view; Orlith without its analysis
  // is prepared first and chosen once ready.
  void chooseSamplerStretchEngine(domain::StretchEngine engine);
  // The view's source rendered again with its controls as they stand.
  void processSamplerViewSource();

  // ---- Menus (SamplerPageMenus.cpp) ----
  // "Current" lists the sources that still have cue pads; a cue pad's menu
  // uses or clears pads; "Recent" offers the browser's recent files. Each
  // answer is checked against what the menu saw when it opened.
  using SamplerViewMenuRequest = workspace::SamplerViewMenuRequest;
  void chooseCurrentSamplerViewSource(juce::Component* anchor);
  void chooseSamplerViewPadMenu(int pad, juce::Component* anchor);
  void showRecentSamples(juce::Component* anchor);
  void applySamplerViewMenuChoice(const SamplerViewMenuRequest& request, int item);
  // The answers, posted when the menus close.
  void currentSamplerMenuChosen(SamplerViewMenuRequest request, int item);
  void recentSampleChosen(int item, const std::shared_ptr<std::optional<juce::File>>& chosen);
  // Loads a source a menu chose: a file, or a pad's remembered source.
  std::function<void(const juce::File&, std::optional<LoadedSample>)> loadSamplerMenuSource;
  // The last menu shown and what it carried (tests read them).
  const juce::PopupMenu& lastSamplerMenu() const { return shownSamplerMenu; }
  const std::optional<SamplerViewMenuRequest>& lastSamplerMenuRequest() const { return shownSamplerMenuRequest; }

  // ---- Snapshots (SamplerPageSnapshots.cpp) ----
  // The page as an undo step keeps it; empty without a source.
  std::optional<workspace_state::SamplerSourceSnapshot> captureSamplerSnapshot() const;
  // Brings a page back after undo or redo, while the view still shows
  // `expected` and the page's source can play at the output rate.
  void restoreSamplerSnapshot(const workspace_state::SamplerSourceSnapshot& snapshot,
                              const std::optional<workspace_state::SamplerSourceSnapshot>& expected);
  // Plays the sampler and the pads of its source at a pitch, live.
  void applySamplerPitch(int cents);

private:
  // Binds the session's sampler source hooks to the view (SamplerPageSources.cpp).
  void bindSamplerSources();
  void unbindSamplerSources();
  void bindProcessingHooks();
  // The view's callbacks that reach the window (SamplerPageWiring.cpp),
  // its processing controls (SamplerPageProcessing.cpp), and its menus,
  // output refresh and undo steps (SamplerPageSnapshots.cpp).
  void wireView();
  void initialiseProcessing();
  void initialiseMenus();
  void unbindWiring();
  bool samplerActionBlocked() const;
  // Puts the pad's edit into its cue; false when the view's source is not
  // the pad's or the pad has no cue there.
  bool cueFromPadEdit(int pad);
  bool samplerMenusMayOpen() const;
  // Shows `shownSamplerMenu` at `anchor` (the view without one); the answer
  // comes once the menu has closed, while the page lives.
  void showSamplerMenu(juce::Component* anchor, int width, std::function<void(int)> answer);
  // What the view was last told, so that an unchanged tick sends nothing.
  struct SentTempo {
    double kit = 0.0, shared = 0.0, effective = 0.0;
    bool follow = false, hosted = false, valid = false;
    bool operator==(const SentTempo&) const = default;
  } sentTempo;
  // The session the page shows and changes, and the window it shows in.
  workspace::Session& session;
  workspace::WorkspaceFrame& frame;
  bool pageShown = false;
  SamplerView samplerView;
  juce::PopupMenu shownSamplerMenu;
  std::optional<SamplerViewMenuRequest> shownSamplerMenuRequest;
  std::shared_ptr<std::optional<juce::File>> recentSampleChoice;
};

} // namespace sorvane::prototype
