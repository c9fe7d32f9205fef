/*
 * Drives decodeRestricted with files built in memory by the fixture encoders, and checks the
 * samples, the provenance record and the exact error texts. AAC and ALAC files go through FFmpeg,
 * while CAF files go to the PCM decoder. Faults that the real decoders do not produce are staged
 * by swapping one function pointer in the table shared with FfmpegLoader, which a scoped object
 * puts back. The second half covers the identity of the loaded libraries: how the contract string
 * is formed from their digests and when a build record is accepted. Throughout, failureOf yields
 * the error text, or an empty string when nothing was thrown.
 */
#include "decoding/RestrictedAudioDecoder.h"
#include "tests/support/ExpectThrow.h"

#include "decoding/FfmpegLoader.h"
#include "decoding/json/BoundedJson.h"
#include "platform/Hex.h"
#include "platform/Sha256.h"
#include "tests/support/CafAiffcWriter.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/codecs/CodecFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace sorvane::prototype {
namespace {

using test::Bytes;

constexpr const char* profileError = "The sample is damaged or uses an unsupported restricted decoder profile";

using sorvane::test::failureOf;

// Parses under the byte limit that applies to provenance, so an identity record that outgrows it
// fails here too.
JsonNode readRecord(const std::string& json) {
  return readBoundedJson(json.data(), json.size(), DecoderProvenance::maximumJsonBytes);
}

// The default budget is 4 GiB, far above what these fixtures need, so only the test that passes
// its own budget can run into it.
DecodedSample decode(const Bytes& file, const SampleSink& sink = {}, const std::function<bool()>& cancel = {},
                     std::uint64_t budget = 1ull << 32) {
  return decodeRestricted(file, budget, {}, sink, cancel);
}

std::vector<std::int32_t> integerSine(std::size_t frames, unsigned channels, unsigned bits) {
  const auto wave = test::sine(frames, 44100, 523.0, 0.7f, channels);
  const auto noise = test::noise(frames, 7, 0.2f, channels);
  std::vector<std::int32_t> values(wave.size());
  // The largest positive value of the width, 32767 for 16 bits and 8388607 for 24, so a sum of up
  // to 1.0 in magnitude still fits the integer range.
  const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
  for (std::size_t i = 0; i < wave.size(); ++i)
    values[i] = static_cast<std::int32_t>(std::lround((wave[i] + noise[i]) * scale));
  return values;
}

// Here frames is the length before encoding. The packets decode to more than that, because the
// encoder adds priming in front and padding behind.
struct AacFixture {
  std::vector<float> input;
  test::EncodedPackets encoded;
  std::size_t frames;
};

AacFixture aacFixture(unsigned channels, std::size_t frames = 20000) {
  AacFixture f;
  f.frames = frames;
  f.input = test::sine(frames, 44100, 440.0, 0.5f, channels);
  f.encoded = test::encodeAac(f.input, channels, 44100, frames);
  return f;
}

TEST(RestrictedAudioDecoder, AacInMp4KeepsExactlyTheGaplessFrames) {
  for (unsigned channels : {1u, 2u}) {
    SCOPED_TRACE(channels);
    const AacFixture f = aacFixture(channels);
    const Bytes file = test::aacMp4(f.encoded, channels, 44100, f.frames);
    const auto result = decode(file);
    ASSERT_TRUE(result.audio);
    EXPECT_EQ(result.audio->sampleRate(), 44100u);
    ASSERT_EQ(result.audio->frameCount(), f.frames);
    // The decoder's own output, with the priming dropped and the padding cut.
    const auto reference = test::referenceDecode(false, f.encoded, channels, 44100);
    const auto samples = result.audio->samples();
    // Checked first because the comparison below reads that far into the reference. Offsets are in
    // interleaved samples, hence the factor of channels.
    ASSERT_GE(reference.size(), (f.encoded.priming + f.frames) * channels);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), reference.begin() + f.encoded.priming * channels));
    // Lossy against the input: within 0.05 away from the edges.
    double worst = 0;
    // Skips 1024 frames at each end, so 20000 frames are compared from 1024 to 18975. The upper
    // bound is unsigned and would wrap round for a fixture shorter than 1024 frames.
    for (std::size_t i = 1024 * channels; i < samples.size() - 1024 * channels; ++i)
      worst = std::max(worst, std::abs(static_cast<double>(samples[i]) - f.input[i]));
    EXPECT_LT(worst, 0.05);

    EXPECT_EQ(result.provenance.backend, "ffmpeg.aac");
    EXPECT_EQ(result.provenance.frames, f.frames);
    const auto identity = restrictedDecoderIdentity();
    // AAC reports the identity's contract as it stands; ALAC reports one derived from it.
    EXPECT_EQ(result.provenance.observedContract, identity.contract);
    const auto& json = result.provenance.json;
    // rfind with position 0 matches at the start only, so this is a prefix test. It fixes the
    // order and spacing of the first keys as well as their values.
    EXPECT_EQ(json.rfind("{\"schema\": 1, \"observed_contract\": \"" + identity.contract + "\", \"classification\"", 0),
              0u);
    // Matched as text, so key order and spaces count. coded_frames is packets times 1024 and
    // therefore includes priming and padding, unlike frames. source_bits is 0 for AAC, which has
    // no integer source width.
    EXPECT_NE(json.find("\"backend\": \"ffmpeg.aac\", \"sample_rate\": 44100, \"channels\": " +
                        std::to_string(channels) + ", \"frames\": " + std::to_string(f.frames) +
                        ", \"coded_frames\": " + std::to_string(f.encoded.packets.size() * 1024) +
                        ", \"priming_frames\": " + std::to_string(f.encoded.priming) +
                        ", \"source_bits\": 0, \"requires_authoritative_pcm\": true}"),
              std::string::npos);
    EXPECT_LE(json.size(), DecoderProvenance::maximumJsonBytes);
  }
}

