#pragma once

#include "kit/Kit.h"

#include "tests/support/KitBuilders.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace sorvane::test {

// Identifiers of the fixture kit below.
inline constexpr std::uint32_t plainSample = 1;    // 48,000 frames, plays on pads 0 and 1
inline constexpr std::uint32_t shortSample = 2;    // 1,000 frames, unused
inline constexpr std::uint32_t renderedSample = 3; // 48,000 frames with a portable PCM rendition, pad 2
inline constexpr std::uint32_t trimmedLayer = 1;   // pad 0, on plainSample, trim end 40,000
inline constexpr std::uint32_t renderedLayer = 2;  // pad 2, on renderedSample, default edit
inline constexpr std::size_t fullPad = 1;          // 16 layers on plainSample

// A small kit that every kit operation can act on: sources with and without a
// rendition, a trimmed layer, a full pad, a name and an appearance.
inline domain::Kit fixtureKit() {
  domain::Kit kit = testKit();
  kit.addSource(testSource(plainSample, 48000));
  kit.addSource(testSource(shortSample, 1000));
  const domain::SampleSource rendered = testSource(renderedSample, 48000);
  kit.addSource(rendered.withPortablePcm(testRendition(rendered.identity())));

  domain::SampleEditSettings trimmed;
  trimmed.trimEnd = 40000;
  kit.addLayer(0, testLayer(trimmedLayer, plainSample, trimmed));
  for (std::uint32_t i = 0; i < 16; ++i)
    kit.addLayer(fullPad, testLayer(100 + i, plainSample));
  kit.addLayer(2, testLayer(renderedLayer, renderedSample));
  kit.setPadName(2, "Snare");
  kit.setPadAppearance(5, {2, 3});
  return kit;
}

namespace kit_fixture_detail {
inline constexpr std::uint64_t fixedPart = 119; // a source without relative path, rendition or confirmed labels
inline constexpr std::uint64_t largest = 65536 * 2 + fixedPart;

// How many sources fillToStateBudget adds for that many free bytes.
inline std::uint64_t fillerCount(std::uint64_t remaining) {
  std::uint64_t count = 2;
  while (remaining > 2 * largest) {
    remaining -= largest;
    ++count;
  }
  return count;
}
} // namespace kit_fixture_detail

// Adds sources of long paths until the kit's state is exactly at the budget.
inline void fillToStateBudget(domain::Kit& kit, std::uint32_t firstSeed = 10000) {
  using kit_fixture_detail::fixedPart;
  using kit_fixture_detail::largest;
  std::uint32_t seed = firstSeed;
  const auto add = [&](std::uint64_t bytes) {
    const std::uint64_t strings = bytes - fixedPart;
    const std::uint64_t algorithm = std::min<std::uint64_t>(65536, strings - 1);
    domain::SourceIdentity identity(testDigest(0x42), 1000,
                                    testFingerprint(1000, 2, 0xaa, std::string(algorithm, 'a')));
    kit.addSource(domain::SampleSource(testId<domain::SampleId>(seed++), identity,
                                       testPath("/" + std::string(strings - algorithm - 1, 'p')), std::nullopt, {}));
  };
  std::uint64_t remaining = domain::Kit::stateBudgetBytes - kit.encodedStateSize();
  while (remaining > 2 * largest) {
    add(largest);
    remaining -= largest;
  }
  add(remaining / 2);
  add(remaining - remaining / 2);
}

// Adds small and then long sources until the kit holds 4096 sources and its
// state is exactly at the budget, so that both limits bind at once.
inline void fillToSourceCapacityAndBudget(domain::Kit& kit) {
  std::uint32_t seed = 20000;
  while (kit.sources().size() +
             kit_fixture_detail::fillerCount(domain::Kit::stateBudgetBytes - kit.encodedStateSize()) <
         domain::Kit::maximumSources)
    kit.addSource(testSource(seed++));
  fillToStateBudget(kit);
}

} // namespace sorvane::test
