/*
 * Encodes tones with ffmpeg and checks the length, the provenance record and the errors that MP3
 * bytes produce on their way through `decodeSampleBytes`. That call announces a frame count
 * through one callback, hands out float blocks through another and returns the provenance. The
 * announced count is compared with ffprobe's packets, with the known length of the tone and with
 * the length JUCE reports alone. Later tests cut or damage the bytes, or cancel the load. ffmpeg
 * and ffprobe must be installed for the tests to run.
 */
#include "decoding/FormatDispatch.h"
#include "decoding/Mp3Reader.h"
#include "decoding/json/BoundedJson.h"

#include "tests/support/Mp3Fixture.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace sorvane::prototype {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Mp3Dispatch : public test::TempFolderTest {
protected:
  // A tone of `seconds` from ffmpeg's own source, so no long WAV is written.
  Bytes encodeTone(int seconds, const std::vector<std::string>& options) {
    // Gives every encoded tone in this process its own file name.
    static int serial = 0;
    const auto target = temp.path() / ("tone-" + std::to_string(++serial) + ".mp3");
    std::vector<std::string> argv{"ffmpeg",
                                  "-nostdin",
                                  "-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
                                  "-c:a",
                                  "libmp3lame",
                                  "-id3v2_version",
                                  "0"};
    // ffmpeg applies output options to the next output file named, so the target has to come last.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(target.string());
    if (test::runProgram(argv) != 0)
      throw std::runtime_error("ffmpeg could not encode the MP3 fixture");
    return test::readFile(target);
  }

  // The packets ffprobe counts: one per MPEG audio frame, Xing frame aside.
  std::int64_t ffprobeFrames(const Bytes& mp3) {
    const auto path = temp.path() / "probe.mp3";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(mp3.data(), 1, mp3.size(), f);
    std::fclose(f);
    // The path stands in single quotes for the shell, so it must not contain one itself.
    const std::string command = "ffprobe -v error -count_packets -select_streams a:0 -show_entries "
                                "stream=nb_read_packets -of csv=p=0 '" +
                                path.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    // Without output the result is -1, which a caller can tell from a real count by asking for
    // more than zero.
    return got ? std::stoll(line) : -1;
  }

  // `announced` counts frames, while `samples` counts single floats over all channels.
  struct Streamed {
    std::uint64_t announced = 0;
    std::uint64_t samples = 0;
    DecodedSample result;
  };

  Streamed streamThroughDispatch(const Bytes& mp3) {
    Streamed out;
    out.result = decodeSampleBytes(
        mp3, 1ull << 32, [&](std::uint32_t, std::uint16_t, std::uint64_t frames) { out.announced = frames; },
        [&](std::span<const float> block) { out.samples += block.size(); }, {}, nullptr, nullptr,
        SampleLoadPurpose::Commit);
    return out;
  }

  static juce::int64 juceOwnLength(const Bytes& mp3) {
    juce::MP3AudioFormat format;
    // The stream reads the caller's bytes without copying, so they must outlive the reader. The
    // `true` has JUCE delete the stream if opening fails; otherwise the reader owns it.
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::MemoryInputStream(mp3.data(), mp3.size(), false), true));
    return reader ? reader->lengthInSamples : -1;
  }
};

TEST_F(Mp3Dispatch, LongFilesWithoutXingDecodeToTheirFrameCount) {
  // An MPEG-1 layer III frame holds 1152 samples per channel and an MPEG-2 one 576, so the same
  // packet count means half the length in the 22.05 kHz case.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::int64_t samplesPerFrame;
  };
  const Case cases[] = {
      {"5-minute CBR with a trailing ID3v1 tag",
       {"-b:a", "192k", "-ac", "2", "-write_xing", "0", "-write_id3v1", "1"},
       1152},
      {"5-minute VBR", {"-q:a", "2", "-ac", "2", "-write_xing", "0"}, 1152},
      {"MPEG-2 at 22.05 kHz", {"-ar", "22050", "-b:a", "64k", "-write_xing", "0"}, 576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes mp3 = encodeTone(300, c.options);
    const std::int64_t frames = ffprobeFrames(mp3);
    ASSERT_GT(frames, 0);
    const Streamed streamed = streamThroughDispatch(mp3);
    // Without a Xing frame there is no delay or padding to trim, so the length is simply packets
    // times samples per frame.
    EXPECT_EQ(streamed.announced, static_cast<std::uint64_t>(frames * c.samplesPerFrame));
    EXPECT_EQ(streamed.result.provenance.frames, streamed.announced);
    // The blocks must add up to what was promised, counted over all channels.
    EXPECT_EQ(streamed.samples, streamed.announced * streamed.result.provenance.channels);
    EXPECT_NE(juceOwnLength(mp3), static_cast<juce::int64>(streamed.announced)) << "JUCE alone estimates the length";
  }
}

