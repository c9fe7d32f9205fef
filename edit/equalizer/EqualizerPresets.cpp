/*
 * Converts equalizer settings to and from a small XML text and keeps such presets as files in a
 * folder. Reading narrows step by step: a size limit, a plain scan of the bytes, the XML reader,
 * range checks per attribute and last the settings' own validate, with a refusal returned as a
 * message. Writing validates first and replaces the destination only when a pending file is
 * committed. One attribute table drives both directions, so its order is tied to the two index
 * switches. Listing and comparing share one natural order, and importing reuses a file that
 * already holds equal settings.
 */
#include "edit/equalizer/EqualizerPresets.h"

#include "decoding/RegularFileStream.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/Reveal.h"
#include "platform/Utf8Validation.h"
#include "platform/XmlReaderGuard.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace sorvane::prototype {
namespace {

namespace fs = std::filesystem;
using domain::SampleEqualizerBand;
using domain::SampleEqualizerSettings;

// The element names and the extension are part of the stored format: the reader compares them
// exactly, so a changed name makes existing presets unreadable.
constexpr const char* rootName = "SorvaneEqualizer";
constexpr const char* bandName = "Band";
constexpr const char* extension = ".sorvane-eq";
// Room for a declaration, an opening and closing root and 24 bands written with separate closing
// tags, which come to 51.
constexpr std::size_t maxTags = 52;

const char* const tooLargeText = "The EQ preset exceeds the 32 KiB limit.";
const char* const implausibleText = "This is not a valid EQ preset, or it exceeds the 32 KiB limit.";
const char* const incompleteText = "This file does not contain a complete Sorvane EQ preset.";
const char* const versionText = "This EQ preset version is unsupported. Sorvane supports version 1.";
const char* const outputText = "The EQ preset must contain valid output settings and all 24 band slots.";
const char* const bandText = "An EQ preset band contains missing or invalid values.";
const char* const rangeText = "An EQ preset band contains values outside its supported range.";
const char* const folderCreationText = "The EQ preset folder could not be created: ";

// Name of a band attribute and its limits, both inclusive.
struct BandAttribute {
  const char* name;
  int minimum;
  int maximum;
};

// In the order they are written and checked.
constexpr BandAttribute bandAttributes[] = {
    {"enabled", 0, 1},        {"bypass", 0, 1},   {"shape", 0, 7},       {"channel", 0, 4}, {"frequency", 10, 30000},
    {"gain", -30000, 30000},  {"q", 100, 30000},  {"slope", 6, 96},      {"dynamic", 0, 1}, {"range", -24000, 24000},
    {"threshold", -90000, 0}, {"attack", 1, 500}, {"release", 10, 5000},
};
// The parser asks for exactly this many attributes and for each of these names, which together
// leaves no room for an unknown one.
constexpr const char* rootAttributes[] = {"version", "bypass", "output", "autoGain"};

// The four characters XML counts as white space, whatever the process locale.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// True for an empty range, so tags that touch pass.
bool allSpace(const char* from, const char* to) {
  return std::all_of(from, to, isSpace);
}

// Leaves ok alone; parseEqualizerPreset sets it only once all checks have passed.
EqualizerPresetReadResult failure(const char* message) {
  EqualizerPresetReadResult result;
  result.message = juce::String::fromUTF8(message);
  return result;
}

// The index is the row in bandAttributes, and the last row, release, falls to the default. A row
// added or moved there needs the same change here and in setBandValue, or values land under the
// wrong name.
int bandValue(const SampleEqualizerBand& band, std::size_t attribute) {
  switch (attribute) {
  case 0:
    return band.enabled ? 1 : 0;
  case 1:
    return band.bypass ? 1 : 0;
  case 2:
    return band.shape;
  case 3:
    return band.channel;
  case 4:
    return static_cast<int>(band.frequency);
  case 5:
    return band.gain;
  case 6:
    return band.q;
  case 7:
    return band.slope;
  case 8:
    return band.dynamic ? 1 : 0;
  case 9:
    return band.range;
  case 10:
    return band.threshold;
  case 11:
    return band.attack;
  default:
    return band.release;
  }
}

// The narrowing casts rely on the caller having checked the table's range: q reaches 30000 and
// fits 16 bits, slope reaches 96 and fits 8.
void setBandValue(SampleEqualizerBand& band, std::size_t attribute, int value) {
  switch (attribute) {
  case 0:
    band.enabled = value == 1;
    break;
  case 1:
    band.bypass = value == 1;
    break;
  case 2:
    band.shape = static_cast<std::uint8_t>(value);
    break;
  case 3:
    band.channel = static_cast<std::uint8_t>(value);
    break;
  case 4:
    band.frequency = static_cast<std::uint32_t>(value);
    break;
  case 5:
    band.gain = value;
    break;
  case 6:
    band.q = static_cast<std::uint16_t>(value);
    break;
  case 7:
    band.slope = static_cast<std::uint8_t>(value);
    break;
  case 8:
    band.dynamic = value == 1;
    break;
  case 9:
    band.range = value;
    break;
  case 10:
    band.threshold = value;
    break;
  case 11:
    band.attack = static_cast<std::uint16_t>(value);
    break;
  default:
    band.release = static_cast<std::uint16_t>(value);
    break;
  }
}

fs::path pathOf(const juce::File& file) {
  return fs::path(file.getFullPathName().toStdString());
}

// One code point of UTF-8 text; a byte that starts no well-formed sequence
// stands for itself, so that any file name still orders.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // Length announced by the lead byte. Continuation bytes and leads that cannot begin valid UTF-8,
  // such as 0xc0 or 0xf5, get 0 and take the single-byte path below.
  std::size_t length = lead < 0x80                    ? 1
                       : lead >= 0xc2 && lead <= 0xdf ? 2
                       : lead >= 0xe0 && lead <= 0xef ? 3
                       : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                      : 0;
  // The length test comes first so that a sequence cut off at the end of the text is not read past
  // it.
  if (length > 1 && at + length <= text.size() && platform::isValidUtf8(text.data() + at, length)) {
    // The shift keeps just the payload bits of the lead: 0x1f for two bytes, 0x0f for three, 0x07
    // for four. The bytes c3 a9 give 3 << 6 | 0x29 = 0xe9.
    char32_t value = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i)
      value = (value << 6) | (byte(at + i) & 0x3f);
    at += length;
    return value;
  }
  // Moving on by at least one byte guarantees that the comparison loop ends.
  ++at;
  return lead;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Lower case for the scripts preset names mostly use, the same under every
