/*
 * Stores small user settings as one XML file each in the config folder and reads them back.
 * Readers check the root name and fall back to a default; writers create the folder, build the
 * element and pass it on to writePreferenceXml(), returning an empty text on success. The names
 * from appearanceName() and padKeyLayoutName() are the stored form as well, so both directions
 * depend on them.
 */
#include "app/ui/PreferenceFiles.h"

#include "decoding/PreferenceXml.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"

#include <exception>

namespace sorvane::ui {
namespace {

bool hasRoot(const prototype::BoundedXmlNode* root, const char* name) {
  return root != nullptr && root->hasTagName(name);
}

juce::String prepareFolder(const juce::File& file) {
  // createDirectory() also succeeds when the folder already exists, so this can run before each
  // save.
  const auto result = file.getParentDirectory().createDirectory();
  return result.failed() ? result.getErrorMessage() : juce::String();
}

bool writeAtomically(const juce::XmlElement& root, const juce::File& file) {
  return writePreferenceXml(root, file);
}

} // namespace

bool writePreferenceXml(const juce::XmlElement& root, const juce::File& file) {
  // The byte view below points into text, which has to live until the call returns.
  const auto text = root.toString().toStdString();
  try {
    platform::replaceFileAtomically(file.getFullPathName().toStdString(),
                                    {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {}, false);
    return true;
  } catch (const std::exception&) {
    // The failure becomes a plain false; callers supply the sentence to show.
    return false;
  }
}

juce::File audioDevicePreferenceFile() {
  return preferenceFolder().getChildFile("audio-device.xml");
}

juce::File preferenceFolder() {
  return juce::File(platform::folders::config().string());
}
juce::File appearancePreferenceFile() {
  return preferenceFolder().getChildFile("appearance.xml");
}
juce::File padKeysPreferenceFile() {
  return preferenceFolder().getChildFile("pad-keys.xml");
}
juce::File startupPreferenceFile() {
  return preferenceFolder().getChildFile("startup.xml");
}

// Changing one of these words makes files already saved with it read as Dark.
juce::String appearanceName(Appearance appearance) {
  switch (appearance) {
  case Appearance::Light:
    return "Light";
  case Appearance::Retro:
    return "Retro";
  case Appearance::Studio:
    return "Studio";
  default:
    return "Dark";
  }
}

juce::String padKeyLayoutName(PadKeyLayout layout) {
  switch (layout) {
  case PadKeyLayout::Numpad:
    return "Numpad";
  case PadKeyLayout::Wide:
    return "Wide";
  case PadKeyLayout::Custom:
    return "Custom";
  default:
    return "Current";
  }
}

Appearance readAppearancePreference(const juce::File& file) {
  const auto root = readPreferenceXml(file);
  // hasRoot() has to come first: it covers a null root, which the version read would dereference.
  if (!hasRoot(root.get(), "SorvaneAppearance") || root->intAttribute("version") != 1)
    return Appearance::Dark;
  const auto theme = root->stringAttribute("theme");
  for (auto appearance : {Appearance::Dark, Appearance::Light, Appearance::Retro, Appearance::Studio})
    if (theme == appearanceName(appearance))
      return appearance;
  return Appearance::Dark;
}

PadKeyBindings readPadKeyBindings(const juce::File& file) {
  const auto fallback = defaultPadKeyBindings();
  const auto root = readPreferenceXml(file);
  if (!hasRoot(root.get(), "SorvanePadKeys") || root->intAttribute("version") != 1)
    return fallback;
  const auto presetText = root->stringAttribute("preset");
  std::optional<PadKeyLayout> preset;
  for (auto layout : {PadKeyLayout::Current, PadKeyLayout::Numpad, PadKeyLayout::Wide, PadKeyLayout::Custom})
    if (!preset && presetText == padKeyLayoutName(layout))
      preset = layout;
  if (!preset)
    return fallback;
  auto record = fallback;
  record.preset = *preset;
  const auto* custom = root->childByName("Custom");
  // The key list is optional for a named preset, but Custom means nothing without it.
  if (custom == nullptr && *preset == PadKeyLayout::Custom)
    return fallback;
  if (custom != nullptr) {
    for (int i = 1; i <= 16; ++i) {
      const auto name = "pad" + juce::String(i);
      // One missing pad rejects the whole file, so a partial set does not mix with default keys.
      if (!custom->hasAttribute(name.toStdString()))
        return fallback;
      // Pads are numbered from 1 in the file and from 0 in keys: pad16 goes to keys[15].
      record.keys[static_cast<std::size_t>(i - 1)] = foldPadKey(custom->intAttribute(name.toStdString()));
    }
  }
  // Checked last, on the complete record, with the same function that savePadKeyBindings() applies
  // before writing.
  if (validatePadKeyBindings(record).isNotEmpty())
    return fallback;
  return record;
}

bool readAlwaysStartEmpty(const juce::File& file) {
  const auto root = readPreferenceXml(file == juce::File() ? startupPreferenceFile() : file);
  // No version is stored or checked here, unlike the appearance and pad key files; a wrong root or
  // absent attribute reads as false.
  return hasRoot(root.get(), "SorvaneStartup") && root->boolAttribute("alwaysStartEmpty", false);
}

juce::String saveAppearancePreference(Appearance appearance, const juce::File& file) {
  if (auto error = prepareFolder(file); error.isNotEmpty())
    return error;
  juce::XmlElement root("SorvaneAppearance");
  root.setAttribute("version", 1);
  root.setAttribute("theme", appearanceName(appearance));
  return writeAtomically(root, file) ? juce::String() : juce::String("Could not save the appearance preference.");
}

juce::String savePadKeyBindings(const PadKeyBindings& bindings, const juce::File& file) {
  // Invalid bindings are refused before the folder or file is touched.
  if (auto message = validatePadKeyBindings(bindings); message.isNotEmpty())
    return message;
  if (auto error = prepareFolder(file); error.isNotEmpty())
    return error;
  juce::XmlElement root("SorvanePadKeys");
  root.setAttribute("version", 1);
  root.setAttribute("preset", padKeyLayoutName(bindings.preset));
  auto* custom = root.createNewChildElement("Custom");
  // Written for named presets too, so the reader gets the keys back whatever the preset.
  for (std::size_t i = 0; i < bindings.keys.size(); ++i)
    custom->setAttribute("pad" + juce::String(i + 1), foldPadKey(bindings.keys[i]));
  return writeAtomically(root, file) ? juce::String() : juce::String("Could not save the keyboard layout.");
}

juce::String saveStartupPreference(bool alwaysStartEmpty, const juce::File& file) {
  // Resolved before prepareFolder(), which needs a real path to find the parent.
  const auto target = file == juce::File() ? startupPreferenceFile() : file;
  if (auto error = prepareFolder(target); error.isNotEmpty())
    return error;
  juce::XmlElement root("SorvaneStartup");
  root.setAttribute("alwaysStartEmpty", alwaysStartEmpty ? 1 : 0);
  return writeAtomically(root, target) ? juce::String() : juce::String("Could not save the startup preference.");
}

} // namespace sorvane::ui
