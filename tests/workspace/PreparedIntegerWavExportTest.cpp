/*
 * Exercises the two-step WAV export on real files in a temporary folder. A request is first
 * prepared, which checks it, measures peaks and spools audio into a private folder, and is then
 * finalized with an approved gain, which publishes the files. Both steps share the fixture's
 * execution object, through which tests set the dither seed, cancel, watch progress or interfere
 * with publication. Results are read back with a separate WAV parser, and the folders are searched
 * for leftovers.
 */
#include "workspace/PreparedIntegerWavExport.h"

#include "engine/SampleRateConversion.h"
#include "tests/engine/SamplerAudioFixture.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/IndependentWavReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sorvane {
namespace {

using test::bestCorrelation;
using test::parseWav;
using test::readFile;

// Makes interleaved samples. The integer division i / channels gives every channel of a frame the
// same value. The phase advances 0.03 radians per frame whatever the rate, so a cycle takes about
// 209 frames, and the 100 frames of the shortest tone still pass the positive peak near frame 52.
std::shared_ptr<const engine::DecodedAudio> tone(std::uint32_t rate, std::uint16_t channels, std::uint64_t frames,
                                                 double amplitude) {
  std::vector<float> samples(frames * channels);
  for (std::uint64_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(amplitude * std::sin(0.03 * static_cast<double>(i / channels)));
  return std::make_shared<const engine::DecodedAudio>(rate, channels, std::move(samples));
}

// Fields other than the name and audio keep their defaults; tests that need a level, pitch or
// playback rate set it on the returned value.
IntegerWavExportSound sound(const std::string& name, std::shared_ptr<const engine::DecodedAudio> audio) {
  IntegerWavExportSound s;
  s.fileName = name;
  s.audio = std::move(audio);
  return s;
}

// The values are matched to the budgets by position, so reordering the fields of the limits type
// would change which budget each number sets.
IntegerWavExportLimits roomyLimits() {
  return {1ULL << 30, 1ULL << 30, 1ULL << 30, 1ULL << 31, 160000000000ULL};
}

// A rate of 0 leaves each sound at its own rate, as the 22050 Hz case further down confirms.
WavExportOptions optionsFor(std::uint16_t bits, std::uint32_t rate = 0) {
  WavExportOptions o;
  o.bitDepth = bits;
  o.sampleRate = rate;
  return o;
}

// Looks at direct children of the folder and does not descend, so callers pass the folder that
// holds the destination. The iterator throws if that folder does not exist.
bool privateFoldersIn(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".sorvane-"))
      return true;
  return false;
}

// Returns a fixed text when nothing is thrown, so a missing refusal shows up as a plain string
// mismatch. Exceptions not derived from std::exception pass through to the test framework.
template <typename F> std::string messageOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

class PreparedExport : public test::TempFolderTest {
protected:
  // GoogleTest builds a new fixture for each test, so a flag, callback or hook pointer stored here
  // by one test does not reach the next. The pointed-to objects are locals of the test and must
  // outlive the calls that use them.
  IntegerWavExportExecution execution;
  // A fixed seed makes the dither repeatable between runs.
  void SetUp() override { execution.ditherSeed = 77; }

  // The destination does not exist yet unless a test creates it. With allowExisting left false, an
  // earlier export into the same folder makes the next prepare refuse.
  IntegerWavExportRequest folderRequest(std::vector<IntegerWavExportSound> sounds, bool allowExisting = false) {
    IntegerWavExportRequest r;
    r.sounds = std::move(sounds);
    r.destination = temp / "out";
    r.destinationIsFolder = true;
    r.allowExistingDestination = allowExisting;
    return r;
  }
};