// locale (the C library's towlower follows the process locale).
char32_t foldCase(char32_t c) {
  if (c >= 'A' && c <= 'Z')
    return c + 0x20;
  // Latin-1, Greek and Cyrillic capitals lie 0x20 below their small letters. The multiplication
  // sign 0xd7 and the unassigned 0x3a2 fall inside the ranges but have no partner.
  if ((c >= 0xc0 && c <= 0xde && c != 0xd7) || (c >= 0x391 && c <= 0x3ab && c != 0x3a2) || (c >= 0x410 && c <= 0x42f))
    return c + 0x20;
  if (c >= 0x400 && c <= 0x40f)
    return c + 0x50;
  // The small form of U+0178 lies in Latin-1, outside the pair pattern below.
  if (c == 0x178)
    return 0xff;
  // The four exceptions have no neighbour that is their other case.
  if (c >= 0x100 && c <= 0x17f && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x17f) {
    // Latin Extended-A pairs: even upper, odd lower, shifted by one from U+0139 to U+0148 and U+0179 on.
    const bool shifted = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    // U+0100 is even in an unshifted stretch and becomes U+0101; U+0139 is odd in a shifted one
    // and becomes U+013A. Small letters come back unchanged.
    return (c % 2 == (shifted ? 1u : 0u)) ? c + 1 : c;
  }
  return c;
}

