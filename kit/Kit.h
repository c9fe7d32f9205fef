#pragma once

#include "kit/Pad.h"
#include "kit/PadAddress.h"
#include "kit/PadPlaybackSettings.h"
#include "kit/SampleEditSettings.h"
#include "kit/SampleSource.h"
#include "kit/TypedId.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::domain {

struct KitPlaybackTempo {
  double targetBpm = 120.0; // finite, 20 to 300
  bool followExternalTempo = false;

  friend bool operator==(const KitPlaybackTempo&, const KitPlaybackTempo&) = default;
};

// The kit document: 128 pads, the sample sources their layers play, and the
// playback tempo. Every operation checks first and changes nothing when it
// throws. A kit whose pads were moved away must be assigned before use.
class Kit {
public:
  static constexpr std::size_t padCount = PadAddress::padCount;
  static constexpr std::size_t maximumSources = 4096;
  // Bytes of the saved kit state (its blob, envelope included).
  static constexpr std::uint64_t stateBudgetBytes = 18442240;

  Kit(KitId id, std::string name, const std::vector<PadId>& padIds);
  Kit(const Kit&) = default;
  Kit(Kit&&) noexcept = default;
  // Copy and swap: a failed copy leaves the target as it was.
  Kit& operator=(const Kit& other);
  Kit& operator=(Kit&&) noexcept = default;

  const KitId& id() const { return id_; }
  const std::string& name() const { return name_; }
  const std::vector<Pad>& pads() const { return pads_; }
  const std::vector<SampleSource>& sources() const { return sources_; }
  const KitPlaybackTempo& playbackTempo() const { return playbackTempo_; }

  const Pad& pad(std::size_t index) const;
  SampleSource source(const SampleId& id) const;
  std::vector<SampleSource>::const_iterator findSource(const SampleId& id) const;
  // Searches pads 0 to 127 and each pad's layers in order; null when absent.
  const Layer* findLayer(const LayerId& id) const;

  // Exactly the size of the kit blob in its fullest schema.
  std::uint64_t encodedStateSize() const;
  static std::uint64_t encodedSourceSize(const SampleSource& source);

  bool clearPad(std::size_t index);
  void setPadAppearance(std::size_t index, const PadAppearance& appearance);
  void setPadName(std::size_t index, std::string name);
  void setPadPlayback(std::size_t index, const PadPlaybackSettings& settings);
  void setPlaybackTempo(const KitPlaybackTempo& tempo);
  void swapPadContents(std::size_t a, std::size_t b);

  void addSource(SampleSource source);
  void addLayer(std::size_t index, Layer layer);
  void importLayer(std::size_t index, Layer layer, SampleSource source);
  void relinkSource(const SampleId& id, const RelinkCandidate& candidate);
  // Takes a new source's evidence (and location) for the kit's source with
  // its ID, which keeps its ID, rendition and annotations; the bytes must be
  // the same. Edits reaching past a shorter new length are clamped to it.
  void refreshSourceEvidence(const SampleSource& source);
  // refreshSourceEvidence with the file at `fullPath` (native syntax) as the
  // source's new location.
  void relocateSource(const SampleSource& source, const std::string& fullPath,
                      std::optional<RelativeSamplePath> relative);
  void replaceLayerSample(const LayerId& layerId, const SampleId& sampleId, SampleReplacementEditPolicy policy);
  void replaceLayerSampleWithNewSource(const LayerId& layerId, SampleSource source, SampleReplacementEditPolicy policy);
  void setLayerEdit(const LayerId& layerId, const SampleEditSettings& edit);
  void setSourceRendition(const SampleId& id, const PortablePcmRendition& rendition);
  void relocatePortablePcm(const SampleId& id, const OriginalSamplePath& pcmPath);
  void setSourceAnnotations(const SampleId& id, const SourceMusicAnnotations& annotations);

  bool sameContent(const Kit& other) const;

private:
  struct LayerPosition {
    std::size_t pad;
    std::size_t layer;
  };

  void requireValid() const;
  void requireIndex(std::size_t index) const;
  // Returns the size the kit will have after the change.
  std::uint64_t requireBudget(std::uint64_t added, std::uint64_t released) const;
  void requireSourceCapacity() const;
  std::size_t sourcePosition(const SampleId& id) const;
  LayerPosition layerPosition(const LayerId& id) const;
  bool layerIdUsed(const LayerId& id) const;
  void replaceSourceAt(std::size_t position, SampleSource source);
  std::uint64_t computeEncodedStateSize() const;

  // Open-addressed table of source positions (no source is ever removed).
  static constexpr std::uint32_t emptySlot = 0xffffffffu;
  std::size_t slotOf(const SampleId& id) const;
  void reserveSourceIndex(std::size_t sources);
  void indexSourceAt(std::size_t position) noexcept;

  KitId id_;
  std::string name_;
  std::vector<Pad> pads_;
  std::vector<SampleSource> sources_;
  KitPlaybackTempo playbackTempo_;
  // Kept equal to computeEncodedStateSize() by every operation, so budget
  // checks and lookups stay cheap on kits with thousands of sources.
  std::uint64_t encodedSize_ = 0;
  std::vector<std::uint32_t> sourceSlots_;
};

} // namespace sorvane::domain
