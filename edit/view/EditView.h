#pragma once

#include "app/ui/CommandButton.h"
#include "app/ui/ParameterLabel.h"
#include "app/ui/SampleParameterControl.h"
#include "app/ui/SampleParameterField.h"
#include "decoding/DecodedAudio.h"
#include "decoding/images/WaveformRasterCache.h"
#include "edit/view/EditNumericText.h"
#include "kit/PadPlaybackSettings.h"
#include "kit/SampleEditSettings.h"
#include "workspace/PadWaveforms.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sorvane::prototype {

class SampleEffectsPanel;
class SampleEqualizerPanel;

// The Edit page: the sound of the pad under edit, its nine numeric
// parameters, the switches, auditions and tabs. It never changes the kit:
// every change leaves through the callbacks below, which the owner binds once
// after construction (an empty one is skipped). Message thread only; the
// callbacks run synchronously and may delete the view.
class EditView : public juce::Component {
public:
  using RenderedPreview = workspace_state::RenderedPreview;
  using Peaks = std::vector<std::pair<double, double>>;

  // The edited lane's time axis.
  struct Timeline {
    std::uint64_t total = 1;
    std::uint64_t start = 0;
    std::uint32_t rate = 1;
  };

  class TitleLabel : public juce::Label {
  public:
    void paint(juce::Graphics&) override;
  };

  class AudioFormatLabel : public juce::Label {
  public:
    void paint(juce::Graphics&) override;
    std::uint16_t channelCount = 0;
  };

  class HeaderButton : public juce::TextButton {
  public:
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    int style = 0; // 0 tab, 1 tool button
    int glyph = 0; // a control glyph, 0 none
    std::optional<int> icon;
  };

  class IdentityButton : public juce::Button {
  public:
    IdentityButton() : juce::Button("identity") {}
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
  };

  class SourceActionButton : public juce::TextButton {
  public:
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
  };

  // Held by the left mouse button, Space or Return: one press, one release.
  // JUCE filters X11 auto-repeat itself, so the key state comes through
  // `isKeyDown`, which tests replace.
  class EditedActionButton : public SourceActionButton {
  public:
    EditedActionButton();
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    bool keyPressed(const juce::KeyPress&) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusLost(FocusChangeType) override;
    // Ends a hold without calling `onRelease`; answers whether it was held.
    bool clearHold();

    std::function<void()> onPress;
    std::function<void()> onRelease;
    std::function<bool(int keyCode)> isKeyDown;
    bool held = false;
    int heldKey = 0;
  };

  EditView();
  ~EditView() override;

  // The callbacks, bound once by the owner.
  std::function<void(domain::SampleEditSettings, std::optional<std::uint64_t>, bool)> onEqualizerListen;
  std::function<void()> onEqualizerListenStop;
  std::function<void(domain::SampleEditSettings)> onEqualizerLiveChange;
  std::function<void()> onEqualizerLiveChangeEnded;
  std::function<void()> onTempoClicked;
  std::function<void()> onIdentityClicked;
  std::function<void(domain::SampleEditSettings)> onLiveChange;
  std::function<void()> onLiveChangeCancelled;
  std::function<void(domain::SampleEditSettings)> onApply;
  std::function<void(domain::SampleEditSettings)> onNormalize;
  std::function<void()> onPlayOriginal;
  std::function<void()> onPlayEdited;
  std::function<void()> onStopEdited;
  std::function<void(bool original, double position)> onSourceAudition;

