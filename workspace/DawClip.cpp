#include "workspace/DawClip.h"

#include "decoding/BoundedXml.h"
#include "kit/JuceFilePath.h"
#include "platform/Utf8Validation.h"
#include "platform/XmlReaderGuard.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace sorvane::workspace_state {
namespace {

// A field is the whole trimmed text of the one child element with its tag,
// when that element has no attributes and holds only text.
std::optional<juce::String> field(const prototype::BoundedXmlNode& region, const char* tag) {
  const prototype::BoundedXmlNode* found = nullptr;
  for (const auto& child : region.children) {
    if (!child.hasTagName(tag))
      continue;
    if (found != nullptr)
      return std::nullopt;
    found = &child;
  }
  if (found == nullptr || !found->attributes.empty())
    return std::nullopt;
  std::string text;
  for (const auto& part : found->children) {
    if (!part.isText)
      return std::nullopt;
    text += part.text;
  }
  return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())).trim();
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

bool isXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The reader takes a "</" that the text ends in before its ">" as the
// close of every open element, so a clip cut there would parse without the
// fields after the cut. Its own closing tag must end the text.
bool closesItsRoot(std::string_view bytes) {
  while (!bytes.empty() && isXmlSpace(bytes.back()))
    bytes.remove_suffix(1);
  if (bytes.empty() || bytes.back() != '>')
    return false;
  bytes.remove_suffix(1);
  while (!bytes.empty() && isXmlSpace(bytes.back()))
    bytes.remove_suffix(1);
  constexpr std::string_view closing = "</vst-xml";
  if (bytes.size() < closing.size())
    return false;
  const auto tail = bytes.substr(bytes.size() - closing.size());
  return std::equal(tail.begin(), tail.end(), closing.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

} // namespace

std::optional<DawClip> parseDawClip(const juce::String& text) {
  // A dropped text holds the bytes it came with, valid UTF-8 or not: every
  // check before the one for UTF-8 works on bytes, never on characters.
  const char* raw = text.toRawUTF8();
  const std::string_view bytes(raw, std::strlen(raw));
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(dawClipMaxBytes) ||
      !platform::isValidUtf8(bytes.data(), bytes.size()) || bytes.find("<!") != std::string_view::npos ||
      std::count(bytes.begin(), bytes.end(), '<') > dawClipMaxTags || !platform::isSafeForXmlReader(bytes))
    return std::nullopt;

  const auto root = prototype::readBoundedXmlTree({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!root || !root->hasTagName("vst-xml") || root->children.empty() || !closesItsRoot(bytes))
    return std::nullopt;

  const prototype::BoundedXmlNode* region = nullptr;
  int selections = 0;
  for (const auto& child : root->children) {
    if (child.isText || child.hasTagName("sourceApp"))
      continue;
    if (child.hasTagName("region")) {
      if (region != nullptr)
        return std::nullopt;
      region = &child;
    } else if (child.hasTagName("selection")) {
      if (++selections > 1)
        return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (region == nullptr || region->stringAttribute("type").isNotEmpty())
    return std::nullopt;
  for (const auto& child : region->children)
    if (child.hasTagName("segment"))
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
