/*
 * Runs one whole separation: it validates the request, verifies runtime, assets and models, makes
 * one pass over the track per model and returns the JSON receipt. Request, asset, disk and memory
 * checks come before the first output file is created. In each pass a segment travels from
 * segmentInput() through the spectrogram, the scaling, the model and reconstructSegment() into
 * OverlapAdd, which writes the stem files. All passes share one random generator, drawn in a fixed
 * order that is planned beforehand on a second copy. Failures leave as exceptions.
 */
#include "stems/engine/SeparationJob.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/EntryExists.h"
#include "platform/RegularFileStream.h"
#include "stems/engine/ArithmeticObservation.h"
#include "stems/engine/CanonicalWavReader.h"
#include "stems/engine/EngineBoundary.h"
#include "stems/engine/EngineErrors.h"
#include "stems/engine/InputStatistics.h"
#include "stems/engine/ModelIndex.h"
#include "stems/engine/OverlapAdd.h"
#include "stems/engine/PinnedRandom.h"
#include "stems/engine/ProcessingReceipt.h"
#include "stems/engine/SegmentSpectral.h"
#include "stems/engine/StemWavWriter.h"
#include "stems/profile/CpuArithmeticProfile.h"

#include <torch/script.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace sorvane::demucs::engine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// belowN() excludes its bound, so shifts run from 0 to 22050, which is kMaxShift; a larger one
// would make the output start negative in OverlapAdd.
constexpr std::uint32_t kShiftBound = 22051;

// One segment at its peak: its waveform and spectrogram, the model's two
// predictions and the job's copies of them, the reconstruction's scaled,
// complex and padded spectra and the restored sources. The frequency
// prediction alone is about 44 MB.
constexpr std::uint64_t kFrequencyPredictionBytes = 4 * kSpectrogramValues * sizeof(float);
constexpr std::uint64_t kWaveformPredictionBytes = 4 * kWaveValues * sizeof(float);
// The terms come to 13761888 + 110095104 + 132120576 + 11007360 = 266984928 bytes, about 267 MB. A
// new large buffer in the segment loop or in reconstructSegment() has to be added here.
constexpr std::uint64_t kSegmentWorkingBytes = (kWaveValues + kSpectrogramValues) * sizeof(float) +
                                               2 * (kFrequencyPredictionBytes + kWaveformPredictionBytes) +
                                               3 * kFrequencyPredictionBytes + kWaveformPredictionBytes;
constexpr const char* kMemoryLabel = "Separating stems";

struct Preset {
  std::string name;
  std::vector<std::string> models;
};

// Any value but 1 selects the extended set. Its order matters: model k supplies stem k in
// separate().
Preset presetOf(std::uint32_t preset) {
  if (preset == 1)
    return {"normal", {"955717e8"}};
  return {"extended", {"f7e0c4bc", "d12395a8", "92cfc3b6", "04573f0d"}};
}

struct ModelPlan {
  std::uint64_t shift = 0;
  std::uint64_t segments = 0;
};

double seconds(Clock::time_point from, Clock::time_point to) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count()) / 1e9;
}

// The null, empty and length tests come before memchr, so it scans only a present buffer of
// bounded size. An embedded NUL would cut the text short wherever it is read as a C string.
void checkField(const DemucsTextView& field, std::uint64_t limit) {
  if (field.data == nullptr || field.size == 0 || field.size > limit ||
      std::memchr(field.data, '\0', static_cast<std::size_t>(field.size)) != nullptr)
    throw InvalidRequest("Invalid or missing UTF-8 request field");
}

fs::path pathField(const DemucsTextView& field) {
  checkField(field, 32768);
  return utf8ToPath(std::string_view(field.data, static_cast<std::size_t>(field.size)));
}

std::string textField(const DemucsTextView& field) {
  checkField(field, 1024);
  return std::string(field.data, static_cast<std::size_t>(field.size));
}

using platform::entryExists;

void checkOutputFolder(const fs::path& output) {
  std::error_code error;
  const auto status = fs::status(output, error);
  // A missing folder goes on to the directory test and becomes an InvalidRequest; other status
  // errors are raised as they are.
  if (error && error != std::errc::no_such_file_or_directory)
    throw fs::filesystem_error("status", output, error);
  if (!fs::is_directory(status))
    throw InvalidRequest("Private output directory must already exist");
  for (const auto stem : kStemNames)
    if (entryExists(output / (std::string(stem) + ".wav")))
      throw InvalidRequest("Private output already contains a stem");
  // The schedule is later opened with trunc, which would wipe an existing one.
  if (entryExists(output / "schedule.jsonl"))
    throw InvalidRequest("Private output already contains a schedule");
}

