#pragma once

#include "kit/PadPlaybackSettings.h"
#include "kit/SampleEditSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace sorvane::prototype::workspace {

// A page's editor of the current pad's sound, as the window's menus,
// choosers and the pad's playback editor reach it. Message thread.
class SoundEditor {
public:
  virtual ~SoundEditor();

  // A menu, chooser or gesture of the window holds the editor's bracket;
  // false when the editor cannot give up its editing now. `focusScope`
  // takes the focus back when the editor has nothing to give it to.
  virtual bool suspendEditing() = 0;
  virtual void resumeEditing(bool focus, juce::Component* focusScope) = 0;
  // The working settings with a typed entry parsed in; empty when it does
  // not parse.
  virtual std::optional<domain::SampleEditSettings> currentEditSettings() = 0;
  virtual bool hasPendingNumericEntry() = 0;
  // The window stopped every held sound: the editor's own audition, and
  // what shows it running, stop with them.
  virtual void stopAudition() {}
  // Stop all ended the live previews: whether the pad's sound still plays,
  // which only a preparation that leaves the kit playable keeps it doing.
  virtual void showPadSoundPlaying(bool playing) { juce::ignoreUnused(playing); }
  // The frames of the sound that the editor's waveform shows, first and
  // end; and the same once it brought `frame` into them, none when it
  // cannot show it now. None from an editor without a waveform.
  using FrameRange = std::pair<std::uint64_t, std::uint64_t>;
  virtual std::optional<FrameRange> shownFrames() { return std::nullopt; }
  virtual std::optional<FrameRange> revealFrame(std::uint64_t frame) {
    juce::ignoreUnused(frame);
    return std::nullopt;
  }
  // The pad's playback values as the editor shows them.
  virtual void showPadPlayback(const domain::PadPlaybackSettings& settings) = 0;
  // The gain controls the editor lends the pad's playback editor; once lent,
  // `entryPartner` stays clickable while one of the editor's entries is
  // typed, and the editor lays out only what it still holds.
  struct GainControls {
    juce::Label* label = nullptr;
    juce::Component* control = nullptr;
    juce::TextEditor* field = nullptr;
  };
  virtual GainControls gainControls() = 0;
  virtual void gainControlsLent(juce::Component& entryPartner) = 0;
};

} // namespace sorvane::prototype::workspace
