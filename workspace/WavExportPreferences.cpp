/*
 * Remembers the WAV export choices as a small XML record in one of two versions. Version 1 holds
 * just bit depth and sample rate; version 2 adds float depth, higher rates and the five include
 * flags. The writer picks version 1 whenever it can express the choices, and the reader fills in
 * the default flags for it. Reading is all or nothing: one bad value gives the complete defaults,
 * not a mixture. Writing goes through a pending file that is committed last.
 */
#include "workspace/WavExportPreferences.h"

#include "decoding/PreferenceXml.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace sorvane {
namespace {

// The order matters: readWavExportPreferences accepts just the first two rates in a version 1
// record. Validation uses the same list.
constexpr std::array<std::uint32_t, 6> explicitRates{44100, 48000, 88200, 96000, 176400, 192000};
// Gives no value for text other than exactly 1 or 0, so the caller can tell a bad flag from one
// that is off.
std::optional<bool> readFlag(const prototype::BoundedXmlNode& root, const char* name) {
  const auto text = root.stringAttribute(name);
  if (text == "1")
    return true;
  if (text == "0")
    return false;
  return std::nullopt;
}

} // namespace

WavExportOptions defaultWavExportOptions() {
  WavExportOptions options;
  options.bitDepth = 24;
  // Zero stands for the rate of the source and is saved as the word "source".
  options.sampleRate = 0;
  options.includePadEnvelope = true;
  options.includePadBalance = true;
  options.includeMaster = false;
  options.includeEdits = true;
  options.includeEffects = true;
  return options;
}

bool isValidWavExportOptions(const WavExportOptions& options) {
  const bool depth = options.bitDepth == 16 || options.bitDepth == 24 || options.bitDepth == 32;
  bool rate = options.sampleRate == 0;
  for (auto r : explicitRates)
    rate = rate || options.sampleRate == r;
  return depth && rate;
}

juce::File wavExportPreferenceFile() {
  return juce::File(platform::folders::config().string()).getChildFile("wav-export.xml");
}

WavExportOptions readWavExportPreferences(const juce::File& file) {
  const auto defaults = defaultWavExportOptions();
  const auto root = prototype::readPreferenceXml(file == juce::File() ? wavExportPreferenceFile() : file);
  if (root == nullptr || root->name != "SorvaneWavExport" || !root->children.empty())
    return defaults;
  // The reader keeps both copies of a repeated attribute; such a record is malformed.
  std::vector<std::string_view> names;
  for (const auto& attribute : root->attributes)
    names.emplace_back(attribute.first);
  // Sorting puts equal names next to each other, where adjacent_find can see them.
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end())
    return defaults;
  const auto version = root->stringAttribute("version");
  if (version != "1" && version != "2")
    return defaults;
  const bool two = version == "2";
  auto options = defaults;

  // "24" needs no assignment, since options starts from the defaults. "float32" in a version 1
  // record is rejected like an unknown depth.
  const auto depth = root->stringAttribute("bitDepth");
  if (depth == "16")
    options.bitDepth = 16;
  else if (depth == "float32" && two)
    options.bitDepth = 32;
  else if (depth != "24")
    return defaults;

  const auto rate = root->stringAttribute("sampleRate");
  bool rateKnown = rate == "source";
  for (std::size_t i = 0; i < explicitRates.size() && !rateKnown; ++i) {
    // A version 1 record with 48000 is accepted, but one with 96000 matches at index 3 and is
    // refused, which gives the defaults.
    if (rate == juce::String(explicitRates[i]) && (two || i < 2)) {
      options.sampleRate = explicitRates[i];
      rateKnown = true;
    }
  }
  if (!rateKnown)
    return defaults;

  if (two) {
    // The two arrays run in parallel: a flag and its attribute name must stand at the same index,
    // and the loop count must match both.
    bool* const flags[] = {&options.includeEdits, &options.includeEffects, &options.includePadEnvelope,
                           &options.includePadBalance, &options.includeMaster};
    const char* const names[] = {"includeEdits", "includeEffects", "includePadEnvelope", "includePadBalance",
                                 "includeMaster"};
    for (std::size_t i = 0; i < 5; ++i) {
      const auto flag = readFlag(*root, names[i]);
      // Returns defaults rather than options, so a missing flag also discards the depth and rate
      // already read.
      if (!flag)
        return defaults;
      *flags[i] = *flag;
    }
  }
  return options;
}

juce::String writeWavExportPreferences(const WavExportOptions& options, const juce::File& file) {
  if (!isValidWavExportOptions(options))
    return "Invalid WAV export choices.";
  const auto target = file == juce::File() ? wavExportPreferenceFile() : file;
  // The folder may not exist before the first save, and the pending file is created for a path
  // inside it.
  if (const auto made = target.getParentDirectory().createDirectory(); made.failed())
    return made.getErrorMessage();

  const auto defaults = defaultWavExportOptions();
  const bool flagsDefault =
      options.includeEdits == defaults.includeEdits && options.includeEffects == defaults.includeEffects &&
      options.includePadEnvelope == defaults.includePadEnvelope &&
      options.includePadBalance == defaults.includePadBalance && options.includeMaster == defaults.includeMaster;
  // Version 1 stores no flags, so it is allowed only when they equal the defaults the reader will
  // supply. Changing a default flag would therefore change the meaning of version 1 records
  // already saved. For example, 24 bits at 48000 with default flags gives version 1, and the same
  // at 96000 gives version 2.
  const bool one = options.bitDepth != 32 &&
                   (options.sampleRate == 0 || options.sampleRate == 44100 || options.sampleRate == 48000) &&
                   flagsDefault;

  juce::XmlElement root("SorvaneWavExport");
  root.setAttribute("version", one ? "1" : "2");
  root.setAttribute("bitDepth", options.bitDepth == 32 ? juce::String("float32") : juce::String(options.bitDepth));
  root.setAttribute("sampleRate", options.sampleRate == 0 ? juce::String("source") : juce::String(options.sampleRate));
  // A version 2 record must carry all five flags, even those at their default, or the reader
  // rejects it.
  if (!one) {
    const auto flag = [](bool on) { return on ? "1" : "0"; };
    root.setAttribute("includeEdits", flag(options.includeEdits));
    root.setAttribute("includeEffects", flag(options.includeEffects));
    root.setAttribute("includePadEnvelope", flag(options.includePadEnvelope));
    root.setAttribute("includePadBalance", flag(options.includePadBalance));
    root.setAttribute("includeMaster", flag(options.includeMaster));
  }

  juce::XmlElement::TextFormat format;
  format.newLineChars = "\n";
  format.lineWrapLength = 60;
  const auto text = root.toString(format).toStdString();
  const std::filesystem::path path(target.getFullPathName().toStdString());
  // Leftovers of earlier saves are cleared before a new pending file is reserved for the same
  // path.
  platform::removeStalePendingFiles(path);
  std::unique_ptr<platform::PendingFile> pending;
  try {
    pending = std::make_unique<platform::PendingFile>(path, platform::AtomicFileTexts{});
  } catch (const std::system_error& e) {
    return e.code() == std::errc::file_exists ? "Could not reserve temporary WAV export choices."
                                              : "Could not save WAV export choices.";
  }
  try {
    pending->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // The whole text is written and flushed before commit, so a failure up to here leaves the
    // saved choices as they were.
    pending->flush();
  } catch (const std::exception&) {
    return "Could not finish saving WAV export choices.";
  }
  try {
    pending->commit();
  } catch (const std::exception&) {
    return "Could not replace the saved WAV export choices.";
  }
  return {};
}

} // namespace sorvane
