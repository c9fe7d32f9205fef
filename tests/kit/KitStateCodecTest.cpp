/*
 * Checks that kits survive the trip to a state blob and back, that blobs of schemas 18 to 23
 * decode, and that a broken payload is refused with an exact message. The round-trip tests start
 * from a Kit, encode it, compare the bytes with those of a separate test writer, then decode and
 * compare content. The legacy and reading tests start from a KitDto instead, since it can hold
 * values a valid kit could not; they change a field, serialize it for a chosen schema and decode
 * it. Tests share helpers but no state: each builds its own kit or DTO.
 */
#include "kit/KitStateCodec.h"
#include "kit/KitStateEnvelope.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "kit/StateEnvelope.h"
#include "tests/kit/KitBlobWriter.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/StateBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace sorvane::state {
namespace {

using namespace sorvane::domain;
using test::testId;

// A kit that uses every kind of field: relative paths, a PCM rendition, a
// source no layer plays, names, playback settings, two layers on one pad,
// trimmed and faded edits and equalizer bands.
Kit richKit() {
  // The two escaped bytes are one UTF-8 character, so the name has more bytes than characters and
  // a length field that counted characters would break the round trip.
  Kit kit = test::testKit("Round trip kit \xc3\xa9");
  kit.setPlaybackTempo({97.5, true});
  kit.addSource(SampleSource(testId<SampleId>(1), test::testIdentity(48000),
                             test::testPath("/samples/kick.wav", "Drums/kick.wav"), std::nullopt, {}));
  // One identity is used for both the source and its rendition, so the two describe the same
  // audio.
  const SourceIdentity second = test::testIdentity(96000, 0x12, 0xab);
  kit.addSource(
      SampleSource(testId<SampleId>(2), second, test::testPath("/samples/loop.mp3"), test::testRendition(second), {}));
  kit.addSource(SampleSource(testId<SampleId>(3), test::testIdentity(100, 0x13, 0xac),
                             test::testPath("C:\\foreign\\snare.wav"), std::nullopt, {}));

  SampleEditSettings edit;
  edit.engine = StretchEngine::Signalsmith;
  // The trim keeps 39900 source frames, which 1250 permille stretches to 49875 rendered ones. Both
  // fades are far shorter than that, as they must be to reach unity.
  edit.trimStart = 100;
  edit.trimEnd = 40000;
  edit.fadeIn = 10;
  edit.fadeOut = 200;
  edit.gain = -3000;
  edit.reverse = true;
  edit.pitchCents = -120;
  edit.normalized = true;
  edit.timePermille = 1250;
  edit.effects.reverbPercent = 40;
  edit.effects.delaySync = true;
  // 5 is the highest division accepted; a 6 is refused when the kit is built, not pulled into
  // range.
  edit.effects.delayDivision = 5;
  edit.effects.echoFeel = 2;
  // The lowest output gain that decodes unchanged. Anything below it would be raised to -24000 on
  // reading, and the kit would no longer equal its source.
  edit.effects.outputGain = -24000;
  edit.effects.lowPassResonancePercent = 70;
  edit.effects.lowPassSlope = 1;
  edit.effects.delayPingPong = true;
  edit.equalizer.outputGain = 1500;
  edit.equalizer.autoGain = true;
  edit.equalizer.bands[0].enabled = true;
  edit.equalizer.bands[5].release = 151;
  // Slot 23 is the last one. With slots 0 and 5 also changed, this equalizer stores three band
  // entries and leaves the other 21 slots to their defaults.
  edit.equalizer.bands[23] = {true, true, 7, 4, 30000, -30000, 30000, 96, true, 24000, -90000, 500, 5000};
  kit.addLayer(0, Layer(testId<LayerId>(1), testId<SampleId>(1), edit));

  SampleEditSettings plain;
  // The engine is named explicitly because an Orlith layer would raise the kit to schema 23, and
  // this kit has to stay at 21.
  plain.engine = StretchEngine::Signalsmith;
  kit.addLayer(17, Layer(testId<LayerId>(2), testId<SampleId>(2), plain));
  // Layer 3 plays source 1 again, so two layers on different pads share one source. withOrlith
  // changes this layer by its ID.
  kit.addLayer(17, Layer(testId<LayerId>(3), testId<SampleId>(1), plain));

  kit.setPadName(127, "Snare \xe2\x80\x94 top");
  // 9 and 14 are the highest colour and icon accepted; 10 and 15 are refused.
  kit.setPadAppearance(127, {9, 14});
  // Pads 127 and 5 sit at opposite ends of most ranges: voice limit 256 and 1, choke group 32 and
  // 0, release 2000 and 1, balance -100 and 100, sustain 0 and 100. One step past any of these
  // upper limits is refused.
  kit.setPadPlayback(127, makePadPlaybackSettings(256, 32, 2, 2000, -100, 2000, 2000, 0));
  kit.setPadPlayback(5, makePadPlaybackSettings(1, 0, 1, 1, 100, 0, 0, 100));
  return kit;
}

// Takes the kit by value, so the caller's kit keeps its schema. It must contain sources 2 and 3,
// as richKit does. The result needs at least schema 22.
Kit withAnnotations(Kit kit) {
  SourceMusicAnnotations a;
  a.tempoState = AnnotationState::confirmed;
  a.confirmedBpm = 128.5;
  a.keyState = AnnotationState::confirmed;
  // Tonics run up to 11; a 12 is refused as an invalid annotation.
  a.keyTonic = 11;
  a.keyMode = 1;
  kit.setSourceAnnotations(testId<SampleId>(2), a);
  SourceMusicAnnotations unknown;
  // This annotation carries a state but no tempo or key value, so the state itself has to survive
  // the round trip.
  unknown.tempoState = AnnotationState::unknown;
  kit.setSourceAnnotations(testId<SampleId>(3), unknown);
  return kit;
}

// Raises a kit to schema 23 by changing one engine and nothing else. The kit must hold layer 3,
// because the lookup result is dereferenced without a check. The edit is copied, changed and set
// back through the kit.
Kit withOrlith(Kit kit) {
  SampleEditSettings edit = kit.findLayer(testId<LayerId>(3))->edit();
  edit.engine = StretchEngine::Orlith;
  kit.setLayerEdit(testId<LayerId>(3), edit);
  return kit;
}

// Layers over all pads. Schema 23 spends one byte more on each layer than the schemas before it,
// so this is also the number of bytes a schema 21 or 22 blob saves there.
std::uint64_t layerCount(const Kit& kit) {
  std::uint64_t n = 0;
  for (const auto& pad : kit.pads())
    n += pad.layers().size();
  return n;
}

// Gives success a text of its own, so one string comparison covers both outcomes and a failed
// expectation shows the decoder's message instead of a bare false.
std::string decodeError(std::span<const std::uint8_t> blob) {
  const auto result = decodeKitState(blob);
  return result ? "(decoded)" : result.error();
}

TEST(KitStateCodec, RoundTripsSchemas21To23WithEqualKitsAndExactSizes) {
  // The last case has both annotations and an Orlith layer: the newest schema that any part needs
  // wins, so it is 23 and not 22.
  const std::pair<Kit, std::uint32_t> cases[] = {{richKit(), 21},
                                                 {withAnnotations(richKit()), 22},
                                                 {withOrlith(richKit()), 23},
                                                 {withOrlith(withAnnotations(richKit())), 23}};
  for (const auto& [kit, schema] : cases) {
    SCOPED_TRACE(schema);
    EXPECT_EQ(kit_codec_detail::chooseKitSchemaVersion(kit), schema);
    const auto encoded = encodeKitState(kit);
    ASSERT_TRUE(encoded) << encoded.error();
    const auto& blob = encoded.value();
    // Two of the cases share schema 23, so the schema number alone would give both seeds the same
    // name.
    test::writeFuzzSeed("fuzz_state_blobs", "kit-schema-" + std::to_string(schema) + "-" + std::to_string(blob.size()),
                        blob);

    const auto header = state_envelope_detail::readHeader(blob);
    EXPECT_EQ(header.wireFormatVersion, 1u);
    EXPECT_EQ(header.schemaVersion, schema);
    // encodedStateSize counts the fullest form, so an older blob is shorter by what its schema
    // leaves out: two bytes per source without annotations, one per layer without an engine.
    // richKit has three sources and three layers, so it falls 9 bytes short at schema 21, 3 at 22
    // and 0 at 23.
    std::uint64_t missing = schema == 21 ? 2 * kit.sources().size() : 0;
    if (schema <= 22)
      missing += layerCount(kit);
    EXPECT_EQ(blob.size() + missing, kit.encodedStateSize());

    // An independent writer of the same tables gives the same bytes.
    EXPECT_EQ(blob, test::kitBlobForSchema(test::kitDtoOf(kit), schema));

    const auto decoded = decodeKitState(blob);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded.value().schemaVersion, schema);
    EXPECT_TRUE(decoded.value().kit.sameContent(kit));
    // Encoding the decoded kit must give the same bytes again, which also catches a decoder that
    // changes a value in a way sameContent would not notice.
    EXPECT_EQ(encodeKitState(decoded.value().kit).value(), blob);
  }
}

