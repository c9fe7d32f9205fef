/*
 * Checks a decoded kit DTO and then turns it into the domain kit, closing the path from blob to
 * kit. decodeKitState opens the envelope, decodes its payload, validates the DTO and builds the
 * kit, in that order, and the build step relies on what the earlier steps have established.
 * Validation goes through kit fields first, then sources, then pads with their layers, because a
 * layer's trim is measured against the frame count of the source it names. The checks written here
 * stop at the first broken rule with a CodecError.
 */
#include "kit/KitStateCodec.h"
#include "kit/KitStateEnvelope.h"
#include "kit/PadAddress.h"
#include "kit/PadPlaybackSettingsFactory.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace sorvane::state {
namespace kit_codec_detail {
namespace {

bool isNil(const KitDtoId& id) {
  return std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

// Both ends are included, so 20 and 300 pass, while NaN and the infinities fail.
bool tempoInRange(double bpm) {
  return std::isfinite(bpm) && bpm >= 20.0 && bpm <= 300.0;
}

} // namespace

// Splits on '/' and tests each piece, so "drums/kick.wav" passes while "drums//kick.wav" fails on
// an empty segment and "drums/../kick.wav" on "..". Refusing backslash and colon keeps out Windows
// separators and drive prefixes such as "C:". An empty path gets past the first test and fails in
// the loop, where its only segment is empty.
void validateRelativeSamplePath(std::string_view path) {
  if (path.starts_with('/') || path.ends_with('/') || path.find('\\') != std::string_view::npos ||
      path.find(':') != std::string_view::npos)
    throw CodecError("Sample relative path is not a portable non-rooted path");
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment.empty() || segment == "." || segment == "..")
      throw CodecError("Sample relative path contains a forbidden segment");
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
}

void validateSampleSourceDto(const SampleSourceDto& s) {
  // A value may be set only in state 2; in states 0 and 1 it must be zero, so an unconfirmed
  // annotation cannot carry a stray tempo or key. Schemas below 22 store no annotations, so the
  // DTO's defaults have to satisfy this too.
  bool annotationsValid = s.tempoState <= 2 && s.keyState <= 2;
  if (s.tempoState == 2)
    annotationsValid = annotationsValid && tempoInRange(s.confirmedBpm);
  else
    annotationsValid = annotationsValid && s.confirmedBpm == 0.0;
  if (s.keyState == 2)
    annotationsValid = annotationsValid && s.keyTonic <= 11;
  else
    annotationsValid = annotationsValid && s.keyTonic == 0 && !s.keyMode;
  if (!annotationsValid)
    throw CodecError("Source tempo or key annotation is invalid");
  if (isNil(s.sampleId))
    throw CodecError("Sample ID must not be nil");
  if (s.byteLength == 0)
    throw CodecError("Sample source byte length must be positive");
  if (s.fingerprintAlgorithmVersion == 0)
    throw CodecError("Audio-fingerprint algorithm version must be positive");
  if (s.sampleRate == 0 || s.channelCount == 0 || s.frameCount == 0)
    throw CodecError("Audio-fingerprint audio facts must be positive");
  if (s.relative)
    validateRelativeSamplePath(s.relative->path);
}

void validateSampleEditDto(const SampleEditDto& d, std::uint64_t sourceFrames) {
  if (d.engine > 1)
    throw CodecError("Unsupported pitch/time engine");
  if (d.algorithmId != sampleEditAlgorithmId)
    throw CodecError("Sample-edit graph uses an unsupported algorithm ID");
  if (d.algorithmVersion < 1 || d.algorithmVersion > 9)
    throw CodecError("Sample-edit graph uses an unsupported algorithm version");
  if (d.gain < -96000 || d.gain > 24000)
    throw CodecError("Sample-edit gain is outside the supported range");
  if (d.pitchCents < -2499 || d.pitchCents > 2499)
    throw CodecError("Sample-edit pitch is outside the supported range");
  d.effects.validate();
  d.equalizer.validate();
  // Without a stored trim end the range runs to the end of the source. The end is exclusive: with
  // 48,000 source frames a start of 47,999 leaves one frame and 48,000 is refused. Passing this
  // check also keeps end - trimStart below from wrapping.
  const std::uint64_t end = d.trimEnd.value_or(sourceFrames);
  if ((d.trimEnd && *d.trimEnd > sourceFrames) || d.trimStart >= end)
    throw CodecError("Sample-edit trim range is outside the verified source");
  if (d.timePermille < 67 || d.timePermille > 15000)
    throw CodecError("Sample Time is outside the supported range");
  // Fades are measured in frames after time stretching, not in source frames. If 1,000 frames are
  // rendered, a fade may be at most 999 long; each fade is tested alone, not their sum.
  const std::uint64_t rendered = domain::stretchedFrameCount(end - d.trimStart, d.timePermille);
  if (d.fadeIn > rendered - 1 || d.fadeOut > rendered - 1)
    throw CodecError("Sample-edit fade does not reach unity within the rendered range");
}

void validateKitDto(const KitDto& dto) {
  if (isNil(dto.kitId))
    throw CodecError("Kit ID must not be nil");
  validateKitString(dto.kitName, "Kit name");
  if (!tempoInRange(dto.targetBpm))
    throw CodecError("Playback tempo must be between 20 and 300 BPM");
  if (dto.pads.size() != domain::Kit::padCount)
    throw CodecError("Kit DTO must contain exactly 128 addressed pads");

  // Frame count of each source, so layers find theirs without a scan.
  std::map<KitDtoId, std::uint64_t> sourceFrames;
  // Sources come before pads because layers are looked up in this map. emplace leaves an existing
  // entry alone and reports false, which is how a repeated ID is caught.
  for (const SampleSourceDto& source : dto.sources) {
    validateSampleSourceDto(source);
    if (!sourceFrames.emplace(source.sampleId, source.frameCount).second)
      throw CodecError("Every sample source must have a unique stable ID");
  }
  std::set<KitDtoId> padIds;
  // Spans the whole kit, so the same layer ID on two different pads is refused too.
  std::set<KitDtoId> layerIds;
  for (std::size_t j = 0; j < dto.pads.size(); ++j) {
    const PadDto& pad = dto.pads[j];
    // The position in the list must match the address, since buildKitFromDto places a pad by its
    // index alone. Index slotsPerBank, for example, must hold bank 1, slot 0.
    if (pad.bank != j / domain::PadAddress::slotsPerBank || pad.slot != j % domain::PadAddress::slotsPerBank)
      throw CodecError("Pads must use complete canonical bank/slot address order");
    if (isNil(pad.padId) || !padIds.insert(pad.padId).second)
      throw CodecError("Every pad must have a unique non-nil stable ID");
    // The upper balance limit matters for decoded kits: the reader turns a stored byte into -100
    // to 155, and only values up to 100 pass.
    if (pad.voiceLimit < 1 || pad.voiceLimit > 256 || pad.chokeGroup > 32 || pad.mode > 2 ||
        pad.gateReleaseMilliseconds < 1 || pad.gateReleaseMilliseconds > 2000 || pad.balancePercent < -100 ||
        pad.balancePercent > 100 || pad.attackMilliseconds > 2000 || pad.decayMilliseconds > 2000 ||
        pad.sustainPercent > 100)
      throw CodecError("Pad playback settings are outside the supported range");
    if (pad.colour > 9 || pad.icon > 14)
      throw CodecError("Pad appearance uses an unsupported colour or icon");
    for (const LayerDto& layer : pad.layers) {
      if (isNil(layer.layerId) || !layerIds.insert(layer.layerId).second)
        throw CodecError("Every layer must have a unique non-nil stable ID");
      if (isNil(layer.sampleId))
        throw CodecError("Layer sample ID must not be nil");
      const auto source = sourceFrames.find(layer.sampleId);
      if (source == sourceFrames.end())
        throw CodecError("Layer references a sample source outside its kit");
      validateSampleEditDto(layer.edit, source->second);
    }
  }
}

// Expects a DTO that has passed validateKitDto, with path syntax and base values already limited
// to 0 or 1 by the reader, since they are cast to enums here without a test. Strings are moved out
// along the way, so the DTO is spent afterwards.
domain::Kit buildKitFromDto(KitDto dto) {
  std::vector<domain::PadId> padIds;
  padIds.reserve(dto.pads.size());
  for (const PadDto& pad : dto.pads)
    padIds.emplace_back(pad.padId);
  domain::Kit kit(domain::KitId(dto.kitId), std::move(dto.kitName), padIds);
  kit.setPlaybackTempo({dto.targetBpm, dto.followExternalTempo});

  for (SampleSourceDto& s : dto.sources) {
    const domain::SampleId id(s.sampleId);
    domain::AudioFingerprint fingerprint(std::move(s.fingerprintAlgorithmId), s.fingerprintAlgorithmVersion,
                                         s.fingerprintDigest, s.sampleRate, s.channelCount, s.frameCount);
    domain::SourceIdentity identity(s.sha256, s.byteLength, std::move(fingerprint));
    std::optional<domain::RelativeSamplePath> relative;
    if (s.relative)
      relative.emplace(static_cast<domain::RelativeSampleBase>(s.relative->base), std::move(s.relative->path));
    domain::OriginalSamplePath path(std::move(s.originalPath), static_cast<domain::SamplePathSyntax>(s.pathSyntax),
                                    std::move(relative));
    domain::SourceMusicAnnotations annotations;
    annotations.tempoState = static_cast<domain::AnnotationState>(s.tempoState);
    annotations.confirmedBpm = s.confirmedBpm;
    annotations.keyState = static_cast<domain::AnnotationState>(s.keyState);
    annotations.keyTonic = s.keyTonic;
    annotations.keyMode = s.keyMode ? 1 : 0;
    kit.addSource(
        domain::SampleSource(id, std::move(identity), std::move(path), std::move(s.portablePcm), annotations));
  }

  for (std::size_t i = 0; i < dto.pads.size(); ++i) {
    PadDto& pad = dto.pads[i];
    kit.setPadAppearance(i, {pad.colour, pad.icon});
    kit.setPadName(i, std::move(pad.name));
    kit.setPadPlayback(i, domain::makePadPlaybackSettings(
                              pad.voiceLimit, pad.chokeGroup, pad.mode, pad.gateReleaseMilliseconds, pad.balancePercent,
                              pad.attackMilliseconds, pad.decayMilliseconds, pad.sustainPercent));
    // The algorithm ID and version and the schema 18 fallback tempo are not passed on: the first
    // two serve validation, the third serves decodeKitPayload.
    for (const LayerDto& layer : pad.layers) {
      const SampleEditDto& d = layer.edit;
      domain::SampleEditSettings edit(d.trimStart, d.trimEnd, d.fadeIn, d.fadeOut, d.gain, d.reverse, d.pitchCents,
                                      d.normalized, d.effects, d.timePermille, d.equalizer, d.engine);
      kit.addLayer(i, domain::Layer(domain::LayerId(layer.layerId), domain::SampleId(layer.sampleId), edit));
    }
  }
  return kit;
}

} // namespace kit_codec_detail

StateResult<DecodedKitState> decodeKitState(std::span<const std::uint8_t> blob) {
  return state_result_detail::guarded<DecodedKitState>("Could not decode kit state: ", [&] {
    const auto envelope = kit_codec_detail::openKitEnvelope(blob);
    // The schema version from the envelope picks the payload layout and is returned with the kit,
    // so a caller can tell which stored form it came from.
    KitDto dto = kit_codec_detail::decodeKitPayload(envelope.payload, envelope.schemaVersion);
    kit_codec_detail::validateKitDto(dto);
    return DecodedKitState{kit_codec_detail::buildKitFromDto(std::move(dto)), envelope.schemaVersion};
  });
}

} // namespace sorvane::state
