/*
 * Edits a kit held as two lists, pads with their layers and the sample sources, while two pieces
 * of derived state follow along: the running saved size and a hash table from sample ID to source
 * position. A command that can change the size usually validates its arguments, asks requireBudget
 * for the resulting total, changes the lists and stores that total last. Layers name their source
 * by sample ID, so a source has to be in the kit before addLayer can use it; importLayer and
 * replaceLayerSampleWithNewSource bring both in one call. Refreshing a source builds on the
 * smaller commands: it clamps layer edits through setLayerEdit, then swaps the evidence through
 * relinkSource.
 */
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

// Only equalizer bands that differ from a default band take space, 29 bytes each, and a set trim
// end adds 8. No changed band and no trim end gives 7 + 131 = 138; one changed band with a trim
// end gives 7 + 29 + 139 = 175.
std::uint64_t encodedEditSize(const SampleEditSettings& edit) {
  const SampleEqualizerBand defaultBand;
  const auto bands = std::count_if(edit.equalizer.bands.begin(), edit.equalizer.bands.end(),
                                   [&](const SampleEqualizerBand& band) { return !(band == defaultBand); });
  return 7 + 29 * static_cast<std::uint64_t>(bands) + (edit.trimEnd ? 139 : 131);
}

std::uint64_t encodedLayerSize(const SampleEditSettings& edit) {
  return 32 + encodedEditSize(edit);
}

// Appearance and playback settings have no term of their own here, which is why their setters
// leave the running size alone. A pad named "Kick" with one layer whose edit takes 138 bytes needs
// 38 + 4 + 32 + 138 = 212.
std::uint64_t encodedPadSize(const Pad& pad) {
  std::uint64_t size = 38 + pad.name().size();
  for (const Layer& layer : pad.layers())
    size += encodedLayerSize(layer.edit());
  return size;
}

// Mixes all 16 bytes, so IDs that share a prefix still spread over the table.
std::uint64_t hashOf(const SampleId& id) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::uint8_t byte : id.bytes())
    h = (h ^ byte) * 0x100000001b3ull;
  // slotOf keeps only the low bits of the hash, so the shifts fold the high bits down into them.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

// A layer's edit must pass its own range checks and fit its source.
void validateEditFor(const SampleEditSettings& edit, const SampleSource& source) {
  edit.validate();
  edit.validateForSource(source.identity().fingerprint().frameCount());
}

} // namespace

// The kit starts without sources and without a lookup table; the first added source creates the
// table.
Kit::Kit(KitId id, std::string name, const std::vector<PadId>& padIds) : id_(id), name_(std::move(name)) {
  validateBoundedText(name_, "Kit name");
  if (padIds.size() != padCount)
    throw std::invalid_argument("A kit must contain exactly 128 logical pads");
  // A set drops repeated IDs, so a smaller set means that at least two pads share one.
  if (std::set<PadId>(padIds.begin(), padIds.end()).size() != padIds.size())
    throw std::invalid_argument("Every pad in a kit must have a unique stable ID");
  pads_.reserve(padCount);
  for (const PadId& padId : padIds)
    pads_.emplace_back(padId);
  encodedSize_ = computeEncodedStateSize();
}

