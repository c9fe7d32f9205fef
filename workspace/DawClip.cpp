#include "workspace/DawClip.h"

#include "kit/JuceFilePath.h"
#include "platform/XmlReaderGuard.h"

#include <charconv>
#include <memory>

namespace sorvane::workspace_state {
namespace {

bool hasTag(const juce::XmlElement& element, const char* tag) {
  return !element.isTextElement() && element.getTagName().equalsIgnoreCase(tag);
}

// A field is the whole trimmed text of the one child element with its tag,
// when that element has no attributes and holds only text.
std::optional<juce::String> field(const juce::XmlElement& region, const char* tag) {
  const juce::XmlElement* found = nullptr;
  for (const auto* child : region.getChildIterator()) {
    if (!hasTag(*child, tag))
      continue;
    if (found != nullptr)
      return std::nullopt;
    found = child;
  }
  if (found == nullptr || found->getNumAttributes() != 0)
    return std::nullopt;
  juce::String text;
  for (const auto* part : found->getChildIterator()) {
    if (!part->isTextElement())
      return std::nullopt;
    text << part->getText();
  }
  return text.trim();
}

std::optional<std::uint64_t> frame(const std::optional<juce::String>& text) {
  if (!text || text->isEmpty() || text->length() > 20 || !text->containsOnly("0123456789"))
    return std::nullopt;
  const auto utf8 = text->toStdString();
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(utf8.data(), utf8.data() + utf8.size(), value);
  if (error != std::errc() || end != utf8.data() + utf8.size())
    return std::nullopt;
  return value;
}

std::optional<double> tempoOf(const std::optional<juce::String>& text) {
  if (!text || text->isEmpty() || text->length() > 32 || !text->containsOnly("0123456789."))
    return std::nullopt;
  const auto utf8 = text->toStdString();
  double value = 0.0;
  const auto [end, error] = std::from_chars(utf8.data(), utf8.data() + utf8.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != utf8.data() + utf8.size() || value < 20.0 || value > 300.0)
    return std::nullopt;
  return value;
}

} // namespace

std::optional<DawClip> parseDawClip(const juce::String& text) {
  if (text.isEmpty() || text.getNumBytesAsUTF8() > static_cast<size_t>(dawClipMaxBytes) || text.contains("<!") ||
      !platform::isSafeForXmlReader(text.toStdString()))
    return std::nullopt;
  int tags = 0;
  for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    if (*p == '<' && ++tags > dawClipMaxTags)
      return std::nullopt;

  juce::XmlDocument document(text);
  const std::unique_ptr<juce::XmlElement> root = document.getDocumentElement();
  if (root == nullptr || document.getLastParseError().isNotEmpty() || !hasTag(*root, "vst-xml") ||
      root->getNumChildElements() == 0)
    return std::nullopt;

  const juce::XmlElement* region = nullptr;
  int selections = 0;
  for (const auto* child : root->getChildIterator()) {
    if (child->isTextElement() || hasTag(*child, "sourceApp"))
      continue;
    if (hasTag(*child, "region")) {
      if (region != nullptr)
        return std::nullopt;
      region = child;
    } else if (hasTag(*child, "selection")) {
      if (++selections > 1)
        return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (region == nullptr || region->getStringAttribute("type").isNotEmpty())
    return std::nullopt;
  for (const auto* child : region->getChildIterator())
    if (hasTag(*child, "segment"))
      return std::nullopt;

  const auto filename = field(*region, "filename");
  // Local absolute paths only: on this platform a leading "/".
  if (!filename || filename->isEmpty() || filename->length() > 32767 || !filename->startsWithChar('/'))
    return std::nullopt;
  const auto start = frame(field(*region, "start"));
  const auto end = frame(field(*region, "end"));
  if (!start || !end || *start >= *end)
    return std::nullopt;

  DawClip clip;
  clip.source = juce::File(domain::foldedPathText(filename->toStdString()));
  clip.startFrame = *start;
  clip.endFrame = *end;
  if (const auto name = field(*region, "name"); name && name->length() <= 256)
    clip.name = *name;
  clip.tempo = tempoOf(field(*region, "tempo"));
  return clip;
}

} // namespace sorvane::workspace_state
