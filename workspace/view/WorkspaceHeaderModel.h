#pragma once

#include "workspace/session/ProjectCommands.h"
#include "workspace/session/Session.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace sorvane::prototype {

// What the header bar decides, apart from drawing it: whether its menus and
// dialogs may open, the items its menus show and enable, what their answers
// do once the menus close, and the host's audio readout. It reads the
// session and runs the project commands; a test drives it without a
// display. Message thread.
class WorkspaceHeaderModel {
public:
  // What a header menu or dialog keeps from the moment it opened.
  struct Capture {
    workspace_state::SharedState state;
    std::uint64_t generation = 0;
    int pad = 0;
    juce::Component::SafePointer<juce::Component> focus;
    std::uint64_t outputGeneration = 0;
    juce::Array<int> bufferSizes;
    // The slot the recent-projects menu's choice lands in.
    std::shared_ptr<std::optional<juce::File>> chosen = std::make_shared<std::optional<juce::File>>();
  };
  // The buffer menu's answer: the settings, a buffer size to apply, or nothing.
  struct BufferAnswer {
    bool openSettings = false;
    std::optional<int> size;
  };

  // The recent-projects menu's answer: whether the kit and pad are as they
  // were with nothing preparing or busy, so the focus goes back, and the
  // project to open then.
  struct RecentAnswer {
    bool fresh = false;
    std::optional<juce::File> open;
  };

  WorkspaceHeaderModel(workspace::Session& session, workspace::ProjectCommands& commands);

  // The session's part of the workspace being idle: no kit operation in
  // flight, no confirmation open and no queued edit.
  bool sessionIdle() const;
  // Keyboard help waits for a running kit operation and an open confirmation.
  bool helpMayOpen() const;
  // The buffer menu is the standalone program's, and waits as the help does
  // and for queued edits.
  bool bufferMenuMayOpen() const;

  // `focus` is the component focused now.
  Capture capture(juce::Component* focus) const;
  bool sameAsOpening(const Capture& capture) const;
  // Keyboard help and the recent projects give the focus back only to the
  // same kit and pad, with nothing preparing.
  bool sameKitAndPad(const Capture& capture) const;

  // The commands' items, each enabled as its command is.
  juce::PopupMenu projectMenu() const;
  // Runs the command of a project menu answer, unless the kit changed or a
  // preparation started while the menu was open; false when nothing ran.
  bool answerProjectMenu(int result, const Capture& capture) const;

  // The sizes the device offers, the current one ticked, then the settings.
  static juce::PopupMenu bufferMenu(const juce::Array<int>& sizes, double sampleRate, int currentSize);
  // A size is applied only when the output is still the one the menu
  // showed, the device still offers it and it is not the current size;
  // `deviceSizes` is empty without a device.
  BufferAnswer answerBufferMenu(int result, const Capture& capture, const juce::Array<int>& deviceSizes,
                                int deviceSize) const;

  // The recent-projects menu opens while no project operation runs.
  bool recentProjectsMayOpen() const;
  // The one disabled item of a menu with no recent project yet, or nothing
  // when the list shows.
  juce::String recentProjectsPlaceholder() const;
  // The choice of the list lands in the capture's slot; result 1 opens it.
  RecentAnswer answerRecentProjects(int result, const Capture& capture) const;

  // The hosted readout: "Host audio · 48.0 kHz", or "Waiting for host audio"
  // before the host gives a rate.
  static juce::String hostAudioText(double sampleRate);

private:
  workspace::Session& session;
  workspace::ProjectCommands& commands;
};

} // namespace sorvane::prototype