// 512 sources with long paths and pad names fill the budget to the byte.
TEST(KitStateCodec, AKitAtTheFullStateBudgetRoundTrips) {
  Kit kit = test::testKit("Budget");
  // The budget left after the empty kit, shared evenly among the sources. Integer division leaves
  // a remainder of at most 511 bytes for the pad names to use up.
  const std::uint64_t perSource = (Kit::stateBudgetBytes - kit.encodedStateSize()) / 512;
  for (std::uint32_t n = 0; n < 512; ++n) {
    std::string path = "/s/" + std::to_string(n) + "/";
    // Measures the source with its short path first, because the number in it has one to three
    // digits: "/s/9/" takes 5 bytes and "/s/511/" takes 7. Padding by the difference brings each
    // source to exactly perSource bytes. The subtraction is unsigned, so perSource must not be
    // smaller than the probe.
    const auto probe =
        SampleSource(testId<SampleId>(n + 1), test::testIdentity(48000), test::testPath(path), std::nullopt, {});
    path.append(perSource - Kit::encodedSourceSize(probe), 'p');
    kit.addSource(
        SampleSource(testId<SampleId>(n + 1), test::testIdentity(48000), test::testPath(path), std::nullopt, {}));
  }
  std::uint64_t rest = Kit::stateBudgetBytes - kit.encodedStateSize();
  for (std::size_t i = 0; rest > 0; ++i) {
    // A pad name may hold 128 characters, and these are one byte each. A remainder of 300 would
    // become names of 128, 128 and 44 bytes on pads 0 to 2.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(rest, 128));
    kit.setPadName(i, std::string(n, 'n'));
    rest -= n;
  }
  // An exact match is required before going on; a kit even one byte short would not show that the
  // limit itself is allowed.
  ASSERT_EQ(kit.encodedStateSize(), kitStateMaxBytes);

  // No layers and no annotations: schema 21, two bytes per source short of the fullest form.
  const auto blob = encodeKitState(kit);
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(blob.value().size(), kitStateMaxBytes - 2 * 512);
  const auto decoded = decodeKitState(blob.value());
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded.value().kit.sameContent(kit));

  // One path byte more still fits a schema-21 blob, but not the kit's budget,
  // which counts the fullest form.
  KitDto grown = test::kitDtoOf(kit);
  grown.sources[0].originalPath += 'q';
  // The grown blob is still 1023 bytes below kitStateMaxBytes, so its own size is no reason to
  // refuse it. The message comes from adding up the kit while it is rebuilt.
  EXPECT_EQ(decodeError(test::kitBlobForSchema(grown, 21)),
            "Could not decode kit state: Kit command exceeds the bounded state size");
}

