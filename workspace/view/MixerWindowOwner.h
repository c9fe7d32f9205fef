#pragma once

#include "workspace/session/MixerPart.h"
#include "workspace/session/Session.h"
#include "workspace/view/LoudnessMatchWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace sorvane::prototype {

// The Mixer while it is open: its window, what it captured of the session,
// and the changes its strips and buttons commit. The session decides when
// it may open and what a change does; the window it opens over answers
// through the host. Message thread only.
class MixerWindowOwner {
public:
  using LoudnessContext = workspace::MixerPart::LoudnessContext;

  // What the Mixer asks of the window it opens over.
  class Host {
  public:
    virtual ~Host() = default;
    // The flag the window shares with its choosers and menus; the Mixer
    // holds it while open.
    virtual bool interactionOpen() const = 0;
    virtual void setInteractionOpen(bool open) = 0;
    virtual void mixerStatus(const juce::String& text, bool error) = 0;
    // A commit's failure is the Mixer's to show, not the window's popup.
    virtual void dismissErrorPopup() = 0;
    // The Mixer opened (its button goes off) or closed (`closed`) or failed
    // to open: the window's controls follow.
    virtual void mixerShown(bool open, bool closed) = 0;
    // The component the window centres on.
    virtual juce::Component& mixerAnchor() = 0;
    // The Edit view's bracket, held while the Mixer is open, and its edit
    // of the current pad with a typed entry parsed in.
    virtual bool suspendEditing() = 0;
    virtual void resumeEditing(bool focus) = 0;
    virtual workspace::MixerPart::PendingEdit pendingEdit() = 0;
  };

  MixerWindowOwner(workspace::Session& session, Host& host);
  // The owner closes an open Mixer first (closeNow), while its host lives.
  ~MixerWindowOwner();

  // Opens the Mixer, or brings the open one to the front.
  void open();
  // After an activation: the open Mixer gets the re-captured pads, or the
  // failure, when it waits for that preparation.
  void preparationActivated(const workspace_state::PreparedState& prepared);
  // Closes an open Mixer and cancels its analysis (the workspace's shutdown).
  void closeNow();
  LoudnessMatchWindow* window() const { return loudnessWindow.get(); }

private:
  void installCallbacks(KitLoudnessMatchPreview& mixer, const std::shared_ptr<LoudnessContext>& context);
  void commitChange(const std::shared_ptr<LoudnessContext>& context, workspace_state::SharedState next,
                    bool coversCurrent, const juce::String& label);
  void closed(const std::shared_ptr<LoudnessContext>& context);
  // The Mixer let go of the Edit view: its focus comes back only to the kit
  // and pad it left.
  void resumeEditing(const LoudnessContext& context);
  void showInputs(KitLoudnessMatchPreview& mixer, const LoudnessContext& context) const;

  workspace::Session& session;
  Host& host;
  std::unique_ptr<LoudnessMatchWindow> loudnessWindow;
  std::shared_ptr<LoudnessContext> loudnessContext;

  JUCE_DECLARE_WEAK_REFERENCEABLE(MixerWindowOwner)
};

} // namespace sorvane::prototype
