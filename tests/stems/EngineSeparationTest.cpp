/*
 * Drives whole separation jobs through EngineJob and checks what each one leaves behind: status,
 * error text, receipt, schedule file, progress reports and stem samples. The receipt and schedule
 * are read back with small text scanners, and the shift found in the schedule feeds
 * identityReference, which recomputes the expected stem with the tensor library so that it can be
 * compared bit for bit. Other tests make a job fail, at its checks, in the model or by cancelling,
 * and look at what remains on disk. The tensor library's thread count and the memory reservations
 * belong to the whole process, so one test's leftovers would reach the next job.
 */
#include "tests/stems/EngineRunFixture.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "stems/engine/CanonicalWavReader.h"
#include "stems/engine/InputStatistics.h"
#include "stems/engine/OverlapAdd.h"
#include "stems/engine/StemWavWriter.h"

#include "tests/support/Signals.h"

#include <ATen/Parallel.h>
#include <torch/torch.h>

#include <regex>
#include <set>
#include <sstream>

namespace sorvane::demucs::engine::testing {
namespace {

constexpr std::size_t kThreeSeconds = 3 * 44100;

std::vector<float> music(std::size_t frames) {
  auto left = sorvane::test::sine(frames, 44100, 440, 0.4f);
  const auto right = sorvane::test::noise(frames, 7, 0.2f);
  std::vector<float> interleaved(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i] + 0.05f;
  }
  return interleaved;
}

// The keys of the receipt's outer object, in the order they appear.
std::vector<std::string> outerKeys(const std::string& json) {
  // One pass tracks the nesting depth and whether the scan is inside a string, so brackets within
  // strings do not count. A string is a key if it closes at depth 1 with a colon right behind it,
  // which relies on the receipt having no space before its colons. Keys of nested objects, such as
  // signature, close at a greater depth and are left out.
  std::vector<std::string> keys;
  int depth = 0;
  bool inString = false;
  std::string current;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\') {
        current += json[++i];
      } else if (c == '"') {
        inString = false;
        if (depth == 1 && i + 1 < json.size() && json[i + 1] == ':')
          keys.push_back(current);
      } else {
        current += c;
      }
    } else if (c == '"') {
      inString = true;
      current.clear();
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return keys;
}

// Returns the first match at any depth, so for a key repeated per model it gives the first model's
// value. Strings come back with their quotes, which is why callers compare against quoted text,
// and a missing key gives an empty string. A string value ends at its first quote character, so
// values with escaped quotes must be checked another way.
std::string member(const std::string& json, const std::string& key) {
  const std::regex pattern("\"" + key + "\":(\"[^\"]*\"|[^,}\\]]*)");
  std::smatch match;
  return std::regex_search(json, match, pattern) ? match[1].str() : "";
}

// A file that cannot be opened gives an empty list, so the callers' size checks fail rather than
// the read.
std::vector<std::string> lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);)
    all.push_back(line);
  return all;
}

// The tensor borrows the vector's memory without copying it, so the vector must outlive the tensor
// and must not be resized meanwhile. The non-const reference keeps a temporary from being passed.
at::Tensor asTensor(std::vector<float>& values, at::IntArrayRef shape) {
  return torch::from_blob(values.data(), shape, torch::kFloat32);
}