// One kit is changed step by step, so the order matters: each expectation depends on what the
// steps before it left in the kit.
TEST(KitStateCodec, ChoosesTheOldestSchemaThatHoldsTheKit) {
  Kit kit = test::testKit();
  EXPECT_EQ(kit_codec_detail::chooseKitSchemaVersion(kit), 21u);
  kit.addSource(test::testSource(1));
  SampleEditSettings edit;
  // Set explicitly so that the expected 21 does not hang on the default engine.
  edit.engine = StretchEngine::Signalsmith;
  kit.addLayer(3, Layer(testId<LayerId>(1), testId<SampleId>(1), edit));
  EXPECT_EQ(kit_codec_detail::chooseKitSchemaVersion(kit), 21u);
  SourceMusicAnnotations tempo;
  tempo.tempoState = AnnotationState::confirmed;
  tempo.confirmedBpm = 90;
  kit.setSourceAnnotations(testId<SampleId>(1), tempo);
  EXPECT_EQ(kit_codec_detail::chooseKitSchemaVersion(kit), 22u);
  // Clearing the annotations first leaves the engine as the sole reason for the 23 that follows.
  // It also shows that the choice follows the present content, not what the kit once held.
  kit.setSourceAnnotations(testId<SampleId>(1), {});
  edit.engine = StretchEngine::Orlith;
  kit.setLayerEdit(testId<LayerId>(1), edit);
  EXPECT_EQ(kit_codec_detail::chooseKitSchemaVersion(kit), 23u);
}

TEST(KitStateCodec, SourceRecordsEndWithAnnotationsOnlyFromSchema22) {
  const SampleSource source = test::testSource(1);
  kit_codec_detail::KitStateWriter w21, w22;
  kit_codec_detail::writeSampleSourceRecord(w21, source, 21);
  kit_codec_detail::writeSampleSourceRecord(w22, source, 22);
  EXPECT_EQ(w21.bytes().back(), 0); // PCM presence
  // An unannotated source still pays for the fields from schema 22 on: two zero bytes at the end
  // of its record, which the size formula in the round-trip test counts on.
  ASSERT_EQ(w22.size(), w21.size() + 2);
  EXPECT_EQ(w22.bytes()[w22.size() - 2], 0);
  EXPECT_EQ(w22.bytes()[w22.size() - 1], 0);
}

TEST(KitStateCodec, EqualizerRecordsCarryOnlyBandsThatDifferFromTheDefault) {
  const auto sizeOf = [](const SampleEqualizerSettings& eq) {
    kit_codec_detail::KitStateWriter w;
    kit_codec_detail::writeEqualizerRecord(w, eq);
    return w.bytes();
  };
  SampleEqualizerSettings eq;
  // The fixed part is bypass (1), output gain (4), auto gain (1) and band count (1), 7 bytes in
  // all. Changing those settings alters bytes but not the length; only bands add to it.
  EXPECT_EQ(sizeOf(eq).size(), 7u);
  eq.bypass = true;
  eq.outputGain = -24000;
  eq.autoGain = true;
  EXPECT_EQ(sizeOf(eq).size(), 7u);
  eq.bands[5].release = 151;
  auto bytes = sizeOf(eq);
  // One band entry takes 29 bytes, slot number included, so 7 + 29 = 36. Byte 6 is the count, byte
  // 7 the slot, and the release comes last in the entry, low byte first.
  ASSERT_EQ(bytes.size(), 36u);
  EXPECT_EQ(bytes[6], 1);
  EXPECT_EQ(bytes[7], 5);
  EXPECT_EQ(bytes[34] | bytes[35] << 8, 151);
  SampleEqualizerSettings enabledOnly;
  // A band is stored as soon as any field differs, the enabled flag included, and that flag
  // directly follows the slot number.
  enabledOnly.bands[2].enabled = true;
  bytes = sizeOf(enabledOnly);
  ASSERT_EQ(bytes.size(), 36u);
  EXPECT_EQ(bytes[7], 2);
  EXPECT_EQ(bytes[8], 1);
}

TEST(KitStateCodec, PadRecordsStoreBalanceOffsetEmptyNamesAndLayerCounts) {
  Kit kit = test::testKit("K");
  kit.setPadPlayback(0, makePadPlaybackSettings(16, 0, 0, 5, -100, 0, 0, 100));
  kit.setPadPlayback(1, makePadPlaybackSettings(16, 0, 0, 5, 100, 0, 0, 100));
  const auto payload = kit_codec_detail::encodeKitPayload(kit, 21);
  // Bytes before the first pad: the kit ID (16), the name length (4), the one-byte name "K", the
  // tempo (8) with its follow flag (1), and counts of 4 and 2 bytes. The sum, 36, holds only for a
  // one-letter name and no sources.
  const std::size_t pad0 = 16 + 4 + 1 + 8 + 1 + 4 + 2;
  // An unnamed pad without layers: 32 bytes of fields, 4 for the name length and 2 for the layer
  // count.
  const std::size_t padBytes = 38;
  // Balance is stored as the value plus 100 in one unsigned byte, so -100 becomes 0 and 100
  // becomes 200.
  EXPECT_EQ(payload[pad0 + 24], 0);
  EXPECT_EQ(payload[pad0 + padBytes + 24], 200);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(payload[pad0 + 32 + i], 0) << "name length byte " << i;
  EXPECT_EQ(payload[pad0 + 36], 0);
  EXPECT_EQ(payload[pad0 + 37], 0);
  EXPECT_EQ(payload.size(), pad0 + 128 * padBytes);
}