// Natural order ignoring case: <0, 0 or >0. Digit runs compare by value;
// runs of equal value with different leading zeros compare equal.
int compareNatural(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Leading zeros are skipped up to the last digit, so "000" still compares as "0" and "007"
      // as "7".
      while (i < a.size() && a[i] == '0' && i + 1 < a.size() && isDigit(a[i + 1]))
        ++i;
      while (j < b.size() && b[j] == '0' && j + 1 < b.size() && isDigit(b[j + 1]))
        ++j;
      std::size_t endA = i;
      std::size_t endB = j;
      while (endA < a.size() && isDigit(a[endA]))
        ++endA;
      while (endB < b.size() && isDigit(b[endB]))
        ++endB;
      // Without leading zeros the longer run is the larger number, so "Kick 2" sorts before "Kick
      // 10". No run is converted to an integer, and thus its length cannot overflow anything.
      if (endA - i != endB - j)
        return endA - i < endB - j ? -1 : 1;
      // For runs of equal length, text order is numeric order.
      if (const int order = a.substr(i, endA - i).compare(b.substr(j, endB - j)); order != 0)
        return order < 0 ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    // A digit facing a non-digit is also compared here, by code point.
    const char32_t x = foldCase(nextCodePoint(a, i));
    const char32_t y = foldCase(nextCodePoint(b, j));
    if (x != y)
      return x < y ? -1 : 1;
  }
  // When one name is the beginning of the other, the shorter sorts first.
  if (i < a.size())
    return 1;
  if (j < b.size())
    return -1;
  return 0;
}

// Sort key of a preset file: the stem decides and the path settles ties.
struct PresetKey {
  std::string stem;
  std::string path;
};

// Names such as "Kick 1" and "kick 01" compare equal naturally; the path then gives different
// files a fixed order, so the list comes out the same each time.
bool keyLess(const PresetKey& a, const PresetKey& b) {
  if (const int order = compareNatural(a.stem, b.stem); order != 0)
    return order < 0;
  return a.path < b.path;
}

// Cuts at the last dot only: "Kick.v2.sorvane-eq" gives "Kick.v2".
std::string stemOf(const std::string& fileName) {
  const std::size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

// Case matters: a name ending in ".SORVANE-EQ" is not a preset here.
bool hasPresetExtension(std::string_view name) {
  const std::string_view ending(extension);
  return name.size() >= ending.size() && name.substr(name.size() - ending.size()) == ending;
}

// "name (N).sorvane-eq" with N a decimal number.
bool isNumberedCopy(std::string_view fileName, std::string_view name) {
  if (!hasPresetExtension(fileName))
    return false;
  std::string_view stem = fileName.substr(0, fileName.size() - std::strlen(extension));
  // The shortest suffix, " (2)", has four characters.
  if (stem.size() < name.size() + 4 || stem.substr(0, name.size()) != name)
    return false;
  stem.remove_prefix(name.size());
  if (stem.substr(0, 2) != " (" || stem.back() != ')')
    return false;
  // Drops the space and both brackets: from " (12)" with five characters, two remain, "12".
  const std::string_view digits = stem.substr(2, stem.size() - 3);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), isDigit);
}

} // namespace

