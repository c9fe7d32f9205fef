#include "app/ui/ContextHelpHost.h"

namespace sorvane::ui {
namespace {

constexpr int settleCheckMs = 500;
// Past the tip's delay and JUCE's poll of it.
constexpr int restBeyondDelayMs = 1000;

} // namespace

ContextHelpHost::ContextHelpHost(juce::Component& rootView, int delay) : root(rootView), delayMs(delay) {
  root.addMouseListener(this, true);
}

ContextHelpHost::~ContextHelpHost() {
  root.removeMouseListener(this);
}

void ContextHelpHost::wake(const juce::MouseEvent& e, Event event) {
  lastEventMs = juce::Time::getMillisecondCounter();
  if (help != nullptr)
    return;
  help = std::make_unique<ContextHelpWindow>(&root, delayMs);
  help->dismissFor(dismissed.getComponent());
  // JUCE told the window's predecessor of this event before the view's
  // listeners, so the new one hears of it here.
  if (event == Event::down)
    help->mouseDown(e);
  else if (event == Event::wheel)
    help->mouseWheelMove(e, {});
  else if (event == Event::exit)
    help->mouseExit(e);
  startTimer(settleCheckMs);
}

void ContextHelpHost::timerCallback() {
  if (help == nullptr || help->isVisible())
    return;
  if (juce::Time::getMillisecondCounter() - lastEventMs < (juce::uint32)(delayMs + restBeyondDelayMs))
    return;
  dismissed = help->dismissedComponent();
  help.reset();
  stopTimer();
}

} // namespace sorvane::ui
