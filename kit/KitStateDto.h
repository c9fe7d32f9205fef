/*
 * Holds a kit's stored content as nested plain structs: a kit owns a list of sources and a list of
 * pads, and each pad owns its layers. A layer carries just the ID of its sample, so the link to a
 * source has to be looked up and may name one that is not in the list. States, modes and similar
 * choices stay raw bytes, so a number with no matching enumerator can sit here until it is
 * checked.
 */
#pragma once

#include "kit/SampleEffectSettings.h"
#include "kit/SampleEqualizerSettings.h"
#include "kit/SampleSource.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::state {

// The decoded kit as the blob stated it: plain values, checked only as far as
// reading checks them. Validation and construction of the kit come after.

using KitDtoId = std::array<std::uint8_t, 16>;
using KitDtoDigest = std::array<std::uint8_t, 32>;

struct RelativePathDto {
  std::uint8_t base = 0;
  std::string path;
};

struct SampleSourceDto {
  KitDtoId sampleId{};
  KitDtoDigest sha256{};
  std::uint64_t byteLength = 0;
  std::string fingerprintAlgorithmId;
  std::uint32_t fingerprintAlgorithmVersion = 0;
  KitDtoDigest fingerprintDigest{};
  std::uint32_t sampleRate = 0;
  std::uint16_t channelCount = 0;
  std::uint64_t frameCount = 0;
  std::string originalPath;
  std::uint8_t pathSyntax = 0;
  std::optional<RelativePathDto> relative;
  // Already a validated domain value when present.
  std::optional<domain::PortablePcmRendition> portablePcm;
  // The encoder writes the two states from schema 22 on, and a value follows only a confirmed
  // state; otherwise the value fields carry no information.
  std::uint8_t tempoState = 0;
  double confirmedBpm = 0.0;
  std::uint8_t keyState = 0;
  std::uint8_t keyTonic = 0;
  bool keyMode = false;
};

struct SampleEditDto {
  std::string algorithmId;
  std::uint32_t algorithmVersion = 0;
  std::uint64_t trimStart = 0;
  // Empty means no end was stored, which is different from an end of 0.
  std::optional<std::uint64_t> trimEnd;
  std::uint64_t fadeIn = 0;
  std::uint64_t fadeOut = 0;
  std::int32_t gain = 0;
  bool reverse = false;
  std::int32_t pitchCents = 0;
  bool normalized = false;
  domain::SampleEffectSettings effects;
  std::uint16_t timePermille = 1000;
  domain::SampleEqualizerSettings equalizer;
  std::uint8_t engine = 0;
  // Stored by schema 18 only.
  std::optional<std::uint16_t> effectsFallbackTempo;
};

struct LayerDto {
  KitDtoId layerId{};
  KitDtoId sampleId{};
  SampleEditDto edit;
};

struct PadDto {
  // The encoder derives bank and slot from the pad's index, so index 37 is stored as bank 2, slot
  // 5.
  std::uint8_t bank = 0;
  std::uint8_t slot = 0;
  KitDtoId padId{};
  std::uint16_t voiceLimit = 0;
  std::uint8_t chokeGroup = 0;
  std::uint8_t mode = 0;
  std::uint16_t gateReleaseMilliseconds = 0;
  std::int32_t balancePercent = 0; // the stored byte minus 100
  std::uint16_t attackMilliseconds = 0;
  std::uint16_t decayMilliseconds = 0;
  std::uint8_t sustainPercent = 0;
  std::uint8_t colour = 0;
  std::uint8_t icon = 0;
  std::string name;
  std::vector<LayerDto> layers;
};

struct KitDto {
  KitDtoId kitId{};
  std::string kitName;
  double targetBpm = 120.0;
  bool followExternalTempo = false;
  std::vector<SampleSourceDto> sources;
  std::vector<PadDto> pads;
};

} // namespace sorvane::state