// What the identity model's one segment gives, worked out here with the
// tensor library's transforms: the segment's spectrogram and waveform,
// standardised and restored, inverted and summed, then the overlap-add of a
// single segment.
std::vector<float> identityReference(const fs::path& input, std::uint64_t shift) {
  auto reader = readCanonicalWav(input);
  const auto statistics = readStatistics(reader);
  const auto frames = reader.frames;
  // The shift must not exceed kMaxShift, since these values are unsigned. A larger shift gives a
  // shorter leading gap and so a shorter length.
  const std::uint64_t length = frames + kMaxShift - shift;
  // A function that returns a value cannot use the ASSERT macros, so this check records a failure
  // and carries on.
  EXPECT_LT(length, kSegmentStride); // one segment
  const auto segment = static_cast<std::int64_t>(kSegmentFrames);
  // Centres the shifted track in the segment; the start is usually negative, hence the signed
  // casts. With 132300 frames and a shift equal to kMaxShift, length is 132300, the margin is
  // (343980 - 132300) / 2 = 105840 and the start is -105840.
  const std::int64_t start = static_cast<std::int64_t>(shift) - static_cast<std::int64_t>(kMaxShift) -
                             static_cast<std::int64_t>((kSegmentFrames - length) / 2);
  auto wave = segmentInput(reader, statistics, start);
  const auto x = asTensor(wave, {2, segment});
  // Uses the engine's own window values, because a window computed here could differ in the last
  // bit. The 16384 bytes are 4096 floats.
  std::ifstream hannFile(fs::path(SORVANE_ENGINE_ASSETS) / "hann.f32", std::ios::binary);
  std::vector<float> hannValues(4096);
  hannFile.read(reinterpret_cast<char*>(hannValues.data()), 16384);
  const auto hann = asTensor(hannValues, {4096});

  namespace F = torch::nn::functional;
  // The segment's 343980 samples are 84 short of 336 hops of 1024. The right side gets those 84 on
  // top of 1536, giving 1620 and a total of 347136.
  const auto padded =
      F::pad(x.unsqueeze(0), F::PadFuncOptions({1536, 1620}).mode(torch::kReflect)).squeeze(0); // [2, 347136]
  // Centring pads the ends again, so 347136 samples give 347136 / 1024 + 1 = 340 frames of 2049
  // bins.
  const auto spectrum = torch::stft(padded, 4096, 1024, 4096, hann, true, "reflect", true, true, true);
  // Drops the highest bin and two frames at each end, leaving 2048 bins by 336 frames.
  const auto z = spectrum.narrow(1, 0, 2048).narrow(2, 2, 336);
  // Real and imaginary parts become a dimension next to the audio channel, so the later view as
  // four channels holds left real, left imaginary, right real, right imaginary.
  const auto parts = torch::view_as_real(z).permute({0, 3, 1, 2}).contiguous(); // [2, 2, 2048, 336]
  const std::vector<std::int64_t> all{0, 1, 2, 3};
  const auto spectralMean = parts.view({1, 4, 2048, 336}).mean({1, 2, 3}, true).item<float>();
  const auto spectralStd = parts.view({1, 4, 2048, 336}).std({1, 2, 3}, true, true).item<float>();
  const auto waveMean = x.view({1, 2, segment}).mean({1, 2}, true).item<float>();
  const auto waveStd = x.view({1, 2, segment}).std({1, 2}, true, true).item<float>();
  // The small constant is added to the deviation here but not in restore, so the round trip is not
  // an exact identity. With mean 0 and deviation 0.1, a value of 0.5 returns as about 0.49995.
  // Cancelling the two steps on paper would break the bitwise match.
  auto standardise = [](const at::Tensor& t, float mean, float deviation) {
    const auto d = torch::full({1}, deviation, torch::kFloat32) + 1e-5;
    return (t - torch::full({1}, mean, torch::kFloat32)) / d;
  };
  auto restore = [](const at::Tensor& t, float mean, float deviation) {
    return t * at::scalar_tensor(deviation, torch::kFloat32) + at::scalar_tensor(mean, torch::kFloat32);
  };
  const auto frequency = restore(standardise(parts, spectralMean, spectralStd), spectralMean, spectralStd);
  const auto complex = torch::view_as_complex(frequency.permute({0, 2, 3, 1}).contiguous()); // [2, 2048, 336]
  // The inverse needs the full 2049 by 340 grid, so the bin and frames dropped earlier come back
  // as zeros.
  auto full = torch::zeros({2, 2049, 340}, torch::kComplexFloat);
  full.narrow(1, 0, 2048).narrow(2, 2, 336).copy_(complex);
  const auto inverse = torch::istft(full, 4096, 1024, 4096, hann, true, true, true, 347136, false);
  // Cuts off the 1536 samples of left padding and whatever follows the segment.
  const auto branch = inverse.narrow(1, 1536, segment);
  const auto restoredWave = restore(standardise(x, waveMean, waveStd), waveMean, waveStd);
  const auto source = (branch + restoredWave).contiguous();
  const float* r = source.data_ptr<float>();

  std::vector<float> stem(2 * frames);
  const std::uint64_t e = (kSegmentFrames - length) / 2;
  for (std::uint64_t t = 0; t < frames; ++t) {
    // Position of input frame t in the shifted track. Adding e gives its place in the segment, and
    // start + e + p comes back to t, so each output frame lines up with its input frame.
    const std::uint64_t p = t + kMaxShift - shift;
    // A triangular weight that starts at 1 rather than 0, so the division by w further down is
    // defined for the first frame too.
    const std::uint64_t rise = p < kHalfSegment ? p + 1 : kSegmentFrames - p;
    const float w = static_cast<float>(rise) / static_cast<float>(kHalfSegment);
    for (std::uint64_t c = 0; c < 2; ++c) {
      const float product = w * r[c * kSegmentFrames + e + p];
      // Multiplying by w and dividing again looks redundant, but each step rounds, and the result
      // can differ from r in its last bit. Both are kept because the stems are compared bitwise.
      const float y = (product / w) * statistics.scale + statistics.mean;
      stem[2 * t + c] = y;
    }
  }
  return stem;
}