// ADTS has no field for priming or padding, so nothing can be trimmed and the result must equal
// the whole reference, not only the original 20000 frames.
TEST(RestrictedAudioDecoder, AdtsKeepsEveryCodedFrame) {
  const AacFixture f = aacFixture(2);
  const Bytes file = test::aacAdts(f.encoded, 2, 44100);
  const auto result = decode(file);
  ASSERT_TRUE(result.audio);
  const auto reference = test::referenceDecode(false, f.encoded, 2, 44100);
  ASSERT_EQ(result.audio->samples().size(), reference.size());
  EXPECT_TRUE(std::equal(reference.begin(), reference.end(), result.audio->samples().begin()));
}

TEST(RestrictedAudioDecoder, AlacDecodesExactlyAt16And24Bits) {
  for (unsigned bits : {16u, 24u}) {
    for (unsigned channels : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
      // Not a multiple of 4096, so the stream ends in a short packet.
      const std::size_t frames = 4096 * 3 + 1000;
      const auto values = integerSine(frames, channels, bits);
      const auto encoded = test::encodeAlac(values, channels, 44100, bits);
      const Bytes file = test::alacMp4(encoded, channels, 44100, bits);
      const auto result = decode(file);
      ASSERT_TRUE(result.audio);
      ASSERT_EQ(result.audio->frameCount(), frames);
      const auto samples = result.audio->samples();
      // Dividing by 2^(bits-1) maps 16384 at 16 bits and 4194304 at 24 bits both to 0.5. A float
      // holds 24-bit integers exactly, so equality is the right test and no tolerance is needed.
      for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(samples[i], static_cast<float>(std::ldexp(values[i], -static_cast<int>(bits - 1)))) << i;
      EXPECT_EQ(result.provenance.backend, "ffmpeg.alac");
      EXPECT_EQ(result.provenance.observedContract,
                restricted_decoder_detail::alacContract(restrictedDecoderIdentity().contract));
      EXPECT_NE(result.provenance.json.find("\"source_bits\": " + std::to_string(bits)), std::string::npos);
    }
  }
}

TEST(RestrictedAudioDecoder, SinkAndSnapshotFileGiveTheSameSamples) {
  const AacFixture f = aacFixture(2);
  const Bytes file = test::aacMp4(f.encoded, 2, 44100, f.frames);
  const auto whole = decode(file);
  std::vector<float> streamed;
  const auto result =
      decode(file, [&](std::span<const float> b) { streamed.insert(streamed.end(), b.begin(), b.end()); });
  // The samples went to the sink, so no audio object is returned.
  EXPECT_FALSE(result.audio);
  ASSERT_EQ(streamed.size(), whole.audio->samples().size());
  EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), whole.audio->samples().begin()));

  test::TempFolder temp;
  const juce::File snapshot(temp.write("snapshot.m4a", file).string());
  // The snapshot file comes in addition to the bytes and must yield the same samples.
  const auto fromFile = decodeRestricted(file, 1ull << 32, {}, {}, {}, &snapshot);
  EXPECT_TRUE(
      std::equal(whole.audio->samples().begin(), whole.audio->samples().end(), fromFile.audio->samples().begin()));
  // One byte short of the bytes passed with it, so file and memory disagree and the decode has to
  // be refused.
  const juce::File shorter(temp.write("short.m4a", Bytes(file.begin(), file.end() - 1)).string());
  EXPECT_EQ(failureOf([&] { decodeRestricted(file, 1ull << 32, {}, {}, {}, &shorter); }), profileError);
}