bool allFinite(const std::vector<float>& values) {
  for (const float v : values)
    if (!std::isfinite(v))
      return false;
  return true;
}

// The model's two predictions after the contract check.
struct Predictions {
  at::Tensor frequency;
  at::Tensor waveform;
};

// reconstructSegment() wraps the copied values by fixed dimensions, so a smaller prediction would
// be read past its end, and tensorValues() copies them as float. Dimension 1 holds the four
// sources.
Predictions checkedPredictions(const c10::IValue& output) {
  if (!output.isTuple() || output.toTupleRef().elements().size() != 2)
    throw Incompatible("Neural output arity mismatch");
  const auto& elements = output.toTupleRef().elements();
  if (!elements[0].isTensor() || !elements[1].isTensor())
    throw Incompatible("Neural output contract mismatch");
  Predictions p{elements[0].toTensor(), elements[1].toTensor()};
  const std::vector<std::int64_t> frequencyShape{1, 4, 4, kBins, kSpectralFrames};
  const std::vector<std::int64_t> waveformShape{1, 4, 2, static_cast<std::int64_t>(kSegmentFrames)};
  if (p.frequency.sizes() != at::IntArrayRef(frequencyShape) || p.waveform.sizes() != at::IntArrayRef(waveformShape) ||
      p.frequency.scalar_type() != at::kFloat || p.waveform.scalar_type() != at::kFloat)
    throw Incompatible("Neural output contract mismatch");
  return p;
}

} // namespace

// Applies the limits of pathField() and textField() to the eight text fields without converting
// them.
void checkRequestText(const DemucsRunRequest& request) {
  for (const auto* path : {&request.inputWav, &request.outputDirectory, &request.modelsDirectory, &request.modelIndex,
                           &request.hannWindow, &request.randomState})
    checkField(*path, 32768);
  checkField(request.preprocessingIdentity, 1024);
  checkField(request.verifiedGenerationIdentity, 1024);
}