// Scans the bytes once without building anything, tracking quotes, nesting depth and the number of
// root elements. It passes only text shaped like one root with flat children; names and values are
// left to the parser.
bool isPlausibleEqualizerPresetText(const char* bytes, std::size_t size) {
  if (bytes == nullptr || size < 1 || size > equalizerPresetMaxBytes)
    return false;
  // Refusing every '&' rules out entity references, and refusing NUL keeps code that stops at a
  // terminator from seeing a shorter text than was checked here.
  if (std::memchr(bytes, '\0', size) != nullptr || std::memchr(bytes, '&', size) != nullptr ||
      !platform::isValidUtf8(bytes, size))
    return false;
  const char* const end = bytes + size;
  const char* p = bytes;
  std::size_t tags = 0;
  int depth = 0;
  int roots = 0;
  for (;;) {
    const char* open = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
    if (open == nullptr)
      return allSpace(p, end) && depth == 0 && roots == 1;
    // Presets keep their data in attributes, so anything but white space between tags is refused.
    if (!allSpace(p, open))
      return false;
    if (++tags > maxTags)
      return false;
    // "<!" would open a comment, a CDATA section or a document type, none of which a preset uses.
    if (open + 1 == end || open[1] == '!')
      return false;
    const char* close = open + 1;
    // Holds the quote character that is open, so a '>' or the other kind of quote inside a value
    // does not end the tag.
    char quote = 0;
    for (; close < end; ++close) {
      if (quote != 0) {
        if (*close == quote)
          quote = 0;
      } else if (*close == '"' || *close == '\'') {
        quote = *close;
      } else if (*close == '>') {
        break;
      }
    }
    // Reached when the tag or one of its quotes is not closed.
    if (close == end)
      return false;
    const std::string_view tag(open, static_cast<std::size_t>(close - open + 1));
    if (open[1] == '?') {
      // The declaration alone, and only first: the XML reader may loop on
      // any later instruction.
      if (tags != 1 || tag.size() < 8 || tag.substr(0, 5) != "<?xml" || !isSpace(tag[5]) ||
          tag.substr(tag.size() - 2) != "?>")
        return false;
    } else if (open[1] == '/') {
      // Only the depth is tracked; whether the closing name matches the opening one is not
      // examined here.
      if (--depth < 0)
        return false;
    } else {
      // A second element at the top level is refused, self-closing or not.
      if (depth == 0 && ++roots > 1)
        return false;
      // A self-closing tag does not raise the depth, so one nested inside a band passes here;
      // parseEqualizerBand then refuses the band for having children.
      if (close[-1] != '/' && ++depth > 2)
        return false;
    }
    p = close + 1;
    if (p == end)
      return depth == 0 && roots == 1;
  }
}

namespace {

// Accepts an optional minus and decimal digits, nothing else: no plus sign, spaces or trailing
// text. The value is stored before the range is checked, so out means something only when the
// result is true.
bool readBoundedInt(std::string_view text, int minimum, int maximum, int& out) {
  const char* p = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
  const bool negative = size > 0 && p[0] == '-';
  if (negative)
    ++at;
  // The negative side reaches one further, to -2147483648.
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  bool overflow = false;
  for (; at < size && isDigit(p[at]); ++at, ++digits) {
    value = value * 10 + static_cast<std::uint64_t>(p[at] - '0');
    // Checking after each digit keeps value under the limit before the next multiplication, so 64
    // bits are enough for any number of digits.
    if (value > limit) {
      overflow = true;
      break;
    }
  }
  if (digits == 0 || overflow)
    return false;
  // Negated in 64 bits because 2147483648 itself does not fit an int.
  out = negative ? static_cast<int>(-static_cast<std::int64_t>(value)) : static_cast<int>(value);
  return at == size && out >= minimum && out <= maximum;
}

} // namespace

// A missing attribute reads as empty text, which has no digits and therefore fails like a
// malformed one.
bool readBoundedIntAttribute(const BoundedXmlNode& element, std::string_view name, int minimum, int maximum, int& out) {
  const std::string* text = element.attribute(name);
  return readBoundedInt(text == nullptr ? std::string_view() : std::string_view(*text), minimum, maximum, out);
}

// The same rules for a JUCE element, where a missing attribute likewise arrives as an empty
// string.
bool readBoundedIntAttribute(const juce::XmlElement& element, const juce::String& name, int minimum, int maximum,
                             int& out) {
  const juce::String& text = element.getStringAttribute(name);
  return readBoundedInt({text.toRawUTF8(), text.getNumBytesAsUTF8()}, minimum, maximum, out);
}

bool parseEqualizerBand(const BoundedXmlNode& element, SampleEqualizerBand& band) {
  // The exact count here and the presence of every name below mean that an extra attribute is
  // refused as well as a missing one.
  if (element.isText || element.name != bandName || !element.children.empty() ||
      element.attributes.size() != std::size(bandAttributes))
    return false;
  for (const BandAttribute& attribute : bandAttributes)
    if (!element.hasAttribute(attribute.name))
      return false;
  // Values go straight into the band, so after a failure part of it has already been changed.
  for (std::size_t i = 0; i < std::size(bandAttributes); ++i) {
    int value = 0;
    if (!readBoundedIntAttribute(element, bandAttributes[i].name, bandAttributes[i].minimum, bandAttributes[i].maximum,
                                 value))
      return false;
    setBandValue(band, i, value);
  }
  return true;
}