ENGINE_PROFILE_TEST(EngineSeparationTest, NormalPresetIdentityModelMatchesTheReference) {
  EngineJob job(music(kThreeSeconds));
  // Covers three cases of JSON escaping: a control character, quotes, and a two-byte UTF-8
  // character, which the receipt must carry unchanged.
  job.request.preprocessing = "tab\there \"quoted\" \xc3\xa9";
  ASSERT_EQ(job.run(1), 0) << job.error;
  EXPECT_EQ(job.result.complete, 1u);
  EXPECT_EQ(job.result.stems, 4u);
  EXPECT_EQ(job.result.frames, kThreeSeconds);
  EXPECT_EQ(job.result.receiptLength, job.receipt.size());

  const std::vector<std::string> expectedKeys{"status",
                                              "processing_identity",
                                              "runtime",
                                              "arithmetic_profile",
                                              "arithmetic_observation",
                                              "device",
                                              "preset",
                                              "precision",
                                              "threads",
                                              "interop_threads",
                                              "frames",
                                              "channels",
                                              "sample_rate",
                                              "seed",
                                              "shifts",
                                              "segment_frames",
                                              "stride_frames",
                                              "overlap",
                                              "whole_track_mean",
                                              "whole_track_unbiased_std",
                                              "whole_track_scale",
                                              "preprocessing_identity",
                                              "verified_generation_identity",
                                              "index_sha256",
                                              "hann_sha256",
                                              "mt_state_sha256",
                                              "models",
                                              "schedule_file",
                                              "schedule_sha256",
                                              "random_calls",
                                              "random_mt_words",
                                              "verification_seconds",
                                              "statistics_seconds",
                                              "model_loading_seconds",
                                              "native_preprocessing_seconds",
                                              "neural_inference_seconds",
                                              "native_reconstruction_seconds",
                                              "writing_seconds",
                                              "total_seconds",
                                              "temporary_output_bytes",
                                              "duration_dependent_audio_in_memory",
                                              "gain_compensation",
                                              "clipping",
                                              "residual_reassignment",
                                              "publication_owner"};
  EXPECT_EQ(outerKeys(job.receipt), expectedKeys);
  EXPECT_EQ(job.receipt.find('\n'), std::string::npos);
  EXPECT_EQ(member(job.receipt, "arithmetic_profile"), "\"" + std::string(stems::cpuProfileNameOf(0)) + "\"");
  EXPECT_EQ(member(job.receipt, "aten_cpu_capability"), "\"DEFAULT\"");
  EXPECT_EQ(member(job.receipt, "ucrt_fma3"), "0");
  EXPECT_EQ(member(job.receipt, "omp_max_threads"), "8");
  EXPECT_EQ(member(job.receipt, "preset"), "\"normal\"");
  // Four stems of two 4-byte channels take 32 bytes per frame. The 7 extra frames stand for 224
  // more bytes, 56 per stem: 32 * 132307 = 4233824 in all.
  EXPECT_EQ(member(job.receipt, "temporary_output_bytes"), std::to_string(32 * (kThreeSeconds + 7)));
  EXPECT_NE(job.receipt.find("\"preprocessing_identity\":\"tab\\u0009here \\\"quoted\\\" \xc3\xa9\""),
            std::string::npos)
      << job.receipt;
  // Hashes the file as it lies on disk after the job, so a line added after the receipt's hash was
  // taken would show.
  EXPECT_EQ(member(job.receipt, "schedule_sha256"), "\"" + sha256File(job.output() / "schedule.jsonl") + "\"");
  EXPECT_EQ(member(job.receipt, "signature"), "\"955717e8\"");

  // One shift draw, one draw per segment; every line names its call.
  const auto schedule = lines(job.output() / "schedule.jsonl");
  ASSERT_EQ(schedule.size(), 2u);
  EXPECT_EQ(member(job.receipt, "random_calls"), "2");
  const std::regex line(R"(\{"call":(\d+),"n":(\d+),"value":(\d+),"mt_words":(\d+)\})");
  std::smatch first, second;
  ASSERT_TRUE(std::regex_match(schedule[0], first, line)) << schedule[0];
  ASSERT_TRUE(std::regex_match(schedule[1], second, line)) << schedule[1];
  // The order of the two lines matters: the shift is drawn before the segment's draw, and the
  // value on the first line is the one used to build the reference.
  EXPECT_EQ(first[2].str(), "22051");
  EXPECT_EQ(second[2].str(), "1");
  const auto shift = std::stoull(first[3].str());
  EXPECT_EQ(member(job.receipt, "shift"), first[3].str());

  const auto reference = identityReference(job.input(), shift);
  for (const auto name : kStemNames) {
    const auto stem = job.stem(std::string(name));
    ASSERT_EQ(stem.size(), 2 * kThreeSeconds) << name;
    // Compares bit patterns, so even 0 and -0 count as different. Counting the differences shows
    // whether a failure touches a few samples or the whole stem.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < stem.size(); ++i)
      differing += std::memcmp(&stem[i], &reference[i], sizeof(float)) != 0 ? 1 : 0;
    EXPECT_EQ(differing, 0u) << name;
  }

  // Progress: verify, statistics, load, compile before the forward, write,
  // then the segment counted.
  std::vector<std::uint32_t> phases;
  for (const auto& step : job.progress)
    phases.push_back(step.phase);
  // Phase numbers do not follow time: 4 is reported before 2, and 6 before 5. The segment is
  // counted as done only after its output has been written.
  EXPECT_EQ(phases, (std::vector<std::uint32_t>{1, 1, 4, 4, 2, 3, 6, 5}));
  EXPECT_EQ(job.progress.back().done, 1u);
  EXPECT_EQ(job.progress.back().total, 1u);
}