TEST_F(PreparedExport, EveryBitDepthReadsBackThroughAnIndependentParser) {
  for (const std::uint16_t bits : {16, 24, 32}) {
    SCOPED_TRACE(bits);
    // The previous bit depth left this folder behind, and the request does not permit an existing
    // destination.
    std::filesystem::remove_all(temp / "out");
    auto request =
        folderRequest({sound("Kick.wav", tone(44100, 1, 5000, 0.5)), sound("Snare.wav", tone(48000, 2, 9000, 0.25))});
    auto prepared = PreparedIntegerWavExport::prepare(request, optionsFor(bits, 48000), roomyLimits(), execution);
    const auto& analysis = prepared->analysis();
    ASSERT_EQ(analysis.sounds.size(), 2u);
    EXPECT_EQ(analysis.commonGain, 1.0);
    EXPECT_EQ(analysis.sounds[0].sampleRate, 48000u);
    // The mono sound goes from 44100 to 48000 Hz, so 5000 frames become roughly 5442; the expected
    // count comes from the engine's own rule to avoid a rounding difference.
    EXPECT_EQ(analysis.sounds[0].frames, engine::convertedFrameCount(5000, 44100, 48000));
    EXPECT_NEAR(analysis.sounds[1].positivePeak, 0.25, 1e-3);
    // Preparing must leave the destination untouched; the files appear there on finalize.
    EXPECT_FALSE(std::filesystem::exists(temp / "out"));
    const auto result = prepared->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds);
    ASSERT_EQ(result.files.size(), 2u);
    EXPECT_EQ(result.files[1], temp / "out" / "Snare.wav");
    EXPECT_FALSE(privateFoldersIn(temp.path()));
    const auto wav = parseWav(readFile(result.files[1]));
    // In a WAV header, format 3 is IEEE float and format 1 is integer PCM.
    EXPECT_EQ(wav.format, bits == 32 ? 3 : 1);
    EXPECT_EQ(wav.bits, bits);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 48000u);
    ASSERT_EQ(wav.samples.size(), 2 * 9000u);
    // Same rate: the samples come through unchanged up to quantization.
    const double scale = bits == 32 ? 1.0 : std::ldexp(1.0, bits - 1);
    // The parser returns integer samples as codes, so they are divided by the full scale, 32768
    // for 16 bits, giving a tolerance of 1.5 codes. The odd stride of 97 visits both channels.
    for (std::size_t i = 0; i < wav.samples.size(); i += 97)
      ASSERT_NEAR(wav.samples[i] / scale, request.sounds[1].audio->samples()[i], 1.5 / scale) << i;
    // This file is mono, so its sample count equals its frame count.
    EXPECT_EQ(parseWav(readFile(result.files[0])).samples.size(), analysis.sounds[0].frames);
  }
}

TEST_F(PreparedExport, LoudSoundsNeedApprovalOfTheCommonGain) {
  // One sound above full scale and one well below it: the gain is common to the group, so the loud
  // one sets it for both.
  auto request = folderRequest({sound("a.wav", tone(44100, 1, 3000, 1.4)), sound("b.wav", tone(44100, 1, 3000, 0.2))});
  auto prepared = PreparedIntegerWavExport::prepare(request, optionsFor(16), roomyLimits(), execution);
  const double gain = prepared->analysis().commonGain;
  ASSERT_LT(gain, 1.0);
  EXPECT_GT(prepared->analysis().attenuationDecibels, 0.0);
  // The scaled peak has to stay below 32766/32768. With a peak of about 1.4, that puts the gain
  // near 0.714.
  EXPECT_LT(prepared->analysis().sounds[0].positivePeak * gain, 32766.0 / 32768.0);
  const std::string refused = "Approve the displayed common attenuation before writing this WAV export.";
  // The next double above the displayed gain is already refused, so approval allows no rounding
  // slack upwards. A caller has to pass back the value from the analysis, not one rebuilt from
  // decibels.
  EXPECT_EQ(
      messageOf([&] { prepared->finalize(std::nextafter(gain, 2.0), execution, WavClippingPolicy::reduceAllSounds); }),
      refused);
  // Allowing clipping does not open the way to arbitrary gains: 0.5 is refused under that policy
  // too.
  EXPECT_EQ(messageOf([&] { prepared->finalize(0.5, execution, WavClippingPolicy::allowClipping); }), refused);
  EXPECT_EQ(messageOf([&] { prepared->finalize(0.0, execution, WavClippingPolicy::reduceAllSounds); }), refused);
  // The three refusals above did not use up the prepared export, so it can still be finalized.
  // This success does use it up, and the repeated call below is rejected.
  const auto result = prepared->finalize(gain, execution, WavClippingPolicy::reduceAllSounds);
  EXPECT_EQ(result.attenuation, gain);
  // Nothing clamps: every code stays within the dither of the scaled sample.
  const auto wav = parseWav(readFile(result.files[0]));
  const auto source = request.sounds[0].audio->samples();
  // Equal lengths are required before the loop, which indexes both buffers with one counter.
  ASSERT_EQ(wav.samples.size(), source.size());
  for (std::size_t i = 0; i < source.size(); ++i)
    ASSERT_LE(std::abs(wav.samples[i] - source[i] * gain * 32768.0), 1.5) << i;
  EXPECT_EQ(messageOf([&] { prepared->finalize(gain, execution, WavClippingPolicy::reduceAllSounds); }),
            "This WAV export was already finalized.");
}

