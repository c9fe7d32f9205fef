// Only this file sees JUCE's X11 window system, for its connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/ui/X11Connection.h"
#include "platform/x11/KeyRepeat.h"
#include "platform/x11/QueuedEventWake.h"

namespace sorvane::ui {
namespace {

::Display* juceDisplay() {
  auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
  return system != nullptr ? system->getDisplay() : nullptr;
}

} // namespace

bool requestDetectableAutoRepeat() {
  return platform::requestDetectableAutoRepeat(juceDisplay());
}

bool wakeForQueuedEvents(const juce::ComponentPeer* peer) {
  if (peer == nullptr)
    return false;
  return platform::wakeForQueuedEvents(juceDisplay(), reinterpret_cast<unsigned long>(peer->getNativeHandle()));
}

} // namespace sorvane::ui
