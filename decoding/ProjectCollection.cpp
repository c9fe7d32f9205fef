/*
 * Gathers a project and its sounds into a new folder that holds its own copies. collectProject
 * checks the project, the destination and the free space, then builds everything in a staging
 * folder beside the destination and publishes it with one move that never replaces. For each
 * source, findSample locates the bytes, which are copied, checked against the recorded identity
 * and named by content. Sources with identical bytes share one copied original, while renditions
 * are copied per source. The new paths go into a copy of the project state, so the caller's
 * project stays as it was.
 */
#include "decoding/ProjectCollection.h"

#include "decoding/CheckedInput.h"
#include "decoding/FactoryKits.h"
#include "decoding/OpusDecoder.h"
#include "decoding/PortablePcm.h"
#include "decoding/ProjectSampleRestore.h"
#include "decoding/RegularFileStream.h"
#include "decoding/SampleLoaders.h"
#include "decoding/SourceBytesKey.h"
#include "kit/JuceFilePath.h"
#include "kit/ProjectFile.h"
#include "kit/SampleLocationCandidates.h"
#include "platform/FreeSpace.h"
#include "platform/NewFile.h"
#include "platform/NoReplaceMove.h"
#include "platform/StagingFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>

namespace sorvane::prototype {
namespace {

using domain::fileOf;
using domain::pathOf;

namespace fs = std::filesystem;

// Counts sample bytes; a rendition file may exceed it by its 32-byte header.
constexpr std::uint64_t fileLimit = 4294967296ull;
constexpr std::size_t pieceBytes = 65536;

// An empty callback means the work cannot be cancelled.
void checkCancelled(const std::function<bool()>& shouldCancel) {
  if (shouldCancel && shouldCancel())
    throw std::runtime_error("Collection cancelled");
}

bool isSpaceOrDot(juce::juce_wchar c) {
  return c == ' ' || c == '.';
}

// Windows drops trailing spaces and dots from file names, so a name that kept them would not
// survive there.
juce::String trimEnd(juce::String text) {
  while (text.isNotEmpty() && isSpaceOrDot(text.getLastCharacter()))
    text = text.dropLastCharacters(1);
  return text;
}

juce::String trimBoth(juce::String text) {
  while (text.isNotEmpty() && isSpaceOrDot(text[0]))
    text = text.substring(1);
  return trimEnd(text);
}

// Windows reserves these names whatever follows the first dot, so "con.backup" is caught through
// its head "CON". COM and LPT count with a digit 1 to 9 or a superscript 1, 2 or 3; "COM0" and
// "COM10" pass.
bool isReservedDeviceName(const juce::String& stem) {
  const juce::String head = stem.upToFirstOccurrenceOf(".", false, false).trim().toUpperCase();
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL")
    return true;
  if (head.length() != 4 || !(head.startsWith("COM") || head.startsWith("LPT")))
    return false;
  const juce::juce_wchar last = head[3];
  return (last >= '1' && last <= '9') || last == 0x00B9 || last == 0x00B2 || last == 0x00B3;
}

// Looks at the entry itself, so a dangling link counts as present. A lookup that fails for another
// reason than absence also counts as present.
bool entryExists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Where a source's bytes were found. The evidence is the source handed to relocateSource later,
// and the rendition is set just for sources that have portable PCM.
struct Found {
  juce::File original;
  domain::SampleSource evidence;
  std::optional<juce::File> rendition;
};

// A source with portable PCM needs its original and rendition located as a pair. Otherwise the
// candidate locations are tried in order, and the first whose bytes match the saved identity wins.
Found findSample(const domain::SampleSource& source, const juce::File& projectFile,
                 const std::function<bool()>& shouldCancel) {
  if (source.portablePcm()) {
    auto [original, rendition] = locateRenditionPair(source, projectFile, {}, shouldCancel);
    return Found{original, source, rendition};
  }
  // Overwritten by each rejected candidate, so the final message gives the reason for the last one
  // tried.
  std::string failure = "No supported sample location is recorded";
  for (const auto& candidate : state::sampleLocationCandidates(source.originalPath(), projectFile)) {
    try {
      const auto loaded = loadSampleFileToDisk(candidate, shouldCancel, SampleLoadPurpose::Restore);
      if (!loaded.source.identity().sameBytes(source.identity())) {
        failure = "The sample file does not match the saved source bytes";
        continue;
      }
      // Matching bytes are not enough here: the decoder's output has to be kept as PCM, and this
      // source has no rendition to copy.
      if (loaded.provenance.requiresAuthoritativePcm) {
        failure = "This decoder requires retained PCM, but the project has no saved rendition. Re-import the sound "
                  "to establish a new source";
        continue;
      }
      // Keeps the source's id, path and annotations but takes the identity from the load just
      // made.
      return Found{candidate,
                   domain::SampleSource(source.id(), loaded.source.identity(), source.originalPath(), std::nullopt,
                                        source.annotations()),
                   std::nullopt};
    } catch (const std::exception& error) {
      // One unreadable candidate must not stop the search, so its error is just remembered.
      failure = error.what();
    }
  }
  // A cancellation thrown inside a load is caught above like any other error. Asking again here
  // reports it as a cancellation instead of a missing sample.
  checkCancelled(shouldCancel);
  if (auto factory = restoreFactorySource(source, fileLimit, juce::File()))
    return Found{factory->file, factory->source, std::nullopt};
  throw std::runtime_error("Could not collect a sample: " + failure);
}

} // namespace

// Runs before any work and again just before publishing. The destination is examined without
// following links, so even a dangling link blocks it, while the parent may be a link to a folder.
void checkCollectDestination(const juce::File& destination) {
  const fs::path target = pathOf(destination);
  std::error_code error;
  const auto status = fs::symlink_status(target, error);
  // Absence is the wanted answer, even when an error code comes with it; other errors are thrown.
  if (error && status.type() != fs::file_type::not_found)
    throw fs::filesystem_error("symlink_status", target, error);
  if (status.type() != fs::file_type::not_found)
    throw std::runtime_error("Collect needs a new folder; the chosen destination already exists");
  const auto parent = fs::status(target.parent_path(), error);
  if (error && parent.type() != fs::file_type::not_found)
    throw fs::filesystem_error("status", target.parent_path(), error);
  if (parent.type() != fs::file_type::directory)
    throw std::runtime_error("The parent folder for Collect does not exist");
}

// Asks about the parent because the destination does not exist yet. The reserve is compared before
// it is subtracted, so the unsigned difference cannot wrap.
void requireCollectDiskSpace(const juce::File& destination, std::uint64_t bytes) {
  const auto available = platform::freeBytes(pathOf(destination).parent_path());
  if (!available || *available < collectDiskReserve || *available - collectDiskReserve < bytes)
    throw std::runtime_error("There is not enough free disk space to collect this project and its samples");
}

// Makes a stem usable as a file name on common systems: "What? .wav" gives "What_" and "CON.wav"
// gives "_CON".
std::string sanitizeFileStem(const juce::File& file) {
  juce::String stem = file.getFileNameWithoutExtension();
  juce::String cleaned;
  for (auto c : stem) {
    const bool bad = c < 0x20 || c == 0x7F || juce::String("<>:\"/\\|?*").containsChar(c);
    cleaned += bad ? juce::juce_wchar('_') : c;
  }
  stem = trimBoth(cleaned);
  while (stem.length() > 200)
    stem = stem.dropLastCharacters(1);
  // The cut to 200 characters can expose a space or dot at the new end.
  stem = trimEnd(stem);
  if (stem.isEmpty())
    stem = "Sample";
  // The underscore can push a 200-character stem to 201, hence the second cut.
  if (isReservedDeviceName(stem)) {
    stem = "_" + stem;
    if (stem.length() > 200)
      stem = stem.dropLastCharacters(1);
  }
  return trimEnd(stem).toStdString();
}

// Names are compared in lower case, so "Kick.wav" and "kick.wav" do not collide on a
// case-insensitive disk; the second becomes "kick (2).wav". The caller keeps one set per folder,
// and the chosen name is added to it.
std::string uniqueCollectedName(const juce::File& folder, const juce::File& nameSource, const std::string& extension,
                                std::set<std::string>& usedNames) {
  const std::string stem = sanitizeFileStem(nameSource);
  std::string name = stem + extension;
  const auto lower = [](const std::string& text) {
    return juce::String::fromUTF8(text.c_str()).toLowerCase().toStdString();
  };
  for (int n = 2; usedNames.contains(lower(name)) || entryExists(pathOf(folder) / name); ++n)
    name = stem + " (" + std::to_string(n) + ")" + extension;
  usedNames.insert(lower(name));
  return name;
}

// Picks the extension from the leading bytes, so a misnamed file gets one that fits its content.
// The original's name decides just where the bytes cannot.
std::string collectedSoundExtension(const juce::File& stagedCopy, const juce::File& original) {
  std::array<std::uint8_t, 290> bytes{};
  const int fd = ::open(stagedCopy.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ssize_t got = -1;
  if (fd >= 0) {
    got = ::pread(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
  }
  // Covers a failed open or read, where got is -1, and files too short for the longest fixed test,
  // "AIFC" at offset 8.
  if (got < 12)
    throw std::runtime_error("Could not read the collected sound file");
  const std::span<const std::uint8_t> head(bytes.data(), static_cast<std::size_t>(got));
  const auto at = [&](std::size_t offset, const char* text) {
    return head.size() >= offset + std::strlen(text) && std::memcmp(head.data() + offset, text, std::strlen(text)) == 0;
  };
  const juce::String originalExtension = original.getFileExtension().toLowerCase();
  if (at(0, "RIFF"))
    return ".wav";
  if (at(0, "FORM"))
    return at(8, "AIFC") ? ".aifc" : ".aiff";
  if (at(0, "fLaC"))
    return ".flac";
  if (at(0, "OggS"))
    return looksLikeOggOpus(head) ? ".opus" : ".ogg";
  if (at(0, "caff"))
    return ".caf";
  if (at(4, "ftyp"))
    return ".m4a";
  // The mask keeps the sync bits and the two layer bits, which are zero in ADTS: FF F1 matches,
  // while the MP3 header FF FB gives F2 and falls to the next test.
  if (head[0] == 0xFF && (head[1] & 0xF6) == 0xF0)
    return ".aac";
  if (head[0] == 0xFF && head[1] > 0xDF && (head[1] & 0x06) != 0)
    return ".mp3";
  // An ID3 tag can precede MP3 or AAC frames, so the original extension settles it.
  if (at(0, "ID3"))
    return originalExtension == ".aac" ? ".aac" : ".mp3";
  if (original.hasFileExtension("wav;wave;aif;aiff;flac;mp3;ogg;oga;opus;caf;aifc;m4a;aac"))
    return originalExtension.toStdString();
  throw std::runtime_error("The collected sound file has an unsupported container");
}

// Copies exactly expectedLength bytes and fails if the source is shorter or longer. Content is not
// hashed here; collectProject checks the copy afterwards.
void copySoundFileVerified(const juce::File& source, const juce::File& target, std::uint64_t expectedLength,
                           const std::function<bool()>& shouldCancel, std::uint64_t limit) {
  {
    std::error_code error;
    const auto status = fs::status(pathOf(source), error);
    if (error && status.type() != fs::file_type::not_found)
      throw fs::filesystem_error("status", pathOf(source), error);
    if (expectedLength > limit || status.type() != fs::file_type::regular)
      throw std::runtime_error("The sound file is unavailable or exceeds the collection file limit");
  }
  RegularFileStream input(source);
  std::optional<platform::NewFile> output;
  // A failure to create the target leaves output empty, so it is reported with the same message as
  // an unreadable source.
  try {
    output.emplace(pathOf(target), 16384);
  } catch (const std::system_error&) {
  }
  if (!output || !input.openedOk() || input.getTotalLength() != static_cast<juce::int64>(expectedLength))
    throw std::runtime_error("Could not open the sound files for collection");
  std::vector<std::uint8_t> piece(pieceBytes);
  // 150000 bytes go as pieces of 65536, 65536 and 18928, with a cancel check before each.
  for (std::uint64_t done = 0; done < expectedLength;) {
    checkCancelled(shouldCancel);
    const auto count = static_cast<int>(std::min<std::uint64_t>(pieceBytes, expectedLength - done));
    if (input.read(piece.data(), count) != count)
      throw std::runtime_error("Could not copy the complete sound file");
    try {
      output->write(piece.data(), static_cast<std::size_t>(count));
    } catch (const std::system_error&) {
      throw std::runtime_error("Could not copy the complete sound file");
    }
    done += static_cast<std::uint64_t>(count);
  }
  std::uint8_t extra = 0;
  bool finished = true;
  try {
    output->finish();
  } catch (const std::system_error&) {
    finished = false;
  }
  // Trying to read one byte more detects a source that grew during the copy.
  if (!finished || input.read(&extra, 1) != 0 || !input.isExhausted() || input.getStatus().failed())
    throw std::runtime_error("The sound file changed or could not be copied completely");
}

// Four bytes per sample: 48000 stereo frames need 384000 bytes. Dividing the maximum first keeps
// the product from overflowing.
std::uint64_t decodedSampleBytes(const domain::SampleSource& source) {
  const auto& fingerprint = source.identity().fingerprint();
  const std::uint64_t perFrame = std::uint64_t{fingerprint.channelCount()} * 4;
  if (fingerprint.frameCount() > std::numeric_limits<std::uint64_t>::max() / perFrame)
    throw std::length_error("The project sample memory requirement is too large");
  return perFrame * fingerprint.frameCount();
}

juce::File collectProject(const juce::File& destination, const state::ProjectState& project,
                          const juce::File& sourceProjectFile, std::function<bool()> shouldCancel) {
  checkCancelled(shouldCancel);
  state::checkProjectLayout(project);
  state::requireEncodableProjectState(project);
  checkCollectDestination(destination);

  std::uint64_t total = 0;
  const auto add = [&](std::uint64_t bytes) {
    if (bytes > std::numeric_limits<std::uint64_t>::max() - total)
      throw std::length_error("The collected sound file sizes overflow the disk-space calculation");
    total += bytes;
  };
  {
    // Matches the copying below: equal hash and length means one shared original, counted once,
    // while each rendition adds its own size.
    std::set<SourceBytesKey> seen;
    for (const auto& source : project.kit.sources()) {
      const auto& identity = source.identity();
      if (identity.byteLength() > fileLimit)
        throw std::length_error("A retained sound exceeds the 4 GiB collection file limit");
      if (seen.insert({identity.sha256(), identity.byteLength()}).second)
        add(identity.byteLength());
      if (const auto rendition = source.portablePcm())
        add(rendition->pcmIdentity().byteLength());
    }
  }
  requireCollectDiskSpace(destination, total);

  state::ProjectState result = project;
  const fs::path finalFolder = pathOf(destination);
  constexpr const char* notCreated = "Could not create the temporary collection folder";
  std::optional<platform::StagingFolder> staging;
  try {
    // Staging in the destination's parent lets the finished folder be published by a rename.
    staging.emplace(finalFolder.parent_path(), "collect", notCreated);
  } catch (const fs::filesystem_error&) {
    throw std::runtime_error(notCreated);
  }
  const fs::path& temporary = staging->path();
  {
    std::error_code error;
    if (!fs::create_directory(temporary / "Samples", error) || error)
      throw std::runtime_error("Could not create the collected sound folder");
  }
  const juce::File samples = fileOf(temporary / "Samples");
  const juce::File renditions = fileOf(temporary / "Renditions");
  std::map<SourceBytesKey, std::string> collected;
  std::set<std::string> sampleNames;
  std::set<std::string> renditionNames;
  // A copy, because the loop changes result.kit while walking the sources.
  const std::vector<domain::SampleSource> sources = result.kit.sources();
  for (const auto& source : sources) {
    checkCancelled(shouldCancel);
    // Runs for duplicates too, since evidence and rendition belong to the source, not to its
    // bytes.
    const Found found = findSample(source, sourceProjectFile, shouldCancel);
    const SourceBytesKey key{source.identity().sha256(), source.identity().byteLength()};
    auto known = collected.find(key);
    if (known == collected.end()) {
      // The final name depends on the content, so the copy starts under a fixed name. It is moved
      // away before the next source needs that name.
      const juce::File staged = fileOf(temporary / "sample.tmp");
      copySoundFileVerified(found.original, staged, source.identity().byteLength(), shouldCancel, fileLimit);
      verifyFileIdentity(staged, source.identity(), shouldCancel);
      const auto extension = collectedSoundExtension(staged, found.original);
      const auto name = uniqueCollectedName(samples, found.original, extension, sampleNames);
      try {
        platform::moveWithoutReplacing(pathOf(staged), temporary / "Samples" / name, "rename");
      } catch (const std::system_error& error) {
        throw fs::filesystem_error("rename", pathOf(staged), temporary / "Samples" / name, error.code());
      }
      known = collected.emplace(key, "Samples/" + name).first;
    }
    const std::string relative = known->second;
    if (found.rendition) {
      const auto rendition = *source.portablePcm();
      std::error_code error;
      // From the second rendition on the folder already exists, which is not an error; the
      // is_directory test confirms it is usable.
      fs::create_directory(temporary / "Renditions", error);
      if (error || !fs::is_directory(temporary / "Renditions"))
        throw std::runtime_error("Could not stage portable PCM");
      // Named after the collected original: "Samples/Kick.wav" gives "Kick.sorvane-pcm", and
      // another source sharing that original gets "Kick (2).sorvane-pcm".
      const auto name = uniqueCollectedName(renditions, fileOf(temporary / relative), ".sorvane-pcm", renditionNames);
      const std::uint64_t decoded = decodedSampleBytes(source);
      // Asks for two files of samples plus a 32-byte header, since verification reads through a
      // private copy: 384000 decoded bytes need 768064 beyond the reserve. The division guards the
      // doubling against overflow.
      const auto available = platform::freeBytes(temporary);
      if (!available || *available < collectDiskReserve ||
          decoded > (std::numeric_limits<std::uint64_t>::max() - 64) / 2 ||
          *available - collectDiskReserve < 2 * decoded + 64)
        throw std::runtime_error("There is not enough free disk space to collect this project and its samples");
      const juce::File copy = fileOf(temporary / "Renditions" / name);
      copySoundFileVerified(*found.rendition, copy, rendition.pcmIdentity().byteLength(), shouldCancel, fileLimit + 32);
      verifyPortablePcm(copy, rendition, shouldCancel);
      copyDecoderProvenanceSidecar(*found.rendition, copy, rendition, shouldCancel);
      // Records the path under the final folder, not the staging one, because the files move there
      // with the folder.
      result.kit.relocatePortablePcm(
          source.id(),
          domain::OriginalSamplePath(
              (finalFolder / "Renditions" / name).string(), domain::SamplePathSyntax::native,
              domain::RelativeSamplePath(domain::RelativeSampleBase::projectFolder, "Renditions/" + name)));
    }
    result.kit.relocateSource(found.evidence, (finalFolder / relative).string(),
                              domain::RelativeSamplePath(domain::RelativeSampleBase::projectFolder, relative));
  }
  checkCancelled(shouldCancel);
  // Written after the loop, when result holds all the new locations.
  state::writeProjectFile(fileOf(temporary / "Project.sorvane"), result, sourceProjectFile);
  checkCancelled(shouldCancel);
  // Copying can take long, so the destination is checked again; the move itself also refuses to
  // replace anything.
  checkCollectDestination(destination);
  platform::moveWithoutReplacing(temporary, finalFolder, "Could not publish the collected folder");
  // Must follow the move, so that a failed publish leaves the staging folder unkept.
  staging->keep();
  return fileOf(finalFolder / "Project.sorvane");
}

} // namespace sorvane::prototype