TEST(KitStateCodec, AnEmptyPayloadPassesTheEnvelopeAndStopsAtTheKitId) {
  // The wrapper gives an empty payload a valid envelope, so the failure has to come from the first
  // field the payload reader asks for.
  const auto blob = kit_codec_detail::wrapKitPayload({}, 23);
  EXPECT_EQ(decodeError(blob), "Could not decode kit state: Kit ID is truncated");
  auto corrupt = test::kitBlobForSchema(test::baseKitDto(), 23);
  // CRC32 detects any single flipped bit, so one is enough here.
  corrupt[40] ^= 1;
  EXPECT_EQ(decodeError(corrupt), "Could not decode kit state: Kit state failed its CRC32 corruption check");
}

// Older schemas, written by the test writer.

KitDto decodeDto(const KitDto& dto, std::uint32_t schema) {
  // Skips the envelope and the building of a Kit. A test can then see what the payload reader put
  // in each field, including effectsFallbackTempo and values that building the kit would refuse.
  return kit_codec_detail::decodeKitPayload(test::kitPayloadForSchema(dto, schema), schema);
}

// Needs a layer on pad 0, which the base DTO has. The reference points into the DTO's vector, so
// it must not be kept across a change to that vector.
LayerDto& firstLayer(KitDto& d) {
  return d.pads[0].layers[0];
}

// Copies the base layer under another ID, because layer IDs must be unique in a kit. Give each
// call a different seed. The sample ID stays as it is, so the copy still refers to a source the
// kit has.
LayerDto extraLayer(const KitDto& base, std::uint8_t seed) {
  LayerDto layer = base.pads[0].layers[0];
  layer.layerId[1] = seed;
  return layer;
}

TEST(LegacyKitState, EverySchemaDecodesToTheSameKit) {
  KitDto dto = test::baseKitDto();
  // Schemas 20 to 23 fix the version themselves and read back as 7, 8, 8 and 9. The kits still
  // have to compare equal, so the version number must not count as kit content.
  dto.pads[0].layers[0].edit.algorithmVersion = 7;
  for (std::uint32_t schema = 18; schema <= 23; ++schema) {
    SCOPED_TRACE(schema);
    const auto blob = test::kitBlobForSchema(dto, schema);
    test::writeFuzzSeed("fuzz_state_blobs", "kit-legacy-" + std::to_string(schema), blob);
    const auto decoded = decodeKitState(blob);
    ASSERT_TRUE(decoded) << decoded.error();
    // The result reports the schema the blob was read from, 18 on the first pass, although even an
    // empty kit is now encoded as 21.
    EXPECT_EQ(decoded.value().schemaVersion, schema);
    EXPECT_TRUE(decoded.value().kit.sameContent(kit_codec_detail::buildKitFromDto(dto)));
  }
}

// Schema 18 keeps a tempo per layer and none for the kit, so the reader works one out. The first
// layer in pad order with a synced effect decides; without one the existing layer's tempo is used,
// and a kit without layers gets 120.
TEST(LegacyKitState, Schema18DerivesTheKitTempoFromTheFirstSyncedLayer) {
  KitDto dto = test::baseKitDto();
  dto.targetBpm = 77; // not stored in schema 18
  dto.followExternalTempo = true;
  dto.pads[0].layers[0].edit.effectsFallbackTempo = 100;
  LayerDto synced = extraLayer(dto, 9);
  synced.edit.effects.echoSync = true;
  synced.edit.effectsFallbackTempo = 140;
  LayerDto laterSynced = extraLayer(dto, 10);
  laterSynced.edit.effects.delaySync = true;
  laterSynced.edit.effectsFallbackTempo = 150;

  // Pad 0 comes first with 100 but is not synced, pad 3 is synced at 140 and pad 4 at 150. The
  // answer 140 therefore shows that sync outranks position and that position settles ties between
  // synced layers.
  KitDto withSync = dto;
  withSync.pads[3].layers.push_back(synced);
  withSync.pads[4].layers.push_back(laterSynced);
  EXPECT_EQ(decodeDto(withSync, 18).targetBpm, 140.0);
  EXPECT_FALSE(decodeDto(withSync, 18).followExternalTempo);
  // Repeats the check through the whole decoder, to show that the derived tempo and the cleared
  // follow flag reach the finished kit and not just the DTO.
  const auto decoded = decodeKitState(test::kitBlobForSchema(withSync, 18));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded.value().kit.playbackTempo().targetBpm, 140.0);
  EXPECT_FALSE(decoded.value().kit.playbackTempo().followExternalTempo);

  EXPECT_EQ(decodeDto(dto, 18).targetBpm, 100.0);
  KitDto empty = dto;
  empty.pads[0].layers.clear();
  EXPECT_EQ(decodeDto(empty, 18).targetBpm, 120.0);
  // From schema 19 the kit's own tempo is stored, so 77 and the follow flag come back and the
  // layer's 100 plays no part.
  EXPECT_EQ(decodeDto(dto, 19).targetBpm, 77.0);
  EXPECT_TRUE(decodeDto(dto, 19).followExternalTempo);
}

