/*
 * Turns a plugin state into bytes and back, and checks both directions against a fixed layout. The
 * helpers build a good blob, overwrite single bytes or words in it and recompute its checksum, so
 * a test decides whether damage meets the checksum or gets past it to a field check. The layout
 * used here is magic from byte 0, version at 8, gain at 12, project length at 16, checksum at 20,
 * warm flag at 24 and the encoded project from 28.
 */
#include "plugin/state/HostStateBlob.h"

#include "platform/Crc32.h"
#include "tests/plugin/PluginFixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

namespace sorvane::plugin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes v low byte first, so put(b, 8, 3) stores 03 00 00 00 in bytes 8 to 11. The blob must
// already reach at + 4 bytes, because the index is not checked.
void put(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Stores the checksum the blob's other bytes call for.
void reseal(Bytes& b) {
  const std::span<const std::uint8_t> s(b);
  // Chains two ranges, bytes 8 to 19 and byte 24 to the end, by passing the first result into the
  // second call. The checksum field and bytes 0 to 7 stay out, so this must run after the last
  // change to any covered byte, on a blob of at least 24 bytes.
  put(b, 20, platform::crc32(s.subspan(24), platform::crc32(s.subspan(8, 12))));
}

HostProjectState state(float gain = 0.5f, bool warm = true) {
  return HostProjectState{test::PluginKit().project(), gain, warm};
}

Bytes blob() {
  return encodeHostState(state()).bytes;
}

TEST(HostStateBlob, RoundTripKeepsTheMasterControlsAndTheProjectBytes) {
  const auto encoded = encodeHostState(state(0.5f, true));
  ASSERT_TRUE(encoded.ok) << encoded.error;
  const auto project = state::encodeProjectState(state().project).value();
  ASSERT_EQ(encoded.bytes.size(), project.size() + 28);
  EXPECT_TRUE(std::equal(project.begin(), project.end(), encoded.bytes.begin() + 28));
  const auto decoded = decodeHostState(encoded.bytes);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.state->outputGain, 0.5f);
  EXPECT_TRUE(decoded.state->warm);
  EXPECT_EQ(decoded.version, 4u);
  EXPECT_EQ(decoded.projectSchemaVersion, state::projectSchemaVersion);
  EXPECT_EQ(state::encodeProjectState(decoded.state->project).value(), project);
}

TEST(HostStateBlob, EncodingAcceptsOnlyCanonicalGainsFromZeroToOne) {
  const std::string refused = "Could not encode plugin state: Output gain must be a canonical finite value from 0 to 1";
  // -0.0f compares equal to 0.0f, so a range check alone would let it through. 1.0000001f is the
  // next float above 1.
  const struct {
    float gain;
    bool ok;
  } cases[] = {{0.0f, true},
               {1.0f, true},
               {-0.0f, false},
               {1.0000001f, false},
               {std::numeric_limits<float>::quiet_NaN(), false},
               {std::numeric_limits<float>::infinity(), false}};
  for (const auto& c : cases) {
    const auto encoded = encodeHostState(state(c.gain));
    EXPECT_EQ(encoded.ok, c.ok) << c.gain;
    EXPECT_EQ(encoded.error, c.ok ? "" : refused) << c.gain;
    EXPECT_EQ(encoded.bytes.empty(), !c.ok);
  }
}

