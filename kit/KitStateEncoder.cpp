/*
 * Serialises a domain kit into the bytes of a kit blob. encodeKitState picks the schema from the
 * kit's contents, writes the payload behind room kept for the header, then fills in the header,
 * which is computed from the finished payload. writeKitPayload goes through the kit's own fields,
 * its sources, then its pads and their layers, handing nested records to the smaller writers.
 * These append to one shared KitStateWriter, so the order of the put calls is the wire layout and
 * cannot change within a schema. A closing byte count is compared with the size the kit itself
 * reports.
 */
#include "kit/BoundedText.h"
#include "kit/KitStateCodec.h"
#include "kit/KitStateEnvelope.h"
#include "kit/StateEnvelope.h"

#include <algorithm>

namespace sorvane::state {
namespace kit_codec_detail {
namespace {

void putId(KitStateWriter& w, const std::array<std::uint8_t, 16>& id) {
  w.putBytes(id);
}

bool isDefaultBand(const domain::SampleEqualizerBand& band) {
  return band == domain::SampleEqualizerBand{};
}

} // namespace

// Picks the lowest of the three schemas that has room for what the kit uses. The engine test comes
// first because schema 23 also carries the annotation bytes: a kit with an Orlith layer and a
// confirmed tempo gets 23, while the tempo alone gives 22.
std::uint32_t chooseKitSchemaVersion(const domain::Kit& kit) {
  for (const domain::Pad& pad : kit.pads())
    for (const domain::Layer& layer : pad.layers())
      if (layer.edit().engine == domain::StretchEngine::Orlith)
        return 23;
  for (const domain::SampleSource& source : kit.sources()) {
    const auto annotations = source.annotations();
    // Any state other than none counts, confirmed or not, since schema 21 has no byte to keep the
    // state in.
    if (annotations.tempoState != domain::AnnotationState::none ||
        annotations.keyState != domain::AnnotationState::none)
      return 22;
  }
  return 21;
}

void writeSourceIdentity(KitStateWriter& w, const domain::SourceIdentity& identity) {
  const domain::AudioFingerprint& fp = identity.fingerprint();
  w.putBytes(identity.sha256());
  w.putU64(identity.byteLength());
  w.putString(fp.algorithmId(), "Audio-fingerprint algorithm");
  w.putU32(fp.algorithmVersion());
  w.putBytes(fp.digest());
  w.putU32(fp.sampleRate());
  w.putU16(fp.channelCount());
  w.putU64(fp.frameCount());
}

void writeOriginalPath(KitStateWriter& w, const domain::OriginalSamplePath& path) {
  w.putString(path.path(), "Sample original path");
  const auto syntax = static_cast<std::uint8_t>(path.syntax());
  // The raw enum value goes on the wire, so an enumerator added beyond 1 is refused here until the
  // format provides for it. The path text is already in the writer by then, so after a throw its
  // contents must be dropped.
  if (syntax > 1)
    throw CodecError("Sample original-path syntax cannot be encoded");
  w.putU8(syntax);
  w.putBool(path.relative().has_value());
  if (path.relative()) {
    const auto base = static_cast<std::uint8_t>(path.relative()->base());
    if (base > 1)
      throw CodecError("Sample relative-path base cannot be encoded");
    w.putU8(base);
    w.putString(path.relative()->path(), "Sample relative path");
  }
}

void writeSampleSourceRecord(KitStateWriter& w, const domain::SampleSource& source, std::uint32_t schemaVersion) {
  putId(w, source.id().bytes());
  writeSourceIdentity(w, source.identity());
  writeOriginalPath(w, source.originalPath());
  const auto& metadata = source.metadata();
  // Both the metadata and the rendition inside it may be absent; either case gives a null pointer
  // and a false flag with no record after it.
  const domain::PortablePcmRendition* pcm = metadata && metadata->portablePcm ? &*metadata->portablePcm : nullptr;
  w.putBool(pcm != nullptr);
  if (pcm != nullptr) {
    w.putU32(pcm->recordVersion());
    w.putString(pcm->containerId(), "PCM container ID");
    w.putU32(pcm->containerVersion());
    w.putString(pcm->decoderContractId(), "PCM decoder contract ID");
    w.putU32(pcm->decoderContractVersion());
    writeSourceIdentity(w, pcm->parentIdentity());
    writeSourceIdentity(w, pcm->pcmIdentity());
    writeOriginalPath(w, pcm->pcmPath());
  }
  // Each source gets both state bytes, but the tempo, or the tonic and mode, follows only a
  // confirmed state. A source with neither confirmed adds exactly two bytes, the figure
  // writeKitPayload relies on for schema 21.
  if (schemaVersion >= 22) {
    const domain::SourceMusicAnnotations a = source.annotations();
    w.putU8(static_cast<std::uint8_t>(a.tempoState));
    if (a.tempoState == domain::AnnotationState::confirmed)
      w.putF64(a.confirmedBpm);
    w.putU8(static_cast<std::uint8_t>(a.keyState));
    if (a.keyState == domain::AnnotationState::confirmed) {
      w.putU8(a.keyTonic);
      w.putBool(a.keyMode != 0);
    }
  }
}

void writeEqualizerRecord(KitStateWriter& w, const domain::SampleEqualizerSettings& equalizer) {
  w.putBool(equalizer.bypass);
  w.putI32(equalizer.outputGain);
  w.putBool(equalizer.autoGain);
  // Bands are stored sparsely, with the count ahead of them, so they are gone through twice. Both
  // loops must use the same default test or the count would not match the records. With only slots
  // 0 and 3 changed, the count is 2 and the records start with 0 and 3.
  std::uint8_t saved = 0;
  for (const auto& band : equalizer.bands)
    if (!isDefaultBand(band))
      ++saved;
  w.putU8(saved);
  for (std::size_t slot = 0; slot < equalizer.bands.size(); ++slot) {
    const domain::SampleEqualizerBand& band = equalizer.bands[slot];
    if (isDefaultBand(band))
      continue;
    w.putU8(static_cast<std::uint8_t>(slot));
    w.putBool(band.enabled);
    w.putBool(band.bypass);
    w.putU8(band.shape);
    w.putU8(band.channel);
    w.putU32(band.frequency);
    w.putI32(band.gain);
    w.putU16(band.q);
    w.putU8(band.slope);
    w.putBool(band.dynamic);
    w.putI32(band.range);
    w.putI32(band.threshold);
    w.putU16(band.attack);
    w.putU16(band.release);
  }
}

void writeSampleEditRecord(KitStateWriter& w, const domain::SampleEditSettings& edit, std::uint32_t schemaVersion) {
  w.putString(sampleEditAlgorithmId, "Sample-edit algorithm");
  w.putU64(edit.trimStart);
  w.putBool(edit.trimEnd.has_value());
  if (edit.trimEnd)
    w.putU64(*edit.trimEnd);
  w.putU64(edit.fadeIn);
  w.putU64(edit.fadeOut);
  w.putI32(edit.gain);
  w.putBool(edit.reverse);
  w.putI32(edit.pitchCents);
  w.putBool(edit.normalized);
  const domain::SampleEffectSettings& e = edit.effects;
  w.putU32(e.shiftMilliseconds);
  w.putU16(e.reverbPercent);
  w.putU16(e.delayPercent);
  w.putU16(e.delayMilliseconds);
  w.putU16(e.delayFeedbackPercent);
  w.putU16(e.echoPercent);
  w.putU16(e.echoMilliseconds);
  w.putU16(e.echoFeedbackPercent);
  w.putU16(e.lowPassHertz);
  w.putU16(e.drivePercent);
  w.putBool(e.warmDrive);
  w.putU16(e.echoTonePercent);
  // This value belongs to the edit, yet its place on the wire is among the effects; moving it to
  // the other edit fields would shift the bytes after it.
  w.putU16(edit.timePermille);
  w.putBool(e.bypassed);
  w.putBool(e.reverbBypassed);
  w.putBool(e.lowPassBypassed);
  w.putBool(e.driveBypassed);
  w.putBool(e.delayBypassed);
  w.putBool(e.echoBypassed);
  w.putU16(e.reverbDecayMilliseconds);
  w.putU16(e.reverbPreDelayMilliseconds);
  w.putU16(e.reverbTonePercent);
  w.putI32(e.outputGain);
  w.putBool(e.delaySync);
  w.putBool(e.echoSync);
  w.putU8(e.delayDivision);
  w.putU8(e.echoDivision);
  w.putU8(e.delayFeel);
  w.putU8(e.echoFeel);
  w.putBool(e.extendedTails);
  w.putU16(e.lowPassResonancePercent);
  w.putU8(e.lowPassSlope);
  w.putBool(e.delayPingPong);
  writeEqualizerRecord(w, edit.equalizer);
  // Adds one byte per layer. Schemas 21 and 22 cannot name an engine, which is why a single Orlith
  // layer raises the whole kit to 23.
  if (schemaVersion == 23)
    w.putU8(static_cast<std::uint8_t>(edit.engine));
}

void writeKitPayload(KitStateWriter& w, const domain::Kit& kit, std::uint32_t schemaVersion) {
  if (schemaVersion < 21 || schemaVersion > newestKitSchemaVersion)
    throw CodecError("Kit state can only be written in schema 21, 22 or 23");
  if (kit.pads().size() != domain::Kit::padCount)
    throw CodecError("A kit snapshot must contain exactly 128 addressed pads");
  if (kit.sources().size() > domain::Kit::maximumSources)
    throw CodecError("Kit sample-source count exceeds the wire-format bound");

  // The kit's figure includes the envelope, so the header is taken off for the payload. The
  // comparison keeps the unsigned subtraction from wrapping to a huge reservation.
  const std::uint64_t budget = kit.encodedStateSize();
  w.reserve(budget > stateEnvelopeHeaderBytes ? budget - stateEnvelopeHeaderBytes : 0);
  putId(w, kit.id().bytes());
  w.putString(kit.name(), "Kit name");
  w.putF64(kit.playbackTempo().targetBpm);
  w.putBool(kit.playbackTempo().followExternalTempo);
  w.putU32(static_cast<std::uint32_t>(kit.sources().size()));
  for (const domain::SampleSource& source : kit.sources())
    writeSampleSourceRecord(w, source, schemaVersion);

  std::uint64_t layerCount = 0;
  w.putU16(static_cast<std::uint16_t>(domain::Kit::padCount));
  for (std::size_t index = 0; index < domain::Kit::padCount; ++index) {
    const domain::Pad& pad = kit.pads()[index];
    const domain::PadPlaybackSettings& p = pad.playback();
    // Pads go out in index order with their address spelled out: index 37 gives bank 2, slot 5.
    w.putU8(static_cast<std::uint8_t>(index / 16));
    w.putU8(static_cast<std::uint8_t>(index % 16));
    putId(w, pad.id().bytes());
    w.putU16(p.voiceLimit());
    w.putU8(p.chokeGroup());
    w.putU8(static_cast<std::uint8_t>(p.mode()));
    w.putU16(p.gateReleaseMilliseconds());
    // Shifting by 100 turns the range -100 to 100 into 0 to 200, which fits an unsigned byte; -30
    // is stored as 70.
    w.putU8(static_cast<std::uint8_t>(p.balancePercent() + 100));
    w.putU16(p.attackMilliseconds());
    w.putU16(p.decayMilliseconds());
    w.putU8(static_cast<std::uint8_t>(p.sustainPercent()));
    w.putU8(pad.appearance().colour);
    w.putU8(pad.appearance().icon);
    // The name is written by hand as a 32-bit length and raw bytes, so its check has to run first.
    // An empty name is a length of 0 with no bytes.
    domain::validatePadName(pad.name());
    w.putU32(static_cast<std::uint32_t>(pad.name().size()));
    w.putBytes(reinterpret_cast<const std::uint8_t*>(pad.name().data()), pad.name().size());
    w.putU16(static_cast<std::uint16_t>(pad.layers().size()));
    for (const domain::Layer& layer : pad.layers()) {
      putId(w, layer.id().bytes());
      putId(w, layer.sampleId().bytes());
      writeSampleEditRecord(w, layer.edit(), schemaVersion);
      ++layerCount;
    }
  }

  // The kit's size figure is compared as if schema 23 were written, so bytes an older schema
  // leaves out are added back: two annotation states per source in 21, one engine per layer in 21
  // and 22. With 3 sources and 5 layers that is 11 bytes in 21, 5 in 22 and 0 in 23. A field added
  // to a record must also enter the kit's figure, or encoding throws.
  std::uint64_t missing = 0;
  if (schemaVersion == 21)
    missing += 2 * kit.sources().size();
  if (schemaVersion <= 22)
    missing += layerCount;
  if (w.written() + stateEnvelopeHeaderBytes + missing != budget)
    throw CodecError("Kit state byte accounting does not match its schema");
}

// Gives the bare payload, with no header and no test against kitPayloadMaxBytes. The caller must
// pass a schema that can hold the kit: in 22 an engine byte is simply not written.
std::vector<std::uint8_t> encodeKitPayload(const domain::Kit& kit, std::uint32_t schemaVersion) {
  KitStateWriter w;
  writeKitPayload(w, kit, schemaVersion);
  return w.take();
}

} // namespace kit_codec_detail

StateResult<std::vector<std::uint8_t>> encodeKitState(const domain::Kit& kit) {
  return state_result_detail::guarded<std::vector<std::uint8_t>>("Could not encode kit state: ", [&] {
    const std::uint32_t schema = kit_codec_detail::chooseKitSchemaVersion(kit);
    // The payload is written in place behind room for its envelope, so the
    // blob is never copied.
    kit_codec_detail::KitStateWriter w(stateEnvelopeHeaderBytes);
    kit_codec_detail::writeKitPayload(w, kit, schema);
    if (w.written() > kitPayloadMaxBytes)
      throw kit_codec_detail::CodecError("Kit payload exceeds the bounded blob size");
    // written() leaves out the header room, so it serves as the payload's length here and in the
    // byte accounting. Nothing may be appended once this view is taken, as growth could move the
    // buffer.
    const std::span<const std::uint8_t> payload(w.data() + stateEnvelopeHeaderBytes, w.written());
    const auto header = state_envelope_detail::makeHeader(kitStateMagic, kitWireFormatVersion, schema, payload);
    std::copy(header.begin(), header.end(), w.data());
    return w.take();
  });
}

} // namespace sorvane::state
