#include "app/ui/PreferenceFiles.h"

#include "decoding/RegularFileStream.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/Utf8Validation.h"
#include "platform/XmlReaderGuard.h"

#include <exception>

namespace sorvane::ui {
namespace {

constexpr int maximumBytes = 65536;
constexpr int maximumDepth = 16;

// Nesting and markup checks before JUCE's parser sees the text: comments are
// skipped, any other "<!" is refused, a ">" inside quotes does not end a tag,
// and one root element closes the document (JUCE would read the first of two
// and drop the second unseen).
bool structureIsAcceptable(const juce::String& text) {
  int depth = 0;
  bool rootClosed = false;
  auto p = text.getCharPointer();
  for (;;) {
    while (!p.isEmpty() && *p != '<')
      ++p;
    if (p.isEmpty())
      break;
    auto next = p + 1;
    if (next.isEmpty())
      return false;
    if (*next == '!') {
      if (juce::String(p).startsWith("<!--")) {
        const int end = juce::String(p + 4).indexOf("-->");
        if (end < 0)
          return false;
        p = p + 4 + end + 3;
        continue;
      }
      return false;
    }
    juce::juce_wchar quote = 0;
    auto q = next;
    juce::juce_wchar previous = 0;
    bool closed = false;
    for (; !q.isEmpty(); ++q) {
      const auto c = *q;
      if (quote != 0) {
        if (c == quote)
          quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        closed = true;
        break;
      }
      previous = c;
    }
    if (!closed)
      return false;
    if (*next == '/') {
      if (--depth < 0)
        return false;
      rootClosed = rootClosed || depth == 0;
    } else if (*next != '?') {
      if (depth == 0 && rootClosed)
        return false;
      if (previous == '/')
        rootClosed = rootClosed || depth == 0;
      else if (++depth > maximumDepth)
        return false;
    }
    p = q + 1;
  }
  return depth == 0;
}

bool hasRoot(const juce::XmlElement* root, const char* name) {
  return root != nullptr && root->getTagName().equalsIgnoreCase(name);
}

juce::String prepareFolder(const juce::File& file) {
  const auto result = file.getParentDirectory().createDirectory();
  return result.failed() ? result.getErrorMessage() : juce::String();
}

bool writeAtomically(const juce::XmlElement& root, const juce::File& file) {
  return writePreferenceXml(root, file);
}

} // namespace

bool writePreferenceXml(const juce::XmlElement& root, const juce::File& file) {
  const auto text = root.toString().toStdString();
  try {
    platform::replaceFileAtomically(file.getFullPathName().toStdString(),
                                    {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {}, false);
    return true;
  } catch (const std::exception&) {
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

std::unique_ptr<juce::XmlElement> readPreferenceXml(const juce::File& file) {
  // Without waiting: a FIFO or a device in place of the file reads as none.
  prototype::RegularFileStream stream(file);
  if (!stream.openedOk())
    return nullptr;
  juce::MemoryBlock bytes;
  char piece[4096];
  while (bytes.getSize() <= static_cast<std::size_t>(maximumBytes)) {
    const int read = stream.read(piece, sizeof(piece));
    if (read < 0 || stream.getStatus().failed())
      return nullptr;
    if (read == 0)
      break;
    bytes.append(piece, static_cast<std::size_t>(read));
  }
  return parsePreferenceXml(bytes.getData(), bytes.getSize());
}

std::unique_ptr<juce::XmlElement> parsePreferenceXml(const void* bytes, std::size_t size) {
  if (bytes == nullptr || size == 0 || size > static_cast<std::size_t>(maximumBytes))
    return nullptr;
  const std::string_view utf8(static_cast<const char*>(bytes), size);
  if (!platform::isValidUtf8(utf8.data(), utf8.size()) || !platform::isSafeForXmlReader(utf8))
    return nullptr;
  const auto text = juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
  if (!structureIsAcceptable(text))
    return nullptr;
  return juce::parseXML(text);
}

Appearance readAppearancePreference(const juce::File& file) {
  const auto root = readPreferenceXml(file);
  if (!hasRoot(root.get(), "SorvaneAppearance") || root->getIntAttribute("version") != 1)
    return Appearance::Dark;
  const auto theme = root->getStringAttribute("theme");
  for (auto appearance : {Appearance::Dark, Appearance::Light, Appearance::Retro, Appearance::Studio})
    if (theme == appearanceName(appearance))
      return appearance;
  return Appearance::Dark;
}

PadKeyBindings readPadKeyBindings(const juce::File& file) {
  const auto fallback = defaultPadKeyBindings();
  const auto root = readPreferenceXml(file);
  if (!hasRoot(root.get(), "SorvanePadKeys") || root->getIntAttribute("version") != 1)
    return fallback;
  const auto presetText = root->getStringAttribute("preset");
  std::optional<PadKeyLayout> preset;
  for (auto layout : {PadKeyLayout::Current, PadKeyLayout::Numpad, PadKeyLayout::Wide, PadKeyLayout::Custom})
    if (!preset && presetText == padKeyLayoutName(layout))
      preset = layout;
  if (!preset)
    return fallback;
  auto record = fallback;
  record.preset = *preset;
  const auto* custom = root->getChildByName("Custom");
  if (custom == nullptr && *preset == PadKeyLayout::Custom)
    return fallback;
  if (custom != nullptr) {
    for (int i = 1; i <= 16; ++i) {
      const auto name = "pad" + juce::String(i);
      if (!custom->hasAttribute(name))
        return fallback;
      record.keys[static_cast<std::size_t>(i - 1)] = foldPadKey(custom->getIntAttribute(name));
    }
  }
  if (validatePadKeyBindings(record).isNotEmpty())
    return fallback;
  return record;
}

bool readAlwaysStartEmpty(const juce::File& file) {
  const auto root = readPreferenceXml(file == juce::File() ? startupPreferenceFile() : file);
  return hasRoot(root.get(), "SorvaneStartup") && root->getBoolAttribute("alwaysStartEmpty", false);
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
  if (auto message = validatePadKeyBindings(bindings); message.isNotEmpty())
    return message;
  if (auto error = prepareFolder(file); error.isNotEmpty())
    return error;
  juce::XmlElement root("SorvanePadKeys");
  root.setAttribute("version", 1);
  root.setAttribute("preset", padKeyLayoutName(bindings.preset));
  auto* custom = root.createNewChildElement("Custom");
  for (std::size_t i = 0; i < bindings.keys.size(); ++i)
    custom->setAttribute("pad" + juce::String(i + 1), foldPadKey(bindings.keys[i]));
  return writeAtomically(root, file) ? juce::String() : juce::String("Could not save the keyboard layout.");
}

juce::String saveStartupPreference(bool alwaysStartEmpty, const juce::File& file) {
  const auto target = file == juce::File() ? startupPreferenceFile() : file;
  if (auto error = prepareFolder(target); error.isNotEmpty())
    return error;
  juce::XmlElement root("SorvaneStartup");
  root.setAttribute("alwaysStartEmpty", alwaysStartEmpty ? 1 : 0);
  return writeAtomically(root, target) ? juce::String() : juce::String("Could not save the startup preference.");
}

} // namespace sorvane::ui
