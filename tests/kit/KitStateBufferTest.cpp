/*
 * Checks the byte layer beneath the kit codec: the envelope with its CRC, the writer, the reader
 * and the string rule that both share. Most tests feed in input with a known fault and compare the
 * exact error message, which also fixes the order of the checks when several faults are present.
 * Envelopes to be opened are mostly built by separate test helpers and then damaged, so the
 * production wrapper is not judged by its own output alone. Limits are tried at the last accepted
 * value as well as the first refused one.
 */
#include "kit/KitStateBuffer.h"
#include "kit/KitStateEnvelope.h"
#include "kit/StateEnvelope.h"
#include "tests/support/StateBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace sorvane::state {
namespace {

using kit_codec_detail::CodecError;
using kit_codec_detail::KitStateReader;
using kit_codec_detail::KitStateWriter;
using test::StateBytes;

// Catches CodecError only, so any other exception escapes and fails the test. The "(no error)"
// text lets accepted input sit in the same tables as refused input.
template <typename F> std::string messageOf(F&& f) {
  try {
    f();
  } catch (const CodecError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(StateEnvelopeCrc, CoversTheThreeHeaderWordsAndThePayloadOnly) {
  const std::vector<std::uint8_t> payload{1, 2, 3, 4, 5};
  // The header is 24 bytes: magic at 0, wire version at 8, schema at 12, payload length at 16 and
  // CRC at 20. Each inequality below changes one of the three covered words and leaves the rest
  // alone.
  const auto blob = test::envelopeBlob(kitStateMagic, 1, 23, payload);
  EXPECT_EQ(stateEnvelopeCrc32(1, 23, 5, payload), state_envelope_detail::loadU32(blob.data() + 20));
  EXPECT_NE(stateEnvelopeCrc32(1, 22, 5, payload), stateEnvelopeCrc32(1, 23, 5, payload));
  EXPECT_NE(stateEnvelopeCrc32(2, 23, 5, payload), stateEnvelopeCrc32(1, 23, 5, payload));
  EXPECT_NE(stateEnvelopeCrc32(1, 23, 6, payload), stateEnvelopeCrc32(1, 23, 5, payload));
  // The empty input of the CRC is the 12 header bytes alone.
  EXPECT_EQ(stateEnvelopeCrc32(0, 0, 0, {}), 0x7BD5C66Fu);
  // Another magic does not change it.
  EXPECT_EQ(test::envelopeBlob(projectStateMagic, 1, 23, payload)[20], blob[20]);
}

TEST(KitStateWriter, WritesLittleEndianAndCanonicalBooleans) {
  KitStateWriter w;
  w.putU8(0xab);
  w.putU16(0x1234);
  w.putU32(0x01020304);
  w.putU64(0x0102030405060708ull);
  w.putI32(-2);
  w.putBool(true);
  w.putBool(false);
  w.putF64(1.0);
  w.putString("ab", "Label");
  // The 32-bit -2 is fe ff ff ff, the double 1.0 ends in f0 3f because its top bytes come last,
  // and the string starts with its length as four bytes.
  const std::vector<std::uint8_t> expected{0xab, 0x34, 0x12, 4, 3, 2, 1, 8, 7, 6,    5,    4, 3, 2, 1, 0xfe, 0xff, 0xff,
                                           0xff, 1,    0,    0, 0, 0, 0, 0, 0, 0xf0, 0x3f, 2, 0, 0, 0, 'a',  'b'};
  EXPECT_EQ(w.bytes(), expected);
}

TEST(KitStateWriter, RefusesToPassTheBlobBoundAndAppendsNothing) {
  KitStateWriter w;
  // Leaves room for exactly three bytes. A four-byte integer does not fit, nor does a string with
  // its four-byte length, and neither may leave a part behind. A two-byte and a one-byte value
  // then fill the buffer to the limit.
  const std::vector<std::uint8_t> block(kitStateMaxBytes - 3, 0);
  w.putBytes(block);
  EXPECT_EQ(messageOf([&] { w.putU32(1); }), "Kit state exceeds the bounded blob size");
  EXPECT_EQ(w.size(), kitStateMaxBytes - 3);
  EXPECT_EQ(messageOf([&] { w.putString("ab", "Kit name"); }), "Kit state exceeds the bounded blob size");
  EXPECT_EQ(w.size(), kitStateMaxBytes - 3);
  w.putU16(1);
  w.putU8(1);
  EXPECT_EQ(w.size(), kitStateMaxBytes);
  EXPECT_EQ(messageOf([&] { w.putBool(false); }), "Kit state exceeds the bounded blob size");
}

TEST(KitStringRule, ChecksEmptyNullUtf8AndSizeInThatOrder) {
  const std::string big(kitStringMaxBytes + 1, 'a');
  // The bad sequences are an overlong form, a surrogate, a code point above U+10FFFF and a
  // character cut short. The last rows are too long and also hold a null or a bad byte; the
  // content fault must be named, so size is checked last.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Kit name must not be empty"},
      {std::string("a\0b", 3), "Kit name must not contain a null byte"},
      {"\xc0\xaf", "Kit name must contain valid UTF-8"},
      {"\xed\xa0\x80", "Kit name must contain valid UTF-8"},
      // Faults behind long ASCII runs, at and across eight-byte boundaries.
      {"abcdefgh\xc0\xaf", "Kit name must contain valid UTF-8"},
      {"abcdefghijklmno\xed\xa0\x80", "Kit name must contain valid UTF-8"},
      {"abcdefg\xc3\xa9"
       "abcdefgh\xf4\x90\x80\x80",
       "Kit name must contain valid UTF-8"},
      {"abcdefghabcdefgh\xe2\x82", "Kit name must contain valid UTF-8"},
      {big, "Kit name exceeds the bounded string size"},
      {big + std::string(1, '\0'), "Kit name must not contain a null byte"},
      {big + "\xff", "Kit name must contain valid UTF-8"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(messageOf([&] { kit_codec_detail::validateKitString(text, "Kit name"); }), message);
    KitStateWriter w;
    EXPECT_EQ(messageOf([&] { w.putString(text, "Kit name"); }), message);
    // The length prefix must not be written before the text has passed, or a refused string would
    // leave four bytes behind.
    EXPECT_EQ(w.size(), 0u);
  }
  EXPECT_EQ(messageOf([&] { kit_codec_detail::validateKitString(std::string(kitStringMaxBytes, 'a'), "X"); }),
            "(no error)");
  // The two-byte character starts at offset 7 and so straddles the first eight-byte boundary; code
  // that skips through ASCII eight bytes at a time must still accept it.
  EXPECT_EQ(messageOf([&] {
              kit_codec_detail::validateKitString("abcdefg\xc3\xa9"
                                                  "abcdefgh\xf0\x9f\x8e\xb5"
                                                  "x",
                                                  "X");
            }),
            "(no error)");
}

TEST(KitStateReader, NamesTheFieldThatRunsShort) {
  const std::vector<std::uint8_t> three{1, 2, 3};
  // Each reader has three bytes. In the last row the first 16-bit read succeeds and leaves one
  // byte, so the error must name B, the field being read, and not A.
  const std::pair<std::function<void(KitStateReader&)>, std::string> cases[] = {
      {[](KitStateReader& r) { r.readU32("Pad count"); }, "Pad count is truncated"},
      {[](KitStateReader& r) { r.readU64("Trim"); }, "Trim is truncated"},
      {[](KitStateReader& r) { r.readId("Kit ID"); }, "Kit ID is truncated"},
      {[](KitStateReader& r) { r.readDigest("Digest"); }, "Digest is truncated"},
      {[](KitStateReader& r) { r.readString("Name"); }, "Name is truncated"},
      {[](KitStateReader& r) {
         r.readU16("A");
         r.readU16("B");
       },
       "B is truncated"},
  };
  for (const auto& [read, message] : cases) {
    KitStateReader r(three);
    EXPECT_EQ(messageOf([&] { read(r); }), message);
  }
  KitStateReader r(three);
  EXPECT_EQ(r.readU16("A"), 0x0201);
  EXPECT_EQ(r.readU8("B"), 3);
  EXPECT_TRUE(r.atEnd());
  EXPECT_EQ(messageOf([&] { r.readU8("C"); }), "C is truncated");
}

TEST(KitStateReader, BooleansMustBeCanonical) {
  const std::vector<std::uint8_t> bytes{0, 1, 2};
  KitStateReader r(bytes);
  EXPECT_FALSE(r.readBool("Flag"));
  EXPECT_TRUE(r.readBool("Flag"));
  EXPECT_EQ(messageOf([&] { r.readBool("Sample-edit reverse flag"); }),
            "Sample-edit reverse flag must use canonical byte 0 or 1");
}

TEST(KitStateReader, StringsAreCheckedForCountBoundsThenContent) {
  const std::string max(kitStringMaxBytes, 'x');
  // The reader checks the count before the data: 0xffffffff with nothing behind it is reported as
  // too large, not as truncated. A count of 5 with four bytes present is within bounds and
  // therefore truncated.
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {StateBytes().u32(0).data(), "Kit name must not be empty"},
      {StateBytes().u32(kitStringMaxBytes + 1).fill(kitStringMaxBytes + 1, 'a').data(),
       "Kit name exceeds the bounded string size"},
      {StateBytes().u32(0xffffffff).data(), "Kit name exceeds the bounded string size"},
      {StateBytes().u32(5).text("abcd").data(), "Kit name is truncated"},
      {StateBytes().u32(3).text(std::string("a\0b", 3)).data(), "Kit name must not contain a null byte"},
      {StateBytes().u32(2).text("\xc3\x28").data(), "Kit name must contain valid UTF-8"},
      {StateBytes().string(max).data(), "(no error)"},
  };
  for (const auto& [bytes, message] : cases) {
    KitStateReader r(bytes);
    EXPECT_EQ(messageOf([&] { r.readString("Kit name"); }), message);
  }
}

// Each row breaks the blob just enough to reach one check, in the order the
// checks run; the blob of the row before it would pass that check.
TEST(KitEnvelope, EveryRefusalFiresInItsOrder) {
  using Blob = std::vector<std::uint8_t>;
  const Blob payload(40, 7);
  // Schema 21 lies inside the supported range, so a row can change it to 22 and still pass the
  // version checks, leaving the CRC to object.
  const Blob good = test::envelopeBlob(kitStateMagic, 1, 21, payload);
  // Edits a copy of the good blob. The CRC is normally recomputed so that it cannot be the cause
  // of the refusal; rows aimed at the CRC itself pass false. The size test keeps the refresh away
  // from blobs too short to hold a header.
  const auto edited = [&](std::function<void(Blob&)> edit, bool refreshCrc = true) {
    Blob b = good;
    edit(b);
    if (refreshCrc && b.size() >= 24)
      test::refreshEnvelopeCrc(b);
    return b;
  };
  const std::pair<Blob, std::string> rows[] = {
      {Blob(kitStateMaxBytes + 1, 0), "Kit state exceeds the bounded blob size"},
      {Blob(good.begin(), good.begin() + 23), "Kit state header is truncated"},
      {edited([](Blob& b) { b[7] = 1; }), "Kit state magic is not recognized"},
      {edited([](Blob& b) { b[0] = 'X'; }), "Kit state magic is not recognized"},
      {edited([](Blob& b) { test::storeU32At(b, 8, 2); }), "Kit state uses an unsupported wire-format version"},
      {edited([](Blob& b) { test::storeU32At(b, 8, 0); }), "Kit state uses an unsupported wire-format version"},
      {edited([](Blob& b) { test::storeU32At(b, 12, 17); }), "Kit state uses an unsupported older schema version"},
      {edited([](Blob& b) { test::storeU32At(b, 12, 24); }), "Kit state uses an unknown future schema version"},
      {edited([](Blob& b) { test::storeU32At(b, 16, kitPayloadMaxBytes + 1); }),
       "Kit payload exceeds the bounded blob size"},
      {edited([](Blob& b) { b.pop_back(); }), "Kit state payload is truncated"},
      {edited([](Blob& b) { b.push_back(0); }), "Kit state contains trailing bytes"},
      {edited([](Blob& b) { b[30] ^= 0x10; }, false), "Kit state failed its CRC32 corruption check"},
      {edited([](Blob& b) { b[20] ^= 0x01; }, false), "Kit state failed its CRC32 corruption check"},
      {edited([](Blob& b) { test::storeU32At(b, 12, 22); }, false), "Kit state failed its CRC32 corruption check"},
      {edited(
           [](Blob& b) {
             // The stored length drops from 40 to 39 along with the payload, so the blob is
             // neither truncated nor trailing and only the old CRC gives it away.
             b.pop_back();
             test::storeU32At(b, 16, 39);
           },
           false),
       "Kit state failed its CRC32 corruption check"},
  };
  for (const auto& [blob, message] : rows)
    EXPECT_EQ(messageOf([&] { kit_codec_detail::openKitEnvelope(blob); }), message) << message;

  const auto opened = kit_codec_detail::openKitEnvelope(good);
  EXPECT_EQ(opened.schemaVersion, 21u);
  EXPECT_EQ(Blob(opened.payload.begin(), opened.payload.end()), payload);
  // Wrapping the same payload must reproduce the helper's blob byte for byte, which ties the
  // writing side to the layout the rows above assume.
  EXPECT_EQ(kit_codec_detail::wrapKitPayload(payload, 21), good);
}

TEST(KitEnvelope, AcceptsEverySchemaFrom18To23AndAnEmptyPayload) {
  for (std::uint32_t schema = 18; schema <= 23; ++schema) {
    const auto blob = kit_codec_detail::wrapKitPayload({}, schema);
    // An empty payload still has the full header, so the blob is exactly 24 bytes.
    ASSERT_EQ(blob.size(), 24u);
    EXPECT_EQ(kit_codec_detail::openKitEnvelope(blob).schemaVersion, schema);
  }
  EXPECT_EQ(messageOf([] { kit_codec_detail::wrapKitPayload(std::vector<std::uint8_t>(kitPayloadMaxBytes + 1), 23); }),
            "Kit payload exceeds the bounded blob size");
}

} // namespace
} // namespace sorvane::state