TEST_F(Mp3Dispatch, FileWithALameTagIsJucesFrameCountLessTheGaplessTrim) {
  // The tone is 20 s; the LAME tag's delays and padding come off JUCE's count.
  const Bytes mp3 = encodeTone(20, {"-q:a", "4"});
  const Streamed streamed = streamThroughDispatch(mp3);
  // With the tag the length is exact to the sample: 882000 frames for 20 seconds, with no encoder
  // padding left over.
  EXPECT_EQ(streamed.announced, 44100u * 20);
  EXPECT_GT(juceOwnLength(mp3), static_cast<juce::int64>(streamed.announced) + 529);
  const DecoderProvenance& provenance = streamed.result.provenance;
  const JsonNode record = readBoundedJson(provenance.json.data(), provenance.json.size(), 65536);
  EXPECT_EQ(record["coded_frames"].integer(), juceOwnLength(mp3));
  // 1105 frames in all are dropped from the start.
  EXPECT_EQ(record["priming_frames"].integer(), 576 + 529) << "LAME's delay and the decoder's";
  EXPECT_EQ(provenance.backend, "juce.mp3");
  // The trim joins the record every MP3 decode writes, whose bytes stay as they were.
  const DecoderProvenance plain(provenance.backend, provenance.observedContract, provenance.sampleRate,
                                provenance.channels, provenance.frames, provenance.requiresAuthoritativePcm);
  // The plain record ends in a closing brace; cutting that one character and appending the two
  // fields must give the trimmed record byte for byte.
  EXPECT_EQ(provenance.json, plain.json.substr(0, plain.json.size() - 1) + ", \"coded_frames\": " +
                                 std::to_string(juceOwnLength(mp3)) + ", \"priming_frames\": 1105}");

  // MPEG-2 frames hold 576 samples; JUCE's Xing length counts 1152.
  const Bytes low = encodeTone(20, {"-ar", "22050", "-b:a", "64k"});
  const Streamed lowStreamed = streamThroughDispatch(low);
  EXPECT_EQ(lowStreamed.announced, 22050u * 20);
  // 441000 frames need at least 766 MPEG-2 frames, and 766 * 1152 = 882432 is already above twice
  // the announced 441000.
  EXPECT_GT(juceOwnLength(low), static_cast<juce::int64>(lowStreamed.announced) * 2);
}

TEST_F(Mp3Dispatch, TruncatedOrInterruptedStreamsPromiseOnlyWholeFrames) {
  const Bytes mp3 = encodeTone(5, {"-b:a", "128k", "-write_xing", "0"});
  const std::int64_t frames = ffprobeFrames(mp3);
  const auto lengthOf = [](const Bytes& bytes) {
    juce::MemoryInputStream stream(bytes.data(), bytes.size(), false);
    return mp3_reader_detail::countFrames(stream).counted;
  };
  EXPECT_EQ(lengthOf(mp3), frames * 1152);
  // Cut inside the last frame: that frame is not promised.
  EXPECT_EQ(lengthOf(Bytes(mp3.begin(), mp3.end() - 100)), (frames - 1) * 1152);
  // Junk in the middle ends the count there.
  Bytes broken = mp3;
  // The middle usually falls inside a frame, so the loop walks on to the next pair of bytes that
  // begins with eleven set bits, the MPEG frame sync. Clearing its first byte stops it from
  // reading as a header.
  const std::size_t middle = mp3.size() / 2;
  std::size_t at = middle;
  while (!(broken[at] == 0xFF && (broken[at + 1] & 0xE0) == 0xE0))
    ++at;
  broken[at] = 0;
  const auto counted = lengthOf(broken);
  ASSERT_TRUE(counted);
  // The frames before the damage still count, so the result lies strictly between nothing and the
  // whole file.
  EXPECT_LT(*counted, frames * 1152);
  EXPECT_GT(*counted, 0);
  EXPECT_EQ(streamThroughDispatch(broken).announced, static_cast<std::uint64_t>(*counted));
  // Nothing to count: no header at the start.
  EXPECT_FALSE(lengthOf(Bytes(4000, 0)));
}

TEST_F(Mp3Dispatch, AStreamEndingBeforeItsInfoFrameCountIsDamaged) {
  // Gives the exception's message, or an empty string when the call went through.
  const auto failureOf = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  // Neither set turns the Xing frame off, so both the constant and the variable bit rate file
  // state their frame count. That makes a cut detectable, where the files without it merely came
  // out shorter.
  for (const auto& options : {std::vector<std::string>{"-b:a", "128k"}, std::vector<std::string>{"-q:a", "4"}}) {
    const Bytes mp3 = encodeTone(5, options);
    EXPECT_EQ(failureOf([&] { streamThroughDispatch(mp3); }), "");
    // The cuts range from two thirds of the file down to its last byte, so a single lost byte in
    // the last frame must also be noticed.
    for (const std::size_t cut : {mp3.size() / 3, mp3.size() - 100, mp3.size() - 1}) {
      SCOPED_TRACE(cut);
      const Bytes truncated(mp3.begin(), mp3.begin() + static_cast<long>(cut));
      EXPECT_EQ(failureOf([&] { streamThroughDispatch(truncated); }), damagedSampleMessage);
      EXPECT_EQ(failureOf([&] {
                  auto reader = mp3_reader_detail::openReader(
                      std::make_unique<juce::MemoryInputStream>(truncated.data(), truncated.size(), false), {});
                }),
                damagedSampleMessage);
      // The counter reports the cut through a flag and does not throw; the error comes from the
      // reader and the dispatch.
      juce::MemoryInputStream stream(truncated.data(), truncated.size(), false);
      EXPECT_TRUE(mp3_reader_detail::countFrames(stream).cut);
    }
  }
}

TEST_F(Mp3Dispatch, CancellingWhileOpeningReachesTheCaller) {
  const Bytes mp3 = encodeTone(4, {"-write_xing", "0"});
  // The first poll answers no and the second yes. Ending with exactly 2 calls shows that polling
  // stops at the first yes.
  int calls = 0;
  bool announced = false;
  try {
    decodeSampleBytes(
        mp3, 1ull << 32, [&](std::uint32_t, std::uint16_t, std::uint64_t) { announced = true; }, {},
        [&calls] { return ++calls >= 2; }, nullptr, nullptr, SampleLoadPurpose::Commit);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Sample loading cancelled.");
  }
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(announced) << "cancelled before the reader was built";
}

} // namespace
} // namespace sorvane::prototype
