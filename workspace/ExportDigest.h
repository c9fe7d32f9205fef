#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace sorvane {

struct IntegerWavExportSoundAnalysis;

// The current value of a chained SHA-256 over the audio of one staged sound.
using ExportDigest = std::array<std::uint8_t, 32>;

inline constexpr std::string_view floatExportDigestDomain = "sorvane-export-f32.v1";
inline constexpr std::string_view integerExportDigestDomain = "sorvane-export-int32.v1";

// Hashes the 64-byte start block: domain, rate, channels, bits, frames.
ExportDigest beginWavDigest(std::string_view domain, const IntegerWavExportSoundAnalysis& format, std::uint16_t bits);

// Links one block of at most 32768 bytes onto the chain.
void chainWavDigest(ExportDigest& digest, std::span<const std::uint8_t> block);

} // namespace sorvane
