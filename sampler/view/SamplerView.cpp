/*
 * Builds the sampler page and takes it down again. The constructor sets texts, colours and button
 * kinds, adds the child controls, runs an initialiser per group of controls and then creates the
 * detection, stem and tempo panels; the key-binding listener and the timer start after that. The
 * destructor ends requests, callbacks and open windows before it drops the panels.
 */
#include "sampler/view/SamplerView.h"

#include "app/ui/ThemeColours.h"
#include "sampler/view/DetectionPanel.h"
#include "sampler/view/SamplerViewStemPanel.h"
#include "sampler/view/SamplerViewTempoPanel.h"

namespace sorvane::prototype {

namespace {

// Ownership stays with the caller; adding only links the child in, and later children are painted
// above earlier ones.
void adopt(juce::Component& parent, std::initializer_list<juce::Component*> children) {
  for (auto* child : children)
    parent.addAndMakeVisible(*child);
}

} // namespace

// Members initialise in declaration order, and processingState is declared ahead of both lights,
// so they share a state that already exists. Declared below them, it would be read before its
// construction.
SamplerView::SamplerView(SamplerAudio& engine, BackgroundJobs& jobs)
    : audio(engine), analysisJobs(jobs), cueAnalyzer(jobs), musicAnalyzer(jobs),
      processingState(std::make_shared<ui::ProcessingState>()), detectionProcessingLight(processingState),
      stemProcessingLight(processingState) {
  padDestination.fill(false);
  // Pads 0 to 15 start as destinations, matching destinationBankOffset 0; pads from 16 up stay
  // off.
  for (int i = 0; i < 16; ++i)
    padDestination[static_cast<std::size_t>(i)] = true;
  heldDetectionKeys.fill(0);

  // Design colours of the Dark appearance; the look and feel maps them.
  sourceLabel.setFont(juce::Font(21.0f, juce::Font::bold));
  ui::setThemeColour(sourceLabel, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
  statusLabel.setTitle("Sampler error");
  ui::setThemeColour(statusLabel, juce::Label::textColourId, juce::Colour(0xffec8585));
  processingStatusLabel.setTitle("Sampler processing status");
  currentSamplesButton.setTitle("Current samples");
  stemProgress.setTitle("Stem processing progress");
  selectedCueCaption.setTitle("Selected cue");
  loadActionButton.kind = 0;
  detectActionButton.kind = 1;
  stemsActionButton.kind = 2;
  tempoActionButton.kind = 3;
  playButton.setButtonText("Play & Assign");
  playButton.kind = sampler_view_controls::TransportButton::play;
  stopButton.setButtonText("Stop");
  stopButton.kind = sampler_view_controls::TransportButton::stop;
  playCueButton.setButtonText("Play cue");
  playCueButton.kind = sampler_view_controls::TransportButton::play;
  previousCueButton.setButtonText("Previous cue");
  previousCueButton.kind = sampler_view_controls::TransportButton::previous;
  nextCueButton.setButtonText("Next cue");
  nextCueButton.kind = sampler_view_controls::TransportButton::next;
  {
    const std::array<std::pair<const char*, int>, 4> detection{
        {{"Zoom in", 3}, {"Zoom out", 4}, {"Fit cues", 2}, {"All", 1}}};
    // Table order is button order: entry 2 makes detectionViewButtons[2] "Fit cues", while "Fit"
    // is entry 3 of the table below.
    for (std::size_t i = 0; i < detection.size(); ++i) {
      detectionViewButtons[i].setButtonText(detection[i].first);
      detectionViewButtons[i].glyph = detection[i].second;
    }
    const std::array<std::pair<const char*, int>, 5> view{
        {{"Zoom in", 3}, {"Zoom out", 4}, {"All", 1}, {"Fit", 2}, {"Follow View", 9}}};
    for (std::size_t i = 0; i < view.size(); ++i) {
      viewButtons[i].setButtonText(view[i].first);
      viewButtons[i].glyph = view[i].second;
    }
    viewButtons[4].setClickingTogglesState(true);
    // Starts on, in line with followPaused being false, and without notifying click listeners.
    viewButtons[4].setToggleState(true, juce::dontSendNotification);
  }

  loadingIndicator.setTitle("Preparing your sample");
  loadingIndicator.setDescription("Getting your sound ready to play");
  // Clicks pass through the indicator to the view beneath.
  loadingIndicator.setInterceptsMouseClicks(false, false);

  waveformCache.setOwner(this, {});
  setTitle("Sampler View");
  setWantsKeyboardFocus(true);
  addChildComponent(loadingIndicator);

  addViewChildren();
  initialiseTransportControls();
  initialiseDetectionControls();
  initialisePitchControls();
  initialiseTimeControls();
  initialiseMusicControls();
  initialiseTargetTempoControls();
  initialiseStemControls();
  initialiseCuePads();
  initialiseViewButtons();
  buildPanels();

  updateControls();
  // Registered last, so that a binding change or a timer tick finds the panels built.
  ui::padKeyBindingsState().listeners.add(this);
  startTimerHz(timerHz);
}

SamplerView::~SamplerView() {
  audio.setHeldPadRepeat(false);
  cancelMusicRequests("sampler-destroyed");
  cueAnalyzer.cancel();
  ui::padKeyBindingsState().listeners.remove(this);
  stopTimer();
  errorPopup.dismiss(true);
  // Each SafePointer is cleared before the delete, so code that runs during the window's
  // destruction already finds no window. The windows go before the panels they show, which are
  // reset further down.
  for (auto* window : {&detectionWindow, &stemWindow, &tempoWindow})
    if (auto* open = window->getComponent()) {
      *window = nullptr;
      delete open;
    }
  stopSourcePlayback();
  // The state is shared and may outlive the view, so the sampler's activity is withdrawn here.
  processingState->setSourceActive(ui::ProcessingState::samplerWork, false);
  tempoPanel.reset();
  stemPanel.reset();
  detectionPanel.reset();
}

void SamplerView::addViewChildren() {
  adopt(*this, {&sourceLabel,      &semitoneUnitLabel,    &pitchCaption,        &stretchCaption,    &finePitchControl,
                &semitoneField,    &finePitchField,       &stretchControl,      &stemsActionButton, &tempoActionButton,
                &loadActionButton, &currentSamplesButton, &recentSamplesButton, &playButton,        &overwriteToggle,
                &stopButton,       &detectActionButton,   &toPadButton,         &trimButton,        &zoomFitButton});
  for (auto& button : viewButtons)
    addAndMakeVisible(button);
  // Kept hidden: the semitone knob sits behind its field, the status label
  // only keeps the last text, and Cancel shows while an operation runs.
  addChildComponent(semitoneControl);
  addChildComponent(statusLabel);
  addChildComponent(operationCancelButton);
}

void SamplerView::buildPanels() {
  // Each panel adopts its controls itself.
  detectionPanel = std::make_unique<DetectionPanel>(*this);
  stemPanel = std::make_unique<StemPanel>(*this);

  // The workspace may switch it later; the engine knows where it runs.
  hosted = audio.hosted();
  tempoPanel = std::make_unique<TempoPanel>(*this);
}

// A dialog that contains the view, or the view itself being modal, does not block it; an alert
// elsewhere or a modal child of the view does.
bool SamplerView::blockedByModal() const {
  const auto* modal = juce::Component::getCurrentlyModalComponent();
  return modal != nullptr && modal != this && !modal->isParentOf(this);
}

} // namespace sorvane::prototype
