#pragma once

#include "kit/PadAddress.h"
#include "kit/SampleEditSettings.h"

#include <juce_core/juce_core.h>

#include <bitset>
#include <memory>
#include <optional>

namespace sorvane::prototype {

// What the pad menus ask of the window that shows them: its own open menus
// and choosers, the Edit view's bracket and the choosers an item opens.
// Message thread.
class PadMenuHost {
public:
  virtual ~PadMenuHost() = default;
  // A menu, chooser or the selected-pads menu holds the pads.
  virtual bool padChoiceOpen() const = 0;
  virtual bool selectedPadsMenuOpen() const = 0;
  // The Edit view's seam: suspend before a menu opens, resume after.
  virtual bool suspendEditing() = 0;
  virtual void resumeEditing(bool focus) = 0;
  virtual std::optional<domain::SampleEditSettings> currentEditSettings() const = 0;
  virtual bool hasPendingNumericEntry() const = 0;
  // Another pad became current; the pads and the controls show it.
  virtual void padMadeCurrent() = 0;
  virtual void refreshControls() = 0;
  virtual void showError(const juce::String& text) = 0;
  // The choosers the items open.
  virtual void chooseFiles() = 0;
  virtual void chooseReplacement(const domain::SampleEditSettings& settings) = 0;
  virtual void chooseBounce(const domain::SampleEditSettings& settings) = 0;
  virtual void chooseEditedWavExport(int pad, const domain::SampleEditSettings& settings) = 0;
  // The selected pads' export and bounce, and the selection's controls.
  virtual void chooseSelectedWavExport(int pad, const std::optional<domain::SampleEditSettings>& settings,
                                       const std::bitset<domain::PadAddress::padCount>& pads) = 0;
  virtual void chooseSelectedBounce(const std::bitset<domain::PadAddress::padCount>& pads) = 0;
  virtual void refreshSelection() = 0;
  // The project's title and commands after a confirmation opened or closed.
  virtual void refreshTitle() = 0;
};

} // namespace sorvane::prototype