TEST(LegacyKitState, Schema18RefusesAFallbackTempoOutside30To300) {
  // One step outside each end. The range lies within the kit's own 20 to 300 BPM, so a fallback
  // tempo that passes here can always serve as the kit tempo.
  for (std::uint16_t tempo : {29, 301}) {
    KitDto dto = test::baseKitDto();
    dto.pads[0].layers[0].edit.effectsFallbackTempo = tempo;
    EXPECT_EQ(decodeError(test::kitBlobForSchema(dto, 18)),
              "Could not decode kit state: Legacy effects tempo must be between 30 and 300 BPM");
  }
  KitDto edge = test::baseKitDto();
  edge.pads[0].layers[0].edit.effectsFallbackTempo = 300;
  EXPECT_EQ(decodeDto(edge, 18).targetBpm, 300.0);
}

TEST(LegacyKitState, FieldsAnOlderSchemaLacksTakeTheirDefaults) {
  KitDto dto = test::baseKitDto();
  auto& edit = dto.pads[0].layers[0].edit;
  edit.algorithmVersion = 5;
  edit.effects.lowPassResonancePercent = 50;
  edit.effects.lowPassSlope = 1;
  edit.effects.delayPingPong = true;
  edit.equalizer.bands[3].enabled = true;
  edit.equalizer.outputGain = 100;
  edit.engine = 1;
  dto.sources[0].tempoState = 2;
  dto.sources[0].confirmedBpm = 99;

  // Expected version per schema, indexed from 18. Schemas 18 and 19 return the stored 5; later
  // ones ignore it and give a fixed number of their own.
  const std::uint32_t versions[] = {5, 5, 7, 8, 8, 9};
  for (std::uint32_t schema = 18; schema <= 23; ++schema) {
    SCOPED_TRACE(schema);
    const KitDto out = decodeDto(dto, schema);
    const auto& e = out.pads[0].layers[0].edit;
    EXPECT_EQ(e.algorithmVersion, versions[schema - 18]);
    EXPECT_EQ(e.effects.lowPassResonancePercent, schema >= 20 ? 50 : 0);
    EXPECT_EQ(e.effects.lowPassSlope, schema >= 20 ? 1 : 0);
    EXPECT_EQ(e.effects.delayPingPong, schema >= 20);
    // The DTO has both a changed band and a changed gain, so equality with a default equalizer
    // proves that neither was carried over.
    EXPECT_EQ(e.equalizer == SampleEqualizerSettings{}, schema < 21);
    EXPECT_EQ(out.sources[0].tempoState, schema >= 22 ? 2 : 0);
    EXPECT_EQ(out.sources[0].confirmedBpm, schema >= 22 ? 99.0 : 0.0);
    // Without an engine byte a layer reads as engine 0. The schema 21 round trip of richKit relies
    // on this, since its Signalsmith layers must come back as Signalsmith.
    EXPECT_EQ(e.engine, schema == 23 ? 1 : 0);
    // The fallback tempo stays empty from schema 19 on, so a missing value cannot be mistaken for
    // a stored one.
    EXPECT_EQ(e.effectsFallbackTempo.has_value(), schema == 18);
  }
}

// These fields are corrected, not refused: a delay of 5000 ms becomes 2000, and one of 0 becomes
// 1. Other fields are strict, such as delayDivision, where a 6 makes the decode fail.
TEST(LegacyKitState, StoredEffectValuesArePulledIntoRange) {
  struct Row {
    std::function<void(SampleEffectSettings&)> store;
    std::function<bool(const SampleEffectSettings&)> read;
  };
  const Row rows[] = {
      {[](auto& e) { e.delayMilliseconds = 0; }, [](auto& e) { return e.delayMilliseconds == 1; }},
      {[](auto& e) { e.delayMilliseconds = 5000; }, [](auto& e) { return e.delayMilliseconds == 2000; }},
      {[](auto& e) { e.echoMilliseconds = 0; }, [](auto& e) { return e.echoMilliseconds == 1; }},
      {[](auto& e) { e.outputGain = -30000; }, [](auto& e) { return e.outputGain == -24000; }},
      {[](auto& e) { e.outputGain = 20000; }, [](auto& e) { return e.outputGain == 12000; }},
      {[](auto& e) { e.reverbDecayMilliseconds = 50; }, [](auto& e) { return e.reverbDecayMilliseconds == 100; }},
      {[](auto& e) { e.reverbDecayMilliseconds = 60000; }, [](auto& e) { return e.reverbDecayMilliseconds == 10000; }},
      {[](auto& e) { e.shiftMilliseconds = 99999; }, [](auto& e) { return e.shiftMilliseconds == 2000; }},
      {[](auto& e) { e.reverbPercent = 101; }, [](auto& e) { return e.reverbPercent == 100; }},
      {[](auto& e) { e.echoTonePercent = 500; }, [](auto& e) { return e.echoTonePercent == 100; }},
      {[](auto& e) { e.lowPassResonancePercent = 200; }, [](auto& e) { return e.lowPassResonancePercent == 100; }},
      {[](auto& e) { e.delayFeedbackPercent = 99; }, [](auto& e) { return e.delayFeedbackPercent == 85; }},
      {[](auto& e) { e.lowPassHertz = 5; }, [](auto& e) { return e.lowPassHertz == 20; }},
      {[](auto& e) { e.lowPassHertz = 30000; }, [](auto& e) { return e.lowPassHertz == 20000; }},
      {[](auto& e) { e.reverbPreDelayMilliseconds = 300; },
       [](auto& e) { return e.reverbPreDelayMilliseconds == 250; }},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    KitDto dto = test::baseKitDto();
    rows[i].store(dto.pads[0].layers[0].edit.effects);
    const auto blob = test::kitBlobForSchema(dto, 23);
    // The first check reads the corrected value from the DTO; the second makes sure that building
    // a kit accepts it, so the reader's limits must lie within the kit's.
    EXPECT_TRUE(rows[i].read(decodeDto(dto, 23).pads[0].layers[0].edit.effects)) << "row " << i;
    EXPECT_TRUE(decodeKitState(blob)) << "row " << i << ": " << decodeError(blob);
  }
}