// Each model of the extended preset draws its own shift and gives one stem:
// stem k must follow the shift on the schedule's line of model k.
ENGINE_PROFILE_TEST(EngineSeparationTest, ExtendedPresetIdentityStemsFollowTheirOwnShifts) {
  const LinkedEngineScope linked;
  EngineJob job(music(kThreeSeconds));
  ASSERT_EQ(job.run(2), 0) << job.error;
  const auto schedule = lines(job.output() / "schedule.jsonl");
  ASSERT_EQ(schedule.size(), 8u);
  const std::regex line(R"(\{"call":\d+,"n":22051,"value":(\d+),"mt_words":\d+\})");
  std::set<std::uint64_t> shifts;
  for (std::size_t k = 0; k < kStemNames.size(); ++k) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(schedule[2 * k], match, line)) << schedule[2 * k];
    const auto shift = std::stoull(match[1].str());
    shifts.insert(shift);
    const auto reference = identityReference(job.input(), shift);
    const auto stem = job.stem(std::string(kStemNames[k]));
    // Must stop the test on a mismatch, because the memcmp below reads the stem's length from both
    // buffers.
    ASSERT_EQ(stem.size(), reference.size()) << kStemNames[k];
    EXPECT_EQ(std::memcmp(stem.data(), reference.data(), stem.size() * sizeof(float)), 0) << kStemNames[k];
  }
  // The pinned draws differ, so a stem written with another model's shift
  // would not match.
  EXPECT_EQ(shifts.size(), 4u);
}

