#pragma once

// The retained stem sets of sources: the receipts that record them, the
// retention that removes old ones, and the lookup and verification that
// prove a set still belongs to its source.

#include "decoding/LoadedSample.h"
#include "decoding/PreviewPcmFile.h"
#include "decoding/SamplerStemStorage.h"
#include "decoding/json/JsonReader.h"
#include "stems/runtime/StemDependencies.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sorvane {

// The four stems in the order vocals, drums, bass, other, and the lease of
// their stem folder (empty for stems outside "Stem Audio").
struct SamplerStemFiles {
  std::array<juce::File, 4> files;
  std::shared_ptr<SamplerStemStorage::Lease> lease;
};

// The decoded stems as temporary PCM files, in stem order.
using SamplerStemPreviews = std::array<std::shared_ptr<const prototype::PreviewPcmFile>, 4>;

inline constexpr std::array<const char*, 4> kStemFileNames{"vocals.wav", "drums.wav", "bass.wav", "other.wav"};
inline constexpr std::size_t kStemReceiptBytes = 16384;

class SamplerStemCache {
public:
  // A verified stem set waiting to be recorded.
  struct PendingReceipt {
    juce::File renderRoot;
    SamplerStemFiles stems;
    juce::String source;
    juce::String processing;
    std::array<juce::String, 4> identities;
    bool cropped = false;

    // Writes the folder receipt, the current record and the cache receipt,
    // in that order, under the index lease. False at the first failure.
    bool commit(const std::atomic<bool>& cancel) const;
    // The receipt text the commit writes: multi-line JSON, CR LF line ends.
    // Empty when a stem path cannot be written relative to the render root.
    juce::String receiptText() const;

    // Called once the folder receipt is in place; tests cancel there.
    static void setFolderReceiptHookForTests(std::function<void()> hook);
  };

  // The parsed receipt, or null when the file is not an acceptable receipt;
  // with `checkName` it must sit under its own receipt identity.
  static prototype::JsonNode readReceipt(const juce::File& file, bool checkName);
  // The source's current record when it exists and passes every rule.
  static prototype::JsonNode readCurrentRecord(const juce::File& renderRoot, const juce::String& source);
  // True when the receipt's source has no current record, or the current
  // record is the same text.
  static bool agreesWithCurrent(const juce::File& renderRoot, const prototype::JsonNode& receipt);

  // The retained, verified and leased stems of the source for the current
  // processing of the preset. Never throws.
  static std::optional<SamplerStemFiles> findCurrent(const prototype::LoadedSample& source,
                                                     const juce::File& renderRootSetting,
                                                     const std::atomic<bool>& cancel, SamplerStemPreviews* previews,
                                                     stems::DemucsPreset preset,
                                                     std::optional<PendingReceipt>* pending);
  // Proves a stem set against its source. Empty when cancelled; throws
  // std::runtime_error for a set that must not be recorded, and what the
  // decoder throws.
  static std::optional<PendingReceipt> verify(const prototype::LoadedSample& source, const SamplerStemFiles& files,
                                              const juce::File& renderRootSetting, const std::atomic<bool>& cancel,
                                              SamplerStemPreviews* previews,
                                              const std::function<void(std::uint64_t)>& progress,
                                              stems::DemucsPreset preset, const juce::String& processing, bool cropped);

  // Retention of the render root's "Stem Audio" folder.
  static void collect(const juce::File& renderRootSetting, SamplerStemStorage::Limits limits);
  // Retention of one folder of retained folders; either function may be
  // empty. Platform status errors other than a missing path throw
  // std::filesystem::filesystem_error.
  static void collectFolders(const juce::File& folder, SamplerStemStorage::Kind kind, SamplerStemStorage::Limits limits,
                             const std::function<bool(const juce::File&)>& mayRemove,
                             const std::function<bool(const juce::File&)>& superseded);

private:
  static std::optional<SamplerStemFiles> readStems(const prototype::LoadedSample& source, const juce::File& renderRoot,
                                                   const prototype::JsonNode& record, const std::atomic<bool>& cancel,
                                                   SamplerStemPreviews* previews);
};

// The stem limits every caller uses, and those of worker job folders.
inline constexpr SamplerStemStorage::Limits kStemFolderLimits{8589934592ull, 64, 30};
inline constexpr SamplerStemStorage::Limits kStemJobFolderLimits{33554432ull, 128, 7};

// The same JSON text the receipts hold.
juce::String stemReceiptJson(const prototype::JsonNode& receipt);

// A receipt path: not empty, not absolute ("\" or "/" first, or a colon
// second), no ".." component once "\" reads as "/". The file in the root,
// or none.
std::optional<juce::File> stemFileOfReceiptPath(const juce::File& renderRoot, const juce::String& path);

// Does a decoded stem fit its source: 44100 Hz stereo of the canonical
// length, or within one frame per rate when cropped.
bool stemAudioMatchesSource(const engine::DecodedAudio& source, const prototype::PreviewPcmFile& stem, bool cropped);
bool stemAudioMatchesSource(std::uint32_t sourceRate, std::uint64_t sourceFrames, std::uint32_t stemRate,
                            std::uint16_t stemChannels, std::uint64_t stemFrames, bool cropped);

// Retention's pieces, also for the tests.
std::optional<std::uint64_t> measureStemFolder(const juce::File& folder, SamplerStemStorage::Kind kind);
bool removeStemFolderContents(const juce::File& folder, SamplerStemStorage::Kind kind, bool insideStems);
bool isExpectedStemEntry(const juce::String& name, bool diagnostics, bool insideStems);
bool mayRemoveStemFolder(const juce::File& renderRoot, const juce::File& stemFolder);
bool isSupersededStemFolder(const juce::File& renderRoot, const juce::File& stemFolder);

} // namespace sorvane
