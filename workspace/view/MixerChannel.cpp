/*
 * Draws one pad's mixer strip and turns fader movements into gain reports. The slider works in dB
 * while the outside sees whole milli-dB, converted on the way in and out. Slider changes refresh
 * the peak read-out at once, but a report goes out only when the gain differs from the last one
 * reported or set. Gains set from outside bypass the slider's notifications, so they don't come
 * back as user changes.
 */
#include "workspace/view/MixerChannel.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"
#include "kit/PadAddress.h"

#include <cmath>

namespace sorvane::prototype {
namespace {

constexpr double lowestDb = -96.0;
constexpr double highestDb = 24.0;

// Mapped when called, so painting picks up the current appearance on the next repaint.
juce::Colour design(juce::uint32 argb) {
  return ui::currentAppearanceColour(juce::Colour(argb));
}

juce::String padTitle(int padIndex) {
  return "Pad " + juce::String(padIndex + 1);
}

} // namespace

MixerChannel::Fader::Fader(int padIndex_, std::function<void(std::int32_t)> callback_)
    : juce::Slider(juce::Slider::LinearVertical, juce::Slider::TextBoxBelow), padIndex(padIndex_),
      callback(std::move(callback_)) {
  // One step is one milli-dB. For the skew below, -12 dB lies 84 dB above the bottom of a 120 dB
  // range, a proportion of 0.7; raised to log 0.5 / log 0.7, about 1.94, that gives 0.5.
  setRange(lowestDb, highestDb, 0.001);
  // -12 dB sits at the middle of the travel.
  setSkewFactor(std::log(0.5) / std::log(84.0 / 120.0));
  setTextBoxStyle(juce::Slider::TextBoxBelow, false, 88, 30);
  setNumDecimalPlacesToDisplay(1);
  setTextValueSuffix(" dB");
  // A click with Alt held returns to 0 dB as well.
  setDoubleClickReturnValue(true, 0.0, juce::ModifierKeys::altModifier);
  // With the wheel off, scrolling over a fader passes on to the parent instead of changing a
  // volume.
  setScrollWheelEnabled(false);
  getProperties().set("roundedValue", true);
  ui::setThemeColour(*this, juce::Slider::textBoxTextColourId, juce::Colour(0xfff3f1ea));
  ui::setThemeColour(*this, juce::Slider::textBoxBackgroundColourId, juce::Colour(0xff10141a));
  ui::setThemeColour(*this, juce::Slider::textBoxOutlineColourId, juce::Colour(0xff343c47));
  ui::setThemeColour(*this, juce::Slider::textBoxHighlightColourId, juce::Colour(0xfff0a83a).withAlpha(0.3f));
}

void MixerChannel::Fader::paint(juce::Graphics& g) {
  // Positions come from the slider itself, so the track, marks and thumb all follow the skew. The
  // highest value has the smallest y.
  const auto top = static_cast<float>(getPositionOfValue(highestDb));
  const auto bottom = static_cast<float>(getPositionOfValue(lowestDb));
  const float centre = static_cast<float>(getWidth()) * 0.5f;
  const float alpha = isEnabled() ? 1.0f : 0.4f;

  g.setColour(design(0xff090c10).withMultipliedAlpha(alpha));
  g.fillRoundedRectangle(centre - 5.0f, top, 10.0f, bottom - top, 5.0f);
  g.setColour(design(0xff252b33).withMultipliedAlpha(alpha));
  g.fillRoundedRectangle(centre - 1.5f, top + 2.0f, 3.0f, bottom - top - 4.0f, 1.5f);

  g.setFont(juce::Font(11.0f));
  for (const int mark : {24, 0, -12, -24, -48, -96}) {
    const float y = static_cast<float>(getPositionOfValue(mark));
    g.setColour(design(mark == 0 ? 0xffe2ad63 : 0xff77818f).withMultipliedAlpha(alpha));
    g.fillRect(centre - 16.0f, y - 0.5f, 8.0f, 1.0f);
    const juce::String text = mark > 0 ? "+" + juce::String(mark) : juce::String(mark);
    g.drawText(text, juce::Rectangle<float>(0.0f, y - 7.0f, centre - 19.0f, 14.0f), juce::Justification::centredRight,
               false);
  }

  const float y = static_cast<float>(getPositionOfValue(getValue()));
  const juce::Rectangle<float> thumb(centre - 18.0f, y - 11.0f, 36.0f, 22.0f);
  g.setGradientFill(juce::ColourGradient(design(0xff454d58).withMultipliedAlpha(alpha), thumb.getX(), thumb.getY(),
                                         design(0xff343b45).withMultipliedAlpha(alpha), thumb.getX(), thumb.getBottom(),
                                         false));
  g.fillRoundedRectangle(thumb, 4.0f);
  g.setColour(design(isMouseOverOrDragging() ? 0xffe2ad63 : 0xff9199a4).withMultipliedAlpha(alpha));
  g.drawRoundedRectangle(thumb.reduced(0.5f), 4.0f, 1.0f);
  g.setColour(design(0xfff0b35b).withMultipliedAlpha(alpha));
  g.fillRect(centre - 8.0f, y - 0.75f, 16.0f, 1.5f);
}

MixerChannel::MixerChannel(int padIndex, const juce::String& soundName_, std::int32_t gain,
                           std::function<void(std::int32_t)> callback_)
    : pad(padIndex), soundName(soundName_), volume(padIndex, callback_), reportedGain(gain),
      callback(std::move(callback_)) {
  setTitle(padTitle(pad) + " volume");
  volume.setTitle(padTitle(pad) + " volume");

  name.setFont(juce::Font(13.0f, juce::Font::bold));
  name.setJustificationType(juce::Justification::centredLeft);
  ui::setThemeColour(name, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
  addAndMakeVisible(name);

  peakText.setFont(juce::Font(19.0f));
  peakText.setJustificationType(juce::Justification::centred);
  peakText.setTitle(padTitle(pad) + " maximum peak");
  peakText.setTooltip("Maximum edited sample peak at this volume, before mixing and resampling.");
  addAndMakeVisible(peakText);

  // The value box is a child that the slider creates itself, so it is reached by index, and the
  // cast guards against a child of another type.
  for (int i = 0; i < volume.getNumChildComponents(); ++i)
    volume.getChildComponent(i)->getProperties().set("roundedValue", true);
  if (auto* box = dynamic_cast<juce::Label*>(volume.getChildComponent(0)))
    box->setFont(juce::Font(15.0f, juce::Font::bold));
  // During a drag the value changes many times, but only the read-out follows. The final gain is
  // reported once, on release, so a drag makes at most one change to the kit.
  volume.onDragStart = [this] { dragging = true; };
  volume.onDragEnd = [this] {
    dragging = false;
    report(gainOf(volume.getValue()));
  };
  volume.onValueChange = [this] { valueChanged(); };
  // Set silently, so building the strip isn't reported as a volume change. A gain of 1500 stands
  // at 1.5 dB.
  volume.setValue(gain / 1000.0, juce::dontSendNotification);
  addAndMakeVisible(volume);
  setName(soundName);
  updatePeak();
}

// Rounds instead of cutting: 1.001 dB times 1000 can land just below 1001, and a plain cast would
// then lose a milli-dB.
std::int32_t MixerChannel::gainOf(double decibels) {
  return static_cast<std::int32_t>(std::lround(decibels * 1000.0));
}

void MixerChannel::valueChanged() {
  updatePeak();
  if (!dragging)
    report(gainOf(volume.getValue()));
}

// A drag that ends where it began reports nothing. The new gain is stored before the callback
// runs, so `gain()` is already up to date inside it, and a `setGain` made from there is not
// overwritten afterwards.
void MixerChannel::report(std::int32_t gain) {
  if (gain == reportedGain)
    return;
  reportedGain = gain;
  if (callback)
    callback(gain);
}

void MixerChannel::setPeak(std::optional<double> newPeak) {
  peak = newPeak;
  updatePeak();
}

// The gain set here becomes the one that the next user change is compared with.
void MixerChannel::setGain(std::int32_t gain) {
  reportedGain = gain;
  volume.setValue(gain / 1000.0, juce::dontSendNotification);
  updatePeak();
}

void MixerChannel::setName(const juce::String& newName) {
  soundName = newName;
  name.setText(soundName, juce::dontSendNotification);
  name.setTooltip(soundName);
  volume.setTooltip(soundName + ". Drag to change volume; double-click for 0 dB.");
}

void MixerChannel::updatePeak() {
  const juce::String title = padTitle(pad) + " maximum peak";
  if (!peak) {
    peakText.setText(juce::String::fromUTF8("\xe2\x80\x94"), juce::dontSendNotification);
    peakText.setDescription(title + " is being calculated.");
    ui::setThemeColour(peakText, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
    return;
  }
  // Silence is handled apart because the logarithm of 0 has no finite value; it shows minus
  // infinity at every fader position.
  if (*peak == 0.0) {
    peakText.setText(juce::String::fromUTF8("\xe2\x88\x92\xe2\x88\x9e"), juce::dontSendNotification);
    peakText.setDescription(title + ": " + peakText.getText() + " dBFS, before mixing and resampling.");
    ui::setThemeColour(peakText, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
    return;
  }
  // Gain in dB adds to the peak in dB. A peak of 0.5 is about -6.02 dB, so with the fader at +3 dB
  // it reads -3.0, and at +9 dB it reads 3.0 in the warning colour.
  const double value = volume.getValue() + 20.0 * std::log10(*peak);
  const juce::String shown(value, 1);
  peakText.setText(shown, juce::dontSendNotification);
  peakText.setDescription(title + ": " + shown + " dBFS, before mixing and resampling.");
  // The colour goes by the unrounded value, so 0.04 dB reads 0.0 yet already has the warning
  // colour.
  ui::setThemeColour(peakText, juce::Label::textColourId, juce::Colour(value > 0.0 ? 0xffec8585 : 0xffaeb4c0));
}

// Paints only the strip's background, numbers and captions; the name, fader and peak text are
// child components drawn on top. The fixed offsets here must agree with those in `resized`.
void MixerChannel::paint(juce::Graphics& g) {
  const auto bounds = getLocalBounds().toFloat().reduced(0.5f);
  g.setGradientFill(juce::ColourGradient(design(0xff252b34), 0.0f, 0.0f, design(0xff181d25), 0.0f,
                                         static_cast<float>(getHeight()), false));
  g.fillRoundedRectangle(bounds, 8.0f);
  g.setColour(design(0xff353d49));
  g.drawRoundedRectangle(bounds, 8.0f, 1.0f);
  g.setColour(juce::Colours::white.withAlpha(0.035f));
  g.drawRoundedRectangle(bounds.reduced(1.5f), 7.0f, 1.0f);

  g.setColour(design(0xfff3f1ea));
  g.setFont(juce::Font(22.0f, juce::Font::bold));
  // Index 4 reads 05: shown pad numbers start at one and have at least two digits.
  g.drawText(juce::String(pad + 1).paddedLeft('0', 2), juce::Rectangle<int>(10, 10, 60, 28),
             juce::Justification::centredLeft, false);
  const juce::Rectangle<float> badge(static_cast<float>(getWidth()) - 36.0f, 14.0f, 26.0f, 20.0f);
  g.setColour(design(0xff11161d));
  g.fillRoundedRectangle(badge, 4.0f);
  g.setColour(design(0xff98a2b0));
  g.setFont(juce::Font(10.0f, juce::Font::bold));
  // Integer division gives the bank, so the first pad of the second bank reads B2.
  g.drawText("B" + juce::String(pad / static_cast<int>(domain::PadAddress::slotsPerBank) + 1), badge,
             juce::Justification::centred, false);

  g.setColour(design(0xff363f4c));
  g.fillRect(10.0f, 44.0f, static_cast<float>(getWidth()) - 20.0f, 1.0f);

  // The box runs from 56 to 8 px above the bottom edge. Its caption ends at 38 px, just where the
  // peak label begins.
  const juce::Rectangle<float> box(6.0f, static_cast<float>(getHeight()) - 56.0f,
                                   static_cast<float>(getWidth()) - 12.0f, 48.0f);
  g.setColour(design(0xff10151c));
  g.fillRoundedRectangle(box, 5.0f);
  g.setColour(design(0xff7e8998));
  g.setFont(juce::Font(9.0f, juce::Font::bold));
  g.drawText(juce::String::fromUTF8("PEAK \xc2\xb7 dBFS"), box.withHeight(16.0f).translated(0.0f, 2.0f),
             juce::Justification::centred, false);
}

void MixerChannel::resized() {
  name.setBounds(10, 45, getWidth() - 20, 42);
  peakText.setBounds(10, getHeight() - 38, getWidth() - 20, 24);
  // The 182 px are 110 above the fader and 72 below it, which leaves 16 px over the peak box. A
  // strip shorter than that gives the fader no height instead of a negative one.
  volume.setBounds(8, 110, getWidth() - 16, juce::jmax(0, getHeight() - 182));
}

} // namespace sorvane::prototype