// Throws std::invalid_argument when the settings do not validate, before any XML is built.
juce::String serialiseEqualizerPreset(const SampleEqualizerSettings& settings) {
  settings.validate();
  juce::XmlElement root(rootName);
  root.setAttribute("version", 1);
  root.setAttribute("bypass", settings.bypass ? 1 : 0);
  root.setAttribute("output", static_cast<int>(settings.outputGain));
  root.setAttribute("autoGain", settings.autoGain ? 1 : 0);
  // All slots are written, disabled ones included, because the parser insists on the full number
  // and assigns them by position.
  for (const SampleEqualizerBand& band : settings.bands) {
    auto* child = root.createNewChildElement(bandName);
    for (std::size_t i = 0; i < std::size(bandAttributes); ++i)
      child->setAttribute(bandAttributes[i].name, bandValue(band, i));
  }
  return root.toString();
}

EqualizerPresetReadResult parseEqualizerPreset(const juce::String& text) {
  const std::size_t size = text.getNumBytesAsUTF8();
  if (size > equalizerPresetMaxBytes)
    return failure(tooLargeText);
  const char* bytes = text.toRawUTF8();
  // Both checks have to come before the tree is built, so that the XML reader sees only text that
  // passed them.
  if (!isPlausibleEqualizerPresetText(bytes, size) || !platform::isSafeForXmlReader({bytes, size}))
    return failure(implausibleText);

  const auto root = readBoundedXmlTree({reinterpret_cast<const std::uint8_t*>(bytes), size});
  if (!root || root->name != rootName || root->attributes.size() != std::size(rootAttributes))
    return failure(incompleteText);
  for (const char* name : rootAttributes)
    if (!root->hasAttribute(name))
      return failure(incompleteText);

  int value = 0;
  // Checked ahead of the remaining values so that another version gets its own message instead of
  // a complaint about output or bands.
  if (!readBoundedIntAttribute(*root, "version", 1, 1, value))
    return failure(versionText);

  EqualizerPresetReadResult result;
  int bypass = 0;
  int autoGain = 0;
  int output = 0;
  // Counting the children here also bounds slot in the loop below.
  if (!readBoundedIntAttribute(*root, "bypass", 0, 1, bypass) ||
      !readBoundedIntAttribute(*root, "autoGain", 0, 1, autoGain) ||
      !readBoundedIntAttribute(*root, "output", -24000, 24000, output) ||
      root->children.size() != SampleEqualizerSettings::bandCount)
    return failure(outputText);
  result.settings.bypass = bypass == 1;
  result.settings.autoGain = autoGain == 1;
  result.settings.outputGain = output;

  std::size_t slot = 0;
  // The first child fills slot 0, the second slot 1 and so on. The text test comes first, so a
  // text node neither reaches the band parser nor advances slot.
  for (const BoundedXmlNode& child : root->children)
    if (child.isText || !parseEqualizerBand(child, result.settings.bands[slot++]))
      return failure(bandText);

  try {
    // The table checks each number by itself; validate has the final word on the settings as a
    // whole, and its exception is turned into a message.
    result.settings.validate();
  } catch (const std::invalid_argument&) {
    return failure(rangeText);
  }
  result.ok = true;
  return result;
}

EqualizerPresetReadResult readEqualizerPresetFile(const juce::File& file) {
  if (!file.existsAsFile())
    return failure("The EQ preset file could not be found.");
  // A cheap refusal before opening; the read below still enforces the limit, since the size may
  // change in between.
  if (file.getSize() > static_cast<juce::int64>(equalizerPresetMaxBytes))
    return failure(tooLargeText);
  // Never waits on a FIFO or a device put in the file's place.
  const std::unique_ptr<RegularFileStream> stream = openRegularFile(file);
  if (stream == nullptr)
    return failure("The EQ preset could not be opened.");
  // One byte past the limit tells a file that grew since its size was read.
  std::vector<char> bytes(equalizerPresetMaxBytes + 1);
  std::size_t filled = 0;
  bool error = false;
  while (filled < bytes.size()) {
    // A read may deliver fewer bytes than asked for, so it repeats until nothing more comes or the
    // buffer is full.
    const int read = stream->read(bytes.data() + filled, static_cast<int>(bytes.size() - filled));
    if (read < 0 || stream->getStatus().failed()) {
      error = true;
      break;
    }
    if (read == 0)
      break;
    filled += static_cast<std::size_t>(read);
  }
  // A full buffer is one byte over the limit and fails this check, as does an empty file. Testing
  // the raw bytes first also means that the string conversion below gets valid UTF-8 without NULs.
  if (error || !isPlausibleEqualizerPresetText(bytes.data(), filled))
    return failure("The EQ preset is damaged, unsupported, or too large.");
  return parseEqualizerPreset(juce::String::fromUTF8(bytes.data(), static_cast<int>(filled)));
}