TEST(RestrictedAudioDecoder, RefusesDamagedPacketsAndWrongCounts) {
  const std::size_t frames = 4096 * 2 + 100;
  const auto values = integerSine(frames, 2, 16);
  const auto encoded = test::encodeAlac(values, 2, 44100, 16);
  // Garbage in a packet.
  auto broken = encoded;
  // The packet keeps its length, so the container's tables stay valid and the fault can be found
  // only by decoding.
  std::fill(broken.packets[1].begin(), broken.packets[1].end(), 0xFF);
  EXPECT_EQ(failureOf([&] { decode(test::alacMp4(broken, 2, 44100, 16)); }), profileError);
  // A table that promises more frames than the packet decodes to.
  auto longer = encoded;
  // Every packet is intact here; only the count for the last one is one frame too high.
  longer.frames.back() += 1;
  EXPECT_EQ(failureOf([&] { decode(test::alacMp4(longer, 2, 44100, 16)); }), profileError);
  // Truncated files: the parsers refuse, their messages pass through.
  const Bytes file = test::alacMp4(encoded, 2, 44100, 16);
  // Only the presence of an error is checked, as the text belongs to the parser that gave up.
  EXPECT_NE(failureOf([&] { decode(Bytes(file.begin(), file.begin() + static_cast<long>(file.size() / 2))); }), "");
  const AacFixture f = aacFixture(2);
  const Bytes adts = test::aacAdts(f.encoded, 2, 44100);
  EXPECT_NE(failureOf([&] { decode(Bytes(adts.begin(), adts.end() - 5)); }), "");
  // Twelve bytes that name no known container get the general profile error instead of a parser
  // message.
  EXPECT_EQ(failureOf([&] { decode(Bytes{'n', 'o', 'n', 'e', 0, 0, 0, 0, 0, 0, 0, 0}); }), profileError);
}

// FFmpeg's aac and alac decoders give exactly one frame per packet and hold
// nothing back, so a decoder that does otherwise is staged by wrapping the
// receive call: it reports a frame where the real one answers "try again"
// (a second frame of one packet) or "end of stream" (a frame after the drain).
enum class StagedFrame { None, SecondOfAPacket, AfterTheDrain, LowByteSet };
// Global because the hook is called through a plain function pointer and has no other way to learn
// which fault to stage.
StagedFrame stagedFrame = StagedFrame::None;
// Null until a StagedReceive exists, so the hook must not be called without one.
decltype(&::avcodec_receive_frame) realReceiveFrame = nullptr;

// Always calls the real function first, then alters its outcome. With StagedFrame::None everything
// passes through. For a staged extra frame it merely returns 0, the success code, without filling
// in the frame.
int stagedReceiveFrame(AVCodecContext* context, AVFrame* frame) {
  const int result = realReceiveFrame(context, frame);
  // FFmpeg delivers 24-bit ALAC as 32-bit samples shifted up by 8, so the low byte is normally
  // zero: 5 arrives as 1280, and setting the bit makes it 1281. Only the last sample of the first
  // channel is touched. AAC and 16-bit ALAC use other sample formats and are left alone.
  if (result == 0 && stagedFrame == StagedFrame::LowByteSet && frame->format == AV_SAMPLE_FMT_S32P)
    reinterpret_cast<std::int32_t*>(frame->extended_data[0])[frame->nb_samples - 1] |= 1;
  if ((result == AVERROR(EAGAIN) && stagedFrame == StagedFrame::SecondOfAPacket) ||
      (result == AVERROR_EOF && stagedFrame == StagedFrame::AfterTheDrain))
    return 0;
  return result;
}

// Installs the hook for the length of a scope and also clears the staged fault on the way out,
// even when an ASSERT ends the test early. Two must not be alive at once: the second would save
// the hook as the real function, and the hook would then call itself without end.
class StagedReceive {
public:
  StagedReceive() : api_(FfmpegLoader::apiForTesting()) {
    realReceiveFrame = api_.avcodec_receive_frame;
    api_.avcodec_receive_frame = stagedReceiveFrame;
  }
  ~StagedReceive() {
    api_.avcodec_receive_frame = realReceiveFrame;
    stagedFrame = StagedFrame::None;
  }

private:
  // A reference to the loader's own table, not a copy, so the swap reaches the decoder's calls.
  FfmpegApi& api_;
};

