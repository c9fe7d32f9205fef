/*
 * Shows the audio output setup in five rows and applies what the user picks. It works as a loop:
 * refresh() rebuilds the lists from the device manager and the preferences, a choice is turned
 * into a whole device setup, and apply() hands that to the preferences and calls refresh() again,
 * so the rows show what is really in force. A driver that failed to open is kept as pending and
 * shown instead of the current one, until another choice replaces it or the manager reaches that
 * driver. While the lists are rebuilt, the refreshing flag makes the row handlers return at once.
 */
#include "app/audio/AudioDeviceSettings.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ReadoutPanel.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>
#include <cmath>

namespace sorvane::ui {
namespace {

using Setup = juce::AudioDeviceManager::AudioDeviceSetup;

// Looked up anew at each paint and not stored, so the digits follow the appearance that is current
// when they are drawn.
juce::Colour tr(juce::uint32 argb) {
  return currentAppearanceColour(juce::Colour(argb));
}

// The id becomes the combo box's component ID, while the title serves as caption, accessible title
// and the stem of the value label's ID. A null tooltip leaves the box without one.
struct RowText {
  const char* id;
  const char* title;
  const char* tooltip;
};

// Indexed by the same number as captions, combos and values, so the order must stay that of the
// Row enum.
constexpr RowText rowTexts[5] = {
    {"audio-driver", "Audio driver", "Choose the audio driver used by this application."},
    {"audio-output", "Output device", "Choose an output device for the selected audio driver."},
    {"audio-channels", "Output channels", "Route the stereo output to this device channel pair."},
    {"audio-rate", "Sample rate", nullptr},
    {"audio-buffer", "Buffer size", nullptr},
};

// One decimal: 44100 gives "44.1 kHz". refresh() uses it for both the list items and the current
// rate, because the box finds the current item by equal text.
juce::String rateText(double rate) {
  return juce::String(rate / 1000.0, 1) + " kHz";
}

// Segment masks of the digits 0 to 9: bit 0 top, then upper right, lower
// right, bottom, lower left, upper left, middle.
constexpr int digitMasks[10] = {63, 6, 91, 79, 102, 109, 125, 7, 127, 111};
// In the bit order of digitMasks, on a digit 20 units wide and 34 high. Mask 6, the digit 1, has
// bits 1 and 2 set and so lights the two right-hand bars.
const juce::Rectangle<float> segments[7] = {{4, 0, 12, 3},  {17, 4, 3, 11}, {17, 19, 3, 11},  {4, 31, 12, 3},
                                            {0, 19, 3, 11}, {0, 4, 3, 11},  {4, 15.5f, 12, 3}};

// Draws the text centred and as large as the area allows. A first pass adds up the width in units,
// a second one draws. A digit advances by 24 units, its 20 plus a gap of 4, and a point by 8, so
// "5.3" is 56 units wide. Any other character leaves a blank of digit width.
void drawSegmentDigits(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area) {
  float units = 0.0f;
  for (auto c : text)
    units += c == '.' ? 8.0f : 24.0f;
  if (units <= 0.0f || area.isEmpty())
    return;
  // The tighter direction decides: 27 by 106 pixels for "5.3" gives min(27 / 34, 106 / 56), about
  // 0.79, so the height limits it. The check above keeps both divisions meaningful.
  const float scale = std::min(area.getHeight() / 34.0f, area.getWidth() / units);
  float x = area.getCentreX() - units * scale / 2.0f;
  const float y = area.getCentreY() - 34.0f * scale / 2.0f;
  const auto lit = tr(0xff78edcb);
  for (auto c : text) {
    const auto place = juce::AffineTransform::scale(scale).translated(x, y);
    if (c == '.') {
      g.setColour(lit);
      g.fillEllipse(juce::Rectangle<float>(0.0f, 30.0f, 4.0f, 4.0f).transformedBy(place));
      x += 8.0f * scale;
      continue;
    }
    if (c >= '0' && c <= '9') {
      const int mask = digitMasks[c - '0'];
      for (int s = 0; s < 7; ++s) {
        const bool on = (mask & (1 << s)) != 0;
        // The glow is a slightly larger, faint shape and has to be painted first so that the
        // segment lies on top of it.
        if (on) {
          juce::Path glow;
          glow.addRoundedRectangle(segments[s].expanded(1.0f), 1.5f);
          g.setColour(lit.withMultipliedAlpha(0.12f));
          g.fillPath(glow, place);
        }
        juce::Path segment;
        segment.addRoundedRectangle(segments[s], 0.6f);
        // Unlit segments are still drawn, very faintly, so that the whole digit shape stays
        // visible as on a real display.
        g.setColour(on ? lit : lit.withMultipliedAlpha(0.08f));
        g.fillPath(segment, place);
      }
    }
    x += 24.0f * scale;
  }
}

} // namespace

// The factor 1000.0 makes the division a floating-point one: 512 samples at 44100 give 11.6 ms. An
// unusable rate would make the quotient meaningless, so the text then ends after "samples".
juce::String formatBufferSize(int bufferSize, double sampleRate) {
  auto text = juce::String(bufferSize) + " samples";
  if (audio::isUsableSampleRate(sampleRate))
    text << juce::String(juce::CharPointer_UTF8(" \xc2\xb7 ")) << juce::String(bufferSize * 1000.0 / sampleRate, 1)
         << " ms";
  return text;
}

// Without a valid latency this is a plain label showing its own text. Otherwise the label text is
// not painted: message is drawn above and the latency as digits below, since the label text
// repeats the latency in words. The negated test also sends NaN to the plain label.
void AudioLatencyReadout::paint(juce::Graphics& g) {
  if (!(std::isfinite(latencyMs) && latencyMs >= 0.0)) {
    juce::Label::paint(g);
    return;
  }
  auto area = juce::Rectangle<int>(1, 0, std::max(0, getWidth() - 2), getHeight());
  if (message.isNotEmpty()) {
    // The lower 44 pixels are kept for a gap of 4 and the readout row of 40, so a height of 90
    // leaves 46 for the message. Below 45 the message gets no room and the readout takes what
    // there is.
    const auto text = area.removeFromTop(getHeight() < 45 ? 0 : getHeight() - 44);
    g.setColour(findColour(juce::Label::textColourId));
    g.setFont(getFont());
    g.drawFittedText(message, text, juce::Justification::topLeft, 4, 1.0f);
    area.removeFromTop(std::min(4, area.getHeight()));
  }
  auto row = area.removeFromTop(std::min(area.getHeight(), 40));
  g.setColour(findColour(juce::ComboBox::arrowColourId));
  g.setFont(juce::Font(12.0f));
  const auto caption = row.removeFromLeft(std::min(row.getWidth(), 156));
  g.drawText("Reported output latency:", caption, juce::Justification::centredLeft, true);
  const juce::Rectangle<float> panel((float)row.getX() + 0.5f, (float)row.getY() + 1.5f,
                                     std::max(0.0f, (float)std::min(row.getWidth(), 156) - 1.0f),
                                     std::max(0.0f, (float)row.getHeight() - 3.0f));
  drawReadoutPanel(g, panel, true);
  auto inside = panel.reduced(10.0f, 5.0f);
  inside.setSize(std::max(0.0f, inside.getWidth()), std::max(0.0f, inside.getHeight()));
  // The unit is cut off on the right before the digits are laid out, so they scale and centre in
  // the remaining width only.
  auto unit = inside.removeFromRight(std::min(inside.getWidth(), 24.0f));
  inside.removeFromRight(std::min(inside.getWidth(), 5.0f));
  drawSegmentDigits(g, juce::String(latencyMs, 1), inside);
  g.setColour(tr(0xff8dbbae));
  g.setFont(juce::Font(11.0f));
  g.drawText("ms", unit, juce::Justification::centredLeft, false);
}

AudioDeviceSettings::AudioDeviceSettings(audio::AudioDevicePreferences& audioPreferences,
                                         juce::AudioDeviceManager& manager)
    : preferences(audioPreferences), deviceManager(manager) {
  for (int i = 0; i < 5; ++i) {
    const auto& text = rowTexts[i];
    auto& caption = captions[(size_t)i];
    caption.setText(text.title, juce::dontSendNotification);
    caption.setFont(juce::Font(13.0f));
    addAndMakeVisible(caption);
    auto& box = combos[(size_t)i];
    box.setComponentID(text.id);
    box.setTitle(text.title);
    box.setTextWhenNothingSelected("No device");
    if (text.tooltip != nullptr)
      box.setTooltip(text.tooltip);
    // Combo box and value label share one place in the row and both start hidden; updateRows()
    // shows one of them.
    addChildComponent(box);
    auto& value = values[(size_t)i];
    value.setComponentID(juce::String(text.title) + " value");
    value.setTitle(text.title);
    value.setFont(juce::Font(13.0f));
    addChildComponent(value);
  }
  combos[driverRow].onChange = [this] { driverChosen(); };
  combos[outputRow].onChange = [this] { outputChosen(); };
  combos[channelsRow].onChange = [this] { channelsChosen(); };
  combos[rateRow].onChange = [this] { rateChosen(); };
  combos[bufferRow].onChange = [this] { bufferChosen(); };

  refreshButton.setComponentID("audio-refresh");
  refreshButton.setName("Refresh devices");
  refreshButton.setTitle("Refresh devices");
  refreshButton.setTooltip("Scan for connected audio devices. Choose a device to switch outputs.");
  refreshButton.getProperties().set("quiet", true);
  refreshButton.onClick = [this] {
    refresh(true);
    if (onAudioChanged)
      onAudioChanged();
  };
  controlPanelButton.setComponentID("audio-control-panel");
  controlPanelButton.setTooltip("Open the current audio device's own settings panel.");
  controlPanelButton.onClick = [this] { controlPanelClicked(); };
  connectButton.setComponentID("audio-connect");
  connectButton.setTooltip("Connect the available audio output.");
  connectButton.onClick = [this] { connectClicked(); };
  status.setComponentID("audio-device-status");
  status.setFont(juce::Font(12.0f));
  status.setJustificationType(juce::Justification::topLeft);
  status.setMinimumHorizontalScale(1.0f);
  addAndMakeVisible(refreshButton);
  addAndMakeVisible(controlPanelButton);
  addChildComponent(connectButton);
  addAndMakeVisible(status);

  // Registered once the children are set up, because each change message runs refresh(), which
  // writes to all of them. The first refresh() below fills the rows without a device scan.
  deviceManager.addChangeListener(this);
  setSize(520, 340);
  refresh(false);
}

AudioDeviceSettings::~AudioDeviceSettings() {
  // Both sources of refresh() calls are cut off before the members it uses are destroyed.
  stopTimer();
  deviceManager.removeChangeListener(this);
}

// Rebuilds everything shown, from top to bottom: the driver decides the output names, and the open
// device decides channels, rates and buffer sizes. Items are numbered from 1 because a combo box
// uses ID 0 for "nothing selected".
void AudioDeviceSettings::refresh(bool rescan) {
  for (auto& box : combos)
    if (box.isPopupActive()) {
      // Clearing a box whose list is open would pull the items away from under the user, so the
      // work is tried again every 150 ms until the lists are closed. A rescan asked for meanwhile
      // is remembered, even if later calls do not ask for one.
      rescanPending = rescanPending || rescan;
      startTimer(150);
      return;
    }
  stopTimer();
  rescan = rescan || rescanPending;
  rescanPending = false;
  // The old value is put back at the end, so a refresh nested inside another one does not switch
  // the handlers on too early.
  const bool wasRefreshing = refreshing;
  refreshing = true;

  const auto& types = deviceManager.getAvailableDeviceTypes();
  if (rescan)
    for (auto* type : types)
      type->scanForDevices();

  auto& drivers = combos[driverRow];
  drivers.clear(juce::dontSendNotification);
  for (int i = 0; i < types.size(); ++i)
    drivers.addItem(types[i]->getTypeName(), i + 1);
  // The manager has reached the pending driver, perhaps through a change made elsewhere, so the
  // real state can be shown again.
  if (pendingDriver.isNotEmpty() && pendingDriver == deviceManager.getCurrentAudioDeviceType()) {
    pendingDriver = {};
    pendingOutput = {};
  }
  // First the pending driver, then the manager's current one, then the saved preference, and last
  // the type object the manager falls back on.
  juce::String shownDriver = pendingDriver.isNotEmpty() ? pendingDriver : deviceManager.getCurrentAudioDeviceType();
  if (shownDriver.isEmpty() && preferences.preferredOutput())
    shownDriver = preferences.preferredOutput()->type;
  if (shownDriver.isEmpty())
    if (auto* current = deviceManager.getCurrentDeviceTypeObject())
      shownDriver = current->getTypeName();
  juce::AudioIODeviceType* shownType = nullptr;
  for (int i = 0; i < types.size() && shownType == nullptr; ++i)
    if (types[i]->getTypeName() == shownDriver) {
      shownType = types[i];
      drivers.setSelectedId(i + 1, juce::dontSendNotification);
    }
  // With a single driver there is nothing to choose, so it is shown even when the name looked for
  // is another one. With several, the missing name is displayed as text and no item is selected.
  if (shownType == nullptr && types.size() == 1) {
    shownType = types[0];
    shownDriver = shownType->getTypeName();
    drivers.setSelectedId(1, juce::dontSendNotification);
  } else if (shownType == nullptr && shownDriver.isNotEmpty()) {
    drivers.setText(shownDriver + " (unavailable)", juce::dontSendNotification);
  }
  drivers.setEnabled(!types.isEmpty());

  auto& outputs = combos[outputRow];
  outputs.clear(juce::dontSendNotification);
  // Kept as a member because outputChosen() and connectClicked() turn an item back into a name
  // through this list; it must match the items added below.
  outputNames = shownType != nullptr ? shownType->getDeviceNames(false) : juce::StringArray();
  for (int i = 0; i < outputNames.size(); ++i)
    outputs.addItem(outputNames[i], i + 1);
  auto* device = deviceManager.getCurrentAudioDevice();
  const bool open = device != nullptr && device->isOpen();
  juce::String shownOutput;
  // A pending driver shows the output that was tried with it, since the manager's device belongs
  // to another driver. Otherwise the open device counts before the manager's setup, and that
  // before the saved one.
  if (pendingDriver.isNotEmpty())
    shownOutput = pendingOutput;
  else if (open)
    shownOutput = device->getName();
  else if (deviceManager.getAudioDeviceSetup().outputDeviceName.isNotEmpty())
    shownOutput = deviceManager.getAudioDeviceSetup().outputDeviceName;
  else
    shownOutput = preferences.preferredSetup().outputDeviceName;
  if (const int at = outputNames.indexOf(shownOutput); at >= 0)
    outputs.setSelectedId(at + 1, juce::dontSendNotification);
  else if (shownOutput.isNotEmpty())
    outputs.setText(shownOutput + " (unavailable)", juce::dontSendNotification);
  outputs.setEnabled(!outputNames.isEmpty());

  auto& channels = combos[channelsRow];
  auto& rates = combos[rateRow];
  auto& buffers = combos[bufferRow];
  for (auto* box : {&channels, &rates, &buffers})
    box->clear(juce::dontSendNotification);
  // These three rows describe the open device. They stay empty while a driver is pending, as their
  // values would belong to a different driver.
  if (open && pendingDriver.isEmpty()) {
    const auto names = device->getOutputChannelNames();
    // The item ID is the pair's first channel, counted from 1. Five channels give the IDs 1, 3 and
    // 5, the last one being a single channel.
    for (int k = 1; k - 1 < names.size(); k += 2) {
      juce::String text(k);
      const bool pair = k < names.size();
      if (pair)
        text << "-" << (k + 1);
      text << ": " << names[k - 1];
      if (pair)
        text << " / " << names[k];
      channels.addItem(text, k);
    }
    const auto active = device->getActiveOutputChannels();
    const int lowest = active.findNextSetBit(0);
    bool pairSelected = false;
    // Only a set that equals one of the listed items is selected. Bits 2 and 3 select ID 3, "3-4";
    // bits 1 and 2 start at an odd index and count as custom, and so does one half of a full pair.
    if (lowest >= 0 && lowest % 2 == 0) {
      juce::BigInteger expected;
      expected.setBit(lowest);
      if (lowest + 1 < names.size())
        expected.setBit(lowest + 1);
      if (active == expected) {
        channels.setSelectedId(lowest + 1, juce::dontSendNotification);
        pairSelected = true;
      }
    }
    if (!pairSelected && !active.isZero())
      channels.setText("Custom channel selection", juce::dontSendNotification);

    for (double rate : device->getAvailableSampleRates()) {
      // The whole-number rate is the item ID, which rateChosen() reads back as the rate. IDs have
      // to be unique and not zero, hence the two tests.
      const int id = (int)rate;
      if (audio::isUsableSampleRate(rate) && id > 0 && rates.indexOfItemId(id) < 0)
        rates.addItem(rateText(rate), id);
    }
    const double currentRate = device->getCurrentSampleRate();
    rates.setText(audio::isUsableSampleRate(currentRate) ? rateText(currentRate) : juce::String("Unavailable"),
                  juce::dontSendNotification);
    for (int size : device->getAvailableBufferSizes())
      if (size >= 1 && size <= 1048576 && buffers.indexOfItemId(size) < 0)
        buffers.addItem(formatBufferSize(size, currentRate), size);
    // Formatted exactly like the items, so a listed size is found by its text and selected. A size
    // that is not listed is still shown, as plain text.
    buffers.setText(formatBufferSize(device->getCurrentBufferSizeSamples(), currentRate), juce::dontSendNotification);
  }
  for (auto* box : {&channels, &rates, &buffers})
    box->setEnabled(box->getNumItems() > 0);

  controlPanelButton.setButtonText(shownDriver == "ASIO" ? "ASIO control panel" : "Control panel");
  controlPanelButton.setEnabled(open && pendingDriver.isEmpty() && device->hasControlPanel());

  updateRows();
  // A device that exists but is not open is passed as null, so no latency is read from it.
  updateStatus(open ? device : nullptr);
  resized();
  refreshing = wasRefreshing;
}

// Decides for each row whether it offers a choice or only states a value: two or more items show
// the combo box, fewer the label. It reads the finished lists, so refresh() calls it after filling
// them.
void AudioDeviceSettings::updateRows() {
  const auto& outputs = combos[outputRow];
  const bool wasVisible = connectButton.isVisible();
  // Connect is for the one case where the combo box cannot help: with a lone output the box is
  // hidden, so nothing could be picked to open it. It appears when that output is not in use or
  // not the one selected.
  connectButton.setVisible(
      outputs.getNumItems() == 1 &&
      (pendingDriver.isNotEmpty() || !preferences.isOutputRunning() || outputs.getSelectedId() == 0));
  for (int i = 0; i < 5; ++i) {
    auto& box = combos[(size_t)i];
    auto& value = values[(size_t)i];
    const bool many = box.getNumItems() >= 2;
    box.setVisible(many);
    value.setVisible(!many);
    juce::String text = box.getText();
    // Beside Connect the label names the output that the button will open, not a missing one
    // marked "(unavailable)".
    if ((text.isEmpty() || (i == outputRow && connectButton.isVisible())) && box.getNumItems() == 1)
      text = box.getItemText(0);
    if (text.isEmpty())
      text = box.getTextWhenNothingSelected();
    if (text.isEmpty())
      text = "Unavailable";
    value.setText(text, juce::dontSendNotification);
    value.setTooltip(text);
  }
  if (wasVisible != connectButton.isVisible())
    resized();
}

// Joins up to three parts: the preferences' message, the output still running while another driver
// is pending, and the latency. Null means that no device is open.
void AudioDeviceSettings::updateStatus(juce::AudioIODevice* device) {
  const auto preferenceText = preferences.currentStatus();
  juce::String text = preferenceText;
  if (pendingDriver.isNotEmpty() && preferences.isOutputRunning()) {
    if (text.isNotEmpty())
      text << "\n";
    text << "Current output: " << deviceManager.getCurrentAudioDeviceType() << " / "
         << deviceManager.getCurrentAudioDevice()->getName() << ".";
  }
  if (text.isEmpty() && device == nullptr)
    text = "No audio output available. Connect an interface or choose an audio driver.";
  // Negative stands for "no latency", which paint() tests for. As an example, 240 samples at 48000
  // Hz are 5.0 ms.
  double latency = -1.0;
  if (device != nullptr && audio::isUsableSampleRate(device->getCurrentSampleRate()) &&
      device->getOutputLatencyInSamples() >= 0)
    latency = device->getOutputLatencyInSamples() * 1000.0 / device->getCurrentSampleRate();
  // Set before setText(), whose repaint draws from these two fields.
  status.latencyMs = latency;
  status.message = text;
  auto shown = text;
  if (std::isfinite(latency) && latency >= 0.0) {
    if (shown.isNotEmpty())
      shown << "\n";
    shown << "Reported output latency: " << juce::String(latency, 1) << " ms.";
  }
  status.setText(shown, juce::dontSendNotification);
  status.setTooltip(shown);
  // Only a message from the preferences changes the colour; the hint about a missing output and
  // the line about the current output keep the normal one.
  setThemeColour(status, juce::Label::textColourId,
                 juce::Colour(preferenceText.isNotEmpty() ? 0xffff9e95 : 0xffaeb4c0));
}

// A setup with nothing but an output: zero rate and buffer size leave those to the device, and
// with no input named and default inputs off, no input is requested.
Setup AudioDeviceSettings::outputOnly(const juce::String& output) const {
  Setup setup;
  setup.outputDeviceName = output;
  setup.sampleRate = 0.0;
  setup.bufferSize = 0;
  setup.useDefaultOutputChannels = true;
  setup.useDefaultInputChannels = false;
  return setup;
}

// Picking the saved device again brings back its saved rate, buffer size and channels. Driver and
// output name must both match, since two drivers may list a device under the same name.
Setup AudioDeviceSettings::preferredOr(const juce::String& driver, const Setup& setup) const {
  const auto& preferred = preferences.preferredOutput();
  if (preferred && preferred->type == driver && preferred->setup.outputDeviceName == setup.outputDeviceName)
    return preferred->setup;
  return setup;
}

// The one way by which the choices here reach the preferences. A failure on a driver that did not
// become current keeps it pending, so its outputs stay listed and another can be tried. A failure
// on the current driver keeps nothing, and refresh() goes back to the real state.
void AudioDeviceSettings::apply(const juce::String& driver, const Setup& setup) {
  const auto message = preferences.applyOutputSettings(driver, setup);
  if (message.isNotEmpty() && driver != deviceManager.getCurrentAudioDeviceType()) {
    pendingDriver = driver;
    pendingOutput = setup.outputDeviceName;
  } else {
    pendingDriver = {};
    pendingOutput = {};
  }
  refresh(false);
  if (onAudioChanged)
    onAudioChanged();
}

void AudioDeviceSettings::driverChosen() {
  if (refreshing)
    return;
  const auto& types = deviceManager.getAvailableDeviceTypes();
  const int index = combos[driverRow].getSelectedId() - 1;
  if (index < 0 || index >= types.size())
    return;
  auto* type = types[index];
  // Device names are only valid after a scan, so it comes before getDeviceNames().
  type->scanForDevices();
  const auto names = type->getDeviceNames(false);
  const auto& preferred = preferences.preferredOutput();
  Setup candidate;
  // The saved setup is used only if its device is present now. Otherwise the driver's default is
  // taken, limited to the list: with three names, an index of -1 becomes 0. An empty list is
  // handled first, as it has no valid index.
  if (preferred && preferred->type == type->getTypeName() && names.contains(preferred->setup.outputDeviceName))
    candidate = preferred->setup;
  else
    candidate =
        outputOnly(names.isEmpty() ? juce::String()
                                   : names[juce::jlimit(0, names.size() - 1, type->getDefaultDeviceIndex(false))]);
  apply(type->getTypeName(), candidate);
}

void AudioDeviceSettings::outputChosen() {
  if (refreshing)
    return;
  const int index = combos[outputRow].getSelectedId() - 1;
  if (index < 0 || index >= outputNames.size())
    return;
  // The names listed belong to the pending driver if there is one, so the output has to be applied
  // to that and not to the current driver.
  juce::String driver = pendingDriver;
  if (driver.isEmpty())
    driver = deviceManager.getCurrentAudioDeviceType();
  if (driver.isEmpty())
    driver = combos[driverRow].getText();
  apply(driver, preferredOr(driver, outputOnly(outputNames[index])));
}

void AudioDeviceSettings::channelsChosen() {
  auto* device = deviceManager.getCurrentAudioDevice();
  const int k = combos[channelsRow].getSelectedId();
  if (refreshing || device == nullptr || k <= 0)
    return;
  // Counts the channels from k to the last one. With five channels, k = 3 gives 3, limited to a
  // pair, and k = 5 gives 1, so only bit 4 is set. Zero or less means the device has changed and
  // no longer has channel k.
  const int b = device->getOutputChannelNames().size() + 1 - k;
  if (b <= 0)
    return;
  auto setup = deviceManager.getAudioDeviceSetup();
  setup.outputChannels.clear();
  setup.outputChannels.setRange(k - 1, std::min(b, 2), true);
  // Otherwise the device manager would take its default channels and ignore the ones set here.
  setup.useDefaultOutputChannels = false;
  apply(deviceManager.getCurrentAudioDeviceType(), setup);
}

void AudioDeviceSettings::rateChosen() {
  const int id = combos[rateRow].getSelectedId();
  if (refreshing || id <= 0)
    return;
  // Starts from the setup in force, so that device, channels and buffer size stay as they are.
  auto setup = deviceManager.getAudioDeviceSetup();
  setup.sampleRate = id;
  apply(deviceManager.getCurrentAudioDeviceType(), setup);
}

void AudioDeviceSettings::bufferChosen() {
  const int id = combos[bufferRow].getSelectedId();
  if (refreshing || id <= 0)
    return;
  auto setup = deviceManager.getAudioDeviceSetup();
  setup.bufferSize = id;
  apply(deviceManager.getCurrentAudioDeviceType(), setup);
}

void AudioDeviceSettings::connectClicked() {
  const auto& types = deviceManager.getAvailableDeviceTypes();
  const int index = combos[driverRow].getSelectedId() - 1;
  if (outputNames.size() != 1 || index < 0 || index >= types.size())
    return;
  const auto driver = types[index]->getTypeName();
  // Driver and setup are copied before the output is started, so a refresh() during that step
  // cannot change what is applied afterwards.
  const auto candidate = preferredOr(driver, outputOnly(outputNames[0]));
  if (ensureOutputRunning)
    ensureOutputRunning();
  else
    preferences.openPreferredOutput();
  apply(driver, candidate);
}

void AudioDeviceSettings::controlPanelClicked() {
  // The page may be closed while the driver's panel is up, so no member is touched after that call
  // until this pointer has been tested.
  juce::Component::SafePointer<AudioDeviceSettings> self(this);
  auto* window = getTopLevelComponent();
  const bool wasOnTop = window != nullptr && window->isAlwaysOnTop();
  // A window that stays on top could cover the driver's panel, so this is turned off while the
  // panel is open.
  if (wasOnTop)
    window->setAlwaysOnTop(false);
  std::unique_ptr<juce::Component> blocker;
  if (auto* device = deviceManager.getCurrentAudioDevice(); device != nullptr && device->hasControlPanel()) {
    // The application takes no input until the driver's panel returns.
    blocker = std::make_unique<juce::Component>();
    blocker->setOpaque(true);
    blocker->addToDesktop(0);
    blocker->enterModalState(false, nullptr, false);
  }
  preferences.showDriverControlPanel();
  if (blocker != nullptr)
    blocker->exitModalState(0);
  blocker.reset();
  if (self == nullptr)
    return;
  if (wasOnTop && window != nullptr)
    window->setAlwaysOnTop(true);
  // The panel may have changed the device's rate, buffer size or channels, so everything is read
  // again, with a scan.
  refresh(true);
  if (onAudioChanged)
    onAudioChanged();
}

// Each strip is limited to the space left, so a small window shrinks the lower parts to nothing.
// At 520 by 340 the five rows take 190 of the inner 320 pixels, and after the buttons 90 remain
// for the status.
void AudioDeviceSettings::resized() {
  auto inner = getLocalBounds().reduced(10);
  inner.setSize(std::max(0, inner.getWidth()), std::max(0, inner.getHeight()));
  const int captionWidth = std::min(inner.getWidth(), 120);
  for (int i = 0; i < 5; ++i) {
    auto row = inner.removeFromTop(std::min(inner.getHeight(), 30));
    captions[(size_t)i].setBounds(row.removeFromLeft(captionWidth));
    // The box takes the full row even beside Connect. That button only shows with a single item,
    // and then the box is hidden and the label, which is shortened, takes its place.
    combos[(size_t)i].setBounds(row);
    auto valueArea = row;
    if (i == outputRow && connectButton.isVisible()) {
      connectButton.setBounds(row.removeFromRight(std::min(row.getWidth(), 88)));
      valueArea = row.withTrimmedRight(std::min(row.getWidth(), 8));
    }
    values[(size_t)i].setBounds(valueArea);
    inner.removeFromTop(std::min(inner.getHeight(), 8));
  }
  auto buttons = inner.removeFromTop(std::min(inner.getHeight(), 30));
  refreshButton.setBounds(buttons.removeFromLeft(std::min(buttons.getWidth(), 30)));
  buttons.removeFromLeft(std::min(buttons.getWidth(), 10));
  controlPanelButton.setBounds(buttons.removeFromLeft(std::min(buttons.getWidth(), 170)));
  inner.removeFromTop(std::min(inner.getHeight(), 10));
  status.setBounds(inner);
}

} // namespace sorvane::ui
