/*
 * Checks where a streamed preview gets its tempo: first a probe of the file's own chunks, then the
 * reader's metadata values, then the file name. Each case writes a real file and pairs it with a
 * reader that holds only metadata, so each source can be set or left out independently.
 */
#include "browser/StreamedPreviewTempo.h"

#include "tests/support/TempFolder.h"
#include "tests/support/TempoTagFixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sorvane::prototype {
namespace {

using test::Bytes;

// A reader that only carries metadata values.
using Values = std::vector<std::pair<std::string, std::string>>;

// There is no stream behind this reader and readSamples always fails, so a tempo can't come from
// decoded audio.
class TaggedReader final : public juce::AudioFormatReader {
public:
  explicit TaggedReader(const Values& values) : juce::AudioFormatReader(nullptr, "tagged") {
    for (const auto& [key, value] : values)
      metadataValues.set(juce::String(key), juce::String::fromUTF8(value.c_str()));
  }
  bool readSamples(int* const*, int, int, juce::int64, int) override { return false; }
};

class StreamedPreviewTempoTest : public test::TempFolderTest {};

TEST_F(StreamedPreviewTempoTest, ProbeThenReaderValuesThenFileName) {
  const Bytes acid = test::waveImage({test::riffChunk("acid", test::acidBody(120.0f))});
  const Bytes plain = test::waveImage({test::riffChunk("junk", Bytes(16, 0))});
  struct Case {
    const char* name;
    std::string fileName;
    Bytes bytes;
    Values values;
    std::optional<double> tempo;
  };
  // Each row gives the later sources a different tempo or none, so the number returned shows which
  // source won. The length limit counts the whole value with its padding: "96" plus 30 spaces is
  // 32 bytes and is read, one more space makes 33 and is skipped.
  const Case cases[] = {
      {"the probe's tempo comes first", "Loop 100 BPM.wav", acid, {{"tempo", "90"}}, 120.0},
      {"reader values in order", "Loop 100 BPM.wav", plain, {{"BPM", "95"}, {"acidTempo", "97"}}, 95.0},
      {"an unparsable value gives way", "x.wav", plain, {{"tempo", "fast"}, {"acidTempo", "101"}}, 101.0},
      {"a value above 32 bytes is skipped", "x.wav", plain, {{"tempo", "96" + std::string(31, ' ')}}, std::nullopt},
      {"a value of 32 bytes is read", "x.wav", plain, {{"tempo", "96" + std::string(30, ' ')}}, 96.0},
      {"the file name, without its extension", "Break 174bpm.wav", plain, {}, 174.0},
      {"the extension is not part of the name", "Break 174.bpm", plain, {}, std::nullopt},
      {"nothing anywhere", "kick.wav", plain, {{"tempo", "0"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Names repeat between rows with different bytes, so the file has to be written again just
    // before each lookup.
    const juce::File file(temp.write(c.fileName, c.bytes).string());
    const TaggedReader reader(c.values);
    const SampleProbeResult result = streamedPreviewTempo(file, reader);
    EXPECT_EQ(result.tempo, c.tempo);
    EXPECT_FALSE(result.incomplete);
  }
}

TEST_F(StreamedPreviewTempoTest, AnIncompleteProbeIsReportedAndAMissingFileIsNoError) {
  // More chunks than the probe may visit, none with a tempo.
  std::vector<Bytes> chunks(5000, test::riffChunk("junk", Bytes(2, 0)));
  // The name carries a tempo, so the result can be incomplete and still hold 88.
  const juce::File crowded(temp.write("Pad 88 BPM.wav", test::waveImage(chunks)).string());
  const TaggedReader none(Values{});
  SampleProbeResult result = streamedPreviewTempo(crowded, none);
  EXPECT_TRUE(result.incomplete);
  EXPECT_EQ(result.tempo, 88.0) << "the fallbacks still run; the caller decides";

  // Nothing is written at this path. The probe finds no file, yet the reader's 130 is still used
  // and wins over the 140 in the name.
  const juce::File missing(temp.path().string() + "/Gone 140 BPM.wav");
  const TaggedReader tagged(Values{{"BPM", "130"}});
  result = streamedPreviewTempo(missing, tagged);
  EXPECT_FALSE(result.incomplete);
  EXPECT_EQ(result.tempo, 130.0);
}

} // namespace
} // namespace sorvane::prototype
