#pragma once

#include "app/ui/AppearancePalette.h"
#include "app/ui/PadKeyBindings.h"
#include "decoding/PreferenceXml.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace sorvane::ui {

// The folder of the preference files: the config folder's "Sorvane".
juce::File preferenceFolder();
juce::File appearancePreferenceFile();
juce::File padKeysPreferenceFile();
juce::File startupPreferenceFile();
juce::File audioDevicePreferenceFile();

using prototype::parsePreferenceXml;
using prototype::readPreferenceXml;

// The stored appearance; Dark for anything but an exact name under version 1.
Appearance readAppearancePreference(const juce::File& file);
// The stored bindings; the default record for anything invalid.
PadKeyBindings readPadKeyBindings(const juce::File& file);
// An empty file means the default startup.xml.
bool readAlwaysStartEmpty(const juce::File& file);

// Writes the element as UTF-8 with its declaration through a temporary file
// that then replaces the target; false when that fails.
bool writePreferenceXml(const juce::XmlElement& root, const juce::File& file);

// Writers return an empty text, or the sentence to show; a failed write
// leaves the previous file as it was.
juce::String saveAppearancePreference(Appearance appearance, const juce::File& file);
juce::String savePadKeyBindings(const PadKeyBindings& bindings, const juce::File& file);
juce::String saveStartupPreference(bool alwaysStartEmpty, const juce::File& file);

juce::String appearanceName(Appearance appearance);
juce::String padKeyLayoutName(PadKeyLayout layout);

} // namespace sorvane::ui