TEST(RestrictedAudioDecoder, APacketOfTwoFramesOrAFrameAfterTheDrainIsRefused) {
  const std::size_t frames = 4096 * 2 + 100;
  const auto encoded = test::encodeAlac(integerSine(frames, 2, 16), 2, 44100, 16);
  const Bytes alac = test::alacMp4(encoded, 2, 44100, 16);
  const AacFixture f = aacFixture(2, 5000);
  const Bytes aac = test::aacMp4(f.encoded, 2, 44100, f.frames);
  StagedReceive staged;
  for (const Bytes* file : {&alac, &aac}) {
    stagedFrame = StagedFrame::None;
    // A control run with the hook installed but idle. Without it, the refusals below might come
    // from the hook itself.
    EXPECT_EQ(failureOf([&] { decode(*file); }), "");
    for (StagedFrame fault : {StagedFrame::SecondOfAPacket, StagedFrame::AfterTheDrain}) {
      stagedFrame = fault;
      EXPECT_EQ(failureOf([&] { decode(*file); }), profileError);
      EXPECT_EQ(failureOf([&] { decode(*file, [](std::span<const float>) {}); }), profileError);
      // The preview reader decodes the same packets and drains the same way.
      stagedFrame = StagedFrame::None;
      // Opened with no fault staged, so a refusal can come only from the read. The stream does not
      // copy the bytes (the false argument), so the file data must outlive the reader, as it does
      // here.
      auto reader =
          openRestrictedPreviewReader(std::make_unique<juce::MemoryInputStream>(file->data(), file->size(), false), {});
      // Sized for the whole sample so that the read gets as far as the drain; a shorter one might
      // never meet the fault staged there.
      juce::AudioBuffer<float> buffer(2, static_cast<int>(reader->lengthInSamples));
      stagedFrame = fault;
      EXPECT_EQ(failureOf([&] { reader->read(buffer.getArrayOfWritePointers(), 2, 0, buffer.getNumSamples()); }),
                profileError);
    }
  }
}

TEST(RestrictedAudioDecoder, TwentyFourBitAlacWithALowByteSetIsRefused) {
  const std::size_t frames = 4096 + 500;
  const Bytes file = test::alacMp4(test::encodeAlac(integerSine(frames, 1, 24), 1, 44100, 24), 1, 44100, 24);
  StagedReceive staged;
  // The same file decodes with the hook idle, which shows that the one bit set next is what causes
  // the refusal.
  EXPECT_EQ(failureOf([&] { decode(file); }), "");
  stagedFrame = StagedFrame::LowByteSet;
  EXPECT_EQ(failureOf([&] { decode(file); }), profileError);
}

TEST(RestrictedAudioDecoder, BudgetAndCancellation) {
  const AacFixture f = aacFixture(2, 5000);
  const Bytes file = test::aacMp4(f.encoded, 2, 44100, f.frames);
  bool lengthError = false;
  // 5000 frames of 2 channels at 4 bytes need 40000 bytes, so this budget is a single byte too
  // small.
  EXPECT_EQ(failureOf([&] { decode(file, {}, {}, 5000 * 2 * 4 - 1); }, &lengthError),
            "The sample exceeds the available decoded audio memory budget");
  EXPECT_TRUE(lengthError);
  // The callback asks to cancel on call 1, 3 or 11. The last case also requires the decoder to
  // poll at least eleven times on this short file; with fewer polls it would finish and the
  // expected message would be absent.
  for (int after : {0, 2, 10}) {
    int calls = 0;
    EXPECT_EQ(failureOf([&] { decode(file, {}, [&] { return ++calls > after; }); }), "Sample loading cancelled.");
  }
}

TEST(RestrictedAudioDecoder, CafGoesToThePcmDecoder) {
  const auto samples = test::sine(1000, 44100, 440.0, 0.5f, 2);
  const Bytes file = test::cafFile(
      {test::cafDescriptionChunk(44100, 0, 4, 2, 16), test::cafDataChunk(test::storePcm(samples, 0, 16, 2, true))});
  const auto result = decode(file);
  ASSERT_TRUE(result.audio);
  EXPECT_EQ(result.audio->frameCount(), 1000u);
  // The backend name must not begin with ffmpeg, which shows that the file took the other path
  // although it entered through the same function.
  EXPECT_EQ(result.provenance.backend.rfind("ffmpeg", 0), std::string::npos);
}

