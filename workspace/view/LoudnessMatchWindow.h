#pragma once

#include "app/ui/ContextHelpWindow.h"
#include "app/ui/ThemedDialogWindow.h"
#include "workspace/view/KitLoudnessMatchPreview.h"

#include <memory>

namespace sorvane::prototype {

// The Mixer's dialog window: it owns the Mixer content and a hover-hint
// window with an 850 ms delay, and adds nothing else. Its close button and
// Escape end its modal state, as the content's Close does through the
// workspace. Message thread only.
class LoudnessMatchWindow : public ui::ThemedDialogWindow {
public:
  // Sized to the content, resizable from 800 x 600 to 1600 x 1000 of
  // content, shrunk to `area` less 48 px when given.
  LoudnessMatchWindow(std::unique_ptr<KitLoudnessMatchPreview> content, float desktopScale,
                      std::optional<juce::Rectangle<int>> area);
  ~LoudnessMatchWindow() override;

  KitLoudnessMatchPreview& content() { return *mixer; }

private:
  KitLoudnessMatchPreview* mixer;
  std::unique_ptr<ui::ContextHelpWindow> hints;
};

} // namespace sorvane::prototype
