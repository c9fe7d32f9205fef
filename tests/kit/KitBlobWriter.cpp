/*
 * Writes kit state blobs in the layout of a chosen schema number, so tests can feed the decoder
 * data of different ages. kitDtoOf flattens a domain kit into plain records, kitPayloadForSchema
 * serialises those field by field, and kitBlobForSchema adds the envelope; baseKitDto supplies a
 * small kit to start from. The format has no field tags, so the order of the append calls is the
 * format itself, and the schema conditions decide which fields exist. Adding or moving one write
 * shifts all the bytes after it.
 */
#include "tests/kit/KitBlobWriter.h"

#include "kit/StateEnvelope.h"
#include "tests/support/StateBytes.h"

namespace sorvane::test {
namespace {

// Writes one source identity: file hash, byte length, then the audio fingerprint. It is used twice
// for portable PCM, for the parent and for the PCM itself. The source record in
// kitPayloadForSchema writes the same sequence from its own flat fields, so the two must stay in
// step.
void identity(StateBytes& b, const domain::SourceIdentity& id) {
  const auto& fp = id.fingerprint();
  b.bytes(id.sha256()).u64(id.byteLength()).string(fp.algorithmId()).u32(fp.algorithmVersion()).bytes(fp.digest());
  b.u32(fp.sampleRate()).u16(fp.channelCount()).u64(fp.frameCount());
}

// A null relative writes a 0 flag and nothing more; otherwise the flag is 1 and the base and
// relative path follow.
void path(StateBytes& b, const std::string& text, std::uint8_t syntax, const state::RelativePathDto* relative) {
  b.string(text).u8(syntax).u8(relative != nullptr ? 1 : 0);
  if (relative != nullptr)
    b.u8(relative->base).string(relative->path);
}

void domainPath(StateBytes& b, const domain::OriginalSamplePath& p) {
  state::RelativePathDto relative;
  // The local record is filled, and its address passed on, just when the domain path has a
  // relative part. Otherwise path gets null and writes the 0 flag.
  if (p.relative())
    relative = {static_cast<std::uint8_t>(p.relative()->base()), p.relative()->path()};
  path(b, p.path(), static_cast<std::uint8_t>(p.syntax()), p.relative() ? &relative : nullptr);
}

// Writes one layer's edit settings. The schema affects which fields appear: the algorithm version
// up to 19, a fallback tempo in 18, filter and ping-pong fields from 20, the equalizer from 21 and
// the engine in 23.
void edit(StateBytes& b, const state::SampleEditDto& d, std::uint32_t schema) {
  b.string(d.algorithmId);
  if (schema <= 19)
    b.u32(d.algorithmVersion);
  // The flag says whether an end position follows, so an open end takes one byte and a set end
  // nine.
  b.u64(d.trimStart).u8(d.trimEnd ? 1 : 0);
  if (d.trimEnd)
    b.u64(*d.trimEnd);
  b.u64(d.fadeIn).u64(d.fadeOut).i32(d.gain).u8(d.reverse).i32(d.pitchCents).u8(d.normalized);
  const auto& e = d.effects;
  b.u32(e.shiftMilliseconds).u16(e.reverbPercent).u16(e.delayPercent).u16(e.delayMilliseconds);
  b.u16(e.delayFeedbackPercent).u16(e.echoPercent).u16(e.echoMilliseconds).u16(e.echoFeedbackPercent);
  b.u16(e.lowPassHertz).u16(e.drivePercent).u8(e.warmDrive).u16(e.echoTonePercent).u16(d.timePermille);
  b.u8(e.bypassed).u8(e.reverbBypassed).u8(e.lowPassBypassed).u8(e.driveBypassed).u8(e.delayBypassed);
  b.u8(e.echoBypassed).u16(e.reverbDecayMilliseconds).u16(e.reverbPreDelayMilliseconds).u16(e.reverbTonePercent);
  b.i32(e.outputGain).u8(e.delaySync).u8(e.echoSync).u8(e.delayDivision).u8(e.echoDivision).u8(e.delayFeel);
  b.u8(e.echoFeel);
  // An equality test, since this field exists in schema 18 alone. A missing tempo is written as
  // 120, because the field has no flag to mark it absent.
  if (schema == 18)
    b.u16(d.effectsFallbackTempo.value_or(120));
  b.u8(e.extendedTails);
  if (schema >= 20)
    b.u16(e.lowPassResonancePercent).u8(e.lowPassSlope).u8(e.delayPingPong);
  if (schema >= 21) {
    const auto& eq = d.equalizer;
    b.u8(eq.bypass).i32(eq.outputGain).u8(eq.autoGain);
    // Bands equal to a default one are left out, and each saved band carries its slot number so
    // that it can be put back in place. With changes in slots 0 and 3 the count is 2, followed by
    // the records for 0 and 3. The count comes before the records, so the slots have to be
    // collected first.
    std::vector<std::size_t> saved;
    for (std::size_t slot = 0; slot < eq.bands.size(); ++slot)
      if (!(eq.bands[slot] == domain::SampleEqualizerBand{}))
        saved.push_back(slot);
    b.u8(static_cast<std::uint8_t>(saved.size()));
    for (std::size_t slot : saved) {
      const auto& band = eq.bands[slot];
      b.u8(static_cast<std::uint8_t>(slot)).u8(band.enabled).u8(band.bypass).u8(band.shape).u8(band.channel);
      b.u32(band.frequency).i32(band.gain).u16(band.q).u8(band.slope).u8(band.dynamic).i32(band.range);
      b.i32(band.threshold).u16(band.attack).u16(band.release);
    }
  }
  // The engine is the last field of an edit and is written for schema 23 only. Under other schemas
  // the setting is dropped without notice.
  if (schema == 23)
    b.u8(d.engine);
}

} // namespace

// Produces the payload without its envelope, for tests that want to alter bytes before wrapping
// them. Values are written as given, without range checks, so invalid records can be built too.
// Sources are counted in 32 bits, pads and layers in 16.
std::vector<std::uint8_t> kitPayloadForSchema(const state::KitDto& kit, std::uint32_t schema) {
  StateBytes b;
  b.bytes(kit.kitId).string(kit.kitName);
  if (schema >= 19)
    b.f64(kit.targetBpm).u8(kit.followExternalTempo);
  b.u32(static_cast<std::uint32_t>(kit.sources.size()));
  for (const auto& s : kit.sources) {
    b.bytes(s.sampleId).bytes(s.sha256).u64(s.byteLength).string(s.fingerprintAlgorithmId);
    b.u32(s.fingerprintAlgorithmVersion).bytes(s.fingerprintDigest).u32(s.sampleRate).u16(s.channelCount);
    b.u64(s.frameCount);
    path(b, s.originalPath, s.pathSyntax, s.relative ? &*s.relative : nullptr);
    // The flag is always written; the portable PCM record follows it when the source has one.
    b.u8(s.portablePcm ? 1 : 0);
    if (s.portablePcm) {
      const auto& pcm = *s.portablePcm;
      b.u32(pcm.recordVersion()).string(pcm.containerId()).u32(pcm.containerVersion());
      b.string(pcm.decoderContractId()).u32(pcm.decoderContractVersion());
      identity(b, pcm.parentIdentity());
      identity(b, pcm.pcmIdentity());
      domainPath(b, pcm.pcmPath());
    }
    if (schema >= 22) {
      b.u8(s.tempoState);
      // State 2 is the one followed by a value: the tempo here, and the tonic and mode below. In
      // other states the DTO's value is left out.
      if (s.tempoState == 2)
        b.f64(s.confirmedBpm);
      b.u8(s.keyState);
      if (s.keyState == 2)
        b.u8(s.keyTonic).u8(s.keyMode);
    }
  }
  b.u16(static_cast<std::uint16_t>(kit.pads.size()));
  for (const auto& p : kit.pads) {
    b.u8(p.bank).u8(p.slot).bytes(p.padId).u16(p.voiceLimit).u8(p.chokeGroup).u8(p.mode);
    // Balance is signed, so it is shifted by 100 to fit an unsigned byte: -100 becomes 0, 0
    // becomes 100 and 100 becomes 200.
    b.u16(p.gateReleaseMilliseconds).u8(static_cast<std::uint8_t>(p.balancePercent + 100));
    b.u16(p.attackMilliseconds).u16(p.decayMilliseconds).u8(p.sustainPercent).u8(p.colour).u8(p.icon);
    b.string(p.name).u16(static_cast<std::uint16_t>(p.layers.size()));
    for (const auto& layer : p.layers) {
      b.bytes(layer.layerId).bytes(layer.sampleId);
      // The kit's schema is passed down because the edit layout varies with it.
      edit(b, layer.edit, schema);
    }
  }
  return b.data();
}

// The schema number goes both into the envelope header and into the choice of fields, which keeps
// the two in agreement. The wire format is 1 whatever the schema.
std::vector<std::uint8_t> kitBlobForSchema(const state::KitDto& kit, std::uint32_t schema) {
  return envelopeBlob(state::kitStateMagic, 1, schema, kitPayloadForSchema(kit, schema));
}

// Copies a domain kit into plain records that a test can change freely before writing them,
// including into states the domain types would refuse. Every field is filled whatever the schema,
// since the choice of fields is made later by the writer.
state::KitDto kitDtoOf(const domain::Kit& kit) {
  state::KitDto dto;
  dto.kitId = kit.id().bytes();
  dto.kitName = kit.name();
  dto.targetBpm = kit.playbackTempo().targetBpm;
  dto.followExternalTempo = kit.playbackTempo().followExternalTempo;
  for (const auto& source : kit.sources()) {
    state::SampleSourceDto s;
    const auto& id = source.identity();
    const auto& fp = id.fingerprint();
    s.sampleId = source.id().bytes();
    s.sha256 = id.sha256();
    s.byteLength = id.byteLength();
    s.fingerprintAlgorithmId = fp.algorithmId();
    s.fingerprintAlgorithmVersion = fp.algorithmVersion();
    s.fingerprintDigest = fp.digest();
    s.sampleRate = fp.sampleRate();
    s.channelCount = fp.channelCount();
    s.frameCount = fp.frameCount();
    s.originalPath = source.originalPath().path();
    s.pathSyntax = static_cast<std::uint8_t>(source.originalPath().syntax());
    if (const auto& rel = source.originalPath().relative())
      s.relative = state::RelativePathDto{static_cast<std::uint8_t>(rel->base()), rel->path()};
    s.portablePcm = source.portablePcm();
    const auto a = source.annotations();
    s.tempoState = static_cast<std::uint8_t>(a.tempoState);
    s.confirmedBpm = a.confirmedBpm;
    s.keyState = static_cast<std::uint8_t>(a.keyState);
    s.keyTonic = a.keyTonic;
    // The mode is reduced to a yes or no value, so any non-zero mode becomes true.
    s.keyMode = a.keyMode != 0;
    dto.sources.push_back(std::move(s));
  }
  for (std::size_t i = 0; i < kit.pads().size(); ++i) {
    const auto& pad = kit.pads()[i];
    state::PadDto p;
    // Pads are stored as one flat list, and banks hold 16 slots: index 37 becomes bank 2, slot 5.
    p.bank = static_cast<std::uint8_t>(i / 16);
    p.slot = static_cast<std::uint8_t>(i % 16);
    p.padId = pad.id().bytes();
    p.voiceLimit = pad.playback().voiceLimit();
    p.chokeGroup = pad.playback().chokeGroup();
    p.mode = static_cast<std::uint8_t>(pad.playback().mode());
    p.gateReleaseMilliseconds = pad.playback().gateReleaseMilliseconds();
    p.balancePercent = pad.playback().balancePercent();
    p.attackMilliseconds = pad.playback().attackMilliseconds();
    p.decayMilliseconds = pad.playback().decayMilliseconds();
    p.sustainPercent = static_cast<std::uint8_t>(pad.playback().sustainPercent());
    p.colour = pad.appearance().colour;
    p.icon = pad.appearance().icon;
    p.name = pad.name();
    for (const auto& layer : pad.layers()) {
      state::LayerDto l;
      l.layerId = layer.id().bytes();
      l.sampleId = layer.sampleId().bytes();
      const auto& e = layer.edit();
      // The domain edit has no algorithm name or version to copy here, so fixed ones are filled
      // in. The version reaches the blob only for schemas up to 19.
      l.edit.algorithmId = "sorvane.trim-reverse-linear-fade-gain";
      l.edit.algorithmVersion = 9;
      l.edit.trimStart = e.trimStart;
      l.edit.trimEnd = e.trimEnd;
      l.edit.fadeIn = e.fadeIn;
      l.edit.fadeOut = e.fadeOut;
      l.edit.gain = e.gain;
      l.edit.reverse = e.reverse;
      l.edit.pitchCents = e.pitchCents;
      l.edit.normalized = e.normalized;
      l.edit.effects = e.effects;
      l.edit.timePermille = e.timePermille;
      l.edit.equalizer = e.equalizer;
      l.edit.engine = static_cast<std::uint8_t>(e.engine);
      p.layers.push_back(std::move(l));
    }
    dto.pads.push_back(std::move(p));
  }
  return dto;
}

// Builds a kit with 128 pads, one source, and one layer on pad 0 that refers to it. The IDs are
// fixed, so repeated calls give the same records and tests can change single fields from a known
// state.
state::KitDto baseKitDto() {
  domain::Kit kit(domain::KitId(domain::KitId::Bytes{9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "Legacy kit",
                  [] {
                    std::vector<domain::PadId> ids;
                    // The index in the second byte makes the 128 pad IDs distinct, and the fixed
                    // bytes around it keep pad 0 from having an all-zero ID.
                    for (std::uint8_t i = 0; i < 128; ++i)
                      ids.emplace_back(domain::PadId::Bytes{0x50, i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
                    return ids;
                  }());
  const domain::SampleId sample(domain::SampleId::Bytes{0x5a, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  // The two digests have different fills, so file hash and audio hash can be told apart in the
  // written bytes.
  domain::Sha256Digest fileDigest{};
  fileDigest.fill(0x11);
  domain::Sha256Digest audioDigest{};
  audioDigest.fill(0x22);
  kit.addSource(domain::SampleSource(
      sample,
      domain::SourceIdentity(
          fileDigest, 96044,
          domain::AudioFingerprint("sorvane.ieee754-f32le-interleaved", 1, audioDigest, 48000, 1, 48000)),
      domain::OriginalSamplePath("/samples/kick.wav", domain::SamplePathSyntax::native, std::nullopt), std::nullopt,
      {}));
  domain::SampleEditSettings edit;
  // Set explicitly, yet it shows up in a blob only under schema 23; with other schemas the decoder
  // has to supply an engine on its own.
  edit.engine = domain::StretchEngine::Signalsmith;
  kit.addLayer(0,
               domain::Layer(domain::LayerId(domain::LayerId::Bytes{0x1a, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                             sample, edit));
  return kitDtoOf(kit);
}

} // namespace sorvane::test