  // Driving the page (the owner's side).
  // Shows `audio` with `settings` (checked first; throws std::invalid_argument
  // for settings that do not fit the sound, before anything changes); an
  // empty pointer clears the page. A refresh of the same sound, pad and
  // settings keeps pending knob changes and typed texts; `padChanged`
  // discards them and stops the auditions. `fitView` centres the trim in a
  // view twice its length.
  void setSound(std::shared_ptr<const engine::DecodedAudio> audio, const domain::SampleEditSettings& settings,
                const juce::String& title, std::shared_ptr<const RenderedPreview> preview = {}, bool padChanged = true,
                bool fitView = true);
  void setSoundTitle(const juce::String& title);
  // "Loading <name>..." while a sound loads; an empty name hides it.
  void setLoadingName(const juce::String& name);
  // Whether the sound can be edited now; `keepFocus` keeps the typed field's
  // text and focus across the change.
  void setSoundAvailable(bool available, bool keepFocus);
  void setAudioReady(bool ready);
  void setMultiSelection(bool several);
  void setSharedPlaybackTempo(double bpm, const juce::String& sourceName = {});
  void setIdentityEditable(bool editable);
  // What the identity menu opens beside.
  juce::Component& identityAnchor() { return identityButton; }
  // Shown or hidden by the workspace; hiding ends every interaction and
  // remembers the typed field, which takes the focus again on showing.
  void setPageActive(bool active, bool grabFocus);
  // Whether the pad's sound keeps playing while a preparation runs.
  void setPadSoundPlaying(bool playing);
  // The Original and Edited auditions, offered only while the workspace is
  // idle.
  void setSourceActionsEnabled(bool enabled);
  bool padSoundPlaying = false;
  bool sourceActionsEnabled = true;

  // The working settings with the focused field's typed text parsed in; empty
  // (and the field's message shown) when that text does not parse, or while
  // the audio is not ready.
  std::optional<domain::SampleEditSettings> currentEditSettings();
  // The same whatever availability the view was last told: a hidden page
  // hears of it only when it shows.
  std::optional<domain::SampleEditSettings> typedEditSettings();
  // Whether any field holds text that is not applied, or does not parse.
  bool hasPendingNumericEntry();
  // Suspends editing and hands `action` the edit the user sees, typed input
  // included; nothing when suspended, busy or when the input does not parse.
  // The caller resumes editing when its operation ends.
  void applyFocusedEntry(const std::function<void(domain::SampleEditSettings)>& action);
  // The busy bracket around the owner's menus, dialogs and loads: false
  // (and nothing to resume) when already suspended or a knob is dragged.
  bool suspendEditing();
  void resumeEditing(bool restoreFocus, juce::Component* focusScope);

  // The sample gain's label, knob and field, which the workspace lends to its
  // pad playback strip; the page lays out only the controls it still holds.
  ui::ParameterLabel& gainLabel() { return parameterLabels[Gain]; }
  ui::SampleParameterControl& gainKnob() { return parameterKnobs[Gain]; }
  ui::SampleParameterField& gainField() { return parameterFields[Gain]; }
  // A component that still gets the mouse while a numeric field holds a
  // typed entry.
  void setNumericEntryPartner(juce::Component* partner) {
    for (auto& field : parameterFields)
      field.modalPartner = partner;
  }

  // Auditions.
  // From `position` (a fraction of the edited sound) when given.
  void startEditedAudition(std::optional<double> position = std::nullopt);
  void stopAudition();
  // Hold mode keeps the sound playing until the next call; the other modes
  // start it and release its trigger at once.
  void toggleEditedAudition();
  bool editedAuditionRunning = false;
  domain::PadPlaybackSettings shownPlayback;

  // Numeric entry.
  bool parseNumericField(int index, domain::SampleEditSettings& settings);
  void commitNumericField(int index);
  bool discardNumericInput();
  void refreshFields(bool keepTexts, int panelHint);
  void refreshKnobs();
  void refreshEnablement();
  void syncPitchParts();
  void refreshTrimUnitControls();
  bool setTrimUnit(int unit);
  void setStatusMessage(const juce::String& text);
  void applyWorkingSettings();
  void sendLiveChange();
  void cancelLiveChange();
  bool beginKnobGesture(int index);
  void knobValueChanged(int index);
  void endKnobGesture();
  void clampFadesToRenderedLength();

  // Control handlers.
  void showEngineMenu();
  void chooseEngine(int result, std::uint64_t generation);
  void resetEdits();
  void reverseClicked();
  void normalizeClicked();
  bool showEditPage();
  bool showEqualizer();
  bool showEffects();
  // The tempo that synced effect times follow (empty: none given).
  void setEffectTempo(const std::optional<double>& tempo);
  // The equalizer panel in a window of its own, and back into the page.
  void expandEqualizer();
  void dockEqualizer();
  void fitEqualizerWindowToDisplay();

