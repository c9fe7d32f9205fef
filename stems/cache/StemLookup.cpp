/*
 * Finds the recorded stems of a source, or checks a set of stem files handed in, by decoding the
 * four files and comparing them with the source. findCurrent picks a record, matches it to the
 * source and the present processing, and has readStems resolve, lease and decode its files;
 * whatever goes wrong there counts as not found. verify decodes files that have no record yet and
 * fills a PendingReceipt, to be committed later. It throws when the files are wrong and returns
 * nothing when cancelled. Both share the length rules of stemAudioMatchesSource.
 */
#include "decoding/SampleLoaders.h"
#include "decoding/SamplerRenderRoot.h"
#include "decoding/json/JsonFields.h"
#include "decoding/paths/ExtendedLengthPath.h"
#include "platform/UniqueFd.h"
#include "stems/cache/SamplerStemCache.h"
#include "stems/cache/StemDependencyManifest.h"
#include "stems/cache/StemIdentity.h"
#include "stems/canonical/Canonicalize.h"
#include "stems/runtime/SmallJsonFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace sorvane {
namespace {

constexpr std::uint32_t kStemRate = 44100;

struct SourceLength {
  std::uint32_t rate = 0;
  std::uint64_t frames = 0;
};

// Decoded audio gives the length when it is loaded; otherwise the fingerprint's rate and frame
// count stand in, so a source can be matched without its samples in memory.
SourceLength lengthOf(const prototype::LoadedSample& source) {
  if (source.audio)
    return {source.audio->sampleRate(), source.audio->frameCount()};
  const auto& print = source.source.identity().fingerprint();
  return {print.sampleRate(), print.frameCount()};
}

int openRetrying(int folder, const char* name, int flags) {
  int fd;
  do
    fd = ::openat(folder, name, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool existsAsEntry(const juce::File& file) {
  struct stat status {};
  // lstat does not follow links, so a dangling link counts as an entry. findCurrent then treats
  // the current record as present and refuses it instead of turning to the cache receipt.
  return ::lstat(stems::extendedLengthPathOf(file).c_str(), &status) == 0;
}

// Inside the root and reached from it through real folders only: every
// component below the root is opened without following a link, so a stems
// folder (or any folder above it) linked elsewhere is refused.
bool liesInsideRoot(const juce::File& file, const juce::File& root) {
  const fs::path path = stems::extendedLengthPathOf(file);
  const fs::path base = stems::extendedLengthPathOf(root);
  const auto relative = path.lexically_relative(base);
  // The relative path is empty when the two cannot be related and starts with ".." when the file
  // lies outside. A file equal to the root gives ".", which the loop refuses.
  if (relative.empty() || *relative.begin() == "..")
    return false;
  std::vector<fs::path> components(relative.begin(), relative.end());
  // The root itself may be reached through a link; the ban on links starts with the first
  // component below it. O_PATH gives a handle for lookups without opening the folder for reading.
  platform::UniqueFd folder(openRetrying(AT_FDCWD, base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; folder && i < components.size(); ++i) {
    const fs::path& name = components[i];
    if (name.empty() || name == "." || name == "..")
      return false;
    const bool last = i + 1 == components.size();
    // Each name is looked up in the folder opened just before, not by its full path, so a folder
    // already passed cannot be exchanged for another during the walk.
    platform::UniqueFd next(
        openRetrying(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY)));
    struct stat status {};
    // With O_PATH and O_NOFOLLOW, opening a link succeeds and yields the link itself, so the last
    // component needs this test of its type. For the folders above it O_DIRECTORY already makes
    // the open fail.
    if (!next || ::fstat(next.get(), &status) != 0 || S_ISLNK(status.st_mode))
      return false;
    if (last)
      return true;
    folder = std::move(next);
  }
  // Reached when the root cannot be opened.
  return false;
}

bool hasLength(const juce::File& file, std::optional<std::uint64_t> length) {
  struct stat status {};
  // No recorded length means no match. A link is not a regular file, so it is refused here too.
  return length && ::lstat(stems::extendedLengthPathOf(file).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         static_cast<std::uint64_t>(status.st_size) == *length;
}

struct DecodedStem {
  juce::String identity;
  std::shared_ptr<const prototype::PreviewPcmFile> pcm;
};

DecodedStem decodeStem(const juce::File& file, const std::atomic<bool>& cancel) {
  auto stream = prototype::loadSampleFileToDisk(
      file, [&cancel] { return cancel.load(); }, prototype::SampleLoadPurpose::Preview);
  // The identity is the plain eight-field text without a rendition suffix, the form in which
  // receipts record their stems.
  return {sourceIdentityText(stream.source.identity()), std::move(stream.pcm)};
}

bool fits(const SourceLength& source, const prototype::PreviewPcmFile& stem, bool cropped) {
  return stemAudioMatchesSource(source.rate, source.frames, stem.sampleRate(), stem.channels(), stem.frames(), cropped);
}

bool isCropped(const prototype::JsonNode& record) {
  const prototype::JsonNode& cropped = record["cropped"];
  // An absent field means not cropped; receiptText writes it only when it is true.
  return cropped.isBoolean() && cropped.boolean;
}

} // namespace

// Decides whether a stem's length fits its source. Stems must be 44100 Hz stereo and not empty. An
// uncropped stem must have exactly the canonical frame count, while a cropped one may differ by a
// small rounding margin.
bool stemAudioMatchesSource(std::uint32_t sourceRate, std::uint64_t sourceFrames, std::uint32_t stemRate,
                            std::uint16_t stemChannels, std::uint64_t stemFrames, bool cropped) {
  if (stemRate != kStemRate || stemChannels != 2 || stemFrames == 0)
    return false;
  if (cropped) {
    // Both products stay far below 2^64 for any length a file can hold.
    const unsigned __int128 a = static_cast<unsigned __int128>(stemFrames) * sourceRate;
    // Cross-multiplying by the other side's rate compares durations without division. A source of
    // 480000 frames at 48000 Hz and a stem of 441000 frames both give 21168000000.
    const unsigned __int128 b = static_cast<unsigned __int128>(sourceFrames) * kStemRate;
    const unsigned __int128 difference = a > b ? a - b : b - a;
    // The margin equals one frame at each rate. For a 48000 Hz source it is 92100, and one stem
    // frame weighs 48000, so 441001 frames pass in place of 441000 but 441002, off by 96000, do
    // not.
    return difference <= static_cast<unsigned __int128>(sourceRate) + kStemRate;
  }
  // The ranges are checked before canonicalFrameCount is called, so it receives only rates from
  // 8000 to 192000 and frame counts that fit in 32 bits.
  if (sourceRate < 8000 || sourceRate > 192000 || sourceFrames > 4294967295ull)
    return false;
  const std::uint64_t expected = ::demucs::canonical::canonicalFrameCount(sourceFrames, sourceRate);
  if (expected < 2 || expected >= 536870906ull)
    return false;
  return stemFrames == expected;
}

bool stemAudioMatchesSource(const engine::DecodedAudio& source, const prototype::PreviewPcmFile& stem, bool cropped) {
  return stemAudioMatchesSource(source.sampleRate(), source.frameCount(), stem.sampleRate(), stem.channels(),
                                stem.frames(), cropped);
}

// Checks a record's four stems from the cheapest test to the dearest: paths, lease, file length,
// then decoding and identity. A single failure drops the whole set, and previews is written only
// after all four have passed.
std::optional<SamplerStemFiles> SamplerStemCache::readStems(const prototype::LoadedSample& source,
                                                            const juce::File& renderRoot,
                                                            const prototype::JsonNode& record,
                                                            const std::atomic<bool>& cancel,
                                                            SamplerStemPreviews* previews) {
  const prototype::JsonNode& stems = record["stems"];
  if (!stems.isArray() || stems.size() != 4)
    return std::nullopt;
  SamplerStemFiles files;
  for (std::size_t i = 0; i < 4; ++i) {
    if (cancel.load())
      return std::nullopt;
    const auto file = stemFileOfReceiptPath(renderRoot, json::text(stems.element(i)["path"]));
    // The path comes from a file on disk, so where it leads is checked before anything is opened
    // for decoding.
    if (!file || !liesInsideRoot(*file, renderRoot))
      return std::nullopt;
    files.files[i] = *file;
  }
  // The lease is taken before decoding and travels with the returned files, so it covers the
  // checks as well as later use. Files outside the stem audio area are accepted without one.
  files.lease = SamplerStemStorage::leaseStemFiles(files.files, renderRoot);
  if (!files.lease && isInStemAudio(files.files[0], renderRoot))
    return std::nullopt;

  const SourceLength length = lengthOf(source);
  const bool cropped = isCropped(record);
  SamplerStemPreviews decoded;
  for (std::size_t i = 0; i < 4; ++i) {
    if (cancel.load())
      return std::nullopt;
    // A file of another length cannot hold the recorded audio: refused
    // before it is read, however large it is.
    if (!hasLength(files.files[i], identityByteLength(json::text(stems.element(i)["identity"]))))
      return std::nullopt;
    auto stem = decodeStem(files.files[i], cancel);
    if (!stem.pcm || !fits(length, *stem.pcm, cropped))
      return std::nullopt;
    // The crop margin would let the four stems differ: 440999, 441000 and 441001 frames all fit
    // the same ten-second source at 48000 Hz. They must agree with the first one exactly.
    if (i > 0 && stem.pcm->frames() != decoded[0]->frames())
      return std::nullopt;
    // Length and format can match while the content has changed; the digests in the identity
    // settle it.
    if (stem.identity != json::text(stems.element(i)["identity"]))
      return std::nullopt;
    decoded[i] = std::move(stem.pcm);
  }
  if (cancel.load())
    return std::nullopt;
  if (previews != nullptr)
    *previews = std::move(decoded);
  return files;
}

std::optional<SamplerStemFiles> SamplerStemCache::findCurrent(const prototype::LoadedSample& source,
                                                              const juce::File& renderRootSetting,
                                                              const std::atomic<bool>& cancel,
                                                              SamplerStemPreviews* previews, stems::DemucsPreset preset,
                                                              std::optional<PendingReceipt>* pending) {
  try {
    // Cleared first, so a failed lookup does not leave the caller with a receipt from an earlier
    // one.
    if (pending != nullptr)
      pending->reset();
    const juce::File root = resolveSamplerRenderRoot(renderRootSetting);
    if (cancel.load())
      return std::nullopt;
    const juce::String processing = juce::String(stems::currentStemProcessingIdentity(preset));
    const juce::String sourceText = samplerSourceIdentity(source.source);
    // Where a current record exists it decides alone. If it is unreadable the lookup fails and
    // does not fall back to the cache receipt.
    const bool hasCurrent = existsAsEntry(currentStemsFile(root, sourceText));
    const prototype::JsonNode record =
        hasCurrent
            ? readCurrentRecord(root, sourceText)
            : readReceipt(
                  root.getChildFile("Stem Cache").getChildFile(stemReceiptIdentity(sourceText, processing) + ".json"),
                  true);
    // The processing must equal the one computed now, so stems made with another preset or engine
    // identity are a miss even when their files are intact.
    if (!json::isObject(record) || json::text(record["source"]) != sourceText ||
        json::text(record["processing"]) != processing || !agreesWithCurrent(root, record))
      return std::nullopt;
    SamplerStemPreviews decoded;
    auto files = readStems(source, root, record, cancel, &decoded);
    // Decoding takes time, and another commit may have replaced the current record meanwhile, so
    // the agreement is tested again.
    if (!files || !agreesWithCurrent(root, record))
      return std::nullopt;
    // The set was found through its cache receipt and has no current record yet. The pending
    // receipt lets the caller commit one, which later lookups then read first.
    if (pending != nullptr && isInStemAudio(files->files[0], root) &&
        !existsAsEntry(currentStemsFile(root, sourceText))) {
      PendingReceipt receipt;
      receipt.renderRoot = root;
      receipt.stems = *files;
      receipt.source = sourceText;
      receipt.processing = processing;
      for (std::size_t i = 0; i < 4; ++i)
        receipt.identities[i] = json::text(record["stems"].element(i)["identity"]);
      receipt.cropped = isCropped(record);
      *pending = std::move(receipt);
    }
    if (previews != nullptr)
      *previews = std::move(decoded);
    return files;
  } catch (...) {
    return std::nullopt;
  }
}

// Decodes stems that are not yet recorded and returns the receipt to commit. Nothing is written to
// disk here. An empty processing text means the present one for the preset.
std::optional<SamplerStemCache::PendingReceipt>
SamplerStemCache::verify(const prototype::LoadedSample& source, const SamplerStemFiles& files,
                         const juce::File& renderRootSetting, const std::atomic<bool>& cancel,
                         SamplerStemPreviews* previews, const std::function<void(std::uint64_t)>& progress,
                         stems::DemucsPreset preset, const juce::String& processing, bool cropped) {
  const juce::File root = resolveSamplerRenderRoot(renderRootSetting);
  if (cancel.load())
    return std::nullopt;
  SamplerStemFiles leased = files;
  // A lease the caller already holds is kept. Without any lease on stored files the receipt could
  // outlive the audio it names, so that is an error.
  if (isInStemAudio(files.files[0], root) && !leased.lease) {
    leased.lease = SamplerStemStorage::leaseStemFiles(files.files, root);
    if (!leased.lease)
      throw std::runtime_error("Could not retain the verified stem output.");
  }
  PendingReceipt receipt;
  receipt.processing =
      processing.isNotEmpty() ? processing : juce::String(stems::currentStemProcessingIdentity(preset));
  const SourceLength length = lengthOf(source);
  SamplerStemPreviews decoded;
  for (std::size_t i = 0; i < 4; ++i) {
    if (cancel.load())
      return std::nullopt;
    // Progress runs from 0 to 3 before each stem and reaches 4 after the last. The callback may
    // itself set cancel, hence the second test after it.
    if (progress)
      progress(i);
    if (cancel.load())
      return std::nullopt;
    const juce::File stemFile = stems::fileFromExtendedLengthPath(stems::extendedLengthPathOf(files.files[i]));
    if (!liesInsideRoot(stemFile, root))
      throw std::runtime_error("The stem cache received an unexpected output location.");
    DecodedStem stem;
    try {
      stem = decodeStem(stemFile, cancel);
    } catch (...) {
      // A cancelled decode can surface as an exception, so the flag is read first and cancelling
      // is not reported as a failure.
      if (cancel.load())
        return std::nullopt;
      throw;
    }
    if (!stem.pcm || !fits(length, *stem.pcm, cropped) || (i > 0 && stem.pcm->frames() != decoded[0]->frames()))
      throw std::runtime_error("The stem engine returned an unexpected duration or audio format.");
    receipt.identities[i] = stem.identity;
    decoded[i] = std::move(stem.pcm);
  }
  if (cancel.load())
    return std::nullopt;
  if (progress)
    progress(4);
  if (cancel.load())
    return std::nullopt;
  // Previews are handed over only after the last cancel test, so a cancelled call leaves the
  // caller's previews as they were.
  if (previews != nullptr)
    *previews = std::move(decoded);
  receipt.renderRoot = root;
  receipt.stems = std::move(leased);
  receipt.source = samplerSourceIdentity(source.source);
  receipt.cropped = cropped;
  return receipt;
}

} // namespace sorvane
