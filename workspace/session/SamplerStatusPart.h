#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace sorvane::prototype::workspace {

// The sampler view's status line: the Sampler page binds where its texts
// go, and every sampler part shows its progress, refusals and failures on
// it; an alert is shown as one. Nothing is shown while the page has not
// bound it.
//
// Threads: message thread only.
class SamplerStatusPart {
public:
  using Handler = std::function<void(const juce::String& text, bool alert)>;

  void setHandler(Handler handler) { shown = std::move(handler); }
  bool hasHandler() const { return static_cast<bool>(shown); }
  void show(const juce::String& text, bool alert) const {
    if (shown)
      shown(text, alert);
  }

private:
  Handler shown;
};

} // namespace sorvane::prototype::workspace
