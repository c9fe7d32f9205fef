/*
 * Gives decoder tests one way to feed the same bytes to the buffer entry and the stream entry of
 * the restricted parser and to insist that both behave alike. One helper compares two successful
 * parses field by field, another compares two refusals, and both hand back the buffer's answer so
 * a test states its expectations once. A disagreement is recorded as a test failure and the helper
 * still returns.
 */
#pragma once

#include "decoding/RestrictedInput.h"
#include "decoding/RestrictedTrack.h"
#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstring>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::prototype::test_support {

inline constexpr const char* profileError = "The sample is damaged or uses an unsupported restricted decoder profile";
inline constexpr const char* packetBudget = "The sample exceeds the restricted decoder packet budget";
inline constexpr const char* metadataBudget = "The sample exceeds the restricted decoder metadata budget";
inline constexpr const char* decodedBudget = "The sample exceeds the 4 GiB decoded audio budget";
inline constexpr const char* cancelled = "Sample loading cancelled.";

// The message of whatever the call throws, or "" when it returns.
using sorvane::test::failureOf;

inline RestrictedTrack parseStreamOf(const std::vector<std::uint8_t>& bytes,
                                     const std::function<bool()>& shouldCancel = {}) {
  // The false makes the stream read straight from bytes without a copy, so the vector must outlive
  // the parse; here the stream ends inside this call.
  juce::MemoryInputStream stream(bytes.data(), bytes.size(), false);
  return parseRestrictedStream(stream, shouldCancel);
}

inline void expectSameTrack(const RestrictedTrack& a, const RestrictedTrack& b) {
  EXPECT_EQ(a.container, b.container);
  EXPECT_EQ(a.codec, b.codec);
  EXPECT_EQ(a.sampleRate, b.sampleRate);
  EXPECT_EQ(a.channels, b.channels);
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_EQ(a.codedFrames, b.codedFrames);
  EXPECT_EQ(a.declaredFrames, b.declaredFrames);
  EXPECT_EQ(a.primingFrames, b.primingFrames);
  EXPECT_EQ(a.sourceBits, b.sourceBits);
  EXPECT_EQ(a.trimSource, b.trimSource);
  EXPECT_EQ(a.codecConfig, b.codecConfig);
  // ASSERT leaves this function at once, which keeps the loop below from indexing past the end of
  // b.packets when the counts differ. The calling helper still carries on.
  ASSERT_EQ(a.packets.size(), b.packets.size());
  for (std::size_t i = 0; i < a.packets.size(); ++i) {
    EXPECT_EQ(a.packets[i].offset, b.packets[i].offset);
    EXPECT_EQ(a.packets[i].size, b.packets[i].size);
    EXPECT_EQ(a.packets[i].frames, b.packets[i].frames);
  }
}

// Parses through the buffer and the stream entries, which must agree.
inline RestrictedTrack parseBoth(const std::vector<std::uint8_t>& bytes) {
  RestrictedTrack fromBuffer = parseRestrictedBuffer(bytes, {});
  RestrictedTrack fromStream = parseStreamOf(bytes);
  expectSameTrack(fromBuffer, fromStream);
  return fromBuffer;
}

// The failure both entries report; they must report the same.
inline std::string failureOfBoth(const std::vector<std::uint8_t>& bytes) {
  bool bufferLength = false;
  bool streamLength = false;
  const std::string buffer = failureOf([&] { parseRestrictedBuffer(bytes, {}); }, &bufferLength);
  const std::string stream = failureOf([&] { parseStreamOf(bytes); }, &streamLength);
  EXPECT_EQ(buffer, stream);
  EXPECT_EQ(bufferLength, streamLength);
  return buffer;
}

// A stream of zeros that claims a length it cannot back.
class ClaimedLengthStream final : public juce::InputStream {
public:
  explicit ClaimedLengthStream(juce::int64 length) : length_(length) {}
  juce::int64 getTotalLength() override { return length_; }
  bool isExhausted() override { return false; }
  // Fills each request in full, and the position stays 0 whatever is read or sought, so the stream
  // itself gives no sign of a shortfall; a stop has to come from the parser. A negative count is
  // not allowed, since the cast would turn it into a huge one.
  int read(void* destination, int bytes) override {
    std::memset(destination, 0, static_cast<std::size_t>(bytes));
    return bytes;
  }
  juce::int64 getPosition() override { return 0; }
  bool setPosition(juce::int64) override { return true; }

private:
  juce::int64 length_;
};

} // namespace sorvane::prototype::test_support
