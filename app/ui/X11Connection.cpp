// Only this file sees JUCE's X11 window system, for its connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The event loop's callback for one descriptor, as JUCE's plug-in wrapper
// reaches it.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "app/ui/X11Connection.h"
#include "platform/x11/KeyRepeat.h"
#include "platform/x11/QueuedEvents.h"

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
  if (peer == nullptr || !platform::eventsWaitInQueue(juceDisplay()))
    return false;
  // A wake sent round the server could itself be read into the queue by the
  // next read of the connection, and wait there with the rest; a message of
  // the loop's own cannot. It runs the connection's callback, which takes
  // every queued event.
  juce::MessageManager::callAsync([] {
    if (auto* display = juceDisplay())
      juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(display));
  });
  return true;
}

} // namespace sorvane::ui
