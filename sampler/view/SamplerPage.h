#pragma once

#include "sampler/view/SamplerView.h"
#include "workspace/page/WorkspacePage.h"

namespace sorvane::prototype {

// The Sampler page: a source and its cues in place of the pad grid and the
// kit row. Its pad keys capture cues; played pads become the current pad
// only with its own follow toggle, and dropped files are its sources. It
// shows the sampler view and hands it the session's loading audition.
class SamplerPage : public workspace::WorkspacePage {
public:
  explicit SamplerPage(workspace::Session& session);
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
  // One audio file dropped onto the waveform becomes the source.
  bool filesDropped(const juce::StringArray& files, juce::Point<int> point) override;

  juce::Component* component() override { return &samplerView; }
  void shown(bool isShown) override;
  bool keyPressed(const juce::KeyPress& key) override { return samplerView.keyPressed(key); }
  // A pad key captures the pad's cue; it plays no pad of its own.
  void padKeyPressed(int pad) override { samplerView.capturePadCue(pad, true); }
  void kitReplaced() override { samplerView.stopSourcePlayback(); }
  void tempoChanged() override;

  // What the window's pad handling asks of the page: whether played pads
  // are followed ("Follow View") and whether a marker drag holds the pads.
  bool followsPlayedPads() const;
  bool markerDragActive() const { return samplerView.markerDragPad >= 0; }

  SamplerView& view() { return samplerView; }

private:
  // Binds the session's sampler source hooks to the view (SamplerPageSources.cpp).
  void bindSamplerSources();
  void unbindSamplerSources();
  void bindProcessingHooks();
  // What the view was last told, so that an unchanged tick sends nothing.
  struct SentTempo {
    double kit = 0.0, shared = 0.0, effective = 0.0;
    bool follow = false, hosted = false, valid = false;
    bool operator==(const SentTempo&) const = default;
  } sentTempo;
  // The session the page shows and changes.
  workspace::Session& session;
  SamplerView samplerView;
};

} // namespace sorvane::prototype