TEST(RestrictedAudioDecoder, WithoutFfmpegOnlyTheRestrictedPathFails) {
  // Binding lasts for the whole process, so once an earlier test has loaded the libraries their
  // absence can no longer be staged.
  if (FfmpegLoader::isBound())
    GTEST_SKIP() << "FFmpeg is already bound in this process; every test runs in a process of its own under CTest";
  // A fresh temporary folder has no libraries in it, so the search comes up empty.
  FfmpegLoader::setCandidateFoldersForTesting({test::TempFolder().path().string()});
  const AacFixture f = aacFixture(1, 3000);
  EXPECT_EQ(failureOf([&] { decode(test::aacMp4(f.encoded, 1, 44100, f.frames)); }), ffmpeg_detail::missingMessage);
  // An empty list brings back the normal search. The second decode then has to succeed, so a
  // failed load must not be remembered as final.
  FfmpegLoader::setCandidateFoldersForTesting({});
  EXPECT_EQ(failureOf([&] { decode(test::aacMp4(f.encoded, 1, 44100, f.frames)); }), "");
}

TEST(RestrictedDecoderIdentity, NamesTheLoadedLibraries) {
  const auto identity = restrictedDecoderIdentity();
  const JsonNode json = readRecord(identity.json);
  EXPECT_EQ(json["classification"].text, "custom");
  const JsonNode& loaded = json["loaded_libraries"];
  ASSERT_TRUE(loaded.isArray());
  ASSERT_EQ(loaded.size(), 3u);
  // Compares only the start of each name, since a version number may follow. The order avformat,
  // avcodec, avutil is fixed, and the digest tests below index by it.
  EXPECT_EQ(loaded.element(0)["filename"].text.substr(0, 14), "libavformat.so");
  EXPECT_EQ(loaded.element(1)["filename"].text.substr(0, 13), "libavcodec.so");
  EXPECT_EQ(loaded.element(2)["filename"].text.substr(0, 12), "libavutil.so");
  EXPECT_EQ(loaded.element(0)["sha256"].text.size(), 64u);
  const bool custom = identity.contract.rfind("sorvane.ffmpeg.custom.v1.", 0) == 0;
  const bool other = identity.contract.rfind("sorvane.ffmpeg.other.v1.", 0) == 0;
  EXPECT_TRUE(custom || other) << identity.contract;
  // The prefix, 64 hex digits and the 7 characters of .aac-lc. The prefix with other is one
  // character shorter than the one with custom.
  EXPECT_EQ(identity.contract.size(), std::string("sorvane.ffmpeg.custom.v1.").size() + 64 + 7 - (other ? 1 : 0));
  EXPECT_EQ(json.find("declared_build") != nullptr, custom);
  EXPECT_EQ(json["qualification"].text, "advisory provenance; verified saved PCM is authoritative");
}

