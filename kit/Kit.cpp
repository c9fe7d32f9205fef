#include "kit/Kit.h"

#include "kit/BoundedText.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

namespace sorvane::domain {

namespace {

constexpr const char* indexMessage = "Kit pad index must be in [0, 127]";
constexpr const char* unknownSampleMessage = "Kit does not contain the requested sample ID";
constexpr const char* unknownLayerMessage = "Kit does not contain the requested layer ID";
constexpr const char* duplicateLayerMessage = "Every layer in a kit must have a unique stable ID";

std::uint64_t encodedEditSize(const SampleEditSettings& edit) {
  const SampleEqualizerBand defaultBand;
  const auto bands = std::count_if(edit.equalizer.bands.begin(), edit.equalizer.bands.end(),
                                   [&](const SampleEqualizerBand& band) { return !(band == defaultBand); });
  return 7 + 29 * static_cast<std::uint64_t>(bands) + (edit.trimEnd ? 139 : 131);
}

std::uint64_t encodedLayerSize(const SampleEditSettings& edit) {
  return 32 + encodedEditSize(edit);
}

std::uint64_t encodedPadSize(const Pad& pad) {
  std::uint64_t size = 38 + pad.name().size();
  for (const Layer& layer : pad.layers())
    size += encodedLayerSize(layer.edit());
  return size;
}

// A layer's edit must pass its own range checks and fit its source.
void validateEditFor(const SampleEditSettings& edit, const SampleSource& source) {
  edit.validate();
  edit.validateForSource(source.identity().fingerprint().frameCount());
}

} // namespace

Kit::Kit(KitId id, std::string name, const std::vector<PadId>& padIds) : id_(id), name_(std::move(name)) {
  validateBoundedText(name_, "Kit name");
  if (padIds.size() != padCount)
    throw std::invalid_argument("A kit must contain exactly 128 logical pads");
  if (std::set<PadId>(padIds.begin(), padIds.end()).size() != padIds.size())
    throw std::invalid_argument("Every pad in a kit must have a unique stable ID");
  pads_.reserve(padCount);
  for (const PadId& padId : padIds)
    pads_.emplace_back(padId);
}

void Kit::requireValid() const {
  if (pads_.size() != padCount)
    throw std::logic_error("A moved-from kit must be assigned before it is used");
}

void Kit::requireIndex(std::size_t index) const {
  if (index >= padCount)
    throw std::out_of_range(indexMessage);
}

void Kit::requireBudget(std::uint64_t added, std::uint64_t released) const {
  const std::uint64_t current = encodedStateSize();
  // The released bytes are part of the current size, so this cannot wrap.
  const std::uint64_t remaining = current - released;
  if (added > stateBudgetBytes || remaining > stateBudgetBytes - added)
    throw std::length_error("Kit command exceeds the bounded state size");
}

void Kit::requireSourceCapacity() const {
  if (sources_.size() >= maximumSources)
    throw std::length_error("Kit cannot retain more than 4096 sample sources");
}

std::size_t Kit::sourcePosition(const SampleId& id) const {
  const auto found = findSource(id);
  if (found == sources_.end())
    throw std::out_of_range(unknownSampleMessage);
  return static_cast<std::size_t>(found - sources_.begin());
}

Kit::LayerPosition Kit::layerPosition(const LayerId& id) const {
  for (std::size_t p = 0; p < pads_.size(); ++p) {
    const auto& layers = pads_[p].layers();
    for (std::size_t l = 0; l < layers.size(); ++l)
      if (layers[l].id() == id)
        return {p, l};
  }
  throw std::out_of_range(unknownLayerMessage);
}

bool Kit::layerIdUsed(const LayerId& id) const {
  return findLayer(id) != nullptr;
}

void Kit::replaceSourceAt(std::size_t position, SampleSource source) {
  std::vector<SampleSource> copy = sources_;
  copy[position] = std::move(source);
  sources_.swap(copy);
}

const Pad& Kit::pad(std::size_t index) const {
  requireValid();
  requireIndex(index);
  return pads_[index];
}

SampleSource Kit::source(const SampleId& id) const {
  requireValid();
  return sources_[sourcePosition(id)];
}

std::vector<SampleSource>::const_iterator Kit::findSource(const SampleId& id) const {
  return std::find_if(sources_.begin(), sources_.end(), [&](const SampleSource& s) { return s.id() == id; });
}

const Layer* Kit::findLayer(const LayerId& id) const {
  for (const Pad& pad : pads_)
    for (const Layer& layer : pad.layers())
      if (layer.id() == id)
        return &layer;
  return nullptr;
}

std::uint64_t Kit::encodedSourceSize(const SampleSource& source) {
  const OriginalSamplePath& path = source.originalPath();
  std::uint64_t size = source.identity().fingerprint().algorithmId().size() + path.path().size();
  size += path.relative() ? path.relative()->path().size() + 122 : 117;
  const auto& metadata = source.metadata();
  if (metadata && metadata->portablePcm) {
    const PortablePcmRendition& pcm = *metadata->portablePcm;
    size += pcm.containerId().size() + pcm.decoderContractId().size() +
            pcm.parentIdentity().fingerprint().algorithmId().size() +
            pcm.pcmIdentity().fingerprint().algorithmId().size() + pcm.pcmPath().path().size();
    size += pcm.pcmPath().relative() ? pcm.pcmPath().relative()->path().size() + 219 : 214;
  }
  const SourceMusicAnnotations annotations = source.annotations();
  size += 2;
  if (annotations.tempoState == AnnotationState::confirmed)
    size += 8;
  if (annotations.keyState == AnnotationState::confirmed)
    size += 2;
  return size;
}

std::uint64_t Kit::encodedStateSize() const {
  std::uint64_t size = 59 + name_.size();
  for (const SampleSource& source : sources_)
    size += encodedSourceSize(source);
  for (const Pad& pad : pads_)
    size += encodedPadSize(pad);
  return size;
}

bool Kit::clearPad(std::size_t index) {
  requireValid();
  requireIndex(index);
  Pad& pad = pads_[index];
  if (pad.isDefault())
    return false;
  pad = Pad(pad.id());
  return true;
}

void Kit::setPadAppearance(std::size_t index, const PadAppearance& appearance) {
  requireValid();
  requireIndex(index);
  if (appearance.colour > 9 || appearance.icon > 14)
    throw std::invalid_argument("Pad appearance uses an unsupported colour or icon");
  pads_[index].appearance_ = appearance;
}

void Kit::setPadName(std::size_t index, std::string name) {
  requireValid();
  requireIndex(index);
  validatePadName(name);
  requireBudget(name.size(), pads_[index].name_.size());
  pads_[index].name_ = std::move(name);
}

void Kit::setPadPlayback(std::size_t index, const PadPlaybackSettings& settings) {
  requireValid();
  requireIndex(index);
  pads_[index].setPlayback(settings);
}

void Kit::setPlaybackTempo(const KitPlaybackTempo& tempo) {
  if (!std::isfinite(tempo.targetBpm) || tempo.targetBpm < 20.0 || tempo.targetBpm > 300.0)
    throw std::invalid_argument("Playback tempo must be between 20 and 300 BPM");
  playbackTempo_ = tempo;
}

void Kit::swapPadContents(std::size_t a, std::size_t b) {
  requireValid();
  requireIndex(a);
  requireIndex(b);
  if (a == b)
    return;
  Pad& first = pads_[a];
  Pad& second = pads_[b];
  std::swap(first.layers_, second.layers_);
  std::swap(first.playback_, second.playback_);
  std::swap(first.appearance_, second.appearance_);
  std::swap(first.name_, second.name_);
}

void Kit::addSource(SampleSource source) {
  requireValid();
  if (findSource(source.id()) != sources_.end())
    throw std::invalid_argument("Every sample source in a kit must have a unique stable ID");
  requireSourceCapacity();
  requireBudget(encodedSourceSize(source), 0);
  sources_.push_back(std::move(source));
}

void Kit::addLayer(std::size_t index, Layer layer) {
  requireValid();
  requireIndex(index);
  const auto found = findSource(layer.sampleId());
  if (found == sources_.end())
    throw std::invalid_argument("A layer must reference a sample source owned by its kit");
  if (layerIdUsed(layer.id()))
    throw std::invalid_argument(duplicateLayerMessage);
  validateEditFor(layer.edit(), *found);
  requireBudget(encodedLayerSize(layer.edit()), 0);
  pads_[index].addLayer(std::move(layer));
}

void Kit::importLayer(std::size_t index, Layer layer, SampleSource source) {
  requireValid();
  requireIndex(index);
  if (findSource(source.id()) != sources_.end())
    throw std::invalid_argument("Imported sample source must have a new stable ID");
  if (!(layer.sampleId() == source.id()))
    throw std::invalid_argument("Imported layer must reference the imported sample source");
  if (layerIdUsed(layer.id()))
    throw std::invalid_argument(duplicateLayerMessage);
  validateEditFor(layer.edit(), source);
  requireSourceCapacity();
  requireBudget(encodedSourceSize(source) + encodedLayerSize(layer.edit()), 0);

  Pad pad = pads_[index];
  pad.addLayer(std::move(layer));
  std::vector<SampleSource> sources = sources_;
  sources.push_back(std::move(source));
  // Both copies exist: nothing below can throw.
  pads_[index] = std::move(pad);
  sources_.swap(sources);
}

void Kit::relinkSource(const SampleId& id, const RelinkCandidate& candidate) {
  requireValid();
  const std::size_t position = sourcePosition(id);
  const SampleSource& old = sources_[position];
  if (!candidate.identity().sameBytes(old.identity()))
    throw std::invalid_argument("Relink candidate does not match the sample's expected SHA-256 and byte length");
  SampleSource relinked(old.id(), candidate.identity(), candidate.path(), old.portablePcm(), old.annotations());
  const std::uint64_t frames = candidate.identity().fingerprint().frameCount();
  for (const Pad& pad : pads_)
    for (const Layer& layer : pad.layers())
      if (layer.sampleId() == id)
        layer.edit().validateForSource(frames);
  requireBudget(encodedSourceSize(relinked), encodedSourceSize(old));
  replaceSourceAt(position, std::move(relinked));
}

void Kit::replaceLayerSample(const LayerId& layerId, const SampleId& sampleId, SampleReplacementEditPolicy policy) {
  requireValid();
  const auto found = findSource(sampleId);
  if (found == sources_.end())
    throw std::invalid_argument("Replacement sample must already be owned by the kit");
  const LayerPosition at = layerPosition(layerId);
  const Layer& layer = pads_[at.pad].layers()[at.layer];
  SampleEditSettings edit = SampleEditSettings::forReplacement(layer.edit(), *found, policy);
  requireBudget(encodedEditSize(edit), encodedEditSize(layer.edit()));
  pads_[at.pad].layers_[at.layer].rebind(sampleId, std::move(edit));
}

void Kit::replaceLayerSampleWithNewSource(const LayerId& layerId, SampleSource source,
                                          SampleReplacementEditPolicy policy) {
  requireValid();
  const LayerPosition at = layerPosition(layerId);
  if (findSource(source.id()) != sources_.end())
    throw std::invalid_argument("Replacement sample source must have a new stable ID");
  const Layer& layer = pads_[at.pad].layers()[at.layer];
  SampleEditSettings edit = SampleEditSettings::forReplacement(layer.edit(), source, policy);
  requireSourceCapacity();
  requireBudget(encodedSourceSize(source) + encodedEditSize(edit), encodedEditSize(layer.edit()));
  const SampleId sampleId = source.id();
  sources_.push_back(std::move(source));
  pads_[at.pad].layers_[at.layer].rebind(sampleId, std::move(edit));
}

void Kit::setLayerEdit(const LayerId& layerId, const SampleEditSettings& edit) {
  requireValid();
  const LayerPosition at = layerPosition(layerId);
  const Layer& layer = pads_[at.pad].layers()[at.layer];
  const auto found = findSource(layer.sampleId());
  if (found == sources_.end())
    throw std::logic_error("A kit layer refers to a missing sample source");
  validateEditFor(edit, *found);
  requireBudget(encodedEditSize(edit), encodedEditSize(layer.edit()));
  if (!(layer.edit() == edit))
    pads_[at.pad].layers_[at.layer].setEdit(edit);
}

void Kit::setSourceRendition(const SampleId& id, const PortablePcmRendition& rendition) {
  requireValid();
  const std::size_t position = sourcePosition(id);
  SampleSource updated = sources_[position].withPortablePcm(rendition);
  requireBudget(encodedSourceSize(updated), encodedSourceSize(sources_[position]));
  replaceSourceAt(position, std::move(updated));
}

void Kit::relocatePortablePcm(const SampleId& id, const OriginalSamplePath& pcmPath) {
  const SampleSource current = source(id);
  const auto rendition = current.portablePcm();
  if (!rendition)
    throw std::invalid_argument("Sample has no portable PCM rendition to relocate");
  setSourceRendition(id, rendition->withPcmPath(pcmPath));
}

void Kit::setSourceAnnotations(const SampleId& id, const SourceMusicAnnotations& annotations) {
  requireValid();
  const std::size_t position = sourcePosition(id);
  SampleSource updated = sources_[position].withAnnotations(annotations);
  requireBudget(encodedSourceSize(updated), encodedSourceSize(sources_[position]));
  replaceSourceAt(position, std::move(updated));
}

bool Kit::sameContent(const Kit& other) const {
  return id_ == other.id_ && name_ == other.name_ && pads_ == other.pads_ && sources_ == other.sources_ &&
         playbackTempo_.targetBpm == other.playbackTempo_.targetBpm &&
         playbackTempo_.followExternalTempo == other.playbackTempo_.followExternalTempo;
}

} // namespace sorvane::domain