TEST(KitStateReading, EqualizerEntriesMustBeBoundedAndAscending) {
  // The count is passed separately from the slots so that the two can disagree, as in the rows
  // that announce 25 bands or 1 band and supply none.
  const auto record = [](std::vector<std::uint8_t> slots, std::uint8_t count) {
    test::StateBytes b;
    b.u8(0).i32(0).u8(0).u8(count);
    for (std::uint8_t slot : slots)
      b.u8(slot).u8(1).u8(0).u8(0).u8(0).u32(1000).i32(0).u16(1000).u8(24).u8(0).i32(-6000).i32(-24000).u16(10).u16(
          150);
    return b.data();
  };
  // The rule is strictly ascending order, so {3, 3} fails just as {5, 2} does, and 24 fails
  // because slots end at 23. A count of 25 is refused before any slot is read; otherwise that row
  // would report a truncated slot.
  const std::string ascending = "Equalizer bands must use unique ascending slots within the supported range";
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {record({3, 3}, 2), ascending},
      {record({5, 2}, 2), ascending},
      {record({24}, 1), ascending},
      {record({}, 25), "Equalizer band count exceeds the supported maximum"},
      {record({}, 1), "Equalizer band slot is truncated"},
      {record({0, 23}, 2), "(read)"},
  };
  for (const auto& [bytes, message] : cases) {
    kit_codec_detail::KitStateReader r(bytes);
    std::string got = "(read)";
    try {
      const auto eq = kit_codec_detail::readEqualizerRecord(r);
      // Reached by the {0, 23} row alone, as the others throw on the line above. Slot 1 is checked
      // to see that an unlisted band keeps its default.
      EXPECT_TRUE(eq.bands[0].enabled && eq.bands[23].enabled && !eq.bands[1].enabled);
    } catch (const kit_codec_detail::CodecError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, message);
  }
}

