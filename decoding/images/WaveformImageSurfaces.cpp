/*
 * Keeps the list of surfaces and trims them, either from a timer or on request. The first
 * registration creates the timer and the removal of the last surface deletes it. The list holds
 * plain pointers, so a surface must unregister before it is destroyed.
 */
#include "decoding/WaveformImageBudget.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace sorvane::prototype {

class WaveformImageBudget::Housekeeper : public juce::Timer {
public:
  static constexpr int intervalMs = 250;

  explicit Housekeeper(WaveformImageBudget& budget) : budget_(budget) { startTimer(intervalMs); }
  ~Housekeeper() override { stopTimer(); }

  void timerCallback() override {
    const double now = juce::Time::getMillisecondCounterHiRes();
    // A copy: a surface may be destroyed by what its trim releases.
    const auto surfaces = budget_.surfaces_;
    for (auto* surface : surfaces)
      if (std::find(budget_.surfaces_.begin(), budget_.surfaces_.end(), surface) != budget_.surfaces_.end())
        surface->trimImage(now, false);
  }

private:
  WaveformImageBudget& budget_;
};

void WaveformImageBudget::registerSurface(WaveformImageBudget& budget, Surface* surface) {
  if (surface == nullptr)
    return;
  // Duplicates are kept: a surface added twice is trimmed twice in a pass, and one unregister call
  // removes both entries.
  budget.surfaces_.push_back(surface);
  if (budget.housekeeper_ == nullptr)
    budget.housekeeper_ = new Housekeeper(budget);
}

void WaveformImageBudget::unregisterSurface(WaveformImageBudget& budget, Surface* surface) {
  auto& list = budget.surfaces_;
  list.erase(std::remove(list.begin(), list.end(), surface), list.end());
  if (list.empty() && budget.housekeeper_ != nullptr) {
    delete budget.housekeeper_;
    budget.housekeeper_ = nullptr;
  }
}

void WaveformImageBudget::trimSurfaces(WaveformImageBudget& budget, double nowMs) {
  // Walks a copy because a trim may change the registry; the lookup before each call skips a
  // surface that has unregistered meanwhile.
  const auto surfaces = budget.surfaces_;
  for (auto* surface : surfaces)
    if (std::find(budget.surfaces_.begin(), budget.surfaces_.end(), surface) != budget.surfaces_.end())
      surface->trimImage(nowMs, true);
}

} // namespace sorvane::prototype