TEST(HostStateBlob, DecodingRefusesEachFaultWithItsOwnText) {
  const std::string prefix = "Could not decode plugin state: ";
  const struct {
    const char* what;
    std::function<Bytes()> make;
    std::string error;
  } cases[] = {
      {"11 bytes",
       [] {
         auto b = blob();
         b.resize(11);
         return b;
       },
       "Plugin state header is truncated"},
      {"27 bytes",
       [] {
         auto b = blob();
         b.resize(27);
         return b;
       },
       "Plugin state header is truncated"},
      {"12 bytes",
       [] {
         auto b = blob();
         b.resize(12);
         return b;
       },
       "Plugin state header is truncated"},
      {"too large", [] { return Bytes(hostStateMaxBytes + 1, 0); }, "Plugin state exceeds the bounded blob size"},
      {"magic",
       [] {
         // Needs no reseal: the checksum does not cover byte 0, so it still matches and the magic
         // is the one fault.
         auto b = blob();
         b[0] = 'X';
         return b;
       },
       "Plugin state magic is not recognized"},
      {"version 3",
       [] {
         auto b = blob();
         put(b, 8, 3);
         reseal(b);
         return b;
       },
       "Plugin state uses an unsupported wire-format version"},
      {"gain byte",
       [] {
         auto b = blob();
         // Moves 0.5 to a neighbouring float that is still a legal gain, so the checksum is what
         // must notice it.
         b[12] ^= 1;
         return b;
       },
       "Plugin state checksum does not match"},
      {"Warm byte",
       [] {
         auto b = blob();
         // Turns the flag from 1 to 0, again a legal value.
         b[24] ^= 1;
         return b;
       },
       "Plugin state checksum does not match"},
      {"project byte",
       [] {
         auto b = blob();
         b[40] ^= 1;
         return b;
       },
       "Plugin state checksum does not match"},
      {"Warm word 2",
       [] {
         auto b = blob();
         // Resealing lets the blob pass the checksum, so the refusal comes from the flag's own
         // check.
         put(b, 24, 2);
         reseal(b);
         return b;
       },
       "Plugin state Warm flag must be 0 or 1"},
      {"gain -0.0",
       [] {
         auto b = blob();
         put(b, 12, std::bit_cast<std::uint32_t>(-0.0f));
         reseal(b);
         return b;
       },
       "Output gain must be a canonical finite value from 0 to 1"},
      {"gain NaN",
       [] {
         auto b = blob();
         put(b, 12, 0x7fc00000u);
         reseal(b);
         return b;
       },
       "Output gain must be a canonical finite value from 0 to 1"},
      {"length 0",
       [] {
         auto b = blob();
         // Keeps the header alone, so the stored length 0 agrees with the bytes that follow: an
         // empty project is refused even then.
         b.resize(28);
         put(b, 16, 0);
         reseal(b);
         return b;
       },
       "Plugin state project length does not match its bounded envelope"},
      {"length off by one",
       [] {
         auto b = blob();
         // The project takes size - 28 bytes, so size - 27 claims one byte more than the blob
         // holds.
         put(b, 16, static_cast<std::uint32_t>(b.size() - 27));
         reseal(b);
         return b;
       },
       "Plugin state project length does not match its bounded envelope"},
  };
  for (const auto& c : cases) {
    const auto decoded = decodeHostState(c.make());
    EXPECT_FALSE(decoded.ok) << c.what;
    EXPECT_FALSE(decoded.state.has_value()) << c.what;
    EXPECT_EQ(decoded.error, prefix + c.error) << c.what;
  }
}

TEST(HostStateBlob, AGainOfZeroOrOneDecodes) {
  for (const float gain : {0.0f, 1.0f}) {
    auto decoded = decodeHostState(encodeHostState(state(gain, false)).bytes);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // Compares bits, because == would also accept -0.0f for 0.0f.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(decoded.state->outputGain), std::bit_cast<std::uint32_t>(gain));
    EXPECT_FALSE(decoded.state->warm);
  }
}

TEST(HostStateBlob, AProjectThatDoesNotDecodeKeepsItsOwnText) {
  auto b = blob();
  b[28] = 'X'; // the project's magic
  reseal(b);
  const auto decoded = decodeHostState(b);
  EXPECT_FALSE(decoded.ok);
  // rfind with position 0 tests for a prefix: the project decoder's text must follow the plugin's
  // own.
  EXPECT_EQ(decoded.error.rfind("Could not decode plugin state: Could not decode project state: ", 0), 0u)
      << decoded.error;
}

} // namespace
} // namespace sorvane::plugin