// Each row changes the base kit so that exactly one rule fails.
TEST(KitStateReading, EveryPayloadAndValidationRuleNamesItsFailure) {
  using Edit = std::function<void(KitDto&)>;
  struct Row {
    Edit edit;
    std::string message;
    // The algorithm-version rows use 19 because from schema 20 on the reader supplies the version
    // itself, and a stored 0 or 10 would never reach the check.
    std::uint32_t schema = 23;
  };
  // Where a value breaks more than one rule, the earlier check names the failure. A pad name of
  // 513 bytes stops at the byte limit, while one of 512 passes it and fails the limit of 128
  // characters, which at up to four UTF-8 bytes each make 512. Seventeen copies of a layer also
  // repeat its ID, but the count is read first. A balance of 155 is stored as 255, the most its
  // byte can hold.
  const Row rows[] = {
      {[](KitDto& d) { d.pads.pop_back(); }, "Kit state must contain exactly 128 addressed pads"},
      {[](KitDto& d) { d.pads.push_back(d.pads.back()); }, "Kit state must contain exactly 128 addressed pads"},
      {[](KitDto& d) { d.pads[9].name = std::string(513, 'a'); }, "Pad name exceeds its bounded string size"},
      {[](KitDto& d) { d.pads[9].name = std::string(512, 'a'); }, "Pad name must contain at most 128 characters"},
      {[](KitDto& d) { d.pads[9].name = "tab\there"; }, "Pad name must not contain control characters"},
      {[](KitDto& d) { d.pads[2].layers.assign(17, d.pads[0].layers[0]); },
       "Pad layer count exceeds the bounded maximum"},
      {[](KitDto& d) { d.pads[2].balancePercent = 155; }, "Pad playback settings are outside the supported range"},
      {[](KitDto& d) { d.sources[0].pathSyntax = 2; }, "Sample original-path syntax uses an unsupported enum value"},
      {[](KitDto& d) {
         d.sources[0].relative = RelativePathDto{2, "a/b.wav"};
       },
       "Sample relative-path base uses an unsupported enum value"},
      {[](KitDto& d) { d.kitId = {}; }, "Kit ID must not be nil"},
      {[](KitDto& d) { d.targetBpm = 300.5; }, "Playback tempo must be between 20 and 300 BPM"},
      {[](KitDto& d) { d.targetBpm = std::numeric_limits<double>::quiet_NaN(); },
       "Playback tempo must be between 20 and 300 BPM"},
      {[](KitDto& d) { d.sources.push_back(d.sources[0]); }, "Every sample source must have a unique stable ID"},
      {[](KitDto& d) {
         // State 2 marks the tempo as confirmed, which is when its value matters; 19.99 falls just
         // below the lowest tempo allowed.
         d.sources[0].tempoState = 2;
         d.sources[0].confirmedBpm = 19.99;
       },
       "Source tempo or key annotation is invalid"},
      {[](KitDto& d) {
         d.sources[0].tempoState = 2;
         d.sources[0].confirmedBpm = std::numeric_limits<double>::infinity();
       },
       "Source tempo or key annotation is invalid"},
      {[](KitDto& d) {
         d.sources[0].keyState = 2;
         d.sources[0].keyTonic = 12;
       },
       "Source tempo or key annotation is invalid"},
      {[](KitDto& d) { d.sources[0].tempoState = 3; }, "Source tempo or key annotation is invalid"},
      {[](KitDto& d) { d.sources[0].sampleId = {}; }, "Sample ID must not be nil"},
      {[](KitDto& d) { d.sources[0].byteLength = 0; }, "Sample source byte length must be positive"},
      {[](KitDto& d) { d.sources[0].fingerprintAlgorithmVersion = 0; },
       "Audio-fingerprint algorithm version must be positive"},
      {[](KitDto& d) { d.sources[0].channelCount = 0; }, "Audio-fingerprint audio facts must be positive"},
      {[](KitDto& d) {
         // The double slash encloses an empty segment, which is refused like "." and "..". A slash
         // at either end gets the other message, because it makes the path rooted or leaves it
         // without a file name.
         d.sources[0].relative = RelativePathDto{0, "a//b.wav"};
       },
       "Sample relative path contains a forbidden segment"},
      {[](KitDto& d) {
         d.sources[0].relative = RelativePathDto{0, "a/../b.wav"};
       },
       "Sample relative path contains a forbidden segment"},
      {[](KitDto& d) {
         d.sources[0].relative = RelativePathDto{0, "./b.wav"};
       },
       "Sample relative path contains a forbidden segment"},
      {[](KitDto& d) {
         d.sources[0].relative = RelativePathDto{0, "/a/b.wav"};
       },
       "Sample relative path is not a portable non-rooted path"},
      {[](KitDto& d) {
         d.sources[0].relative = RelativePathDto{0, "a/"};
       },
       "Sample relative path is not a portable non-rooted path"},
      {[](KitDto& d) {
         // A backslash separates folders on Windows but is an ordinary character in POSIX file
         // names, so the same text would mean different files.
         d.sources[0].relative = RelativePathDto{0, "a\\b.wav"};
       },
       "Sample relative path is not a portable non-rooted path"},
      {[](KitDto& d) {
         // On Windows a drive prefix without a slash is relative to that drive's current folder,
         // so this path is not portable even though it does not start with a slash.
         d.sources[0].relative = RelativePathDto{0, "c:b.wav"};
       },
       "Sample relative path is not a portable non-rooted path"},
      {[](KitDto& d) { std::swap(d.pads[0], d.pads[1]); }, "Pads must use complete canonical bank/slot address order"},
      {[](KitDto& d) { d.pads[4].padId = d.pads[3].padId; }, "Every pad must have a unique non-nil stable ID"},
      {[](KitDto& d) { d.pads[4].padId = {}; }, "Every pad must have a unique non-nil stable ID"},
      {[](KitDto& d) { d.pads[1].voiceLimit = 0; }, "Pad playback settings are outside the supported range"},
      {[](KitDto& d) { d.pads[1].voiceLimit = 257; }, "Pad playback settings are outside the supported range"},
      {[](KitDto& d) { d.pads[1].chokeGroup = 33; }, "Pad playback settings are outside the supported range"},
      {[](KitDto& d) { d.pads[1].mode = 3; }, "Pad playback settings are outside the supported range"},
      {[](KitDto& d) { d.pads[1].gateReleaseMilliseconds = 0; },
       "Pad playback settings are outside the supported range"},
      {[](KitDto& d) { d.pads[1].gateReleaseMilliseconds = 2001; },
       "Pad playback settings are outside the supported range"},
      {[](KitDto& d) { d.pads[1].balancePercent = 101; }, "Pad playback settings are outside the supported range"},
      {[](KitDto& d) { d.pads[1].attackMilliseconds = 2001; }, "Pad playback settings are outside the supported range"},
      {[](KitDto& d) { d.pads[1].decayMilliseconds = 2001; }, "Pad playback settings are outside the supported range"},
      {[](KitDto& d) { d.pads[1].sustainPercent = 101; }, "Pad playback settings are outside the supported range"},
      {[](KitDto& d) { d.pads[1].colour = 10; }, "Pad appearance uses an unsupported colour or icon"},
      {[](KitDto& d) { d.pads[1].icon = 15; }, "Pad appearance uses an unsupported colour or icon"},
      {[](KitDto& d) { d.pads[1].layers.push_back(d.pads[0].layers[0]); },
       "Every layer must have a unique non-nil stable ID"},
      {[](KitDto& d) { firstLayer(d).layerId = {}; }, "Every layer must have a unique non-nil stable ID"},
      {[](KitDto& d) { firstLayer(d).sampleId = {}; }, "Layer sample ID must not be nil"},
      {[](KitDto& d) { firstLayer(d).sampleId[5] = 1; }, "Layer references a sample source outside its kit"},
      {[](KitDto& d) { firstLayer(d).edit.engine = 2; }, "Unsupported pitch/time engine"},
      {[](KitDto& d) { firstLayer(d).edit.algorithmId = "sorvane.other"; },
       "Sample-edit graph uses an unsupported algorithm ID"},
      {[](KitDto& d) { firstLayer(d).edit.algorithmVersion = 0; },
       "Sample-edit graph uses an unsupported algorithm version", 19},
      {[](KitDto& d) { firstLayer(d).edit.algorithmVersion = 10; },
       "Sample-edit graph uses an unsupported algorithm version", 19},
      {[](KitDto& d) { firstLayer(d).edit.gain = 24001; }, "Sample-edit gain is outside the supported range"},
      {[](KitDto& d) { firstLayer(d).edit.pitchCents = -2500; }, "Sample-edit pitch is outside the supported range"},
      {[](KitDto& d) { firstLayer(d).edit.effects.delayDivision = 6; },
       "Sample effects contain a value outside the supported range"},
      {[](KitDto& d) { firstLayer(d).edit.trimEnd = 48001; }, "Sample-edit trim range is outside the verified source"},
      {[](KitDto& d) {
         // Equal ends would leave no frames to play.
         firstLayer(d).edit.trimStart = 100;
         firstLayer(d).edit.trimEnd = 100;
       },
       "Sample-edit trim range is outside the verified source"},
      {[](KitDto& d) { firstLayer(d).edit.timePermille = 66; }, "Sample Time is outside the supported range"},
      {[](KitDto& d) { firstLayer(d).edit.timePermille = 15001; }, "Sample Time is outside the supported range"},
      {[](KitDto& d) { firstLayer(d).edit.fadeIn = 48000; },
       "Sample-edit fade does not reach unity within the rendered range"},
      {[](KitDto& d) {
         // Fades are measured in rendered frames, not source frames. At 500 permille the 48000
         // source frames render to 24000, so a fade of 24000 never reaches unity, though it would
         // fit at normal speed.
         firstLayer(d).edit.timePermille = 500;
         firstLayer(d).edit.fadeOut = 24000;
       },
       "Sample-edit fade does not reach unity within the rendered range"},
  };
  for (const Row& row : rows) {
    // A fresh DTO for each row keeps one row's change from causing the next row's failure.
    KitDto dto = test::baseKitDto();
    row.edit(dto);
    EXPECT_EQ(decodeError(test::kitBlobForSchema(dto, row.schema)), "Could not decode kit state: " + row.message);
  }
}

