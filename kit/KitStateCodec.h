#pragma once

#include "kit/Kit.h"
#include "kit/KitStateBuffer.h"
#include "kit/KitStateDto.h"
#include "kit/StateResult.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sorvane::state {

// The kit and the schema version (18 to 23) its blob was stored in.
struct DecodedKitState {
  domain::Kit kit;
  std::uint32_t schemaVersion;
};

// The kit blob in the oldest of schemas 21, 22 and 23 that holds the kit, or
// "Could not encode kit state: " and the reason.
StateResult<std::vector<std::uint8_t>> encodeKitState(const domain::Kit& kit);

// Any kit blob of schemas 18 to 23, or "Could not decode kit state: " and the
// reason. std::bad_alloc passes through.
StateResult<DecodedKitState> decodeKitState(std::span<const std::uint8_t> blob);

namespace kit_codec_detail {

inline constexpr std::string_view sampleEditAlgorithmId = "sorvane.trim-reverse-linear-fade-gain";

// 23 when a layer uses the Orlith engine, else 22 when a source carries an
// annotation, else 21.
std::uint32_t chooseKitSchemaVersion(const domain::Kit& kit);

// Writing (schemas 21 to 23).
std::vector<std::uint8_t> encodeKitPayload(const domain::Kit& kit, std::uint32_t schemaVersion);
// The same payload appended to `w`.
void writeKitPayload(KitStateWriter& w, const domain::Kit& kit, std::uint32_t schemaVersion);
void writeSampleSourceRecord(KitStateWriter& w, const domain::SampleSource& source, std::uint32_t schemaVersion);
void writeSourceIdentity(KitStateWriter& w, const domain::SourceIdentity& identity);
void writeOriginalPath(KitStateWriter& w, const domain::OriginalSamplePath& path);
void writeSampleEditRecord(KitStateWriter& w, const domain::SampleEditSettings& edit, std::uint32_t schemaVersion);
void writeEqualizerRecord(KitStateWriter& w, const domain::SampleEqualizerSettings& equalizer);

// Reading (schemas 18 to 23).
KitDto decodeKitPayload(std::span<const std::uint8_t> payload, std::uint32_t schemaVersion);
SampleSourceDto readSampleSourceRecord(KitStateReader& r, std::uint32_t schemaVersion);
PadDto readPadRecord(KitStateReader& r, std::uint32_t schemaVersion);
LayerDto readLayerRecord(KitStateReader& r, std::uint32_t schemaVersion);
SampleEditDto readSampleEditRecord(KitStateReader& r, std::uint32_t schemaVersion);
domain::SampleEqualizerSettings readEqualizerRecord(KitStateReader& r);

// Validation and construction.
void validateKitDto(const KitDto& dto);
void validateSampleSourceDto(const SampleSourceDto& source);
void validateRelativeSamplePath(std::string_view path);
void validateSampleEditDto(const SampleEditDto& edit, std::uint64_t sourceFrames);
// Takes the DTO by value so that decoding can move its strings into the kit.
domain::Kit buildKitFromDto(KitDto dto);

} // namespace kit_codec_detail
} // namespace sorvane::state