std::string separate(const DemucsRunRequest& request) {
  const auto jobStart = Clock::now();
  ModelTimings timings;

  // 1. Request text, each path converted right after its check.
  const auto inputPath = pathField(request.inputWav);
  const auto output = pathField(request.outputDirectory);
  const auto modelsDirectory = pathField(request.modelsDirectory);
  const auto indexPath = pathField(request.modelIndex);
  const auto hannPath = pathField(request.hannWindow);
  const auto statePath = pathField(request.randomState);
  const auto preprocessingIdentity = textField(request.preprocessingIdentity);
  const auto generationIdentity = textField(request.verifiedGenerationIdentity);
  const auto preset = presetOf(request.preset);
  const auto n = static_cast<std::uint64_t>(preset.models.size());
  const bool normal = request.preset == 1;

  // 2. Nothing runs before the private output folder is known to be fresh.
  checkOutputFolder(output);

  // 3. The arithmetic runtime.
  qualifyProcessRuntime();
  if (!checkArithmeticDispatch())
    throw Incompatible("CPU arithmetic dispatch differs from the qualified profile");
  observeArithmetic(false);
  // Turns autograd off on this thread until the function returns.
  c10::InferenceMode inference;

  // 4. Assets and model files.
  reportProgress(DemucsPhase::verify, 0, n);
  const auto index = readModelIndex(indexPath, "cpu");
  const auto digests = checkProcessingAssets(indexPath, hannPath, statePath);
  verifyModelFiles(index, modelsDirectory, preset.models);
  const auto verified = Clock::now();
  timings.verification = seconds(jobStart, verified);

  // 5. Inputs.
  auto window = readHannWindow(hannPath);
  auto reader = readCanonicalWav(inputPath);
  const std::uint64_t frames = reader.frames;
  if (frames != request.frames)
    throw InvalidRequest("Canonical frame count does not match the request");

  // 6. Every draw of the job, planned on a copy of the generator.
  std::vector<ModelPlan> plan;
  std::uint64_t totalSegments = 0;
  {
    // Replays the draws of the real run: for each model one shift, then one belowN(1) per segment.
    // The belowN(1) calls cannot be skipped, although their value is always 0, because each uses a
    // varying number of generator words and so affects the next model's shift.
    auto planner = readPinnedMtState(statePath, nullptr);
    for (std::uint64_t k = 0; k < n; ++k) {
      ModelPlan entry;
      entry.shift = planner.belowN(kShiftBound);
      // For 441000 frames and shift 10000 this is (441000 - 10000 + 280034) / 257985 = 2 segments.
      entry.segments = segmentCount(frames, entry.shift);
      for (std::uint64_t j = 0; j < entry.segments; ++j)
        planner.belowN(1);
      totalSegments += entry.segments;
      plan.push_back(entry);
    }
  }

  // 7. Room for the four stems and the receipts before anything is written.
  const auto space = fs::space(output);
  // 32 bytes a frame cover four stems of two float32 channels; the rest is a fixed 66272 bytes and
  // 128 for each segment. 441000 frames in 2 segments need 14178528 bytes.
  if (space.available < 32 * (frames + 2071 + 4 * totalSegments))
    throw std::runtime_error("Insufficient free disk for four stems and their receipts");

  // The segment's working memory and the largest model's weights are held
  // through the shared budget for the whole job, so that a machine short of
  // memory refuses it here, before anything is written.
  std::uint64_t largestModel = 0;
  // Only the largest counts, since each module is local to its pass and is released before the
  // next one loads.
  for (const auto& identity : preset.models)
    largestModel = std::max(largestModel, index.at(identity).size);
  ::sorvane::engine::AudioProcessingMemory::Scoped memory(
      ::sorvane::engine::AudioProcessingMemory::reservationBytes(kSegmentWorkingBytes + largestModel), kMemoryLabel);

  // 8. Whole-track statistics.
  reportProgress(DemucsPhase::preprocess, 0, frames);
  const auto statistics = readStatistics(reader);
  reportProgress(DemucsPhase::preprocess, frames, frames);
  timings.statistics = seconds(verified, Clock::now());

  // 9. Outputs.
  auto schedule = std::make_unique<std::ofstream>(output / "schedule.jsonl", std::ios::binary | std::ios::trunc);
  if (!*schedule)
    throw std::runtime_error("Cannot create random schedule receipt");
  // Starts again from the same stored state as the planner, this time logging each draw. The
  // generator keeps a raw pointer to the stream, so the stream must live until the last draw.
  auto random = readPinnedMtState(statePath, schedule.get());
  auto writers = std::make_unique<std::array<StemWavWriter, 4>>();
  for (std::size_t s = 0; s < kStemNames.size(); ++s)
    (*writers)[s] = createStemWav(output / (std::string(kStemNames[s]) + ".wav"), frames);
  std::string models = "[";

  // 10. One pass over the track per model.
  std::uint64_t done = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    const auto& identity = preset.models[k];
    const auto& entry = index.at(identity);
    pollCancellation();
    reportProgress(DemucsPhase::load, k, n);
    const auto loadStart = Clock::now();
    std::ifstream modelStream;
    if (!platform::openRegularFileStream(modelStream, modelsDirectory / entry.path, std::ios::binary))
      throw std::runtime_error("Model read failed");
    auto module = torch::jit::load(modelStream);
    module.eval();
    const double loadSeconds = seconds(loadStart, Clock::now());
    timings.modelLoading += loadSeconds;

    pollCancellation();
    const std::uint64_t shift = random.belowN(kShiftBound);
    const std::uint64_t length = frames + kMaxShift - shift;
    // Rounds up, and agrees with segmentCount() because 280034 = 22050 + 257985 - 1.
    const std::uint64_t segments = (length + kSegmentStride - 1) / kSegmentStride;
    // The progress total and the disk check rest on the plan, so a differing draw stops the job.
    if (shift != plan[k].shift || segments != plan[k].segments)
      throw std::runtime_error("Random schedule plan diverged");

    std::vector<std::uint32_t> stems;
    // The one normal model fills all four stems; each extended model contributes only the source
    // with its own number.
    if (normal)
      stems = {0, 1, 2, 3};
    else
      stems = {static_cast<std::uint32_t>(k)};
    OverlapAdd overlap(shift, statistics, stems, *writers, frames);
    appendModelEntry(models, identity, entry.sourceWeightDigest, entry.exportDigest, shift, segments, loadSeconds);

    // The length is the track plus 22050 - shift frames of lead-in. Segments start every 257985
    // frames, so full ones overlap by 85995.
    for (std::uint64_t j = 0, offset = 0; offset < length; ++j, offset += kSegmentStride) {
      pollCancellation();
      const auto preprocessStart = Clock::now();
      const std::uint64_t chunk = std::min(length - offset, kSegmentFrames);
      // Track frame of the model window's first sample. The valid part begins at offset + shift -
      // 22050; a short last chunk is centred, so its window starts half the unused frames earlier.
      // With shift 10000, offset 257985 and chunk 195065 that is 245935 - 74457 = 171478, while
      // the first full segment starts at -12050.
      const auto start = static_cast<std::int64_t>(offset + shift) - static_cast<std::int64_t>(kMaxShift) -
                         static_cast<std::int64_t>((kSegmentFrames - chunk) / 2);
      auto wave = segmentInput(reader, statistics, start);
      auto spectrogram = segmentSpectrogram(wave, window);
      // Both sets of moments are taken before the arrays are overwritten below;
      // reconstructSegment() needs them to undo the scaling.
      const auto waveMoments = segmentMoments(wave);
      const auto spectralMoments = segmentMoments(spectrogram);
      normalizeSegment(wave, waveMoments);
      normalizeSegment(spectrogram, spectralMoments);
      pollCancellation();
      // These tensors borrow wave and spectrogram, which must stay unchanged until forward()
      // returns.
      const auto waveTensor = segmentTensor(wave);
      const auto spectrogramTensor = segmentTensor(spectrogram);
      timings.nativePreprocessing += seconds(preprocessStart, Clock::now());

      reportProgress(j == 0 ? DemucsPhase::compile : DemucsPhase::inference, done, totalSegments);
      // The value is unused; the draw keeps the generator in step with the plan and adds its line
      // to the schedule.
      random.belowN(1);
      const auto inferenceStart = Clock::now();
      const auto result = module.forward({waveTensor, spectrogramTensor});
      const auto inferenceEnd = Clock::now();
      timings.neuralInference += seconds(inferenceStart, inferenceEnd);

      pollCancellation();
      auto predictions = checkedPredictions(result);
      const auto reconstructionStart = Clock::now();
      if (!normal) {
        const auto source = static_cast<std::int64_t>(k);
        // A slice of one source keeps dimension 1 with size 1, so the shape still fits
        // reconstructSegment() with one source.
        predictions.frequency = predictions.frequency.slice(1, source, source + 1);
        predictions.waveform = predictions.waveform.slice(1, source, source + 1);
      }
      auto frequency = tensorValues(predictions.frequency);
      // A NaN or infinity would spread through the inverse transform into neighbouring frames, so
      // it is caught before that.
      if (!allFinite(frequency))
        throw std::runtime_error("Non-finite frequency prediction");
      auto waveform = tensorValues(predictions.waveform);
      if (!allFinite(waveform))
        throw std::runtime_error("Non-finite waveform prediction");
      const auto restored = reconstructSegment(frequency, waveform, window, spectralMoments, waveMoments,
                                               static_cast<std::int64_t>(stems.size()));
      timings.nativeReconstruction += seconds(reconstructionStart, Clock::now());

      pollCancellation();
      reportProgress(DemucsPhase::write, done, totalSegments);
      const auto writeStart = Clock::now();
      // Takes offset and chunk, not start: OverlapAdd works on the shifted timeline and finds the
      // centred part itself.
      overlap.accumulate(offset, chunk, restored);
      timings.writing += seconds(writeStart, Clock::now());
      ++done;
      reportProgress(DemucsPhase::inference, done, totalSegments);
    }
    const auto flushStart = Clock::now();
    // The tail has no following segment to push it out, so it is published here, before the stem
    // files are finished.
    overlap.flush(overlap.pending());
    for (const auto stem : stems)
      finishStemWav((*writers)[stem]);
    timings.writing += seconds(flushStart, Clock::now());
  }

  // 11. Finish.
  models += "]";
  const auto observation = observeArithmetic(false);
  if (!checkArithmeticDispatch())
    throw Incompatible("CPU arithmetic dispatch changed during inference");
  pollCancellation();
  writers.reset();
  // close() flushes what is still buffered, so a late write error shows in the stream state. It
  // has to come before sha256File() below, which could otherwise hash an incomplete file.
  schedule->close();
  if (!*schedule)
    throw std::runtime_error("Random schedule receipt close failed");
  schedule.reset();

  ProcessingReceipt receipt;
  receipt.profileName = std::string(cpuProfileName(stems::selectedCpuProfile()));
  receipt.observation = observation;
  receipt.capability = activeCpuCapability();
  receipt.preset = preset.name;
  receipt.frames = frames;
  receipt.statistics = statistics;
  receipt.preprocessingIdentity = preprocessingIdentity;
  receipt.generationIdentity = generationIdentity;
  receipt.indexDigest = digests.index;
  receipt.hannDigest = digests.hann;
  receipt.stateDigest = digests.randomState;
  receipt.models = std::move(models);
  receipt.scheduleDigest = sha256File(output / "schedule.jsonl");
  // One call per model and one per segment: a normal job of 2 segments makes 3.
  receipt.randomCalls = random.calls();
  receipt.randomWords = random.words();
  receipt.timings = timings;
  // Taken after the schedule is hashed, so the total includes that time.
  receipt.timings.total = seconds(jobStart, Clock::now());
  return receiptText(receipt);
}

} // namespace sorvane::demucs::engine