  // Results of the workspace's equalizer preview, handed to the panel.
  void setEqualizerBandActivity(const domain::SampleEqualizerSettings& snapshot,
                                const std::array<float, domain::SampleEqualizerSettings::bandCount>& amounts,
                                bool active);
  void setEqualizerBandLevels(const domain::SampleEqualizerSettings& snapshot,
                              const std::array<float, domain::SampleEqualizerSettings::bandCount>& levels);
  void setEqualizerListenAudio(std::shared_ptr<const engine::DecodedAudio> audio);
  void setEqualizerOutputLevels(float peakDb, float rmsDb);
  void setEqualizerListenProgress(std::optional<double> progress);
  void setEqualizerListening(bool listening);
  void setEqualizerPlayPosition(std::optional<double> position);
  void setEqualizerPreviewPending(bool pending);

  // Source lane view.
  bool canNavigateWaveform() const;
  void setSourceView(std::uint64_t start, std::uint64_t end);
  void zoomSourceView(double factor, double anchor);
  void panSourceView(double fraction);
  // Brings `frame` into the source lane; answers whether it is shown after.
  bool revealFrame(std::uint64_t frame);
  std::uint64_t frameAtX(float x) const;
  void refreshViewButtons();
  void cancelMarkerPress();

  // Waveform display.
  void refreshWaveforms();
  // What the page itself draws of a sound: the lanes with the ruler between
  // them and the pitch display, which dims without one. The controls repaint
  // themselves when they change.
  void repaintSound();
  // The pitch display as last asked for, lit or dim where it lies; empty
  // when a paint may have drawn it otherwise. A new sound of the same kind
  // leaves it, and the knob in it, alone.
  std::optional<std::pair<bool, juce::Rectangle<int>>> pitchDisplayShown;
  Timeline editedTimeline() const;
  double fadeGainAt(double renderedFrame) const;
  double envelopeGainAt(double fraction) const;
  void rebuildEnvelope(bool rescalePeaks);
  float xForFrame(std::uint64_t frame) const;
  bool isMarkerVisible(std::uint64_t frame) const;
  std::array<std::optional<float>, 2> playheadPositions() const;
  std::array<juce::Rectangle<int>, 2> playheadRepaintAreas() const;
  void setIdentityAppearance(std::uint16_t appearance);
  void setRenderedPreview(std::shared_ptr<const RenderedPreview> preview);
  void setPadPlaybackSettings(const domain::PadPlaybackSettings& playback);
  // Fractions of the edited lane and of the source; empty when not playing.
  void setPlayhead(std::optional<double> edited, std::optional<double> source);
  void setSoundUpdating(bool updating);
  // The preview's shape is the working one: only gain, normalization,
  // effects and equalizer may differ.
  static bool samePreviewShape(const domain::SampleEditSettings& a, const domain::SampleEditSettings& b);
  const RenderedPreview* fittingPreview() const;

  bool hasEditableSound() const { return audioReady && sound != nullptr; }
  bool interactionUnderWay() const { return editingSuspended || markerPress != 0 || knobGesture.active; }
  std::uint64_t sourceFrames() const;
  std::uint64_t effectiveTrimEnd() const;
  std::uint64_t trimmedFrameCount() const;

  void resized() override;
  void paint(juce::Graphics&) override;
  bool keyPressed(const juce::KeyPress&) override;
  void mouseDown(const juce::MouseEvent&) override;
  void mouseDrag(const juce::MouseEvent&) override;
  void mouseUp(const juce::MouseEvent&) override;
  void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
  void visibilityChanged() override;
  void enablementChanged() override;
  void focusGained(FocusChangeType) override;
  void focusLost(FocusChangeType) override;
  void focusOfChildComponentChanged(FocusChangeType) override;

  // The effects panel's height for a viewport content width.
  static int effectsPanelHeight(int width) { return width < 680 ? 732 : 442; }

  struct KnobGesture {
    int index = 0;
    bool active = false;
  };

  std::shared_ptr<const engine::DecodedAudio> sound;
  std::uint64_t soundGeneration = 0;
  domain::SampleEditSettings workingSettings;
  domain::SampleEditSettings appliedSettings;

