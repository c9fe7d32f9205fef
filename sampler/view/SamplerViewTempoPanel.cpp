/*
 * Shows the view's tempo and key controls in a modal window and takes that window down again. The
 * panel borrows components that belong to the view, so their state carries on from one opening to
 * the next. Each opening wraps the same long-lived panel in a new heap window, which the view
 * tracks through tempoWindow. Closing ends the modal state, and the modal callback then runs the
 * continuation stored in tempoOptionsClosed.
 */
#include "sampler/view/SamplerViewTempoPanel.h"

#include "app/ui/AdaptedColour.h"
#include "app/ui/ThemeColours.h"

namespace sorvane::prototype {

SamplerView::TempoPanel::TempoPanel(SamplerView& owner) : view(owner) {
  setTitle("Sampler tempo and key suggestions");
  for (juce::Component* child : std::initializer_list<juce::Component*>{
           &view.tempoPanelIntroduction, &view.sourceTempoCaption, &view.sourceTempoControl, &view.detectTempoButton,
           &view.halveTempoButton, &view.doubleTempoButton, &view.unknownTempoButton, &view.confirmBpmButton,
           &view.tempoStatusLabel, &view.keyCaption, &view.keyChoice, &view.detectKeyButton, &view.keyStatusLabel,
           &view.confirmKeyButton, &view.targetTempoCaption, &view.targetTempoControl, &view.closeTempoButton,
           &view.applyTempoButton})
    addAndMakeVisible(*child);
  // Added hidden, as it has a place in the layout only when the view is hosted.
  addChildComponent(view.followHostToggle);
  view.followHostToggle.setVisible(view.hosted);

  for (auto* caption : {&view.sourceTempoCaption, &view.keyCaption, &view.targetTempoCaption}) {
    caption->setFont(juce::Font(13.0f, juce::Font::bold));
    ui::setThemeColour(*caption, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
  }
  hint.setText(hintText, juce::dontSendNotification);
  hint.setFont(juce::Font(12.0f));
  ui::setThemeColour(hint, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
  hint.setBorderSize({});
  hint.setInterceptsMouseClicks(false, false);
  addAndMakeVisible(hint);
  // A change of size calls resized(), so this comes last, when the children are in place.
  setSize(panelWidth, view.hosted ? hostedHeight : standaloneHeight);
}

void SamplerView::TempoPanel::paint(juce::Graphics& g) {
  g.fillAll(ui::adaptColourToTheme(juce::Colour(0xff111319)));
  g.setColour(ui::adaptColourToTheme(juce::Colour(0xff303744)));
  // Runs between the tempo rows, which end at 170, and the key row, which starts at 194.
  g.drawHorizontalLine(180, 22.0f, static_cast<float>(getWidth() - 22));
  g.setColour(ui::adaptColourToTheme(juce::Colour(0xff1b2029)));
  // The box backs the target row. 282 + 54 = 336 covers the target control, which ends at 330; the
  // hosted 94 reaches 376 and takes in the host toggle, which ends at 362.
  g.fillRoundedRectangle(12.0f, 282.0f, static_cast<float>(getWidth() - 24), view.hosted ? 94.0f : 54.0f, 8.0f);
}

void SamplerView::TempoPanel::resized() {
  const int h = getHeight();
  view.tempoPanelIntroduction.setBounds(22, 16, 506, 32);
  view.sourceTempoCaption.setBounds(22, 60, 110, 36);
  view.sourceTempoControl.setBounds(142, 60, 216, 36);
  view.detectTempoButton.setBounds(370, 60, 158, 36);
  view.halveTempoButton.setBounds(142, 104, 50, 30);
  view.doubleTempoButton.setBounds(204, 104, 50, 30);
  view.unknownTempoButton.setBounds(266, 104, 92, 30);
  view.confirmBpmButton.setBounds(370, 104, 158, 30);
  view.tempoStatusLabel.setBounds(22, 142, 506, 28);
  view.keyCaption.setBounds(22, 194, 110, 36);
  view.keyChoice.setBounds(142, 194, 216, 36);
  view.detectKeyButton.setBounds(370, 194, 158, 36);
  view.keyStatusLabel.setBounds(22, 238, 336, 30);
  view.confirmKeyButton.setBounds(370, 238, 158, 30);
  view.targetTempoCaption.setBounds(22, 294, 110, 36);
  view.targetTempoControl.setBounds(142, 294, 216, 36);
  view.followHostToggle.setBounds(view.hosted ? juce::Rectangle<int>(22, 338, 506, 24) : juce::Rectangle<int>());
  view.followHostToggle.setVisible(view.hosted);
  // The bottom row hangs from the panel's height: 390 - 46 = 344 standalone, 430 - 46 = 384
  // hosted, 8 pixels below the box in both.
  hint.setBounds(22, h - 46, 244, 30);
  view.closeTempoButton.setBounds(278, h - 46, 80, 30);
  view.applyTempoButton.setBounds(370, h - 46, 158, 30);
}

SamplerView::TempoWindow::TempoWindow(SamplerView& owner)
    : ui::ThemedDialogWindow("Tempo & key", juce::Colour(0xff111319), true, 1.0f, true), view(&owner) {}

void SamplerView::TempoWindow::closeButtonPressed() {
  // The view may be destroyed first. The pointer is then null and the window ends its own modal
  // state.
  if (view != nullptr)
    view->closeTempoWindow();
  else
    exitModalState(0);
}

bool SamplerView::TempoWindow::escapeKeyPressed() {
  closeButtonPressed();
  return true;
}

bool SamplerView::showTempoOptions() {
  if (sourceBusy)
    return false;
  if (auto* open = tempoWindow.getComponent()) {
    // The foremost modal window is reused. One that has lost that state is deleted here, so that
    // two windows don't hold the one panel.
    if (open->isCurrentlyModal(true)) {
      open->toFront(true);
      return true;
    }
    tempoWindow = nullptr;
    delete open;
  }
  auto* window = new TempoWindow(*this);
  window->setUsingNativeTitleBar(true);
  window->setAlwaysOnTop(true);
  window->setResizable(false, false);
  // Sized before it is handed over, because the window takes its own size from its content.
  tempoPanel->setSize(TempoPanel::panelWidth, hosted ? TempoPanel::hostedHeight : TempoPanel::standaloneHeight);
  // Non-owned, so the panel outlives the window's deletion.
  window->setContentNonOwned(tempoPanel.get(), true);
  window->centreAroundComponent(this, window->getWidth(), window->getHeight());
  tempoWindow = window;
  window->setVisible(true);
  // The callback can run after the view is gone, so it holds a pointer that turns null rather than
  // a bare this.
  juce::Component::SafePointer<SamplerView> alive(this);
  window->enterModalState(true, juce::ModalCallbackFunction::create([alive](int) {
                            if (alive == nullptr)
                              return;
                            // Moved out first: the continuation runs once.
                            auto continuation = std::exchange(alive->tempoOptionsClosed, nullptr);
                            if (continuation)
                              continuation();
                          }),
                          true);
  updateControls();
  return true;
}

void SamplerView::closeTempoWindow() {
  if (auto* window = tempoWindow.getComponent(); window != nullptr && window->isCurrentlyModal(true)) {
    // Its modal state's end deletes it and runs the continuation.
    tempoWindow = nullptr;
    // Hidden at once, since the modal manager finishes the dismissal later, from the message loop.
    window->setVisible(false);
    window->exitModalState(0);
  }
  updateControls();
}

} // namespace sorvane::prototype
