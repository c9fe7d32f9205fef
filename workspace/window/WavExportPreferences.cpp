/*
 * Turns WAV export choices into a small XML record and back. Reading is all or nothing: the first
 * value that does not fit makes the whole result the defaults, with no partial mix. Writing checks
 * the choices, picks the older record version whenever it can express them, fills a reserved
 * temporary file beside the target and then moves it into place. Reader and writer share the
 * attribute names, the rate table and the defaults, so a change to one side needs the matching
 * change on the other.
 */
#include "workspace/window/WavExportPreferences.h"

#include "app/ui/PreferenceFiles.h"
#include "platform/AtomicFile.h"
#include "platform/Hex.h"
#include "platform/Random.h"

#include <array>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace sorvane {
namespace {

// The order matters: a version 1 record may name only the first two entries, which the reader
// checks by index.
constexpr std::array<std::uint32_t, 6> explicitRates{44100, 48000, 88200, 96000, 176400, 192000};
constexpr int temporaryNameTries = 16;

juce::String randomTemporaryName() {
  const auto bytes = platform::randomUuidBytes();
  return ".sorvane-wav-" + juce::String(platform::toLowerHex(bytes)) + ".tmp";
}

enum class Reservation { reserved, taken, failed };

// O_EXCL makes creation and the test for an existing name one step, so two writers cannot reserve
// the same file. On success an empty file stays on disk, and the caller must fill and move it or
// delete it.
Reservation reserve(const juce::File& file) {
  const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return errno == EEXIST ? Reservation::taken : Reservation::failed;
  ::close(fd);
  return Reservation::reserved;
}

// A missing attribute reads as empty text and so gives no value, as does "true" or any text other
// than "1" and "0".
std::optional<bool> readFlag(const juce::XmlElement& root, const char* name) {
  const auto text = root.getStringAttribute(name);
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
  // A rate of 0 stands for the source's own rate and is stored as "source".
  bool rate = options.sampleRate == 0;
  for (auto r : explicitRates)
    rate = rate || options.sampleRate == r;
  return depth && rate;
}

juce::File wavExportPreferenceFile() {
  return ui::preferenceFolder().getChildFile("wav-export.xml");
}

WavExportOptions readWavExportPreferences(const juce::File& file) {
  const auto defaults = defaultWavExportOptions();
  const auto root = ui::readPreferenceXml(file == juce::File() ? wavExportPreferenceFile() : file);
  if (root == nullptr || root->getTagName() != "SorvaneWavExport" || root->getNumChildElements() != 0)
    return defaults;
  // The parser keeps both copies of a repeated attribute; such a record is malformed.
  for (int i = 0; i < root->getNumAttributes(); ++i)
    for (int j = i + 1; j < root->getNumAttributes(); ++j)
      if (root->getAttributeName(i) == root->getAttributeName(j))
        return defaults;
  const auto version = root->getStringAttribute("version");
  if (version != "1" && version != "2")
    return defaults;
  const bool two = version == "2";
  auto options = defaults;

  const auto depth = root->getStringAttribute("bitDepth");
  // "float32" in a version 1 record fails the second test, reaches the last one and gives the
  // defaults.
  if (depth == "16")
    options.bitDepth = 16;
  else if (depth == "float32" && two)
    options.bitDepth = 32;
  else if (depth != "24")
    return defaults;

  const auto rate = root->getStringAttribute("sampleRate");
  bool rateKnown = rate == "source";
  // Rates are compared as text, so only the exact decimal form matches. "96000" is at index 3:
  // version 2 accepts it, while version 1 leaves rateKnown false and the defaults are returned.
  for (std::size_t i = 0; i < explicitRates.size() && !rateKnown; ++i) {
    if (rate == juce::String(explicitRates[i]) && (two || i < 2)) {
      options.sampleRate = explicitRates[i];
      rateKnown = true;
    }
  }
  if (!rateKnown)
    return defaults;

  if (two) {
    // The two arrays run in parallel and must keep the same order. A version 2 record needs all
    // five flags; one missing flag also discards the depth and rate already read.
    bool* const flags[] = {&options.includeEdits, &options.includeEffects, &options.includePadEnvelope,
                           &options.includePadBalance, &options.includeMaster};
    const char* const names[] = {"includeEdits", "includeEffects", "includePadEnvelope", "includePadBalance",
                                 "includeMaster"};
    for (std::size_t i = 0; i < 5; ++i) {
      const auto flag = readFlag(*root, names[i]);
      if (!flag)
        return defaults;
      *flags[i] = *flag;
    }
  }
  return options;
}

bool replaceFileAtomically(const juce::File& source, const juce::File& target) {
  // Turns an exception from the platform call into false, so the writer can delete its temporary
  // file and report the failure as text.
  try {
    platform::replaceFile(source.getFullPathName().toStdString(), target.getFullPathName().toStdString(),
                          "Could not replace the saved WAV export choices.");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

juce::String writeWavExportPreferences(const WavExportOptions& options, const juce::File& file,
                                       const WavExportPreferenceSeams& seams) {
  // Checked before the disk is touched, so refused choices leave the folder and the old file as
  // they were.
  if (!isValidWavExportOptions(options))
    return "Invalid WAV export choices.";
  const auto target = file == juce::File() ? wavExportPreferenceFile() : file;
  if (const auto made = target.getParentDirectory().createDirectory(); made.failed())
    return made.getErrorMessage();

  const auto defaults = defaultWavExportOptions();
  const bool flagsDefault =
      options.includeEdits == defaults.includeEdits && options.includeEffects == defaults.includeEffects &&
      options.includePadEnvelope == defaults.includePadEnvelope &&
      options.includePadBalance == defaults.includePadBalance && options.includeMaster == defaults.includeMaster;
  // Version 1 stores no flags, and the reader fills them from the defaults, so it serves only
  // while all five equal them. 24 bits at 48000 with default flags gives version 1; the same at
  // 96000 gives version 2. Changing a default flag would change what stored version 1 records
  // mean.
  const bool one = options.bitDepth != 32 &&
                   (options.sampleRate == 0 || options.sampleRate == 44100 || options.sampleRate == 48000) &&
                   flagsDefault;

  juce::XmlElement root("SorvaneWavExport");
  root.setAttribute("version", one ? "1" : "2");
  root.setAttribute("bitDepth", options.bitDepth == 32 ? juce::String("float32") : juce::String(options.bitDepth));
  root.setAttribute("sampleRate", options.sampleRate == 0 ? juce::String("source") : juce::String(options.sampleRate));
  if (!one) {
    const auto flag = [](bool on) { return on ? "1" : "0"; };
    root.setAttribute("includeEdits", flag(options.includeEdits));
    root.setAttribute("includeEffects", flag(options.includeEffects));
    root.setAttribute("includePadEnvelope", flag(options.includePadEnvelope));
    root.setAttribute("includePadBalance", flag(options.includePadBalance));
    root.setAttribute("includeMaster", flag(options.includeMaster));
  }

  juce::File temporary;
  // Tries at most 16 names, attempts 0 to 15. Only a taken name leads to another try; any other
  // failure ends at once. The temporary file is a sibling of the target so that the final rename
  // stays within one folder.
  for (int attempt = 0;; ++attempt) {
    if (attempt == temporaryNameTries)
      return "Could not reserve temporary WAV export choices.";
    temporary = target.getSiblingFile(seams.temporaryName ? seams.temporaryName() : randomTemporaryName());
    const auto reservation = reserve(temporary);
    if (reservation == Reservation::reserved)
      break;
    if (reservation == Reservation::failed)
      return "Could not save WAV export choices.";
  }

  bool written = false;
  {
    // The stream opens the reserved file, which is still empty, so the text starts at its
    // beginning. The enclosing block closes the stream before the file is moved or deleted.
    juce::FileOutputStream stream(temporary, 16384);
    if (!stream.openedOk()) {
      temporary.deleteFile();
      return "Could not save WAV export choices.";
    }
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    format.lineWrapLength = 60;
    const auto text = root.toString(format);
    written = stream.writeText(text, false, false, "\n");
    // Text may still sit in the stream's buffer after writeText, so the status is read only after
    // the flush; a full disk may first show here.
    stream.flush();
    written = written && stream.getStatus().wasOk();
  }
  if (!written) {
    temporary.deleteFile();
    return "Could not finish saving WAV export choices.";
  }
  // Until this step the target still holds the old record. After success the temporary name is
  // gone, so only the failing branch deletes it.
  const bool replaced = seams.replace ? seams.replace(temporary, target) : replaceFileAtomically(temporary, target);
  if (!replaced) {
    temporary.deleteFile();
    return "Could not replace the saved WAV export choices.";
  }
  return {};
}

} // namespace sorvane