Kit& Kit::operator=(const Kit& other) {
  if (this != &other) {
    Kit copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The constructor fixes the pad count at 128 and no command changes it, so any other count marks a
// kit whose pads were moved away.
void Kit::requireValid() const {
  if (pads_.size() != padCount)
    throw std::logic_error("A moved-from kit must be assigned before it is used");
}

void Kit::requireIndex(std::size_t index) const {
  if (index >= padCount)
    throw std::out_of_range(indexMessage);
}

std::uint64_t Kit::requireBudget(std::uint64_t added, std::uint64_t released) const {
  // The released bytes are part of the current size, so this cannot wrap.
  const std::uint64_t remaining = encodedSize_ - released;
  // Testing `added` by itself first keeps the subtraction on the right from wrapping. With a
  // current size of 1000, adding 100 and releasing 40 leaves 960 and returns 1060. Nothing is
  // stored here; the caller assigns the result once its change is done.
  if (added > stateBudgetBytes || remaining > stateBudgetBytes - added)
    throw std::length_error("Kit command exceeds the bounded state size");
  return remaining + added;
}

void Kit::requireSourceCapacity() const {
  // Runs before the new source is appended: 4095 held sources still allow one more, 4096 do not.
  if (sources_.size() >= maximumSources)
    throw std::length_error("Kit cannot retain more than 4096 sample sources");
}

std::size_t Kit::sourcePosition(const SampleId& id) const {
  const auto found = findSource(id);
  if (found == sources_.end())
    throw std::out_of_range(unknownSampleMessage);
  return static_cast<std::size_t>(found - sources_.begin());
}

// Finds the same layer as findLayer but returns indices, through which the callers reach the pad's
// private layer list to change it.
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

// Works on a full copy, so a copy that throws leaves sources_ untouched. The lookup table is not
// updated, so the replacement must carry the same ID as the source it replaces. References and
// iterators into the old list are dead afterwards.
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

// Returns the slot holding the ID or, if it is absent, the first empty slot on its probe path, so
// lookup and insertion share it. The table must not be empty, and its size must be a power of two
// for the mask to work. The loop ends because reserveSourceIndex keeps at least half the slots
// empty.
std::size_t Kit::slotOf(const SampleId& id) const {
  const std::size_t mask = sourceSlots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(hashOf(id)) & mask;
  // Stepping past the last slot wraps round: in a table of 16, slot 15 is followed by (15 + 1) &
  // 15 = 0.
  while (sourceSlots_[slot] != emptySlot && !(sources_[sourceSlots_[slot]].id() == id))
    slot = (slot + 1) & mask;
  return slot;
}

// Grows the table (a rehash of the same sources) so that indexing up to
// `sources` sources needs no allocation; may throw, changes nothing visible.
void Kit::reserveSourceIndex(std::size_t sources) {
  // Keeps two slots per source. Eight sources fit the first table of 16; a ninth needs 18, so the
  // size doubles to 32.
  if (sources * 2 <= sourceSlots_.size())
    return;
  std::size_t size = 16;
  while (size < sources * 2)
    size *= 2;
  std::vector<std::uint32_t> slots(size, emptySlot);
  // The old positions are thrown away and rebuilt from sources_, because a slot depends on the
  // table size.
  slots.swap(sourceSlots_);
  // Rehashing cannot throw, so the swapped-in table is always complete.
  for (std::size_t position = 0; position < sources_.size(); ++position)
    indexSourceAt(position);
}

void Kit::indexSourceAt(std::size_t position) noexcept {
  // The source must already be in sources_ and the table already reserved for it, since this reads
  // the ID from the list and cannot grow the table.
  sourceSlots_[slotOf(sources_[position].id())] = static_cast<std::uint32_t>(position);
}

std::vector<SampleSource>::const_iterator Kit::findSource(const SampleId& id) const {
  // A moved-from kit has no table; its lists are empty.
  if (sourceSlots_.empty())
    return std::find_if(sources_.begin(), sources_.end(), [&](const SampleSource& s) { return s.id() == id; });
  // The table stores positions, not iterators, so it stays right when sources_ reallocates.
  const std::uint32_t position = sourceSlots_[slotOf(id)];
  return position == emptySlot ? sources_.end() : sources_.begin() + position;
}

const Layer* Kit::findLayer(const LayerId& id) const {
  for (const Pad& pad : pads_)
    for (const Layer& layer : pad.layers())
      if (layer.id() == id)
        return &layer;
  return nullptr;
}

// Counts the variable text (algorithm IDs, paths, container and decoder IDs) on top of fixed
// parts. Any command that replaces a source must measure it before and after, since a rendition, a
// relative path or an annotation can change the result.
std::uint64_t Kit::encodedSourceSize(const SampleSource& source) {
  const OriginalSamplePath& path = source.originalPath();
  std::uint64_t size = source.identity().fingerprint().algorithmId().size() + path.path().size();
  // A relative path costs its text plus 5 bytes more than having none.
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
  // The annotations take 2 bytes at least, and 12 when both tempo and key are confirmed. A value
  // in any other state adds nothing.
  size += 2;
  if (annotations.tempoState == AnnotationState::confirmed)
    size += 8;
  if (annotations.keyState == AnnotationState::confirmed)
    size += 2;
  return size;
}

std::uint64_t Kit::encodedStateSize() const {
  // A moved-from kit keeps no running size worth trusting.
  return pads_.size() == padCount ? encodedSize_ : computeEncodedStateSize();
}

// Walks the whole kit. With 128 pads that have no name and no layers, and no sources, it gives 59
// + 128 * 38 = 4923 plus the kit name's length.
std::uint64_t Kit::computeEncodedStateSize() const {
  std::uint64_t size = 59 + name_.size();
  for (const SampleSource& source : sources_)
    size += encodedSourceSize(source);
  for (const Pad& pad : pads_)
    size += encodedPadSize(pad);
  return size;
}

// Keeps the pad's ID and returns whether anything changed. The sources its layers used stay in the
// kit.
bool Kit::clearPad(std::size_t index) {
  requireValid();
  requireIndex(index);
  Pad& pad = pads_[index];
  if (pad.isDefault())
    return false;
  // Measured before the reset, while the old name and layers still exist. The size can only go
  // down, so no budget check is needed.
  const std::uint64_t released = encodedPadSize(pad) - encodedPadSize(Pad(pad.id()));
  pad = Pad(pad.id());
  encodedSize_ -= released;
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
  // The new length is read here because the name is moved from on the next line.
  const std::uint64_t size = requireBudget(name.size(), pads_[index].name_.size());
  pads_[index].name_ = std::move(name);
  encodedSize_ = size;
}

void Kit::setPadPlayback(std::size_t index, const PadPlaybackSettings& settings) {
  requireValid();
  requireIndex(index);
  pads_[index].setPlayback(settings);
}

void Kit::setPlaybackTempo(const KitPlaybackTempo& tempo) {
  // The finite test is needed for NaN, which would pass both range comparisons. The limits 20 and
  // 300 are themselves allowed.
  if (!std::isfinite(tempo.targetBpm) || tempo.targetBpm < 20.0 || tempo.targetBpm > 300.0)
    throw std::invalid_argument("Playback tempo must be between 20 and 300 BPM");
  playbackTempo_ = tempo;
}

// The pad IDs are not swapped, so they stay with their positions while the contents trade places.
// The total size is the same either way, so the running size needs no update.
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
  const std::uint64_t size = requireBudget(encodedSourceSize(source), 0);
  // The table grows before the append, so once the source is in the list, indexing it cannot fail.
  reserveSourceIndex(sources_.size() + 1);
  sources_.push_back(std::move(source));
  indexSourceAt(sources_.size() - 1);
  encodedSize_ = size;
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
  // Measured before the layer is moved into the pad. The running size is stored only after the pad
  // has accepted the layer, so a throw there leaves it correct.
  const std::uint64_t size = requireBudget(encodedLayerSize(layer.edit()), 0);
  pads_[index].addLayer(std::move(layer));
  encodedSize_ = size;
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
  // Source and layer are budgeted as one sum, so the import cannot pass for one and fail for the
  // other.
  const std::uint64_t size = requireBudget(encodedSourceSize(source) + encodedLayerSize(layer.edit()), 0);

  Pad pad = pads_[index];
  pad.addLayer(std::move(layer));
  std::vector<SampleSource> sources = sources_;
  sources.push_back(std::move(source));
  // The copied list already includes the new source, so its length is the full count to reserve
  // for.
  reserveSourceIndex(sources.size());
  // Both copies exist: nothing below can throw.
  pads_[index] = std::move(pad);
  sources_.swap(sources);
  // Has to follow the swap, because the ID is read from sources_.
  indexSourceAt(sources_.size() - 1);
  encodedSize_ = size;
}

void Kit::relinkSource(const SampleId& id, const RelinkCandidate& candidate) {
  requireValid();
  const std::size_t position = sourcePosition(id);
  const SampleSource& old = sources_[position];
  if (!candidate.identity().sameBytes(old.identity()))
    throw std::invalid_argument("Relink candidate does not match the sample's expected SHA-256 and byte length");
  // Identity and path come from the candidate; the ID, rendition and annotations stay with the
  // kit's source.
  SampleSource relinked(old.id(), candidate.identity(), candidate.path(), old.portablePcm(), old.annotations());
  // Equal bytes do not settle the frame count, so the edit of each layer playing this sample is
  // checked against the new length before the source is replaced.
  const std::uint64_t frames = candidate.identity().fingerprint().frameCount();
  for (const Pad& pad : pads_)
    for (const Layer& layer : pad.layers())
      if (layer.sampleId() == id)
        layer.edit().validateForSource(frames);
  // `old` refers into sources_, so it must be measured before replaceSourceAt discards that list.
  const std::uint64_t size = requireBudget(encodedSourceSize(relinked), encodedSourceSize(old));
  replaceSourceAt(position, std::move(relinked));
  encodedSize_ = size;
}

void Kit::refreshSourceEvidence(const SampleSource& source) {
  // `this->` is needed because the parameter hides the member function of the same name.
  const SampleSource old = this->source(source.id());
  if (!old.identity().sameBytes(source.identity()))
    throw std::invalid_argument("Refreshed sample evidence must retain the original source bytes");
  const std::uint64_t frames = source.identity().fingerprint().frameCount();
  if (frames < old.identity().fingerprint().frameCount()) {
    std::vector<std::pair<LayerId, SampleEditSettings>> clamped;
    for (const Pad& pad : pads_)
      for (const Layer& layer : pad.layers()) {
        if (layer.sampleId() != source.id())
          continue;
        SampleEditSettings edit = layer.edit();
        // Keeps at least one frame between the trims. Cut to 600 frames, a trim from 800 to 900
        // becomes 599 to 600; an unset trim end stays unset.
        edit.trimStart = std::min(edit.trimStart, frames - 1);
        if (edit.trimEnd)
          edit.trimEnd = *edit.trimEnd > frames ? frames : std::max(*edit.trimEnd, edit.trimStart + 1);
        const std::uint64_t fadeIn = edit.fadeIn;
        const std::uint64_t fadeOut = edit.fadeOut;
        // The rendered length is taken with the fades at zero, as the old ones may no longer fit
        // the shortened range.
        edit.fadeIn = 0;
        edit.fadeOut = 0;
        const std::uint64_t rendered = edit.renderedFrameCount(frames);
        // Each fade is held below the rendered length: with 100 rendered frames a fade of 250
        // becomes 99, and with one frame both become 0.
        edit.fadeIn = std::min(fadeIn, rendered - 1);
        edit.fadeOut = std::min(fadeOut, rendered - 1);
        clamped.emplace_back(layer.id(), edit);
      }
    // Must come before the relink, which throws if an edit does not fit the new length. Here
    // setLayerEdit still checks against the old, longer source.
    for (const auto& [id, edit] : clamped)
      setLayerEdit(id, edit);
  }
  relinkSource(source.id(), RelinkCandidate(source.originalPath(), source.identity()));
}

void Kit::relocateSource(const SampleSource& source, const std::string& fullPath,
                         std::optional<RelativeSamplePath> relative) {
  refreshSourceEvidence(
      source.withOriginalPath(OriginalSamplePath(fullPath, SamplePathSyntax::native, std::move(relative))));
}

void Kit::replaceLayerSample(const LayerId& layerId, const SampleId& sampleId, SampleReplacementEditPolicy policy) {
  requireValid();
  const auto found = findSource(sampleId);
  if (found == sources_.end())
    throw std::invalid_argument("Replacement sample must already be owned by the kit");
  const LayerPosition at = layerPosition(layerId);
  const Layer& layer = pads_[at.pad].layers()[at.layer];
  SampleEditSettings edit = SampleEditSettings::forReplacement(layer.edit(), *found, policy);
  // Only the edit can change in size, as the sample ID is replaced by another of the same kind.
  // The previous sample remains among the sources.
  const std::uint64_t size = requireBudget(encodedEditSize(edit), encodedEditSize(layer.edit()));
  pads_[at.pad].layers_[at.layer].rebind(sampleId, std::move(edit));
  encodedSize_ = size;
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
  const std::uint64_t size =
      requireBudget(encodedSourceSize(source) + encodedEditSize(edit), encodedEditSize(layer.edit()));
  // Copied out because the source is moved into the list before the layer is rebound to it.
  const SampleId sampleId = source.id();
  reserveSourceIndex(sources_.size() + 1);
  sources_.push_back(std::move(source));
  indexSourceAt(sources_.size() - 1);
  pads_[at.pad].layers_[at.layer].rebind(sampleId, std::move(edit));
  encodedSize_ = size;
}

void Kit::setLayerEdit(const LayerId& layerId, const SampleEditSettings& edit) {
  requireValid();
  const LayerPosition at = layerPosition(layerId);
  const Layer& layer = pads_[at.pad].layers()[at.layer];
  const auto found = findSource(layer.sampleId());
  // The adding and replacing commands look the source up first, so a miss here means a broken kit,
  // not a bad argument.
  if (found == sources_.end())
    throw std::logic_error("A kit layer refers to a missing sample source");
  validateEditFor(edit, *found);
  const std::uint64_t size = requireBudget(encodedEditSize(edit), encodedEditSize(layer.edit()));
  if (!(layer.edit() == edit))
    pads_[at.pad].layers_[at.layer].setEdit(edit);
  encodedSize_ = size;
}

void Kit::setSourceRendition(const SampleId& id, const PortablePcmRendition& rendition) {
  requireValid();
  const std::size_t position = sourcePosition(id);
  SampleSource updated = sources_[position].withPortablePcm(rendition);
  const std::uint64_t size = requireBudget(encodedSourceSize(updated), encodedSourceSize(sources_[position]));
  replaceSourceAt(position, std::move(updated));
  encodedSize_ = size;
}

void Kit::relocatePortablePcm(const SampleId& id, const OriginalSamplePath& pcmPath) {
  const SampleSource current = source(id);
  const auto rendition = current.portablePcm();
  if (!rendition)
    throw std::invalid_argument("Sample has no portable PCM rendition to relocate");
  // Goes through setSourceRendition, so a longer path is charged to the budget like any other
  // change.
  setSourceRendition(id, rendition->withPcmPath(pcmPath));
}

void Kit::setSourceAnnotations(const SampleId& id, const SourceMusicAnnotations& annotations) {
  requireValid();
  const std::size_t position = sourcePosition(id);
  SampleSource updated = sources_[position].withAnnotations(annotations);
  const std::uint64_t size = requireBudget(encodedSourceSize(updated), encodedSourceSize(sources_[position]));
  replaceSourceAt(position, std::move(updated));
  encodedSize_ = size;
}

// The running size and lookup table are left out, since both derive from the compared lists. The
// order of the sources counts: the same ones added in another order compare unequal.
bool Kit::sameContent(const Kit& other) const {
  return id_ == other.id_ && name_ == other.name_ && pads_ == other.pads_ && sources_ == other.sources_ &&
         playbackTempo_.targetBpm == other.playbackTempo_.targetBpm &&
         playbackTempo_.followExternalTempo == other.playbackTempo_.followExternalTempo;
}

} // namespace sorvane::domain