TEST_F(PreparedExport, FloatExportsNeverAttenuateAndAllowingTheClipWritesFloatAtUnity) {
  // A peak of 3.0 is far outside the integer range, yet float samples can hold it, so the 32-bit
  // analysis keeps a gain of 1.
  auto request = folderRequest({sound("a.wav", tone(44100, 1, 3000, 3.0))});
  auto floats = PreparedIntegerWavExport::prepare(request, optionsFor(32), roomyLimits(), execution);
  EXPECT_EQ(floats->analysis().commonGain, 1.0);
  floats->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds);
  // Kept in memory because the folder is deleted before each clipped export; these bytes are the
  // reference for both integer depths.
  const auto chosenFloat = readFile(temp / "out" / "a.wav");
  for (const std::uint16_t bits : {16, 24}) {
    SCOPED_TRACE(bits);
    std::filesystem::remove_all(temp / "out");
    auto clipped = PreparedIntegerWavExport::prepare(request, optionsFor(bits), roomyLimits(), execution);
    ASSERT_LT(clipped->analysis().commonGain, 1.0);
    // The analysis proposed a gain below 1, but under this policy a gain of exactly 1 is accepted
    // and the output switches to float.
    const auto result = clipped->finalize(1.0, execution, WavClippingPolicy::allowClipping);
    EXPECT_EQ(result.attenuation, 1.0);
    EXPECT_EQ(result.options.bitDepth, bits) << "the chosen depth stays the remembered one";
    // The peaks stay whole: the file is the same float file a 32-bit export writes.
    const auto bytes = readFile(result.files[0]);
    EXPECT_EQ(bytes, chosenFloat);
    const auto wav = parseWav(bytes);
    EXPECT_EQ(wav.format, 3);
    EXPECT_EQ(wav.bits, 32);
    ASSERT_EQ(wav.samples.size(), 3000u);
    EXPECT_GT(*std::max_element(wav.samples.begin(), wav.samples.end()), 2.9);
    const auto source = request.sounds[0].audio->samples();
    // Exact equality holds because the float path adds no dither or scaling, and widening a float
    // to double loses nothing.
    for (std::size_t i = 0; i < source.size(); ++i)
      ASSERT_EQ(wav.samples[i], static_cast<double>(source[i])) << i;
  }
}

TEST_F(PreparedExport, AllowingTheClipChecksTheLargerFloatFilesAgainstTheOutputBudget) {
  auto request = folderRequest({sound("a.wav", tone(44100, 2, 3000, 3.0))});
  auto limits = roomyLimits();
  // Room for the 16-bit file (44 + 12000 bytes) but not for the float one (58 + 24000).
  limits.wavOutputBytes = 20000;
  // Preparing succeeds because the 16-bit size of 12044 bytes fits in 20000. The larger size of
  // 24058 bytes arises once the policy is known, so finalize has to check the budget again before
  // it publishes.
  auto clipped = PreparedIntegerWavExport::prepare(request, optionsFor(16), limits, execution);
  EXPECT_EQ(messageOf([&] { clipped->finalize(1.0, execution, WavClippingPolicy::allowClipping); }),
            "This export exceeds the group WAV-output budget.");
  EXPECT_FALSE(std::filesystem::exists(temp / "out"));
  // The refusal leaves the export to be written reduced instead.
  const auto result = clipped->finalize(clipped->analysis().commonGain, execution, WavClippingPolicy::reduceAllSounds);
  EXPECT_EQ(parseWav(readFile(result.files[0])).bits, 16);
}

TEST_F(PreparedExport, PeakAtTheLimitNeedsNoAttenuation) {
  // 32766/32768 is exactly representable as a float, so the sample sits right on the limit. The
  // negative sample, about -0.9999, is smaller in magnitude than the limit and does not force a
  // gain either.
  const float limit = static_cast<float>(32766.0 / 32768.0);
  auto audio = std::make_shared<const engine::DecodedAudio>(44100, 1, std::vector<float>{0.0f, limit, -1.0f + 1e-4f});
  auto request = folderRequest({sound("a.wav", audio)});
  EXPECT_EQ(PreparedIntegerWavExport::prepare(request, optionsFor(16), roomyLimits(), execution)->analysis().commonGain,
            1.0);
  // One float step above the limit is enough to require attenuation, which pins the boundary as
  // inclusive.
  audio = std::make_shared<const engine::DecodedAudio>(44100, 1, std::vector<float>{0.0f, std::nextafter(limit, 2.0f)});
  request = folderRequest({sound("a.wav", audio)});
  EXPECT_LT(PreparedIntegerWavExport::prepare(request, optionsFor(16), roomyLimits(), execution)->analysis().commonGain,
            1.0);
}