// For silence the scale is 1e-8, not 0, so rescaling alone would turn a model output of 1 into
// 1e-8. The exact comparison with zero rejects even that.
ENGINE_PROFILE_TEST(EngineSeparationTest, SilenceComesOutAsZerosWhateverTheModelSays) {
  const LinkedEngineScope linked;
  EngineJob job(std::vector<float>(2 * kThreeSeconds, 0.0f), kConstantModel);
  ASSERT_EQ(job.run(2), 0) << job.error;
  EXPECT_EQ(member(job.receipt, "preset"), "\"extended\"");
  // Kept as a named object because the regex iterator holds a pointer to it while iterating.
  const std::regex signature("\"signature\":\"([0-9a-f]{8})\"");
  std::vector<std::string> order;
  for (std::sregex_iterator it(job.receipt.begin(), job.receipt.end(), signature), end; it != end; ++it)
    order.push_back((*it)[1].str());
  EXPECT_EQ(order, kExtendedModels);
  EXPECT_EQ(member(job.receipt, "random_calls"), "8");
  EXPECT_EQ(lines(job.output() / "schedule.jsonl").size(), 8u);
  for (const auto name : kStemNames) {
    const auto stem = job.stem(std::string(name));
    ASSERT_EQ(stem.size(), 2 * kThreeSeconds);
    for (const float v : stem)
      ASSERT_EQ(v, 0.0f) << name;
  }
  // Four loads, each pass counted against the sum of the four passes.
  std::vector<std::uint64_t> loads;
  for (const auto& step : job.progress) {
    if (step.phase == 2)
      loads.push_back(step.done);
    if (step.phase == 3 || step.phase == 5 || step.phase == 6) {
      EXPECT_EQ(step.total, 4u);
    }
  }
  // Each load reports how many models came before it, so the count starts at 0 and ends at 3.
  EXPECT_EQ(loads, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

ENGINE_PROFILE_TEST(EngineSeparationTest, ModelOutputsOutsideTheContractEndTheJob) {
  const LinkedEngineScope linked;
  struct Case {
    const char* model;
    std::int32_t status;
    const char* message;
  };
  // Status 3 goes with outputs of the wrong number or shape, status 4 with outputs of the right
  // form that hold non-finite values. The two branches have separate messages, so each gets its
  // own model.
  const Case cases[] = {
      {kThreeOutputsModel, 3, "Neural output arity mismatch"},
      {kWrongShapeModel, 3, "Neural output contract mismatch"},
      {kNanModel, 4, "Non-finite frequency prediction"},
      {kNanWaveformModel, 4, "Non-finite waveform prediction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EngineJob job(music(kThreeSeconds), c.model);
    EXPECT_EQ(job.run(1), c.status);
    EXPECT_EQ(job.error, c.message);
    EXPECT_EQ(job.result.complete, 0u);
    EXPECT_EQ(job.receipt, "");
    // What was written stays for the caller.
    EXPECT_TRUE(fs::exists(job.output() / "schedule.jsonl"));
  }
}

ENGINE_PROFILE_TEST(EngineSeparationTest, RefusalsBeforeAnyModelRuns) {
  const LinkedEngineScope linked;
  {
    SCOPED_TRACE("leftover stem folder");
    EngineJob job(music(kThreeSeconds));
    // The name is not one of the stems and the entry is a folder, yet it is enough for a refusal.
    // The empty progress list shows that this check precedes the first report.
    fs::create_directory(job.output() / "other.wav");
    EXPECT_EQ(job.run(1), 2);
    EXPECT_EQ(job.error, "Private output already contains a stem");
    EXPECT_FALSE(fs::exists(job.output() / "schedule.jsonl"));
    EXPECT_TRUE(job.progress.empty());
  }
  {
    SCOPED_TRACE("leftover schedule");
    EngineJob job(music(kThreeSeconds));
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // job starts.
    std::ofstream(job.output() / "schedule.jsonl") << "old\n";
    EXPECT_EQ(job.run(1), 2);
    EXPECT_EQ(job.error, "Private output already contains a schedule");
    EXPECT_FALSE(fs::exists(job.output() / "drums.wav"));
  }
  {
    SCOPED_TRACE("output is a file");
    EngineJob job(music(kThreeSeconds));
    fs::remove(job.output());
    std::ofstream(job.output()) << "x";
    EXPECT_EQ(job.run(1), 2);
    EXPECT_EQ(job.error, "Private output directory must already exist");
  }
  {
    SCOPED_TRACE("model of the right size, other content");
    EngineJob job(music(kThreeSeconds));
    // Opening for both reading and writing keeps the file's content, so only the byte at offset 40
    // changes and the size stays right. That leaves the hash to catch it. The close below flushes
    // the byte before the job reads the file.
    std::fstream model(job.models() / "tiny.pt", std::ios::in | std::ios::out | std::ios::binary);
    model.seekp(40);
    model.put('\x5a');
    model.close();
    EXPECT_EQ(job.run(2), 3);
    EXPECT_EQ(job.error, "Model hash/size mismatch: f7e0c4bc");
    EXPECT_EQ(job.progress.size(), 1u); // no report for that model
    EXPECT_TRUE(fs::is_empty(job.output()));
  }
  {
    SCOPED_TRACE("model index is a folder");
    EngineJob job(music(kThreeSeconds));
    // A folder of the same name makes the path exist but not open as a file, which gives status 4
    // instead of the 2 used for bad requests and output folders.
    fs::remove(job.models() / "model-index.tsv");
    fs::create_directory(job.models() / "model-index.tsv");
    EXPECT_EQ(job.run(1), 4);
    EXPECT_EQ(job.error, "Cannot open model index");
    EXPECT_TRUE(fs::is_empty(job.output()));
  }
  {
    SCOPED_TRACE("frame count");
    EngineJob job(music(kThreeSeconds));
    job.request.frames += 1;
    EXPECT_EQ(job.run(1), 2);
    EXPECT_EQ(job.error, "Canonical frame count does not match the request");
  }
}

ENGINE_PROFILE_TEST(EngineSeparationTest, CancellationAndChangedThreadsStopTheJob) {
  const LinkedEngineScope linked;
  {
    // Asked to stop while the first segment is about to run.
    EngineJob job(music(kThreeSeconds));
    // Phase 3 is reported before the forward pass, so the request to stop arrives after the model
    // has loaded but before any segment is complete.
    job.onProgress = [](EngineJob& j, std::uint32_t phase) {
      if (phase == 3)
        j.cancelNow = true;
    };
    EXPECT_EQ(job.run(1), 1);
    EXPECT_EQ(job.error, "Separation cancelled");
    EXPECT_EQ(job.result.complete, 0u);
  }
  {
    // The tensor library is shared with this process: a changed thread count is
    // seen by the next job's dispatch check.
    EngineJob job(music(kThreeSeconds));
    at::set_num_threads(4);
    // The checks up to the reset are EXPECTs, so a failure here still reaches the line that
    // restores 8 threads.
    EXPECT_EQ(job.run(1), 3);
    EXPECT_EQ(job.error, "CPU arithmetic dispatch differs from the qualified profile");
    EXPECT_TRUE(fs::is_empty(job.output()));
    at::set_num_threads(8);
    // Shows that the refusal leaves nothing behind once the thread count is restored. Two frames
    // are the fewest with an unbiased deviation, and the receipt's size is 32 * (2 + 7) = 288
    // bytes.
    EngineJob again(std::vector<float>(2 * 2, 0.0f), kSilenceModel);
    ASSERT_EQ(again.run(1), 0) << again.error;
    EXPECT_EQ(again.stem("vocals"), std::vector<float>(4, 0.0f));
    EXPECT_EQ(member(again.receipt, "temporary_output_bytes"), "288");
  }
}

// The copy of the engine linked into this program sees the memory figures
// this test sets; the loaded library would see the machine's.
ENGINE_PROFILE_TEST(EngineSeparationTest, SegmentMemoryIsReservedThroughTheSharedBudget) {
  using sorvane::engine::AudioProcessingMemory;
  {
    // 600 MiB free on an 8 GiB machine leaves 88 MiB once 512 MiB are kept
    // for other apps: less than one segment needs.
    sorvane::test::FixedMemoryStatus memory(8 * sorvane::test::GiB, 600 * sorvane::test::MiB);
    EngineJob job(music(kThreeSeconds));
    job.linked = true;
    EXPECT_EQ(job.run(1), 4);
    // The need is matched only as some 2xx MiB, while the 88 MiB available is exact because it
    // follows from the fixed figures.
    EXPECT_TRUE(
        std::regex_match(job.error, std::regex("Separating stems needs about 2[0-9]{2} MiB of additional memory; "
                                               "88 MiB is available after leaving memory for other apps and "
                                               "audio jobs\\. Close other apps or use a shorter section, then "
                                               "try again\\.")))
        << job.error;
    EXPECT_EQ(job.result.complete, 0u);
    EXPECT_TRUE(fs::is_empty(job.output()));
    EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);
  }
  {
    sorvane::test::FixedMemoryStatus memory(8 * sorvane::test::GiB, 4 * sorvane::test::GiB);
    EngineJob job(music(kThreeSeconds), kSilenceModel);
    job.linked = true;
    // Stays 0 if phase 3 is never reported, which would fail the lower bound below. With four
    // models, the value from the last forward pass is the one kept.
    std::uint64_t heldDuringForward = 0;
    job.onProgress = [&](EngineJob&, std::uint32_t phase) {
      if (phase == 3)
        heldDuringForward = AudioProcessingMemory::reservedBytes();
    };
    ASSERT_EQ(job.run(2), 0) << job.error;
    // At least the four frequency predictions of a segment, and all of it
    // given back when the job ends.
    EXPECT_GE(heldDuringForward, std::uint64_t{4} * 4 * 2048 * 336 * 4 * 2);
    EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);
  }
}

} // namespace
} // namespace sorvane::demucs::engine::testing
