#pragma once

// A second, test-only writer of kit payloads for every schema from 18 to 23,
// written from the field tables rather than from the codec. It writes older
// schemas the codec never writes, and cross-checks the codec's own output.

#include "kit/Kit.h"
#include "kit/KitStateDto.h"

#include <cstdint>
#include <vector>

namespace sorvane::test {

std::vector<std::uint8_t> kitPayloadForSchema(const state::KitDto& kit, std::uint32_t schema);
std::vector<std::uint8_t> kitBlobForSchema(const state::KitDto& kit, std::uint32_t schema);

// The DTO a decoder would produce for this kit in schema 23.
state::KitDto kitDtoOf(const domain::Kit& kit);

// 128 default pads with distinct IDs, one 48,000-frame source and one layer on pad 0.
state::KitDto baseKitDto();

} // namespace sorvane::test