TEST_F(PreparedExport, TheSameSeedGivesTheSameBytes) {
  const auto audio = tone(44100, 2, 6000, 0.6);
  std::vector<std::vector<std::uint8_t>> files;
  for (int run = 0; run < 2; ++run) {
    // Each run needs an absent destination, since the request does not allow an existing one.
    std::filesystem::remove_all(temp / "out");
    auto prepared = PreparedIntegerWavExport::prepare(folderRequest({sound("a.wav", audio)}), optionsFor(16),
                                                      roomyLimits(), execution);
    files.push_back(readFile(prepared->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds).files[0]));
  }
  // Compares whole files, header included, so anything that varies between runs would show up
  // here, not just the dither.
  EXPECT_EQ(files[0], files[1]);
}

TEST_F(PreparedExport, RequestsAndNamesAreCheckedBeforeAnythingIsWritten) {
  const auto audio = tone(44100, 1, 100, 0.5);
  // One message covers bad settings and a bad sound count, so the cases for 129 sounds, no sounds,
  // 20 bits and a 22050 Hz output rate all expect it.
  const std::string settings = "Choose valid WAV settings and 1 to 128 captured sounds.";
  const std::string plain = "Every exported sound requires a plain .wav filename.";
  const std::string reserved = "This WAV filename is reserved by the operating system.";
  struct Case {
    std::vector<std::string> names;
    WavExportOptions options;
    std::string message;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 129; ++i)
    many.push_back("s" + std::to_string(i) + ".wav");
  // Names are compared without regard to case, so Kick.wav and kick.WAV collide. A reserved device
  // name is recognised by the part before the first dot, which is why lpt9.x.wav is refused. A
  // slash, another extension or a control character makes a name not plain.
  const std::vector<Case> cases{
      {many, optionsFor(16), settings},
      {{"a.wav"}, optionsFor(20), settings},
      {{"a.wav"}, optionsFor(16, 22050), settings},
      {{}, optionsFor(16), settings},
      {{"Kick.wav", "kick.WAV"}, optionsFor(16), "Every exported sound needs a unique filename."},
      {{"COM1.wav"}, optionsFor(16), reserved},
      {{"nul.wav"}, optionsFor(16), reserved},
      {{"lpt9.x.wav"}, optionsFor(16), reserved},
      {{"a/b.wav"}, optionsFor(16), plain},
      {{"a.aif"}, optionsFor(16), plain},
      {{std::string("a\x01.wav")}, optionsFor(16), plain},
  };
  for (const auto& c : cases) {
    std::vector<IntegerWavExportSound> sounds;
    for (const auto& n : c.names)
      sounds.push_back(sound(n, audio));
    EXPECT_EQ(messageOf([&] {
                PreparedIntegerWavExport::prepare(folderRequest(sounds), c.options, roomyLimits(), execution);
              }),
              c.message)
        << (c.names.empty() ? "" : c.names[0]);
  }
  // The reserved port names carry a single digit from 1 to 9, so COM0 and COM10 must be accepted.
  for (const std::string name : {"COM0.wav", "COM10.wav"})
    EXPECT_NO_THROW(validatePlainWavFileName(name));

  // The destination is a file here, so exactly one sound is allowed. Its own name may stay empty,
  // because the file name comes from the destination.
  IntegerWavExportRequest single;
  single.sounds = {sound("", audio), sound("", audio)};
  single.destination = temp / "one.wav";
  EXPECT_EQ(messageOf([&] { PreparedIntegerWavExport::prepare(single, optionsFor(16), roomyLimits(), execution); }),
            settings);
  // With one sound left, the count is valid and the extension check is reached.
  single.sounds.pop_back();
  single.destination = temp / "one.aiff";
  EXPECT_EQ(messageOf([&] { PreparedIntegerWavExport::prepare(single, optionsFor(16), roomyLimits(), execution); }),
            "Choose a .wav filename for the exported sound.");

  auto loud = sound("a.wav", audio);
  // The smallest excess matters: this literal is a float just above 1, a few representable steps
  // away, and must not be rounded into range.
  loud.masterLevel = 1.000001f;
  EXPECT_EQ(messageOf([&] {
              PreparedIntegerWavExport::prepare(folderRequest({loud}), optionsFor(16), roomyLimits(), execution);
            }),
            "WAV export requires a captured Master level between zero and one.");
  EXPECT_EQ(messageOf([&] {
              PreparedIntegerWavExport::prepare(folderRequest({sound("a.wav", nullptr)}), optionsFor(16), roomyLimits(),
                                                execution);
            }),
            "WAV export requires captured audio and its supported renderer identity.");
  // Default limits leave no room for even 100 frames, and running out of budget is reported as
  // std::length_error, not as a bad request.
  EXPECT_THROW(PreparedIntegerWavExport::prepare(folderRequest({sound("a.wav", audio)}), optionsFor(16),
                                                 IntegerWavExportLimits{}, execution),
               std::length_error);
  // Covers all the refusals above at once: none of them may leave a private folder or a
  // destination behind.
  EXPECT_FALSE(privateFoldersIn(temp.path()));
  EXPECT_FALSE(std::filesystem::exists(temp / "out"));
}

