#pragma once

#include "controller/BoundaryControl.h"
#include "workspace/page/SoundEditor.h"
#include "workspace/session/Session.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <bitset>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

// What the workspace window asks of each of its pages (Play, Edit, Browse,
// Sampler, Controller): how the window lays itself out around the page,
// which played pads the page follows, which drops and keys it takes, and
// the calls it receives. Every call has an empty default, so a page fills
// in only what it shows. A page reaches the session it was built with; it
// never reaches the window or another page. Message thread.
//
// The session's reports (state installed, status, busy, tempo changed)
// reach every page through the window, which also tells a page when the
// pads' focus changed and when the page is shown or hidden.
class WorkspacePage : public Session::Listener {
public:
  ~WorkspacePage() override;

  // How the window arranges its pad grid and controls around the page.
  struct Layout {
    // The kit row (kit chooser, banks, Mixer) above the page.
    bool kitRow = true;
    // The "Load sample..." button in the kit row.
    bool loadSampleButton = false;
    // The pad grid beside the page's half of the content; `fullPadGrid`
    // gives it all of the content, and without `padGrid` the page takes the
    // pad grid's place itself.
    bool padGrid = true;
    bool fullPadGrid = false;
    // The "Pad Focus" toggle, the pad's playback editor under the grid and
    // the pad actions at the editor's corner.
    bool padEditor = false;
    bool clearPadButton = true;
    // The bank buttons show the controller's banks, read only.
    bool controllerBanks = false;
    // The master level, meter, "Stop all", audio readout and processing
    // light in the footer.
    bool masterControls = true;
  };

  // Which played pads become the current pad while the page shows.
  struct PadsFollowed {
    // A pad pressed in the window or on its keys.
    bool pressed = true;
    // A pad hit from anywhere (keys, MIDI, host) on a bank not shown.
    bool hitOnOtherBank = true;
    // Every pad played, pressed or hit, while "Pad Focus" is on.
    bool withPadFocus = false;
    // A MIDI pad select picks one pad and ends a selection.
    bool midiSelectsOnePad = false;
  };

  // What may be dropped on the window while the page shows.
  struct DropsAccepted {
    // Files dragged in from outside.
    bool files = true;
    // ... loaded onto the pad they are dropped on.
    bool filesOntoPads = true;
    // Rows dragged from the sample browser.
    bool browserItems = false;
  };

  // What the pad keys do: play their pads, capture a pad's cue (the
  // space bar and the modifier keys are the page's too), or nothing.
  enum class PadKeys { play, cue, none };

  virtual Layout layout() const { return {}; }
  virtual PadsFollowed padsFollowed() const { return {}; }
  virtual DropsAccepted dropsAccepted() const { return {}; }
  virtual PadKeys padKeys() const { return PadKeys::play; }
  // A controller's Move actions move the current pad's trim while the page
  // shows.
  virtual bool editsPadMarkers() const { return false; }
  // A page with markers of its own moves them itself: the current pad's
  // start or end marker that a fast Move picks up, with the frames shown
  // around it; and a Move of it by `delta` (-1 to 1) of those frames, all
  // of them when `fast`.
  virtual std::optional<ControllerBoundaryTarget> controllerBoundary(bool start) {
    juce::ignoreUnused(start);
    return std::nullopt;
  }
  virtual void moveControllerBoundary(bool start, double delta, bool fast) { juce::ignoreUnused(start, delta, fast); }
  // The page's view button is offered in the header.
  virtual bool offered() const { return true; }

  // The page's own component, laid out in the content area; none while the
  // page draws nothing of its own.
  virtual juce::Component* component() { return nullptr; }
  // The page's editor of the current pad's sound, which the window's menus
  // and choosers suspend; none on most pages.
  virtual SoundEditor* soundEditor() { return nullptr; }
  // The window is closing: the page lets go of what reaches the window and
  // the session before either goes.
  virtual void closing() {}
  // The component the window's owner attached for the page's view; none
  // once it is taken away.
  virtual void attached(juce::Component* component) { juce::ignoreUnused(component); }
  // The window switched to the page, or away from it.
  virtual void shown(bool isShown) { juce::ignoreUnused(isShown); }
  // The same, for a page that gives its focus back only to a window that had
  // the keyboard focus before the switch.
  virtual void shown(bool isShown, bool windowHadFocus) {
    juce::ignoreUnused(windowHadFocus);
    shown(isShown);
  }
  // Files dropped while the page shows, at a point of the window; true
  // when the page took them.
  virtual bool filesDropped(const juce::StringArray& files, juce::Point<int> point) {
    juce::ignoreUnused(files, point);
    return false;
  }
  // The kit pad of the page's own pad under a point of the window, which
  // dropped sounds load onto as onto the window's pads; -1 for none.
  virtual int dropPadAt(juce::Point<int> point) const {
    juce::ignoreUnused(point);
    return -1;
  }
  // Browser rows dropped onto a pad (-1: none under the point).
  virtual void browserItemsDropped(const juce::StringArray& files, int pad) { juce::ignoreUnused(files, pad); }
  // A key the window did not take for itself; true when the page took it.
  virtual bool keyPressed(const juce::KeyPress& key) {
    juce::ignoreUnused(key);
    return false;
  }
  // A pad key pressed on a page whose pad keys capture cues.
  virtual void padKeyPressed(int pad) { juce::ignoreUnused(pad); }
  // A numeric entry still being typed on the page is applied before a pad
  // plays.
  virtual void commitPendingEdit() {}
  // A text dragged over the window while the page shows, and dropped.
  virtual bool textDragAccepted(const juce::String& text) const {
    juce::ignoreUnused(text);
    return false;
  }
  virtual void textDropped(const juce::String& text) { juce::ignoreUnused(text); }
  // One loadable audio file dragged at a point of the window; none when the
  // drag left or carries anything else.
  virtual void audioFileDraggedOver(std::optional<juce::Point<int>> point) { juce::ignoreUnused(point); }
  // Where the window's bank selector goes while the page takes the pad
  // grid's place, in the window's coordinates.
  virtual std::optional<juce::Rectangle<int>> bankSelectorArea() const { return std::nullopt; }

  // Stop all: the page stops what it plays of its own and shows it stopped.
  virtual void stopPlayback() {}
  // The session's browser audition may have moved on (a page switch, Stop
  // all): a page that shows it brings it up to date, shown or not.
  virtual void browserAuditionChanged() {}

  // One heartbeat of the session, after the window followed the pads; and
  // the pads whose hit highlight still shows.
  virtual void ticked(const Session::TickReport& report) { juce::ignoreUnused(report); }
  virtual void padsFlashing(const std::bitset<Session::padCount>& pads) { juce::ignoreUnused(pads); }

  // Another page asks for the tempo options; true when this page took it.
  virtual bool tempoOptionsRequested() { return false; }
  // Where the window opens the keep-or-reset choice of a load the page
  // asked for, on the screen; empty when the page asks for none.
  virtual juce::Rectangle<int> loadAnchor() const { return {}; }
  // Where the keep-or-reset choice of a load onto `pad` opens while the
  // page shows, on the screen; empty: beside the window's pad button.
  virtual juce::Rectangle<int> padChoiceAnchor(int pad) const {
    juce::ignoreUnused(pad);
    return {};
  }
  // The recent samples the page keeps, and a place another page used.
  virtual std::vector<juce::File> recentSamples() { return {}; }
  virtual void recentLocationUsed(const juce::File& file) { juce::ignoreUnused(file); }
};

} // namespace sorvane::prototype::workspace
