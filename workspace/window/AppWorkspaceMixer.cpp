/*
 * Gives the Mixer its access to the window: MixerHost forwards the Mixer's questions and requests
 * to the workspace, and an activated preparation is passed to the mixer first and then to the pad
 * triggers.
 */
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

// The window as the Mixer sees it.
class AppWorkspace::MixerHost final : public MixerWindowOwner::Host {
public:
  explicit MixerHost(AppWorkspace& owner) : window(owner) {}

  bool interactionOpen() const override { return window.interactionOpen; }
  void setInteractionOpen(bool open) override { window.interactionOpen = open; }
  void mixerStatus(const juce::String& text, bool error) override { window.setStatus(text, error); }
  void dismissErrorPopup() override { window.errorPopup.dismiss(false); }
  // Opening disables the Mixer button and stops there. Otherwise the selection controls are
  // refreshed, and the wider refresh follows only if closed is also set.
  void mixerShown(bool open, bool closed) override {
    if (open) {
      window.mixerButton.setEnabled(false);
      return;
    }
    window.refreshPadSelectionControls();
    if (closed)
      window.refreshControls(false);
  }
  juce::Component& mixerAnchor() override { return window; }
  bool suspendEditing() override { return window.suspendEditing(); }
  void resumeEditing(bool focus) override { window.resumeEditing(focus); }
  workspace::MixerPart::PendingEdit pendingEdit() override { return window.currentEditSettings(); }

private:
  // Held by reference, so the host must not outlive the window.
  AppWorkspace& window;
};

std::unique_ptr<MixerWindowOwner::Host> AppWorkspace::makeMixerHost() {
  return std::make_unique<MixerHost>(*this);
}

void AppWorkspace::preparationActivated(const workspace_state::PreparedState& prepared) {
  kitMixer.preparationActivated(prepared);
  triggers.preparationActivated();
}

} // namespace sorvane::prototype