TEST_F(PreparedExport, SilentMasterAndOwnRateAreKept) {
  auto quiet = sound("a.wav", tone(22050, 1, 2000, 0.5));
  // Zero is a valid level, not a missing one. The audio becomes silence, so what remains in the
  // file is dither of at most one code.
  quiet.masterLevel = 0.0f;
  auto prepared = PreparedIntegerWavExport::prepare(folderRequest({quiet}), optionsFor(16), roomyLimits(), execution);
  EXPECT_EQ(prepared->analysis().sounds[0].sampleRate, 22050u);
  const auto wav = parseWav(readFile(prepared->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds).files[0]));
  for (const double s : wav.samples)
    ASSERT_LE(std::abs(s), 1.0);
}

// Two partials under a decaying envelope, a different phase on each channel.
std::shared_ptr<const engine::DecodedAudio> twoPartials(std::uint32_t rate, std::uint64_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c) {
      const double t = static_cast<double>(i) / rate;
      // The 96-frame rise from zero avoids a click at the start, and the decay gives the signal a
      // distinct position in time, so a shifted copy does not match as well as it would with a
      // steady tone.
      const double envelope = std::min(1.0, static_cast<double>(i) / 96.0) * std::exp(-3.0 * t);
      // The channel number is added as radians to the 330 Hz partial, so swapped or mixed channels
      // change the waveform. The amplitudes sum to 0.65, which stays inside full scale.
      samples[i * 2 + static_cast<std::size_t>(c)] = static_cast<float>(
          envelope * (0.45 * std::sin(2.0 * M_PI * 330.0 * t + c) + 0.2 * std::sin(2.0 * M_PI * 1210.0 * t)));
    }
  return std::make_shared<const engine::DecodedAudio>(rate, 2, std::move(samples));
}

// The left channel of what pad 1 plays on a 48 kHz output from its trigger on.
std::vector<float> playedAt48k(const std::shared_ptr<const engine::DecodedAudio>& source,
                               const domain::SampleEditSettings& edit, std::size_t frames) {
  test::EngineKit kit;
  kit.kit.addSource(test::engineSourceAt(1, source->frameCount(), source->sampleRate(), 2));
  kit.prepared.emplace_back(test::testId<domain::SampleId>(1), source, 48000, engine::SampleConversionLimits{});
  kit.kit.addLayer(0, test::testLayer(kit.nextLayer++, 1, edit));
  test::EngineRig rig;
  EXPECT_TRUE(rig.install(kit));
  rig.settle(1.0f);
  // Queued before the first render, so the trigger falls into the first block collected below.
  rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  std::vector<float> left;
  // Rendering goes in blocks of 256, so the result may run past the requested length; callers must
  // not expect an exact count.
  while (left.size() < frames) {
    const auto out = rig.render(256);
    left.insert(left.end(), out[0].begin(), out[0].end());
  }
  return left;
}