TEST(RestrictedDecoderIdentity, OtherLibrariesGetTheOtherContractAndOnlyAMatchingRecord) {
  using namespace restricted_decoder_detail;
  // The digests are read from the libraries in use, so the test does not depend on which build is
  // installed.
  const JsonNode loaded = readRecord(restrictedDecoderIdentity().json)["loaded_libraries"];
  std::array<std::string, 3> actual;
  for (std::size_t i = 0; i < 3; ++i)
    actual[i] = loaded.element(i)["sha256"].text;

  // The libraries we expect: the custom contract and the built-in record.
  const auto custom = computeRestrictedDecoderIdentity({actual, ""});
  EXPECT_EQ(custom.contract.rfind("sorvane.ffmpeg.custom.v1.", 0), 0u);
  EXPECT_EQ(readRecord(custom.json)["declared_build"]["build_identity"].text.size(), 64u);

  // Other libraries: the other contract over the digests, no declared build.
  std::array<std::string, 3> expected = actual;
  // One differing digest out of three is enough to lose the custom contract.
  expected[1] = std::string(64, '0');
  const auto other = computeRestrictedDecoderIdentity({expected, ""});
  // The key is built from the digests actually loaded, not the expected ones, with a semicolon
  // after each, including the last. Changing the order or a separator would change the contract.
  const std::string key = "sorvane.ffmpeg.runtime.v1;" + actual[0] + ";" + actual[1] + ";" + actual[2] + ";";
  const auto keyDigest = platform::toLowerHex(
      platform::Sha256::of(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size())));
  EXPECT_EQ(other.contract, "sorvane.ffmpeg.other.v1." + keyDigest + ".aac-lc");
  const JsonNode otherJson = readRecord(other.json);
  EXPECT_EQ(otherJson["classification"].text, "custom");
  EXPECT_EQ(otherJson.find("declared_build"), nullptr);

  // A record beside the program is declared only when it names exactly these digests.
  test::TempFolder notices;
  // Takes the codec digest as a parameter so that the same record can be made to match or to miss
  // in one library only.
  auto record = [&](const std::string& codecDigest) {
    return "{\"schema\":1,\"libraries\":{\"avformat\":{\"sha256\":\"" + actual[0] + "\"},\"avcodec\":{\"sha256\":\"" +
           codecDigest + "\"},\"avutil\":{\"sha256\":\"" + actual[2] + "\"}},\"note\":\"local build\"}";
  };
  // The record names the loaded digests while the expectation still differs, so a record is judged
  // against what is loaded.
  notices.write(buildRecordFileName, record(actual[1]));
  const auto declared = computeRestrictedDecoderIdentity({expected, notices.path().string()});
  // A matching record adds a declared build but leaves the contract as it was.
  EXPECT_EQ(declared.contract, other.contract);
  EXPECT_EQ(readRecord(declared.json)["declared_build"]["note"].text, "local build");
  // Overwrites the same file, so this also needs the record to be read anew on each call.
  notices.write(buildRecordFileName, record(std::string(64, 'f')));
  EXPECT_EQ(
      readRecord(computeRestrictedDecoderIdentity({expected, notices.path().string()}).json).find("declared_build"),
      nullptr);
}

// Only the codec ending is exchanged; what stands before it is kept, including a contract that has
// no digest in it.
TEST(RestrictedDecoderIdentity, AlacContracts) {
  using restricted_decoder_detail::alacContract;
  EXPECT_EQ(alacContract("sorvane.ffmpeg.custom.v1.abc.aac-lc"), "sorvane.ffmpeg.custom.v1.abc.alac");
  EXPECT_EQ(alacContract("sorvane.ffmpeg.unknown.v1.aac-lc"), "sorvane.ffmpeg.unknown.v1.alac");
}

// Two kinds of refusal are kept apart: a missing, malformed, non-object, linked or non-file record
// gives no value, whereas an oversized one throws.
TEST(RestrictedDecoderIdentity, BuildRecordsAreSmallRegularStrictJson) {
  using restricted_decoder_detail::readDecoderBuildRecord;
  test::TempFolder temp;
  auto fileOf = [](const std::filesystem::path& p) { return juce::File(p.string()); };
  const auto good = temp.write("good.json", std::string(R"({"schema":1,"libraries":{}})"));
  auto record = readDecoderBuildRecord(fileOf(good));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["schema"].integer(), 1);

  EXPECT_FALSE(readDecoderBuildRecord(fileOf(temp / "missing.json")).has_value());
  EXPECT_FALSE(readDecoderBuildRecord(fileOf(temp.write("bad.json", std::string("{\"a\":1,}")))).has_value());
  EXPECT_FALSE(readDecoderBuildRecord(fileOf(temp.write("list.json", std::string("[1]")))).has_value());
  // The link points to the record accepted above, so being a link is the only reason to refuse it.
  std::filesystem::create_symlink(good, temp / "link.json");
  EXPECT_FALSE(readDecoderBuildRecord(fileOf(temp / "link.json")).has_value());
  EXPECT_FALSE(readDecoderBuildRecord(fileOf(temp.path())).has_value());

  // The object takes 12 bytes, so the padding brings the file to exactly 32768, which is still
  // accepted. One more space makes 32769. Spaces after the object are valid JSON, so size alone
  // separates the two files.
  const std::string padding(32768 - 12, ' ');
  const auto atLimit = temp.write("limit.json", "{\"schema\":1}" + padding);
  EXPECT_TRUE(readDecoderBuildRecord(fileOf(atLimit)).has_value());
  const auto over = temp.write("over.json", "{\"schema\":1}" + padding + " ");
  bool lengthError = false;
  EXPECT_EQ(failureOf([&] { readDecoderBuildRecord(fileOf(over)); }, &lengthError),
            restricted_decoder_detail::buildRecordTooLarge);
  EXPECT_TRUE(lengthError);
}

} // namespace
} // namespace sorvane::prototype
