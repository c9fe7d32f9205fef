#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvane::prototype {

// How one decode obtained its audio. Advisory: the verified saved PCM, not
// this record, is the authority on what a sound is.
struct DecoderProvenance {
  // Every record, whatever decoder wrote its JSON, stays within this size.
  static constexpr std::size_t maximumJsonBytes = 65536;

  DecoderProvenance() = default;
  // The record of a JUCE-side decoder (FLAC, WAV, AIFF, Ogg Vorbis, MP3), with
  // its ten-key one-line JSON object.
  DecoderProvenance(std::string backend, std::string observedContract, std::uint32_t sampleRate, std::uint16_t channels,
                    std::uint64_t frames, bool requiresAuthoritativePcm);

  // For decoders that write JSON objects of their own.
  static DecoderProvenance withJson(std::string backend, std::string observedContract, std::uint32_t sampleRate,
                                    std::uint16_t channels, std::uint64_t frames, bool requiresAuthoritativePcm,
                                    std::string json);

  std::string backend;
  std::string observedContract;
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;
  bool requiresAuthoritativePcm = false;
  std::string json;
};

// Backends and contracts of the decoders whose records are built here.
namespace provenance {
inline constexpr std::string_view flacBackend = "libflac";
inline constexpr std::string_view flacContract = "sorvane.flac-f32";
inline constexpr std::string_view wavBackend = "juce.wav";
inline constexpr std::string_view aiffBackend = "juce.aiff";
inline constexpr std::string_view pcmContainerContract = "sorvane.pcm-container-f32";
inline constexpr std::string_view vorbisBackend = "juce.vorbis";
inline constexpr std::string_view vorbisContract = "sorvane.juce-vorbis-f32";
inline constexpr std::string_view mp3Backend = "juce.mp3";
inline constexpr std::string_view mp3Contract = "sorvane.juce-mp3-f32";
inline constexpr std::string_view qualification = "advisory provenance; verified saved PCM is authoritative";
} // namespace provenance

} // namespace sorvane::prototype