// "Source rate" writes a 44.1 kHz sound at 44.1 kHz on every pad; a pitched
// pad still sounds as the 48 kHz output plays it.
TEST_F(PreparedExport, SourceRateKeepsEveryPadAtTheSoundsRateAndAPitchedPadAsItPlays) {
  const auto source = twoPartials(44100, 22050);
  // The playback rate is 48000 while the source is 44100, so the two rates cannot be confused: the
  // file must follow the source, the pitch must sound as on the output.
  auto padSound = [&](const std::string& name, std::int32_t cents) {
    auto s = sound(name, source);
    s.edit.pitchCents = cents;
    s.playbackRate = 48000;
    return s;
  };
  // Shifts of 700 and 1200 cents multiply the frequency by about 1.498 and by exactly 2; the zero
  // case must leave the samples alone.
  auto request = folderRequest({padSound("plain.wav", 0), padSound("fifth.wav", 700), padSound("octave.wav", 1200)});
  // Float output avoids quantization and dither, which lets the unpitched pad be compared bit for
  // bit.
  auto prepared = PreparedIntegerWavExport::prepare(request, optionsFor(32), roomyLimits(), execution);
  for (const auto& analysis : prepared->analysis().sounds)
    EXPECT_EQ(analysis.sampleRate, 44100u) << analysis.fileName;
  const auto result = prepared->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds);
  ASSERT_EQ(result.files.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& exported = request.sounds[i];
    SCOPED_TRACE(exported.fileName);
    const auto wav = parseWav(readFile(result.files[i]));
    EXPECT_EQ(wav.rate, 44100u);
    ASSERT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.samples.size() / 2, prepared->analysis().sounds[i].frames);
    if (exported.edit.pitchCents == 0) {
      // The odd stride of 101 alternates between left and right samples.
      for (std::size_t k = 0; k < wav.samples.size(); k += 101)
        ASSERT_EQ(wav.samples[k], static_cast<double>(source->samples()[k])) << k;
      continue;
    }
    std::vector<float> samples(wav.samples.begin(), wav.samples.end());
    // The file is at 44100 Hz and the engine renders at 48000, so the file is brought to the
    // output rate before the two can be compared frame by frame.
    const auto file = engine::resample(std::make_shared<const engine::DecodedAudio>(44100, 2, std::move(samples)),
                                       48000, engine::SampleConversionLimits{});
    std::vector<float> left(file->frameCount());
    for (std::size_t f = 0; f < left.size(); ++f)
      left[f] = file->samples()[f * 2];
    // The engine renders 1024 frames more than the file holds, so the played signal is the longer
    // one. A correlation is used because the two paths convert rates differently and need not
    // agree sample by sample.
    EXPECT_GT(bestCorrelation(left, playedAt48k(source, exported.edit, left.size() + 1024)), 0.99);
  }
}

TEST_F(PreparedExport, CancellingDuringConversionLeavesNoPrivateFolder) {
  std::atomic<bool> cancel{false};
  execution.cancelled = &cancel;
  bool sawConversion = false;
  // Cancels from inside the progress callback once stage 1 reports some work done, so the stop
  // lands in the middle of a conversion. The 44100 to 48000 Hz request is what makes a conversion
  // necessary.
  execution.progress = [&](const IntegerWavExportProgress& p) {
    if (p.stage == 1 && p.done > 0) {
      sawConversion = true;
      cancel = true;
    }
  };
  auto request = folderRequest({sound("a.wav", tone(44100, 2, 50000, 0.5))});
  EXPECT_EQ(
      messageOf([&] { PreparedIntegerWavExport::prepare(request, optionsFor(24, 48000), roomyLimits(), execution); }),
      "WAV export cancelled.");
  // Without this check, a cancel that came too early, or a stage that was skipped, could go
  // unnoticed.
  EXPECT_TRUE(sawConversion);
  EXPECT_FALSE(privateFoldersIn(temp.path()));

  // Dropping a prepared export removes its spools.
  cancel = false;
  // The old callback would set the cancel flag again, so it is cleared together with the flag
  // before the export is prepared anew.
  execution.progress = nullptr;
  auto prepared = PreparedIntegerWavExport::prepare(request, optionsFor(24), roomyLimits(), execution);
  // Copied out because the prepared export is gone by the time the path is checked again.
  const auto folder = prepared->privateFolder();
  EXPECT_TRUE(std::filesystem::exists(folder / "pcm-0"));
  prepared.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(PreparedExport, ReplacingBacksUpTheEarlierFileAndRemovesTheBackupAfterSuccess) {
  std::filesystem::create_directory(temp / "out");
  // Only b.wav exists beforehand, so the second sound, index 1, is the one that has an earlier
  // file to back up.
  temp.write("out/b.wav", "old b");
  auto request =
      folderRequest({sound("a.wav", tone(44100, 1, 3000, 0.5)), sound("b.wav", tone(44100, 1, 3000, 0.5))}, true);
  auto prepared = PreparedIntegerWavExport::prepare(request, optionsFor(16), roomyLimits(), execution);
  std::vector<std::filesystem::path> backups;
  IntegerWavExportHooks hooks;
  // Stage 5 reports a file's turn to be published. A done count of 1 is the turn of the second
  // file, so exactly one backup path is expected below.
  hooks.observe = [&](int stage, const std::filesystem::path&, std::uint64_t done) {
    if (stage == 5 && done == 1)
      backups.push_back(prepared->privateFolder() / "original-1.wav");
  };
  execution.hooks = &hooks;
  const auto result = prepared->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds);
  EXPECT_EQ(parseWav(readFile(temp / "out" / "b.wav")).samples.size(), 3000u);
  EXPECT_EQ(parseWav(readFile(temp / "out" / "a.wav")).samples.size(), 3000u);
  EXPECT_FALSE(privateFoldersIn(temp.path()));
  ASSERT_EQ(backups.size(), 1u);
  // A successful export must not leave the old content lying around, even under its backup name.
  EXPECT_FALSE(std::filesystem::exists(backups[0]));
}

