#pragma once

// Header-only, so the support library links no workspace code: its users
// link the workspace themselves.
#include "workspace/EmptyKit.h"
#include "workspace/WorkspaceState.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorvane::bench {

// An id made from `seed`; `tag` keeps one benchmark's ids apart from
// another's.
template <typename Id> Id benchIdOf(std::uint32_t seed, std::uint8_t tag) {
  typename Id::Bytes bytes{};
  bytes[0] = static_cast<std::uint8_t>(seed >> 8);
  bytes[1] = static_cast<std::uint8_t>(seed);
  bytes[15] = tag;
  return Id(bytes);
}

// Every pad loaded with its own 4800-frame sound, named "<name> <pad + 1>";
// `dress` then sets what the benchmark needs of each kit pad.
inline workspace_state::State loadedPadsKit(std::uint8_t tag, const juce::String& name,
                                            const std::function<void(domain::Kit&, std::uint32_t pad)>& dress) {
  workspace_state::State state(prototype::makeEmptyKit(), engine::RendererIdentity::current());
  for (std::uint32_t pad = 0; pad < 128; ++pad) {
    domain::Sha256Digest digest{};
    digest.fill(static_cast<std::uint8_t>(pad));
    const domain::AudioFingerprint fingerprint("sorvane.ieee754-f32le-interleaved", 1, digest, 48000, 2, 4800);
    domain::SampleSource source(benchIdOf<domain::SampleId>(pad + 1, tag),
                                domain::SourceIdentity(digest, 2000, fingerprint),
                                domain::OriginalSamplePath("/samples/pad" + std::to_string(pad) + ".wav",
                                                           domain::SamplePathSyntax::native, std::nullopt),
                                std::nullopt, {});
    state.kit.importLayer(pad, domain::Layer(benchIdOf<domain::LayerId>(pad + 1, tag), source.id(), {}), source);
    dress(state.kit, pad);
    state.samples[pad] =
        prototype::LoadedSample{source,
                                std::make_shared<const engine::DecodedAudio>(48000, 2, std::vector<float>(9600, 0.25f)),
                                name + " " + juce::String(static_cast<int>(pad) + 1),
                                {},
                                std::nullopt,
                                {},
                                nullptr,
                                {}};
  }
  return state;
}

} // namespace sorvane::bench