// The steps report separately, so the message tells whether serialising, creating the folder,
// writing, flushing or replacing failed.
juce::Result writeEqualizerPresetFile(const juce::File& file, const SampleEqualizerSettings& settings) {
  if (file.getFullPathName().isEmpty() || file.isDirectory())
    return juce::Result::fail("Choose a preset file, not a folder.");
  juce::String text;
  try {
    text = serialiseEqualizerPreset(settings);
  } catch (const std::invalid_argument&) {
    return juce::Result::fail("The current EQ contains invalid values and could not be saved.");
  }
  const std::size_t size = text.getNumBytesAsUTF8();
  if (size > equalizerPresetMaxBytes)
    return juce::Result::fail("The EQ preset is too large to save.");

  const fs::path target = pathOf(file);
  std::error_code created;
  // Creates missing parents too; a folder that already exists is not an error.
  fs::create_directories(target.parent_path(), created);
  if (created)
    return juce::Result::fail(folderCreationText + juce::String(created.message()));

  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.toRawUTF8()), size);
  const char* const writeText = "The EQ preset could not be written. The previous file is unchanged.";
  const char* const flushText = "The EQ preset could not be flushed to disk.";
  const char* const replaceText = "The EQ preset could not replace the destination. Check its permissions.";
  // The new file is removed by its destructor on every path but the commit.
  std::optional<platform::PendingFile> pending;
  try {
    pending.emplace(target, platform::AtomicFileTexts{writeText, writeText, flushText, writeText, replaceText}, 0666);
    pending->write(bytes);
  } catch (const std::exception&) {
    return juce::Result::fail(writeText);
  }
  try {
    // Flushed before the commit so that the destination is not replaced by contents that have yet
    // to reach the disk.
    pending->flush();
  } catch (const std::exception&) {
    return juce::Result::fail(flushText);
  }
  try {
    pending->commit();
  } catch (const std::exception&) {
    return juce::Result::fail(replaceText);
  }
  return juce::Result::ok();
}

// Only composes the path. The folder is created on demand when a preset is written to it or it is
// revealed.
juce::File equalizerPresetFolder() {
  return juce::File((platform::folders::config() / "Equalizer Presets").string());
}

std::vector<juce::File> listEqualizerPresets(const juce::File& folder) {
  // The 64 smallest under the preset order, as a max-heap of at most 64
  // keys: every entry is seen, so the result never depends on the order
  // the folder lists them in.
  std::vector<PresetKey> heap;
  // One extra place, because a key is pushed before the largest is removed.
  heap.reserve(equalizerPresetListLimit + 1);
  std::error_code error;
  fs::directory_iterator entries(pathOf(folder), error);
  // A folder that is missing or cannot be opened gives an empty list, not an error.
  if (error)
    return {};
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error)
      break;
    const fs::path& path = entries->path();
    std::string name = path.filename().string();
    // A name that is not UTF-8 has no faithful text form to list it by.
    if (!hasPresetExtension(name) || !platform::isValidUtf8(name.data(), name.size()))
      continue;
    PresetKey key{stemOf(name), path.string()};
    // The front is the largest key kept. A name that would be dropped anyway is skipped before its
    // file status is queried.
    if (heap.size() == equalizerPresetListLimit && !keyLess(key, heap.front()))
      continue;
    std::error_code statusError;
    // The status follows symbolic links, so a link to a regular file is listed while folders and
    // broken links are not.
    if (!fs::is_regular_file(fs::status(path, statusError)) || statusError)
      continue;
    heap.push_back(std::move(key));
    std::push_heap(heap.begin(), heap.end(), keyLess);
    // Once over the limit the largest goes. With presets named 1 to 65 and a limit of 64, "65" is
    // left out in whatever order the folder lists them.
    if (heap.size() > equalizerPresetListLimit) {
      std::pop_heap(heap.begin(), heap.end(), keyLess);
      heap.pop_back();
    }
  }
  // Turns the heap into ascending order; it needs the same comparison the heap was built with.
  std::sort_heap(heap.begin(), heap.end(), keyLess);
  std::vector<juce::File> files;
  files.reserve(heap.size());
  for (const PresetKey& key : heap)
    files.emplace_back(juce::String::fromUTF8(key.path.data(), static_cast<int>(key.path.size())));
  return files;
}