TEST_F(PreparedExport, ATouchedTargetStopsPublicationAndRestoresWhatMoved) {
  std::filesystem::create_directory(temp / "out");
  temp.write("out/a.wav", "old a");
  temp.write("out/b.wav", "old b");
  auto request =
      folderRequest({sound("a.wav", tone(44100, 1, 3000, 0.5)), sound("b.wav", tone(44100, 1, 3000, 0.5))}, true);
  auto prepared = PreparedIntegerWavExport::prepare(request, optionsFor(16), roomyLimits(), execution);
  IntegerWavExportHooks hooks;
  // Another program rewrites b.wav just before it is published.
  hooks.observe = [&](int stage, const std::filesystem::path& file, std::uint64_t) {
    // By this turn a.wav has already been replaced, so the failure on b.wav forces a rollback of a
    // finished file and not just an early stop.
    if (stage == 5 && file.filename() == "b.wav") {
      std::ofstream(file, std::ios::trunc) << "someone else's b";
    }
  };
  execution.hooks = &hooks;
  EXPECT_EQ(messageOf([&] { prepared->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds); }),
            "The WAV export destination changed while exporting. Choose the destination again.");
  const auto a = readFile(temp / "out" / "a.wav");
  EXPECT_EQ(std::string(a.begin(), a.end()), "old a");
  // The other program's content must survive: recovery puts back what the export moved and leaves
  // the foreign change alone.
  const auto b = readFile(temp / "out" / "b.wav");
  EXPECT_EQ(std::string(b.begin(), b.end()), "someone else's b");
  EXPECT_FALSE(privateFoldersIn(temp.path()));
  // A failed publication also uses up the prepared export; a retry has to start from prepare.
  EXPECT_THROW(prepared->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds), std::logic_error);
}

TEST_F(PreparedExport, AFailedRecoveryKeepsThePrivateFolderAndNamesIt) {
  std::filesystem::create_directory(temp / "out");
  temp.write("out/a.wav", "old a");
  temp.write("out/b.wav", "old b");
  auto request =
      folderRequest({sound("a.wav", tone(44100, 1, 3000, 0.5)), sound("b.wav", tone(44100, 1, 3000, 0.5))}, true);
  auto prepared = PreparedIntegerWavExport::prepare(request, optionsFor(16), roomyLimits(), execution);
  // Read before finalize, as the expected message and the checks after the failure need it.
  const auto folder = prepared->privateFolder();
  IntegerWavExportHooks hooks;
  // The published a.wav is changed, then b.wav's turn fails: a.wav cannot be
  // taken back, so its original stays in the private folder.
  hooks.observe = [&](int stage, const std::filesystem::path& file, std::uint64_t) {
    if (stage == 5 && file.filename() == "b.wav") {
      // Appending one byte makes the published file differ from what the export wrote, so recovery
      // may not delete or overwrite it.
      std::ofstream(temp / "out" / "a.wav", std::ios::app) << "x";
      std::ofstream(file, std::ios::app) << "x";
    }
  };
  execution.hooks = &hooks;
  const auto message = messageOf([&] { prepared->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds); });
  EXPECT_EQ(message,
            "The destination changed during WAV export recovery. Original files were retained in " + folder.string());
  // Backups are numbered by the sound's index, so a.wav is original-0.
  const auto kept = readFile(folder / "original-0.wav");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old a");
  // The failed export keeps this folder, so the test removes it.
  std::filesystem::remove_all(folder);
}

