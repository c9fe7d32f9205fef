/*
 * Reads a kit payload of schemas 18 to 23 into a KitDto by walking one cursor through kit fields,
 * sources, pads and layers. Fields carry no tags, so the order of the reads is the format: moving,
 * adding or dropping one shifts what follows. The schema version is handed down to the source,
 * pad, layer and edit readers, and fields that a schema does not store keep a default or get a
 * derived value. Counts and some enum values are checked while reading; links between records are
 * left to validateKitDto.
 */
#include "kit/BoundedText.h"
#include "kit/KitStateCodec.h"
#include "kit/KitStateEnvelope.h"

#include <algorithm>

namespace sorvane::state {
namespace kit_codec_detail {
namespace {

// These caps are tested before memory is reserved or a loop starts, so a damaged count fails at
// once.
constexpr std::uint32_t maximumSources = 4096;
constexpr std::uint16_t maximumLayers = 16;
constexpr std::uint8_t maximumSavedBands = 24;

// Both ends are included. readSampleSourceRecord and readSampleEditRecord make this check
// themselves, as the header lets them be called without decodeKitPayload.
void requireSchema(std::uint32_t schema, const char* message) {
  if (schema < oldestKitSchemaVersion || schema > newestKitSchemaVersion)
    throw CodecError(message);
}

// The stored form of one source identity, shared by the sample source itself and by both
// identities inside a PCM rendition.
struct IdentityFields {
  KitDtoDigest sha256;
  std::uint64_t byteLength;
  std::string algorithmId;
  std::uint32_t algorithmVersion;
  KitDtoDigest digest;
  std::uint32_t sampleRate;
  std::uint16_t channelCount;
  std::uint64_t frameCount;
};

// Field names for that same layout, so one reader can name the right record when a read fails.
struct IdentityLabels {
  const char* sha256;
  const char* byteLength;
  const char* algorithm;
  const char* version;
  const char* digest;
  const char* rate;
  const char* channels;
  const char* frames;
};

constexpr IdentityLabels sourceLabels{"Sample source SHA-256",           "Sample source byte length",
                                      "Audio-fingerprint algorithm",     "Audio-fingerprint algorithm version",
                                      "Audio-fingerprint digest",        "Audio-fingerprint sample rate",
                                      "Audio-fingerprint channel count", "Audio-fingerprint frame count"};

constexpr IdentityLabels pcmLabels{"PCM source SHA-256",      "PCM source byte length",  "PCM fingerprint algorithm",
                                   "PCM fingerprint version", "PCM fingerprint SHA-256", "PCM sample rate",
                                   "PCM channel count",       "PCM frame count"};

IdentityFields readIdentityFields(KitStateReader& r, const IdentityLabels& labels) {
  IdentityFields f;
  f.sha256 = r.readDigest(labels.sha256);
  f.byteLength = r.readU64(labels.byteLength);
  f.algorithmId = r.readString(labels.algorithm);
  f.algorithmVersion = r.readU32(labels.version);
  f.digest = r.readDigest(labels.digest);
  f.sampleRate = r.readU32(labels.rate);
  f.channelCount = r.readU16(labels.channels);
  f.frameCount = r.readU64(labels.frames);
  return f;
}

struct PathFields {
  std::string path;
  std::uint8_t syntax;
  std::optional<RelativePathDto> relative;
};

PathFields readOriginalPath(KitStateReader& r) {
  PathFields f;
  f.path = r.readString("Sample original path");
  f.syntax = r.readU8("Sample original-path syntax");
  if (f.syntax > 1)
    throw CodecError("Sample original-path syntax uses an unsupported enum value");
  if (r.readBool("Sample relative-path presence")) {
    RelativePathDto relative;
    relative.base = r.readU8("Sample relative-path base");
    if (relative.base > 1)
      throw CodecError("Sample relative-path base uses an unsupported enum value");
    relative.path = r.readString("Sample relative path");
    f.relative = std::move(relative);
  }
  return f;
}

domain::SourceIdentity readPcmIdentity(KitStateReader& r) {
  IdentityFields f = readIdentityFields(r, pcmLabels);
  return domain::SourceIdentity(f.sha256, f.byteLength,
                                domain::AudioFingerprint(std::move(f.algorithmId), f.algorithmVersion, f.digest,
                                                         f.sampleRate, f.channelCount, f.frameCount));
}

domain::OriginalSamplePath toDomainPath(PathFields f) {
  std::optional<domain::RelativeSamplePath> relative;
  if (f.relative)
    relative.emplace(static_cast<domain::RelativeSampleBase>(f.relative->base), std::move(f.relative->path));
  return domain::OriginalSamplePath(std::move(f.path), static_cast<domain::SamplePathSyntax>(f.syntax),
                                    std::move(relative));
}

// Unlike the rest of the source record, the rendition is built as a domain object while reading
// and is later moved whole into the kit. Each field is read into a local first because C++ does
// not fix the order in which constructor arguments are evaluated, and the reads must follow the
// stored order.
domain::PortablePcmRendition readPcmRendition(KitStateReader& r) {
  const std::uint32_t recordVersion = r.readU32("PCM rendition record version");
  std::string containerId = r.readString("PCM container ID");
  const std::uint32_t containerVersion = r.readU32("PCM container version");
  std::string contractId = r.readString("PCM decoder contract ID");
  const std::uint32_t contractVersion = r.readU32("PCM decoder contract version");
  // Both identities share a layout, a type and labels, so swapping these two reads would still
  // compile and would exchange parent and PCM data.
  domain::SourceIdentity parent = readPcmIdentity(r);
  domain::SourceIdentity pcm = readPcmIdentity(r);
  domain::OriginalSamplePath path = toDomainPath(readOriginalPath(r));
  return domain::PortablePcmRendition(recordVersion, std::move(containerId), containerVersion, std::move(contractId),
                                      contractVersion, std::move(parent), std::move(pcm), std::move(path));
}

// Callers name T explicitly so that plain integer literals convert to the field's type; for the
// 16-bit fields, deduction would find two different types and fail to compile.
template <typename T> void clampTo(T& value, T low, T high) {
  value = std::clamp(value, low, high);
}

} // namespace

SampleSourceDto readSampleSourceRecord(KitStateReader& r, std::uint32_t schemaVersion) {
  requireSchema(schemaVersion, "Sample source layout uses an unsupported kit schema");
  SampleSourceDto s;
  s.sampleId = r.readId("Sample ID");
  IdentityFields id = readIdentityFields(r, sourceLabels);
  s.sha256 = id.sha256;
  s.byteLength = id.byteLength;
  s.fingerprintAlgorithmId = std::move(id.algorithmId);
  s.fingerprintAlgorithmVersion = id.algorithmVersion;
  s.fingerprintDigest = id.digest;
  s.sampleRate = id.sampleRate;
  s.channelCount = id.channelCount;
  s.frameCount = id.frameCount;
  PathFields path = readOriginalPath(r);
  s.originalPath = std::move(path.path);
  s.pathSyntax = path.syntax;
  s.relative = std::move(path.relative);
  if (r.readBool("Portable PCM rendition presence"))
    s.portablePcm = readPcmRendition(r);
  // Annotations are stored from schema 22 on. A value follows its state byte only when the state
  // is 2, so with any other state the next byte already belongs to the next field. A state above 2
  // is read as having no value and is refused later by validateSampleSourceDto.
  if (schemaVersion >= 22) {
    s.tempoState = r.readU8("Source tempo annotation state");
    if (s.tempoState == 2)
      s.confirmedBpm = r.readF64("Confirmed source tempo");
    s.keyState = r.readU8("Source key annotation state");
    if (s.keyState == 2) {
      s.keyTonic = r.readU8("Confirmed key tonic");
      s.keyMode = r.readBool("Confirmed key mode");
    }
  }
  return s;
}

// Only saved bands are stored, each with its slot number; slots that are not listed keep the
// defaults of SampleEqualizerSettings. Band values are taken as they come, and
// validateSampleEditDto later calls the equalizer's own validate().
domain::SampleEqualizerSettings readEqualizerRecord(KitStateReader& r) {
  domain::SampleEqualizerSettings eq;
  eq.bypass = r.readBool("Equalizer bypass");
  eq.outputGain = r.readI32("Equalizer output gain");
  eq.autoGain = r.readBool("Equalizer auto gain");
  const std::uint8_t count = r.readU8("Equalizer saved band count");
  if (count > maximumSavedBands)
    throw CodecError("Equalizer band count exceeds the supported maximum");
  // Starting at -1 lets slot 0 come first. Slots 0, 3, 5 pass in order; with 0, 3, 3 the third
  // fails, as it is not above the previous one. The range test also has to come before slot is
  // used as an index into bands.
  int previous = -1;
  for (std::uint8_t i = 0; i < count; ++i) {
    const std::uint8_t slot = r.readU8("Equalizer band slot");
    if (slot >= domain::SampleEqualizerSettings::bandCount || static_cast<int>(slot) <= previous)
      throw CodecError("Equalizer bands must use unique ascending slots within the supported range");
    previous = slot;
    domain::SampleEqualizerBand& band = eq.bands[slot];
    band.enabled = r.readBool("Equalizer band enabled");
    band.bypass = r.readBool("Equalizer band bypass");
    band.shape = r.readU8("Equalizer band shape");
    band.channel = r.readU8("Equalizer band channel");
    band.frequency = r.readU32("Equalizer band frequency");
    band.gain = r.readI32("Equalizer band gain");
    band.q = r.readU16("Equalizer band Q");
    band.slope = r.readU8("Equalizer band slope");
    band.dynamic = r.readBool("Equalizer band dynamics enabled");
    band.range = r.readI32("Equalizer band dynamic range");
    band.threshold = r.readI32("Equalizer band threshold");
    band.attack = r.readU16("Equalizer band attack");
    band.release = r.readU16("Equalizer band release");
  }
  return eq;
}

SampleEditDto readSampleEditRecord(KitStateReader& r, std::uint32_t schemaVersion) {
  SampleEditDto d;
  // Defaults for what older schemas do not store.
  d.effects.lowPassResonancePercent = 0;
  d.effects.lowPassSlope = 0;
  d.effects.delayPingPong = false;
  d.engine = 0;
  d.algorithmId = r.readString("Sample-edit algorithm");
  requireSchema(schemaVersion, "Sample-edit layout uses an unsupported kit schema");
  // Schemas 18 and 19 store the version. From 20 on it follows from the schema: 20 gives 7, 21 and
  // 22 give 8, and 23 gives 9.
  if (schemaVersion <= 19)
    d.algorithmVersion = r.readU32("Sample-edit algorithm version");
  else
    d.algorithmVersion = schemaVersion == 20 ? 7 : schemaVersion == 23 ? 9 : 8;

  d.trimStart = r.readU64("Sample-edit trim start");
  // An absent trim end stays empty and is later taken as the end of the source, whatever its
  // length.
  if (r.readBool("Sample-edit trim-end presence"))
    d.trimEnd = r.readU64("Sample-edit trim end");
  d.fadeIn = r.readU64("Sample-edit fade-in length");
  d.fadeOut = r.readU64("Sample-edit fade-out length");
  d.gain = r.readI32("Sample-edit gain");
  d.reverse = r.readBool("Sample-edit reverse flag");
  d.pitchCents = r.readI32("Sample-edit pitch cents");
  d.normalized = r.readBool("Sample-edit normalization marker");
  domain::SampleEffectSettings& e = d.effects;
  e.shiftMilliseconds = r.readU32("Sample shift milliseconds");
  e.reverbPercent = r.readU16("Sample reverb percent");
  e.delayPercent = r.readU16("Sample delay percent");
  e.delayMilliseconds = r.readU16("Sample delay milliseconds");
  e.delayFeedbackPercent = r.readU16("Sample delay feedback percent");
  e.echoPercent = r.readU16("Sample echo percent");
  e.echoMilliseconds = r.readU16("Sample echo milliseconds");
  e.echoFeedbackPercent = r.readU16("Sample echo feedback percent");
  e.lowPassHertz = r.readU16("Sample low-pass frequency");
  e.drivePercent = r.readU16("Sample drive percent");
  e.warmDrive = r.readBool("Sample Warm drive");
  e.echoTonePercent = r.readU16("Sample echo tone percent");
  d.timePermille = r.readU16("Sample Time permille");
  e.bypassed = r.readBool("Effect bypassed");
  e.reverbBypassed = r.readBool("Effect reverbBypassed");
  e.lowPassBypassed = r.readBool("Effect lowPassBypassed");
  e.driveBypassed = r.readBool("Effect driveBypassed");
  e.delayBypassed = r.readBool("Effect delayBypassed");
  e.echoBypassed = r.readBool("Effect echoBypassed");
  e.reverbDecayMilliseconds = r.readU16("Effect reverbDecayMilliseconds");
  e.reverbPreDelayMilliseconds = r.readU16("Effect reverbPreDelayMilliseconds");
  e.reverbTonePercent = r.readU16("Effect reverbTonePercent");
  e.outputGain = r.readI32("Effect output gain");
  e.delaySync = r.readBool("Delay sync");
  e.echoSync = r.readBool("Echo sync");
  e.delayDivision = r.readU8("Effect delayDivision");
  e.echoDivision = r.readU8("Effect echoDivision");
  e.delayFeel = r.readU8("Effect delayFeel");
  e.echoFeel = r.readU8("Effect echoFeel");
  // Schema 18 keeps a tempo in each edit instead of one for the kit, placed between the feel bytes
  // and the extended-tails flag. decodeKitPayload later picks one of these as the kit tempo; the
  // 30 to 300 limit lies inside the range validateKitDto accepts.
  if (schemaVersion == 18) {
    const std::uint16_t tempo = r.readU16("Effects fallback tempo");
    if (tempo < 30 || tempo > 300)
      throw CodecError("Legacy effects tempo must be between 30 and 300 BPM");
    d.effectsFallbackTempo = tempo;
  }
  e.extendedTails = r.readBool("Extended effect tails");
  // The tail of the record is cumulative: a schema 21 edit has the low-pass and ping-pong fields
  // and the equalizer, but no engine byte.
  if (schemaVersion >= 20) {
    e.lowPassResonancePercent = r.readU16("Effect lowPassResonancePercent");
    e.lowPassSlope = r.readU8("Effect lowPassSlope");
    e.delayPingPong = r.readBool("Delay ping-pong");
  }
  if (schemaVersion >= 21)
    d.equalizer = readEqualizerRecord(r);
  if (schemaVersion == 23)
    d.engine = r.readU8("Pitch/time engine");

  // Older writers stored effect values beyond today's ranges; keep the sound
  // as close as the ranges allow instead of refusing the kit.
  e.shiftMilliseconds = std::min<std::uint32_t>(e.shiftMilliseconds, 2000);
  // The fields are unsigned, so only the upper limit needs applying: 140 becomes 100 and 0 stays
  // 0.
  for (std::uint16_t* percent : {&e.reverbPercent, &e.delayPercent, &e.echoPercent, &e.drivePercent, &e.echoTonePercent,
                                 &e.reverbTonePercent, &e.lowPassResonancePercent})
    *percent = std::min<std::uint16_t>(*percent, 100);
  clampTo<std::uint16_t>(e.delayMilliseconds, 1, 2000);
  clampTo<std::uint16_t>(e.echoMilliseconds, 1, 2000);
  e.delayFeedbackPercent = std::min<std::uint16_t>(e.delayFeedbackPercent, 85);
  e.echoFeedbackPercent = std::min<std::uint16_t>(e.echoFeedbackPercent, 85);
  clampTo<std::uint16_t>(e.lowPassHertz, 20, 20000);
  clampTo<std::uint16_t>(e.reverbDecayMilliseconds, 100, 10000);
  e.reverbPreDelayMilliseconds = std::min<std::uint16_t>(e.reverbPreDelayMilliseconds, 250);
  clampTo<std::int32_t>(e.outputGain, -24000, 12000);
  return d;
}

LayerDto readLayerRecord(KitStateReader& r, std::uint32_t schemaVersion) {
  LayerDto layer;
  layer.layerId = r.readId("Layer ID");
  layer.sampleId = r.readId("Layer sample ID");
  layer.edit = readSampleEditRecord(r, schemaVersion);
  return layer;
}

PadDto readPadRecord(KitStateReader& r, std::uint32_t schemaVersion) {
  PadDto p;
  p.bank = r.readU8("Pad bank");
  p.slot = r.readU8("Pad slot");
  p.padId = r.readId("Pad ID");
  p.voiceLimit = r.readU16("Pad voice limit");
  p.chokeGroup = r.readU8("Pad choke group");
  p.mode = r.readU8("Pad playback mode");
  p.gateReleaseMilliseconds = r.readU16("Pad Gate release milliseconds");
  // The byte holds the balance plus 100: 0 is -100, 100 is 0 and 200 is 100. Bytes from 201 up
  // give more than 100 and are refused by validateKitDto.
  p.balancePercent = static_cast<std::int32_t>(r.readU8("Pad balance percent")) - 100;
  p.attackMilliseconds = r.readU16("Pad Attack milliseconds");
  p.decayMilliseconds = r.readU16("Pad Decay milliseconds");
  p.sustainPercent = r.readU8("Pad Sustain percent");
  p.colour = r.readU8("Pad colour");
  p.icon = r.readU8("Pad icon");
  // Read by hand rather than with readString, because a pad name may be empty and has a smaller
  // limit of 512 bytes. A length of 0 leaves the name empty and skips the name check.
  const std::uint32_t nameLength = r.readU32("Pad name length");
  if (nameLength > kitPadNameMaxBytes)
    throw CodecError("Pad name exceeds its bounded string size");
  if (nameLength > 0) {
    p.name = r.readText(nameLength, "Pad name");
    domain::validatePadName(p.name);
  }
  const std::uint16_t layerCount = r.readU16("Pad layer count");
  if (layerCount > maximumLayers)
    throw CodecError("Pad layer count exceeds the bounded maximum");
  p.layers.reserve(layerCount);
  for (std::uint16_t i = 0; i < layerCount; ++i)
    p.layers.push_back(readLayerRecord(r, schemaVersion));
  return p;
}

KitDto decodeKitPayload(std::span<const std::uint8_t> payload, std::uint32_t schemaVersion) {
  requireSchema(schemaVersion, "Kit payload uses an unsupported kit schema");
  KitStateReader r(payload);
  KitDto kit;
  kit.kitId = r.readId("Kit ID");
  kit.kitName = r.readString("Kit name");
  // Schema 18 stores no kit tempo; it is worked out from the layers at the end. The follow flag
  // then keeps the DTO's default.
  if (schemaVersion >= 19) {
    kit.targetBpm = r.readF64("Playback target tempo");
    kit.followExternalTempo = r.readBool("Follow external tempo");
  }
  const std::uint32_t sourceCount = r.readU32("Sample-source count");
  if (sourceCount > maximumSources)
    throw CodecError("Kit sample-source count exceeds the bounded maximum");
  kit.sources.reserve(sourceCount);
  for (std::uint32_t i = 0; i < sourceCount; ++i)
    kit.sources.push_back(readSampleSourceRecord(r, schemaVersion));

  if (r.readU16("Pad count") != domain::Kit::padCount)
    throw CodecError("Kit state must contain exactly 128 addressed pads");
  kit.pads.reserve(domain::Kit::padCount);
  for (std::size_t i = 0; i < domain::Kit::padCount; ++i)
    kit.pads.push_back(readPadRecord(r, schemaVersion));
  // Leftover bytes mean the payload does not match its schema's layout, so they are refused rather
  // than ignored.
  if (!r.atEnd())
    throw CodecError("Kit payload contains unexpected trailing fields");

  // The kit tempo for schema 18 comes from the first layer, in pad order, with delay or echo sync
  // on, or failing that from the first layer of all. With 90 BPM unsynced on pad 0 and 128 BPM
  // with delay sync on pad 5, the kit gets 128; if neither were synced it would get 90. A kit
  // without layers keeps the DTO's default. The pointers stay valid because no pad or layer is
  // added after this point.
  if (schemaVersion == 18) {
    const SampleEditDto* first = nullptr;
    const SampleEditDto* synced = nullptr;
    for (const PadDto& pad : kit.pads) {
      for (const LayerDto& layer : pad.layers) {
        if (first == nullptr)
          first = &layer.edit;
        if (synced == nullptr && (layer.edit.effects.delaySync || layer.edit.effects.echoSync))
          synced = &layer.edit;
      }
    }
    const SampleEditDto* chosen = synced != nullptr ? synced : first;
    // readSampleEditRecord sets the fallback tempo on each schema 18 edit, so the optional can be
    // read without a test.
    if (chosen != nullptr)
      kit.targetBpm = static_cast<double>(*chosen->effectsFallbackTempo);
  }
  return kit;
}

} // namespace kit_codec_detail
} // namespace sorvane::state
