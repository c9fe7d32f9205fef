/*
 * Holds the whole state of the equalizer editor in one component, so that controls, plot, menus
 * and keyboard act on the same working settings and the same band selection. An edit operation
 * ends running gestures, changes the working settings in place, brings controls and curves up to
 * date and then commits. Preview results come back with the settings they were measured with and
 * are dropped when these no longer equal the working ones. A generation number plays the same part
 * for actions that may outlast the sound they began with.
 */
#pragma once

#include "app/ui/ParameterSlider.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "decoding/DecodedAudio.h"
#include "edit/EqualizerResponse.h"
#include "edit/equalizer/SpectrumAnalyzer.h"
#include "edit/equalizer/SpectrumPoint.h"
#include "edit/view/EqualizerComboBox.h"
#include "edit/view/EqualizerPlotGeometry.h"
#include "kit/SampleEditSettings.h"
#include "kit/SampleEqualizerSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype {

// The editor of one sound's 24-band equalizer. It edits working copies of the
// settings with its own undo history and an A/B slot, and tells its owner
// about every change through the seven callbacks; it never writes the kit.
//
// Message thread only. The decoded audio it is given is shared and only read.
class SampleEqualizerPanel : public juce::Component, private juce::Timer {
public:
  using Settings = domain::SampleEqualizerSettings;

  // The panel's compact dark style with a gold accent; the combo box body and
  // the popup menu font stay the application's.
  class LookAndFeel : public juce::LookAndFeel_V4 {
  public:
    LookAndFeel();