// The order used by listEqualizerPresets, so a list sorted with this agrees with one it returned.
bool equalizerPresetLess(const juce::File& a, const juce::File& b) {
  return keyLess({a.getFileNameWithoutExtension().toStdString(), a.getFullPathName().toStdString()},
                 {b.getFileNameWithoutExtension().toStdString(), b.getFullPathName().toStdString()});
}

juce::String equalizerStartingPointName(int index) {
  // The position is the index that makeEqualizerStartingPoint switches on, so both have to change
  // together. The escaped bytes are UTF-8, hence the explicit conversion below.
  static const char* const names[equalizerStartingPointCount] = {
      "Flat",
      "Kick \xc2\xb7 weight and attack",
      "Snare \xc2\xb7 body and snap",
      "Hi-hat \xc2\xb7 clean air",
      "Voice \xc2\xb7 clarity",
      "Air",
      "Warmth",
      "Telephone",
      "Dynamic \xc2\xb7 soften harshness",
      "Dynamic \xc2\xb7 control low end",
      "Mid / side \xc2\xb7 open the sides",
  };
  if (index < 0 || index >= equalizerStartingPointCount)
    return {};
  return juce::String::fromUTF8(names[index]);
}

// Builds the settings from defaults, so whatever a case does not mention keeps its default.
SampleEqualizerSettings makeEqualizerStartingPoint(int index) {
  enum Shape : std::uint8_t { bell = 0, lowShelf = 1, highShelf = 2, lowCut = 3, highCut = 4 };
  // Frequency in Hz, gain and q in thousandths: {bell, 65, 2500, 800} is +2.5 dB at 65 Hz with a q
  // of 0.8.
  struct Slot {
    std::uint8_t shape;
    std::uint32_t frequency;
    std::int32_t gain;
    std::uint16_t q;
  };
  SampleEqualizerSettings settings;
  std::size_t next = 0;
  // Takes the next free slot from 0 on and returns the band, so a case can go on to set its slope,
  // channel or dynamic values.
  const auto add = [&](Slot slot) -> SampleEqualizerBand& {
    SampleEqualizerBand& band = settings.bands[next++];
    band.enabled = true;
    band.shape = slot.shape;
    band.frequency = slot.frequency;
    band.gain = slot.gain;
    band.q = slot.q;
    return band;
  };
  const auto dynamicBand = [](SampleEqualizerBand& band, std::int32_t range, std::int32_t threshold,
                              std::uint16_t attack, std::uint16_t release) {
    band.dynamic = true;
    band.range = range;
    band.threshold = threshold;
    band.attack = attack;
    band.release = release;
  };
  switch (index) {
  case 1:
    add({lowCut, 28, 0, 1000});
    add({bell, 65, 2500, 800});
    add({bell, 300, -3500, 1200});
    add({bell, 3500, 2000, 1000});
    break;
  case 2:
    add({lowCut, 85, 0, 1000});
    add({bell, 190, 2500, 900});
    add({bell, 650, -3000, 1600});
    add({highShelf, 6500, 2000, 700});
    break;
  case 3:
    add({lowCut, 280, 0, 1000});
    add({bell, 4200, -2000, 1300});
    add({highShelf, 9000, 3000, 700});
    break;
  case 4:
    add({lowCut, 75, 0, 1000});
    add({bell, 280, -2500, 1000});
    add({bell, 2800, 2000, 700});
    add({highShelf, 11000, 2000, 700});
    break;
  case 5:
    add({highShelf, 8500, 3500, 600});
    break;
  case 6:
    add({lowShelf, 160, 2000, 700});
    add({highShelf, 4500, -2500, 700});
    break;
  case 7:
    add({lowCut, 350, 0, 1000}).slope = 36;
    add({highCut, 3200, 0, 1000}).slope = 36;
    add({bell, 1500, 2500, 800});
    break;
  case 8:
    dynamicBand(add({bell, 3800, 0, 1600}), -6000, -26000, 4, 120);
    break;
  case 9:
    dynamicBand(add({lowShelf, 150, 0, 700}), -5000, -20000, 25, 220);
    break;
  case 10:
    add({lowCut, 100, 0, 1000}).channel = 4;
    add({highShelf, 6500, 2000, 700}).channel = 4;
    break;
  // Index 0, "Flat", and unknown indexes leave the defaults untouched.
  default:
    break;
  }
  return settings;
}