TEST_F(PreparedExport, SingleFileExportPublishesOnceAndNeverReplacesWithoutPermission) {
  IntegerWavExportRequest single;
  single.sounds = {sound("", tone(44100, 2, 3000, 0.5))};
  single.destination = temp / "one.wav";
  auto prepared = PreparedIntegerWavExport::prepare(single, optionsFor(24), roomyLimits(), execution);
  EXPECT_EQ(prepared->analysis().sounds[0].fileName, "one.wav");
  const auto result = prepared->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds);
  EXPECT_EQ(result.files, std::vector<std::filesystem::path>{temp / "one.wav"});
  EXPECT_EQ(parseWav(readFile(temp / "one.wav")).bits, 24);
  // The refusal already comes from prepare, before any audio work, because the first export left
  // one.wav in place.
  EXPECT_EQ(messageOf([&] { PreparedIntegerWavExport::prepare(single, optionsFor(24), roomyLimits(), execution); }),
            "That export destination already exists. Choose a new name; export never replaces an existing file or "
            "folder.");
  // The same request passes once replacement is allowed, and the new bit depth shows that the file
  // was really rewritten.
  single.allowExistingDestination = true;
  auto again = PreparedIntegerWavExport::prepare(single, optionsFor(16), roomyLimits(), execution);
  again->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds);
  EXPECT_EQ(parseWav(readFile(temp / "one.wav")).bits, 16);
  EXPECT_FALSE(privateFoldersIn(temp.path()));
}

// A new folder typed into the chooser may lie in folders that do not exist
// yet (no Documents folder at all): they are made, and the export goes on.
TEST_F(PreparedExport, MissingFoldersAboveTheDestinationAreMade) {
  struct Case {
    std::filesystem::path destination;
    bool folder;
  };
  // The first two cases lack several levels of folders. The third reuses the Documents folder made
  // by the first, so creation must also cope with a parent that is already there.
  for (const auto& c : {Case{temp / "Documents" / "Untitled", true}, Case{temp / "a" / "b" / "c" / "take.wav", false},
                        Case{temp / "Documents" / "Second", true}}) {
    SCOPED_TRACE(c.destination.string());
    IntegerWavExportRequest request;
    request.sounds = {sound("pad-001.wav", tone(44100, 1, 3000, 0.5))};
    request.destination = c.destination;
    request.destinationIsFolder = c.folder;
    request.allowExistingDestination = true;
    auto prepared = PreparedIntegerWavExport::prepare(request, optionsFor(24), roomyLimits(), execution);
    const auto result = prepared->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds);
    ASSERT_EQ(result.files.size(), 1u);
    // For a single file the destination itself is the result and the sound's own name is ignored;
    // for a folder the name is appended.
    EXPECT_EQ(result.files[0], c.folder ? c.destination / "pad-001.wav" : c.destination);
    EXPECT_EQ(parseWav(readFile(result.files[0])).samples.size(), 3000u);
    // The private folder is made next to the destination, so the search goes to its parent.
    EXPECT_FALSE(privateFoldersIn(c.destination.parent_path()));
  }
}

// A dangling link above the destination is not followed to make its
// target; the export says what failed, not that the disk is full.
TEST_F(PreparedExport, ADanglingLinkAboveTheDestinationIsNotFollowed) {
  // The link's target does not exist, so making a folder at the link's path fails with "File
  // exists" although nothing can be opened through it.
  std::filesystem::create_directory_symlink(temp / "nowhere", temp / "gone");
  auto request = folderRequest({sound("a.wav", tone(44100, 1, 3000, 0.5))}, true);
  request.destination = temp / "gone" / "inner" / "out";
  EXPECT_EQ(messageOf([&] { PreparedIntegerWavExport::prepare(request, optionsFor(24), roomyLimits(), execution); }),
            "Could not create the export folder: File exists.");
  // Following the link would have created this folder somewhere the user did not name.
  EXPECT_FALSE(std::filesystem::exists(temp / "nowhere"));
}

} // namespace
} // namespace sorvane