    void applyAppearance();
    ui::Appearance appearance() const { return appliedAppearance; }

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted,
                              bool down) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool down, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float position, float startAngle,
                          float endAngle, juce::Slider&) override;

  private:
    ui::SorvaneLookAndFeel appLookAndFeel;
    ui::Appearance appliedAppearance = ui::Appearance::Dark;
  };

  static constexpr std::size_t undoLimit = 100;
  // Sizes parameterSliders and parameterLabels, which are indexed by Knob values. It has to equal
  // the number of names in Knob; a name added there alone would index past the end of both arrays.
  static constexpr int knobCount = 8;
  // The order fixes the indices, from 0 for frequencyKnob to 7 for outputKnob, so a reordering
  // also changes which slider and caption an index reaches.
  enum Knob { frequencyKnob, gainKnob, qKnob, thresholdKnob, rangeKnob, attackKnob, releaseKnob, outputKnob };

  // How far each dynamic band moved into its range at the listen position.
  struct BandActivity {
    // One value per slot, where 0 leaves the band at its own gain and 1 moves it by its full
    // range. A band with gain 3 dB and range -6 dB at amount 0.5 is drawn at 3 - 3 = 0 dB. Values
    // outside 0 to 1 are clamped on arrival, and one value that is not finite rejects the whole
    // set.
    std::array<float, Settings::bandCount> amounts{};
    // False asks setBandActivity to clear the display, so a default-constructed BandActivity is
    // enough to remove the shown activity.
    bool active = false;
  };

  SampleEqualizerPanel();
  ~SampleEqualizerPanel() override;

  // The callbacks start out empty until the owner assigns them. Calling an empty std::function
  // throws, so test one before calling it.
  std::function<void(const Settings&)> onCommit;
  std::function<void()> onPlay;
  std::function<void(const Settings&)> onPreview;
  std::function<void()> onCancel;
  std::function<void(const Settings&, std::optional<std::uint64_t> soloBand, bool loop)> onListen;
  std::function<void()> onStopListening;
  std::function<void()> onExpand;

  // Operations of the owner.
  void setSound(std::shared_ptr<const engine::DecodedAudio> audio, const domain::SampleEditSettings& edit,
                const juce::String& name);
  void setSettings(const Settings& newSettings, bool enabled, bool newSound);
  void setUpdating(bool value);
  void setListening(bool value);
  void setListenAudio(std::shared_ptr<const engine::DecodedAudio> audio);
  void setPlayPosition(std::optional<double> position);
  void setListenProgress(std::optional<double> progress);
  void setOutputLevels(float peakDb, float rmsDb);
  void finishGestures();
  void stopListening();
  void resetInteraction();

  // The edit model; the mouse, keyboard and menus drive it through these.
  void beginGesture();
  // The band operations call this once, after their loop over the slots, so a change to several
  // selected bands is committed as one edit.
  void commitEdit();
  void cancelGesture();
  void applySettings(const Settings& newSettings, bool commit);
  void undoEdit(bool redo);
  void selectBands(std::uint32_t mask, int focused);
  void setHoveredBand(int band);
  void setMinimumFrequency(double frequency);
  void applySliderToSelection(int knob);
  void deleteSelectedBands();
  // Returns the slot of the new band, or -1 when the panel is disabled or no slot is free. With
  // commit false the working settings already hold the band, but the commit is left to the caller.
  int addBand(double frequency, double gainDb, std::uint8_t shape, bool commit);
  void selectBand(int band, bool toggle);
  void duplicateSelectedBands();
  // The factor multiplies gain and range alike: 0.5 halves both, 0 flattens them and a negative
  // factor swaps boost and cut.
  void scaleGainAndDynamics(double factor);
  bool canPasteBands(const Settings& bands) const;
  void pasteBands(const Settings& bands);
  Settings selectedBandsAsSettings() const;
  bool keyPressed(const juce::KeyPress&) override;
  // Results of the listen preview, kept only while they belong to the
  // settings on screen.
  void setBandActivity(const Settings& snapshot, const BandActivity& activity);
  // Takes one level in dB per slot. A slot may hold a value that is not finite; learnThresholds
  // then leaves that band's threshold as it is.
  void setBandLevels(const Settings& snapshot, const std::array<float, Settings::bandCount>& levels);
  bool canLearnThresholds() const;
  void learnThresholds();
  bool activityShown() const { return activityActive; }
  const std::array<float, Settings::bandCount>& shownActivity() const { return bandActivity; }
  // The system clipboard; tests replace it.
  std::function<juce::String()> readClipboard = [] { return juce::SystemClipboard::getTextFromClipboard(); };
  // This and readClipboard may be set to empty functions, because keyPressed tests both. Without a
  // reader the clipboard counts as empty text, and without a writer nothing is copied.
  std::function<void(const juce::String&)> writeClipboard = [](const juce::String& text) {
    juce::SystemClipboard::copyTextToClipboard(text);
  };

  // Mouse editing of the plot. The hit tests are shared with the painting.
  int bandAtPoint(juce::Point<float> point) const;
  bool rangeArrowHit(juce::Point<float> point) const;
  // -1 the left side handle of the focused band's Q bar, +1 the right, 0 none.
  int qSideHit(juce::Point<float> point) const;
  void mouseMove(const juce::MouseEvent&) override;
  void mouseExit(const juce::MouseEvent&) override;
  void mouseDown(const juce::MouseEvent&) override;
  void mouseDrag(const juce::MouseEvent&) override;
  void mouseUp(const juce::MouseEvent&) override;
  void mouseDoubleClick(const juce::MouseEvent&) override;
  void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
  bool isMeterHovered() const { return meterHovered; }
  bool isPeakMarkerShown() const { return peakMarkerVisible; }
  bool isAreaSelecting() const { return areaSelecting; }
  juce::Rectangle<float> selectionRectangle() const { return selectionArea; }

  // The spectrum behind the curves and the output meter beside the plot.
  juce::String spectrumLabel() const;
  // A sampled curve's value at f, linear in log frequency between samples.
  static double interpolateCurve(const std::vector<double>& frequencies, const std::vector<double>& values, double f);
  void setAnalyzerChannel(int channel);
  void setAnalyzerSpeed(int speed);
  void setAnalyzerTilt(double dbPerOctave);
  void setSourceSpectrumVisible(bool visible);
  void showAnalyzerChannel();
  int shownAnalyzerChannel() const { return analyzerChannel; }
  int shownAnalyzerSpeed() const { return analyzerSpeed; }
  double shownAnalyzerTilt() const { return analyzerTilt; }
  bool sourceSpectrumShown() const { return sourceSpectrumVisible; }
  bool postSpectrumShown() const { return postSpectrumVisible; }
  bool isFrozen() const { return frozen; }
  bool pianoRulerShown() const { return pianoRulerVisible; }
  double minimumShownFrequency() const { return minimumFrequency; }
  juce::Rectangle<float> meterBounds() const;
  void updateMeter(float peakDb, float rmsDb, double now);
  void resetMeterPeak();
  static juce::String formatLevel(double db);
  struct MeterReading {
    float level = -120.0f, hold = -120.0f, rms = -120.0f, maximumPeak = -120.0f;
    bool clipped = false, hasData = false;
  };
  // The initialiser goes by position, so its order has to follow the members of MeterReading. Two
  // exchanged floats would still compile and show up as a wrong reading.
  MeterReading meterReading() const {
    return {meterLevel, meterPeakHold, meterRms, meterMaximumPeak, meterClipped, meterHasData};
  }
  const juce::Path& activityCurve() const { return activityPath; }

  // Match EQ: a reference spectrum kept across sounds, and the fit toward it.
  void showMatch();
  juce::PopupMenu makeMatchMenu() const;
  // JUCE reports id 0 when a popup menu is dismissed without a choice, so menu items need ids
  // other than 0. The same holds for the band, options and presets menus.
  void matchAnswered(int id, std::uint64_t generation);
  void captureReference(bool processed);
  void matchTonalBalance(double amount);
  std::vector<engine::SpectrumPoint> analyzeSoundSpectrum(bool processed) const;
  const std::vector<engine::SpectrumPoint>& reference() const { return matchReference; }
  const juce::String& referenceName() const { return matchReferenceName; }
  bool referenceShown() const { return showMatchReference; }

  // The band, options and presets menus. Each answer takes what its menu
  // captured when it opened, so a late answer for another sound does nothing.
  struct BandMenuCapture {
    int band = -1;
    juce::Point<float> pointer;
    std::optional<Settings> clipboard;
    bool newBypass = false, newDynamic = false;
    std::uint64_t generation = 0;
  };
  juce::PopupMenu makeBandMenu(int band, BandMenuCapture& capture);
  void showBandMenu(int band);
  void bandMenuAnswered(int id, const BandMenuCapture& capture);
  juce::PopupMenu makeOptionsMenu() const;
  void showOptions();
  void optionsAnswered(int id, std::uint64_t generation);
  struct PresetsMenuCapture {
    std::optional<Settings> clipboard;
    std::vector<juce::File> files;
    std::uint64_t generation = 0;
  };
  juce::PopupMenu makePresetsMenu(PresetsMenuCapture& capture);
  void showPresets();
  void presetsAnswered(int id, const PresetsMenuCapture& capture);
  void importPreset();
  void importChosen(const juce::File& file, std::uint64_t generation);
  void savePreset();
  void saveChosen(const juce::File& file, const Settings& captured);
  void applyPresetFile(const juce::File& file, bool copyIntoPresetFolder);
  bool isFileChooserOpen() const { return fileChooser != nullptr; }
  // Seams for the dialogs, the file manager and the message boxes.
  std::function<std::unique_ptr<juce::FileChooser>(const juce::String& title, const juce::File& initial,
                                                   const juce::String& patterns)>
      makeFileChooser;
  std::function<juce::Result(const juce::File& folder)> revealFolder;
  std::function<void(juce::MessageBoxIconType, const juce::String& title, const juce::String& text)> showMessage;

  const Settings& workingSettings() const { return settings; }
  const Settings& committed() const { return committedSettings; }
  const Settings& comparison() const { return comparisonSettings; }
  bool gestureRunning() const { return gestureSnapshot.has_value(); }
  std::size_t undoDepth() const { return undoStack.size(); }
  std::size_t redoDepth() const { return redoStack.size(); }
  std::uint32_t selectedBands() const { return selection; }
  int focused() const { return focusedBand; }
  // Ask this before using focusedBand as an index into settings.bands, since focusedBand is -1
  // when no band has the focus.
  bool hasFocusedBand() const;
  bool isListening() const { return listening; }
  bool isSolo() const { return solo; }
  bool isLooping() const { return loop; }
  bool isShowingB() const { return showingB; }
  bool inDynamicsView() const { return dynamicsView; }
  bool isUpdating() const { return updating; }
  std::optional<double> shownPlayPosition() const { return playPosition; }
  // Note this value before anything that may call out or wait, and compare it afterwards; a
  // difference means that the earlier checks and slot numbers may no longer apply.
  std::uint64_t context() const { return contextGeneration; }
  double soundSampleRate() const;
  EqualizerPlot plot() const;
  juce::Rectangle<float> plotBounds() const { return plotArea; }
  juce::Rectangle<float> bandCardBounds() const { return bandCardArea; }
  juce::Rectangle<int> bandStripBounds() const { return bandStripArea; }
  juce::Rectangle<float> pianoRulerBounds() const { return pianoRulerArea; }
  double displayRangeDb() const { return displayRange; }
  // 16 while shown, 250 while minimised, 0 while hidden.
  int timerIntervalMs() const { return getTimerInterval(); }

  // The drawn curves, for the plot and its cache.
  const std::vector<double>& curveFrequencies() const { return displayFrequencies; }
  const std::vector<double>& totalResponse() const { return totalResponseDb; }
  const juce::Path& totalCurve() const { return totalPath; }
  const juce::Path& dynamicTotalCurve() const { return dynamicTotalPath; }
  // The band must be a slot from 0 to bandCount - 1. The cast turns the -1 that stands for no band
  // into a huge index, and the array access does not check it.
  const juce::Path& bandCurve(int band) const { return bandPaths[static_cast<std::size_t>(band)]; }
  const juce::Path& bandDynamicRegion(int band) const { return bandDynamicRegions[static_cast<std::size_t>(band)]; }
  // Call this after changing settings and before commitEdit, as the band operations do, so that
  // the curves already match the settings when the edit is committed.
  void rebuildCurves();

  // The cached curve layers (invalid when not cached).
  const juce::Image& compositeLayer() const { return compositeImage; }
  const juce::Image& inactiveLayer() const { return inactiveImage; }
  float cachedLayerScale() const { return layerScale; }

  juce::TextButton& buttonTitled(const juce::String& title);
  EqualizerComboBox& shapeComboBox() { return shapeBox; }
  EqualizerComboBox& channelComboBox() { return channelBox; }
  EqualizerComboBox& slopeComboBox() { return slopeBox; }
  // The index is a Knob value and is not checked here, just as in caption.
  ui::ParameterSlider& knob(int index) { return parameterSliders[static_cast<std::size_t>(index)]; }
  juce::Label& caption(int index) { return parameterLabels[static_cast<std::size_t>(index)]; }

  static juce::Colour bandColour(int band);

  void visibilityChanged() override;
  void parentHierarchyChanged() override;
  void enablementChanged() override;
  void paint(juce::Graphics&) override;
  void resized() override;