// Imports without piling up duplicates: a file with equal settings is returned as it is, otherwise
// a new one is created under the first free name. written is set from the outcome of the write
// alone, so it tells a new file from one that was found.
StoredEqualizerPreset storeImportedPreset(const juce::File& folder, const juce::String& name,
                                          const SampleEqualizerSettings& settings) {
  StoredEqualizerPreset stored;
  // A slash or a dot name would lead out of the folder or name the folder itself.
  if (name.containsChar('/') || name == "." || name == "..") {
    stored.result = juce::Result::fail("The preset name cannot be used as a file name.");
    return stored;
  }
  const std::string base = name.toStdString();
  const fs::path folderPath = pathOf(folder);
  // A file that is missing or cannot be parsed counts as different, so it is passed over and not
  // reused.
  const auto holdsSame = [&](const fs::path& path) {
    const EqualizerPresetReadResult read = readEqualizerPresetFile(juce::File(path.string()));
    return read.ok && read.settings == settings;
  };
  // A copy under the plain name or any numbered one is the same import again.
  if (holdsSame(folderPath / (base + extension))) {
    stored.file = juce::File((folderPath / (base + extension)).string());
    return stored;
  }
  std::error_code error;
  fs::directory_iterator entries(folderPath, error);
  // A folder that does not exist yet sets error and skips the loop; the write further down creates
  // it.
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const std::string fileName = entries->path().filename().string();
    // The name is tested first, so only numbered copies of this preset are opened and parsed.
    if (isNumberedCopy(fileName, base) && holdsSame(entries->path())) {
      stored.file = juce::File(entries->path().string());
      return stored;
    }
  }

  // A name that cannot be examined counts as free: the write then reports why.
  const auto taken = [](const fs::path& path) {
    std::error_code ignored;
    // Looks at the link itself, so even a broken symbolic link occupies its name and is not
    // replaced.
    const fs::file_type type = fs::symlink_status(path, ignored).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
  };
  fs::path target = folderPath / (base + extension);
  // Numbers start at 2: with "Kick" and "Kick (2)" taken, the target is "Kick (3)". A gap left by
  // a deleted copy is filled first.
  for (int number = 2; taken(target); ++number)
    target = folderPath / (base + " (" + std::to_string(number) + ")" + extension);
  stored.file = juce::File(target.string());
  stored.result = writeEqualizerPresetFile(stored.file, settings);
  stored.written = stored.result.wasOk();
  return stored;
}

juce::Result revealEqualizerPresetFolder(const juce::File& folder) {
  const fs::path path = pathOf(folder);
  std::error_code created;
  // Created first, so that there is a folder to show even before a preset has been saved.
  fs::create_directories(path, created);
  if (created)
    return juce::Result::fail(folderCreationText + juce::String(created.message()));
  if (!platform::revealInFileManager(path))
    return juce::Result::fail("The file manager could not be started to show the preset folder " +
                              folder.getFullPathName() + ".");
  return juce::Result::ok();
}

} // namespace sorvane::prototype
