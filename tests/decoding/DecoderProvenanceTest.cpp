/*
 * Checks the JSON record that says which decoder produced some audio and in what format. Records
 * are built from plain values, parsed back with JUCE's own parser and compared key by key,
 * including key order. The last test turns to the program's own JSON reader and writer, which must
 * reproduce JUCE's one-line output byte for byte, even after members are replaced or added.
 */
#include "decoding/DecoderProvenance.h"

#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonWriter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace sorvane::prototype {
namespace {

// The text is passed with its byte length and read as UTF-8. A parse error is recorded by EXPECT
// but does not stop the test, so the caller may get an empty var back.
juce::var parse(const std::string& json) {
  juce::var parsed;
  EXPECT_TRUE(juce::JSON::parse(juce::String::fromUTF8(json.data(), static_cast<int>(json.size())), parsed).wasOk());
  return parsed;
}

// Returns the keys in the order in which JUCE's object stores them, which is the order of the
// text, so a caller can check ordering too. The var must hold an object, because the pointer is
// used without a check.
std::vector<std::string> keysOf(const juce::var& object) {
  std::vector<std::string> keys;
  for (const auto& property : object.getDynamicObject()->getProperties())
    keys.push_back(property.name.toString().toStdString());
  return keys;
}

// The frame count of 5000000000 does not fit in 32 bits, so it also shows that the count keeps its
// full width in the field, in the JSON text and after parsing.
TEST(DecoderProvenance, JuceSideRecordHasTheTenKeysInOrderOnOneLine) {
  const DecoderProvenance record(std::string(provenance::flacBackend), std::string(provenance::flacContract), 96000, 2,
                                 5000000000ull, false);
  EXPECT_EQ(record.backend, "libflac");
  EXPECT_EQ(record.observedContract, "sorvane.flac-f32");
  EXPECT_EQ(record.sampleRate, 96000u);
  EXPECT_EQ(record.channels, 2u);
  EXPECT_EQ(record.frames, 5000000000ull);
  EXPECT_FALSE(record.requiresAuthoritativePcm);
  EXPECT_EQ(record.json.find('\n'), std::string::npos);
  EXPECT_LT(record.json.size(), DecoderProvenance::maximumJsonBytes);

  const auto parsed = parse(record.json);
  // Must stop the test on failure, since keysOf dereferences the object.
  ASSERT_TRUE(parsed.isObject());
  EXPECT_EQ(keysOf(parsed), (std::vector<std::string>{"schema", "observed_contract", "backend", "sample_rate",
                                                      "channels", "frames", "requires_authoritative_pcm",
                                                      "juce_version", "operating_system", "qualification"}));
  // JUCE may hold a parsed whole number as either integer type, and both are fine; a double or a
  // string is not.
  EXPECT_TRUE(parsed["schema"].isInt() || parsed["schema"].isInt64());
  EXPECT_EQ(static_cast<int>(parsed["schema"]), 1);
  EXPECT_EQ(parsed["observed_contract"].toString(), "sorvane.flac-f32");
  EXPECT_EQ(parsed["backend"].toString(), "libflac");
  EXPECT_EQ(static_cast<juce::int64>(parsed["sample_rate"]), 96000);
  EXPECT_EQ(static_cast<int>(parsed["channels"]), 2);
  EXPECT_EQ(static_cast<juce::int64>(parsed["frames"]), 5000000000ll);
  EXPECT_TRUE(parsed["requires_authoritative_pcm"].isBool());
  EXPECT_FALSE(static_cast<bool>(parsed["requires_authoritative_pcm"]));
  // The JUCE version, the operating system and the qualification are not constructor arguments:
  // the record fills them in itself, the first two with the values JUCE reports.
  EXPECT_EQ(parsed["juce_version"].toString(), juce::SystemStats::getJUCEVersion());
  EXPECT_EQ(parsed["operating_system"].toString(), juce::SystemStats::getOperatingSystemName());
  EXPECT_EQ(parsed["qualification"].toString(), "advisory provenance; verified saved PCM is authoritative");
}

TEST(DecoderProvenance, WavAndAiffDifferOnlyInBackend) {
  const DecoderProvenance wav(std::string(provenance::wavBackend), std::string(provenance::pcmContainerContract), 44100,
                              1, 1234, false);
  const DecoderProvenance aiff(std::string(provenance::aiffBackend), std::string(provenance::pcmContainerContract),
                               44100, 1, 1234, false);
  const auto a = parse(wav.json);
  const auto b = parse(aiff.json);
  // Walks the keys of the WAV record and looks each one up in the AIFF record, so a key lacking
  // there would show as a difference.
  for (const auto& key : keysOf(a)) {
    if (key == "backend")
      EXPECT_NE(a[key.c_str()], b[key.c_str()]);
    else
      EXPECT_EQ(a[key.c_str()], b[key.c_str()]) << key;
  }
  EXPECT_EQ(a["backend"].toString(), "juce.wav");
  EXPECT_EQ(b["backend"].toString(), "juce.aiff");

  // The flag is true here, unlike in the records above, so a writer that always wrote false would
  // be caught.
  const DecoderProvenance mp3(std::string(provenance::mp3Backend), std::string(provenance::mp3Contract), 48000, 2, 9,
                              true);
  EXPECT_TRUE(static_cast<bool>(parse(mp3.json)["requires_authoritative_pcm"]));
}

// The given text is stored untouched and not rebuilt from the other arguments: it has only the
// schema key, although rate, channels and frames are passed too.
TEST(DecoderProvenance, OwnJsonIsKeptAsGiven) {
  const auto record =
      DecoderProvenance::withJson("sorvane.pcm", "sorvane.pcm-native-f32", 8000, 1, 3, true, "{\"schema\":1}");
  EXPECT_EQ(record.json, "{\"schema\":1}");
  EXPECT_TRUE(record.requiresAuthoritativePcm);
}

TEST(DecoderProvenance, ARecordReadBackAndAddedToKeepsJucesBytes) {
  // A record as JUCE writes it, with the kinds of value a decoder or a build
  // record may carry.
  juce::DynamicObject::Ptr nested(new juce::DynamicObject());
  nested->setProperty("b", juce::Array<juce::var>{1, "x"});
  juce::DynamicObject::Ptr record(new juce::DynamicObject());
  record->setProperty("schema", 1);
  // Gathers what JSON writers tend to escape differently: characters of two and four UTF-8 bytes,
  // a tab, quotes, a backslash, a slash, a control character and DEL.
  record->setProperty("name", juce::String::fromUTF8("caf\xC3\xA9 \xF0\x9F\x98\x80 \t\"q\" \\ / \x01 \x7F"));
  // Keys go through the same escaping as values, so one key is outside ASCII as well.
  record->setProperty(juce::Identifier(juce::String::fromUTF8("cl\xC3\xA9")), "key beyond ASCII");
  record->setProperty("big", static_cast<juce::int64>(5000000000ll));
  record->setProperty("negative", -7);
  // The doubles cover the number formats: a short fraction, a very small and a large value, a
  // whole number that must stay recognisable as a double, and a fraction that does not end.
  record->setProperty("ratio", 0.1);
  record->setProperty("tiny", 1e-7);
  record->setProperty("large", 2.5e10);
  record->setProperty("whole", 3.0);
  record->setProperty("third", 1.0 / 3.0);
  // The empty var stands for JSON null.
  record->setProperty("flags", juce::Array<juce::var>{true, false, juce::var()});
  record->setProperty("empty", juce::Array<juce::var>());
  record->setProperty("none", new juce::DynamicObject());
  record->setProperty("nested", nested.get());
  // Holds a counted reference to the same object, not a copy, so the properties changed on record
  // further down also appear when holder is written again.
  const juce::var holder(record.get());
  const std::string juceText = juce::JSON::toString(holder, true, 15).toStdString();

  JsonNode node = readBoundedJson(juceText.data(), juceText.size(), DecoderProvenance::maximumJsonBytes);
  EXPECT_EQ(json::writeJuceLine(node), juceText);

  // A member replaced keeps its place and a new one comes last, as in JUCE's object.
  record->setProperty("negative", 12);
  // Both sides get the same changes in the same order, because the comparison is of bytes and
  // member order counts. 1 << 40 needs more than 32 bits.
  record->setProperty("added", static_cast<juce::int64>(1ll << 40));
  node.set("negative", JsonNode::ofInteger(12));
  node.set("added", JsonNode::ofInteger(1ll << 40));
  EXPECT_EQ(json::writeJuceLine(node), juce::JSON::toString(holder, true, 15).toStdString());
}

} // namespace
} // namespace sorvane::prototype