protected:
  // Whether the panel's window is minimised; a seam so that the slow timer
  // can be tested without a window manager.
  virtual bool isWindowMinimised() const;
  void timerCallback() override;

private:
  struct ImageKey;

  void setupControls();
  // Has to follow a change of the settings, the selection or dynamicsView, as none of these
  // updates the controls by itself.
  void syncControls();
  void updateBandControlVisibility();
  void sendListenState();
  void repairFocus();
  void shownStateChanged();
  void releaseLayerImages();
  void sliderValueChanged(int knob);
  void toggleListen();
  void toggleLoop();
  void toggleSolo();
  void toggleBandOn();
  void toggleDynamic();
  void comboChanged(int which);
  void swapComparison();
  void copyComparison();
  void rebuildActivityCurve();
  void paintDynamicActivity(juce::Graphics&);
  void paintSpectrum(juce::Graphics&);
  void paintReferenceSpectrum(juce::Graphics&);
  void paintMeter(juce::Graphics&);
  bool sourceHasData() const;
  void tuneSelectionToNote(float x);
  void dragBands(juce::Point<float> point, const juce::ModifierKeys& mods);
  void dragRange(juce::Point<float> point, const juce::ModifierKeys& mods);
  void dragQ(juce::Point<float> point, const juce::ModifierKeys& mods);
  void selectArea(juce::Point<float> point);
  void selectAlone(int band);
  void showPresetMessage(const juce::String& text);
  void releaseFileChooser(const juce::FileChooser* chooser);
  void stepBandByFrequency(bool next);
  void toggleSelectedDynamics();
  void nudgeSelectedBands(int keyCode, bool fine);
  bool previewBelongsToScreen(const Settings& snapshot) const;
  void clearActivity();

  void paintGrid(juce::Graphics&);
  void paintPianoRuler(juce::Graphics&);
  void paintBandHandles(juce::Graphics&);
  void paintQBar(juce::Graphics&);
  void paintCurves(juce::Graphics&);
  void paintCurveLayers(juce::Graphics&, float scale);
  void paintBandCurves(juce::Graphics&, bool highlighted);
  void paintTotalCurve(juce::Graphics&);
  void paintLayersDirectly(juce::Graphics&);
  bool isHighlighted(int band) const;
  const domain::SampleEqualizerBand* focusedBandValues() const;

  // Components do not own their look and feel. Members are destroyed in reverse order, so the
  // controls declared further down are gone before this object is. The panel's Component base
  // outlives it, however, so a look and feel set on the panel itself has to be detached in the
  // destructor.
  LookAndFeel lookAndFeel;
  // The working copy that edits change in place. Gain, range and threshold are integers in
  // thousandths of a dB and frequency is in whole Hz, so a gain of -4500 means -4.5 dB.
  Settings settings;
  // Kept apart from settings, which can run ahead of it, for example after addBand with commit
  // false.
  Settings committedSettings;
  Settings comparisonSettings;
  // Has a value exactly while a gesture runs. gestureRunning reads it directly, so there is no
  // separate flag to keep in step.
  std::optional<Settings> gestureSnapshot;
  // The entries are whole copies of the settings rather than differences, so a step can be
  // restored without replaying others, but its memory cost does not depend on how small the edit
  // was.
  std::vector<Settings> undoStack, redoStack;
  // Bit n stands for slot n, so the value 5 selects slots 0 and 2. The 32 bits cover the 24 slots;
  // with more than 32 slots the shifts by slot number would no longer be defined.
  std::uint32_t selection = 0;
  // The slot that supplies the values for operations on one band, such as the new state in
  // toggleSelectedDynamics. It is -1 when there is none.
  int focusedBand = -1;
  // As with focusedBand, -1 means no band here and in the indices that follow, because 0 is a
  // valid slot.
  int hoveredBand = -1;
  int rangeArrowDragBand = -1;
  int pendingDeselectBand = -1;
  int pianoAnchorBand = -1;
  std::uint32_t pianoDragMask = 0;
  bool rangeArrowHover = false;
  int qSideDrag = 0;
  int qSideHover = 0;
  // Shared ownership keeps the audio alive while the panel shows it, even if the owner lets go of
  // it. Null means that there is no sound; previews and threshold learning are then refused.
  std::shared_ptr<const engine::DecodedAudio> sound;
  // Declared after the audio and therefore destroyed before it. Keep this order for listenAnalyzer
  // and listenAudio too.
  std::unique_ptr<engine::SpectrumAnalyzer> sourceAnalyzer;
  // Null while there is no preview audio. Activity and level results are refused in that state,
  // even if listening is set.
  std::shared_ptr<const engine::DecodedAudio> listenAudio;
  std::unique_ptr<engine::SpectrumAnalyzer> listenAnalyzer;
  std::vector<std::pair<float, float>> postSpectrum;
  juce::String soundName;
  // Also selects the channel whose response the activity curve shows. The space for the reference
  // line's label is reserved just for channel 0.
  std::uint8_t analyzerChannel = 0;
  int analyzerSpeed = 0;
  double analyzerTilt = 0.0;
  std::optional<double> listenProgress;
  float meterLevel = -120.0f, meterPeakHold = -120.0f, meterRms = -120.0f, meterMaximumPeak = -120.0f;
  double meterHoldDeadline = 0.0;
  bool meterClipped = false, meterHasData = false, meterHovered = false;
  std::optional<double> playPosition;
  // Check this before trusting activitySnapshot: clearActivity resets the flag, the amounts, the
  // response and the curve but leaves the old snapshot in place.
  bool activityActive = false;
  std::array<float, Settings::bandCount> bandActivity{};
  Settings activitySnapshot;
  std::unique_ptr<engine::EqualizerResponse> activityResponse;
  // The first vector is a grid that stays the same as long as the snapshot does. The second is
  // filled from it on each rebuild and gains the feature frequencies of the moved bands, so those
  // additions never pile up in the grid.
  std::vector<double> activityBaseFrequencies, activityFrequencies;
  juce::Path activityPath;
  // Empty means that no reference has been captured.
  std::vector<engine::SpectrumPoint> matchReference;
  juce::String matchReferenceName;
  bool showMatchReference = true;
  // An asynchronous JUCE file chooser has to outlive its dialog, so the panel keeps it here. Null
  // means that no dialog is open.
  std::unique_ptr<juce::FileChooser> fileChooser;
  std::array<float, Settings::bandCount> bandLevels{};
  // Tells whether bandLevels has ever been filled; the zeros it starts with would otherwise pass
  // for measured levels of 0 dB.
  bool hasLevels = false;
  Settings levelsSnapshot;
  // The levels count only while this equals contextGeneration and levelsSnapshot equals settings.
  // The settings alone would not do, because two sounds can have equal ones and still need
  // different thresholds.
  std::uint64_t levelsGeneration = 0;
  std::uint64_t trimStart = 0, trimEnd = 0;
  // Identifies the context that the panel is working in. Operations compare it before and after
  // finishGestures and give up when it has changed, since ending a gesture can lead to another
  // sound being set.
  std::uint64_t contextGeneration = 0;
  bool reverse = false;
  bool syncing = false;
  bool showingB = false;
  // A choice of view that is not part of the settings. Adding or selecting a band turns it off,
  // while toggleSelectedDynamics sets it to the new dynamic state.
  bool dynamicsView = false;
  bool frozen = false;
  bool analyzerVisible = true;
  bool sourceSpectrumVisible = true, postSpectrumVisible = true;
  bool pianoRulerVisible = false;
  bool updating = false;
  bool draggingBands = false, areaSelecting = false;
  bool listening = false;
  bool loop = true;
  // While this is on, what is heard is not the whole equalizer, so activity and level results are
  // refused and thresholds cannot be learned.
  bool solo = false;
  bool pointerInPlot = false, peakMarkerVisible = false;
  double peakHoverDeadline = 0.0, peakFrequency = 0.0, peakLevel = 0.0;
  double displayRange = 12.0;
  double minimumFrequency = 20.0;
  double wheelCommitDeadline = 0.0;
  juce::Point<float> lastMouse, dragStart;
  juce::Rectangle<float> plotArea, bandCardArea, pianoRulerArea, selectionArea;
  juce::Rectangle<int> topRowArea, bottomRowArea, bandStripArea;

  // Curves.
  std::vector<double> displayFrequencies;
  std::vector<double> totalResponseDb;
  juce::Path totalPath, totalFillPath, dynamicTotalPath;
  std::array<juce::Path, Settings::bandCount> bandPaths, bandDynamicRegions;
  std::array<std::vector<float>, Settings::bandCount> bandDynamicY;

  // Layer images and their keys.
  juce::Image compositeImage, inactiveImage;
  // The key fields describe what the cached images were drawn for. Anything new that affects the
  // drawing of a layer needs a key as well, or an outdated image would be reused.
  juce::Rectangle<float> keyPlot;
  float layerScale = 0.0f;
  bool keySoftware = false;
  juce::Rectangle<int> keyDisplay;
  std::uint32_t keySelection = 0;
  int keyHovered = -1;
  std::optional<Settings> keyInactive;
  double keyRange = 0.0, keySampleRate = 0.0;
  bool layerCacheFailed = false;
  std::uint64_t failedReleaseCount = 0;
  // Until this is set, rebuildActivityCurve does not ask whether the panel is showing or
  // minimised, so the curve can be built before the panel first appears.
  bool shownOnce = false;

  juce::TextButton bypassButton, undoButton, redoButton, compareButton, copyComparisonButton, presetsButton,
      optionsButton, expandButton, matchButton, analyzerButton, freezeButton, keysButton, rangeButton, autoGainButton,
      listenButton, loopButton, channelButton, bandOnButton, deleteBandButton, dynamicButton, soloButton,
      autoThresholdButton;
  EqualizerComboBox shapeBox, channelBox, slopeBox;
  // Indexed by Knob, like parameterLabels, so a slider and its caption share one index.
  std::array<ui::ParameterSlider, knobCount> parameterSliders;
  std::array<juce::Label, knobCount> parameterLabels;
  std::uint32_t draggingSliders = 0;
  std::uint32_t ignoredSliders = 0;
};

} // namespace sorvane::prototype