TEST(KitStateReading, EdgeValuesJustInsideTheRulesAreAccepted) {
  using Edit = std::function<void(KitDto&)>;
  // Counterparts to the refused rows, one step inside the limit: a fade of 47999 in 48000 frames,
  // a time of 67 permille, a trim that leaves one frame. The rows that reuse the sample's ID for a
  // pad and a layer show that IDs must be unique only among their own kind.
  const Edit rows[] = {
      [](KitDto& d) { d.pads[0].layers[0].edit.trimEnd = 48000; },
      [](KitDto& d) { d.pads[0].layers[0].edit.trimStart = 47999; },
      [](KitDto& d) { d.pads[0].layers[0].edit.fadeIn = 47999; },
      [](KitDto& d) { d.pads[0].layers[0].edit.timePermille = 67; },
      [](KitDto& d) { d.pads[0].layers[0].edit.timePermille = 15000; },
      [](KitDto& d) { d.targetBpm = 300; },
      [](KitDto& d) { d.targetBpm = 20; },
      [](KitDto& d) {
        d.sources[0].relative = RelativePathDto{0, "Drums/kick.wav"};
      },
      [](KitDto& d) { d.pads[7].padId = d.sources[0].sampleId; },
      [](KitDto& d) { d.pads[0].layers[0].layerId = d.sources[0].sampleId; },
      [](KitDto& d) { d.pads[9].name = std::string(128, 'a'); },
      [](KitDto& d) {
        d.pads[1].balancePercent = -100;
        d.pads[2].balancePercent = 100;
      },
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    KitDto dto = test::baseKitDto();
    rows[i](dto);
    EXPECT_EQ(decodeError(test::kitBlobForSchema(dto, 23)), "(decoded)") << "row " << i;
  }
}

TEST(KitStateReading, APayloadMustEndAfterTheLastPad) {
  auto payload = test::kitPayloadForSchema(test::baseKitDto(), 23);
  payload.push_back(0);
  // The envelope is built again around the changed payload, so its length and checksum match and
  // the error has to come from the payload reader.
  EXPECT_EQ(decodeError(test::envelopeBlob(kitStateMagic, 1, 23, payload)),
            "Could not decode kit state: Kit payload contains unexpected trailing fields");
  // Removes the byte added above and one more, which cuts the last pad's two-byte layer count in
  // half.
  payload.resize(payload.size() - 2);
  EXPECT_EQ(decodeError(test::envelopeBlob(kitStateMagic, 1, 23, payload)),
            "Could not decode kit state: Pad layer count is truncated");
}

TEST(KitStateReading, APadNameLengthAbove512FailsBeforeAnyNameByteIsRead) {
  // The last 38 bytes are pad 127: 32 bytes of fields, the name length, the layer count.
  auto payload = test::kitPayloadForSchema(test::baseKitDto(), 23);
  // Drops the name length (4) and the layer count (2) of the last pad. This works because pad 127
  // has no name and no layers in the base DTO.
  payload.resize(payload.size() - 6);
  test::StateBytes tail;
  // No name bytes follow this length. Being told about the size and not about truncation proves
  // that the limit is checked before reading.
  tail.u32(513);
  payload.insert(payload.end(), tail.data().begin(), tail.data().end());
  EXPECT_EQ(decodeError(test::envelopeBlob(kitStateMagic, 1, 23, payload)),
            "Could not decode kit state: Pad name exceeds its bounded string size");
  payload.resize(payload.size() - 4);
  // Starts the tail again; otherwise the old length of 513 would stay in front of the new one.
  tail = {};
  // A length within the limit that promises three bytes where two remain, so this time the reader
  // runs out of data.
  tail.u32(3).text("ab");
  payload.insert(payload.end(), tail.data().begin(), tail.data().end());
  EXPECT_EQ(decodeError(test::envelopeBlob(kitStateMagic, 1, 23, payload)),
            "Could not decode kit state: Pad name is truncated");
}

} // namespace
} // namespace sorvane::state