  TitleLabel titleLabel;
  AudioFormatLabel audioFormatLabel;
  juce::Label updatingLabel;
  juce::Label statusLabel;
  juce::Label loadingLabel;
  std::uint16_t identityAppearance = 0;
  juce::Rectangle<int> identityBounds;
  IdentityButton identityButton;

  std::array<ui::ParameterLabel, numericFieldCount> parameterLabels;
  std::array<ui::SampleParameterField, numericFieldCount> parameterFields;
  std::array<ui::SampleParameterControl, numericFieldCount> parameterKnobs;

  KnobGesture knobGesture;
  std::optional<int> commitOrigin;
  bool multiSelection = false;
  bool gestureStartedValid = false;
  bool gestureChanged = false;
  bool suppressKnobGesture = false;
  bool livePreviewPending = false;
  int pitchSemitones = 0;
  int pitchCents = 0;

  bool effectsShown = false;
  bool equalizerShown = false;
  bool soundUpdating = false;
  bool equalizerPreviewPending = false;
  std::optional<double> effectTempo;
  bool waveformCollapsed = false;

  HeaderButton collapseButton;
  HeaderButton editTab;
  HeaderButton equalizerTab;
  HeaderButton effectsTab;
  int trimUnit = Milliseconds;
  std::array<HeaderButton, 3> unitButtons;
  HeaderButton tempoButton;
  juce::ToggleButton reverseToggle;
  juce::ToggleButton normalizeToggle;
  SourceActionButton originalButton;
  EditedActionButton editedButton;
  ui::CommandButton resetButton{3, "Reset edits", "Reset edits"};
  std::array<HeaderButton, 6> viewButtons;

  std::uint64_t viewStart = 0;
  std::uint64_t viewEnd = 0;
  bool editingSuspended = false;
  bool pageInactive = false;
  std::optional<std::size_t> pendingRefocus;
  bool refocusPending = false;
  std::optional<std::size_t> inactiveFocus;
  std::optional<std::size_t> focusAtSuspend;
  bool audioReady = true;
  bool identityEditable = true;
  int markerPress = 0;
  float markerPressX = 0.0f;
  bool markerMoved = false;
  bool panDrag = false;
  std::uint64_t panStartFrame = 0;
  std::uint64_t panSpan = 0;
  float panPressX = 0.0f;
  int panPixels = 1;
  bool panMoved = false;

  juce::Rectangle<int> sourceArea;
  juce::Rectangle<int> editedArea;
  juce::Rectangle<int> rulerArea;
  juce::Rectangle<int> tabStrip;
  juce::Rectangle<int> pitchDisplayArea;
  juce::Rectangle<int> toolbarLine;
  // Where the effects page's scrolling panel goes.
  juce::Rectangle<int> effectsPanelArea;
  // The effects page, made on first use; shown through the viewport, which
  // does not own it.
  juce::Viewport panelViewport;
  std::unique_ptr<SampleEffectsPanel> effectsPanel;
  // The equalizer page, made on first use; a child of the page or shown by
  // `equalizerWindow`, which never owns it.
  std::unique_ptr<SampleEqualizerPanel> equalizerPanel;
  std::unique_ptr<juce::DocumentWindow> equalizerWindow;
  // The window's last bounds, restored when it opens again.
  juce::String equalizerWindowState;
  std::optional<double> equalizerPlayPosition;

