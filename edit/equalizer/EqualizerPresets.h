#pragma once

#include "decoding/BoundedXml.h"
#include "kit/SampleEqualizerSettings.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string_view>
#include <vector>

// Equalizer preset files (".sorvane-eq"): a small XML text of one whole
// equalizer setting, also the clipboard form of the editor's copy and paste.
// The reader is strict: bounded to 32 KiB, a byte-level check of the markup
// before any XML parsing, whole decimal numbers only, nothing left over.
// The writer replaces a file in one rename, so a failed save leaves the old
// file whole. Message thread; no function keeps state.

namespace sorvane::prototype {

inline constexpr std::size_t equalizerPresetMaxBytes = 32768;
inline constexpr int equalizerStartingPointCount = 11;
inline constexpr std::size_t equalizerPresetListLimit = 64;

struct EqualizerPresetReadResult {
  domain::SampleEqualizerSettings settings;
  bool ok = false;
  juce::String message; // empty when ok, else the reason shown to the user
};

// The file text (declaration, root, 24 bands, CR LF lines). Validates the
// settings first and lets std::invalid_argument pass.
juce::String serialiseEqualizerPreset(const domain::SampleEqualizerSettings& settings);

// Reads preset text (a file's or the clipboard's).
EqualizerPresetReadResult parseEqualizerPreset(const juce::String& text);

EqualizerPresetReadResult readEqualizerPresetFile(const juce::File& file);

// Creates the file's folder when missing, then writes through a new file
// beside the target that replaces it in one rename.
juce::Result writeEqualizerPresetFile(const juce::File& file, const domain::SampleEqualizerSettings& settings);

// The structural pre-check: 1 to 32768 bytes of UTF-8 without NUL or "&",
// white space only between at most 52 tags, no "<!", an XML declaration
// only as the first tag, one root, nesting at most 2.
bool isPlausibleEqualizerPresetText(const char* bytes, std::size_t size);

// The attribute as a whole decimal number ("-" and digits, 32-bit). `out`
// receives any number that was read, even out of range; true only when all
// of the text was the number and it lies within min..max.
bool readBoundedIntAttribute(const BoundedXmlNode& element, std::string_view name, int minimum, int maximum, int& out);
bool readBoundedIntAttribute(const juce::XmlElement& element, const juce::String& name, int minimum, int maximum,
                             int& out);

// One Band element with exactly its 13 attributes and no children.
bool parseEqualizerBand(const BoundedXmlNode& element, domain::SampleEqualizerBand& band);

// $XDG_CONFIG_HOME/Sorvane/Equalizer Presets; only names it. Throws
// std::system_error when there is no home folder to put it in.
juce::File equalizerPresetFolder();

// The first 64 "*.sorvane-eq" files of the folder (links followed, folders
// skipped) under equalizerPresetLess, whatever the folder's size and the
// order it lists its entries in. A missing folder gives none.
std::vector<juce::File> listEqualizerPresets(const juce::File& folder);

// Natural order of the names without extension, ignoring case (runs of
// digits by value), then the full paths byte by byte.
bool equalizerPresetLess(const juce::File& a, const juce::File& b);

// Starting point 0..10 ("Flat" ... "Mid / side · open the sides"); other
// indices give the default settings.
domain::SampleEqualizerSettings makeEqualizerStartingPoint(int index);
// Its name in the presets menu; empty outside 0..10.
juce::String equalizerStartingPointName(int index);

struct StoredEqualizerPreset {
  juce::Result result = juce::Result::ok();
  juce::File file;      // the preset holding the settings, when ok
  bool written = false; // false when an identical copy was already there
};

// Keeps an imported preset in `folder` under `name`: nothing is written when
// "name.sorvane-eq" or any "name (N).sorvane-eq" there already holds the same
// settings; otherwise the first free of "name", "name (2)", "name (3)" ...
StoredEqualizerPreset storeImportedPreset(const juce::File& folder, const juce::String& name,
                                          const domain::SampleEqualizerSettings& settings);

// Creates the folder when missing and opens it in the file manager
// (xdg-open with an argument list; no shell reads the path).
juce::Result revealEqualizerPresetFolder(const juce::File& folder);

} // namespace sorvane::prototype
