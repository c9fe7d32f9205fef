/*
 * Loads a built-in kit by number: the request is checked, the user is asked about replacing the
 * current kit, and only then is the kit installed, the focus placed and the status set.
 */
#include "decoding/FactoryKits.h"
#include "workspace/session/ProjectDocument.h"
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

void AppWorkspace::loadFactoryKit(std::uint64_t index) {
  if (index >= factoryKits().size() || !kitSession.document().mayStartNew())
    return;
  // Noted now, because the question can move the focus before it is answered.
  const bool hadFocus = hasKeyboardFocus(true);
  juce::Component::SafePointer<AppWorkspace> self(this);
  confirmReplacement([self, index, hadFocus] {
    if (auto* workspace = self.getComponent())
      workspace->installFactoryKit(static_cast<std::size_t>(index), hadFocus);
  });
}

void AppWorkspace::installFactoryKit(std::size_t index, bool hadFocus) {
  const auto lock = kitSession.lockEngineState();
  // Tested again under the engine lock, since the session may have changed while the question was
  // open. The install comes last in the chain and is not tried unless both tests pass.
  if (!kitSession.hosting().recallCurrent() || !kitSession.document().mayStartNew() ||
      !kitSession.kitReplacement().installFactoryKit(index)) {
    refreshKitChooser();
    return;
  }
  // The focus stays where the user put it outside the workspace; inside it
  // returns to the control that leads back to the kit.
  auto* focused = juce::Component::getCurrentlyFocusedComponent();
  const bool heldElsewhere = focused != nullptr && focused->isShowing() && focused != this && !isParentOf(focused);
  if (hadFocus && isShowing() && getPeer() != nullptr && !heldElsewhere) {
    auto& controllerButton = viewButton(static_cast<int>(WorkspaceView::Controller));
    juce::Component& target = page() == static_cast<int>(WorkspaceView::Controller)
                                  ? static_cast<juce::Component&>(controllerButton)
                                  : kitChooser;
    if (target.isShowing())
      target.grabKeyboardFocus();
  }
  // The text is split before 4 and F, which would otherwise be read as further digits of the hex
  // escape.
  setStatus(
      juce::String::fromUTF8(factoryKits()[index].name.data(), static_cast<int>(factoryKits()[index].name.size())) +
          juce::String::fromUTF8(" loaded. Play the pads or use 1\xe2\x80\x93"
                                 "4, Q\xe2\x80\x93R, A\xe2\x80\x93"
                                 "F and Z\xe2\x80\x93V."),
      false);
}

} // namespace sorvane::prototype