  struct SourceKey {
    std::uint64_t start = 0, end = 0;
    int columns = 0;
    bool operator==(const SourceKey&) const = default;
  };
  struct GeometryKey {
    std::uint64_t start = 0, end = 0;
    int columns = 0;
    bool reverse = false;
    bool operator==(const GeometryKey&) const = default;
  };
  struct EditedKey {
    std::uint64_t start = 0, end = 0;
    int columns = 0;
    bool reverse = false;
    std::uint64_t fadeIn = 0, fadeOut = 0;
    std::int32_t gain = 0;
    std::uint16_t time = 0;
    std::uint32_t shift = 0;
    const RenderedPreview* preview = nullptr;
    juce::Rectangle<int> area;
    bool operator==(const EditedKey&) const = default;
  };
  Peaks sourcePeaks, geometryPeaks, editedPeaks, displayedEditedPeaks;
  std::optional<SourceKey> sourceKey;
  std::optional<GeometryKey> geometryKey;
  std::optional<EditedKey> editedKey;
  juce::Path fadePath, envelopePath, envelopeFill, releasePath;
  bool releaseClipped = false;
  std::shared_ptr<const RenderedPreview> renderedPreview;
  bool editedPlaying = false;
  float editedPosition = 0.0f;
  bool sourcePlaying = false;
  double sourcePosition = 0.0;
  // Each lane's image in its own colour and dimmed while the other lane
  // plays, so a hit blits an image already drawn.
  WaveformRasterCache sourceRaster, sourceRasterDimmed;
  WaveformRasterCache editedRaster, editedRasterDimmed;
  // The identity swatches drawn, by look: a roll over the pads changes the
  // swatch on every hit, and its paths cost more than the image.
  struct Swatches {
    int theme = -1;
    juce::Rectangle<int> area;
    float scale = 0.0f;
    std::map<std::uint16_t, juce::Image> images;
  };
  Swatches swatches;
  void paintIdentitySwatch(juce::Graphics& g);

private:
  void buildControls();
  void buildParameter(int index);
  void bindHandlers();
  void fieldFocusLost(int index, juce::Component::FocusChangeType cause);
  std::optional<int> focusedFieldIndex() const;
  juce::String fieldTextToParse(int index) const;
  void storeFieldTexts(int index, const juce::String& exact, const juce::String& display);
  void writeKnobValue(int index, double value);
  std::uint32_t sourceRate() const;
  std::uint64_t renderedLength(const domain::SampleEditSettings& settings) const;
  std::uint64_t fadeMaximum(const domain::SampleEditSettings& settings) const;
  void checkSettings(const domain::SampleEditSettings& settings) const;
  bool commitBeforePageSwitch(bool& stay);
  void fitSourceViewToTrim();
  void dropKnobWheelGestures();
  void endKnobGestureState();
  void abortInteraction();
  void holdFocusAndSuspend();
  void createEffectsPanel();
  void createEqualizerPanel();
  bool finishEqualizerInteraction();
  void updateEqualizerPanel(int panelHint);
  void followPlayheadInEqualizer();

  JUCE_DECLARE_WEAK_REFERENCEABLE(EditView)
  JUCE_DECLARE_NON_COPYABLE(EditView)
};

// Names the control behind one apply or live change for the length of a
// scope: 0 to 8 the numeric parameters, 9 to 24 the effects panel, 25 Reset
// edits, empty none. Gives the previous value back, if the view still exists.
class ScopedCommitOrigin {
public:
  ScopedCommitOrigin(EditView& view, std::optional<int> origin);
  ~ScopedCommitOrigin();

  ScopedCommitOrigin(const ScopedCommitOrigin&) = delete;
  ScopedCommitOrigin& operator=(const ScopedCommitOrigin&) = delete;

private:
  juce::WeakReference<EditView> view;
  std::optional<int> previous;
};

struct RulerTick {
  double fraction = 0.0;
  juce::String label;
};
// At most 64 ticks over the view range, in the trim unit.
std::vector<RulerTick> rulerTicks(std::uint64_t viewStart, std::uint64_t viewEnd, std::uint32_t sampleRate, int width,
                                  int unit);
void drawWaveformLane(const EditView& page, juce::Graphics& g, juce::Rectangle<int> area, const EditView::Peaks& peaks,
                      juce::Colour colour, WaveformRasterCache& raster);
void drawIdentitySwatch(juce::Graphics& g, std::uint16_t appearance, juce::Rectangle<int> area);
void drawEnvelopeOverlay(const EditView& page, juce::Graphics& g);
void drawPlayheads(const EditView& page, juce::Graphics& g);
// Also drawn by the pad playback editor around its own bounds: nothing in the
// Dark appearance.
void drawAppearanceFrame(juce::Graphics& g, juce::Rectangle<float> area);

// The edit source of "Reset edits".
inline constexpr int resetEditsOrigin = 25;

} // namespace sorvane::prototype
