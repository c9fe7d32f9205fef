/*
 * Builds the JSON receipt of a finished job by streaming literal keys and the recorded values into
 * a string. appendModelEntry() grows the models array one object at a time, and receiptText()
 * later inserts that text as it stands. Text values pass through jsonText() for quoting.
 */
#include "stems/engine/ProcessingReceipt.h"

#include "stems/engine/EngineBoundary.h"
#include "stems/engine/OverlapAdd.h"
#include "stems/engine/PinnedRandom.h"

#include <sstream>

namespace sorvane::demucs::engine {
namespace {

// Not named "quoted": std::quoted would win by argument lookup for strings.
std::string jsonText(std::string_view text) {
  std::ostringstream out;
  jsonQuoted(out, text);
  return out.str();
}

} // namespace

void appendModelEntry(std::string& models, const std::string& identity, const std::string& sourceDigest,
                      const std::string& exportDigest, std::uint64_t shift, std::uint64_t segments,
                      double loadSeconds) {
  std::ostringstream out;
  out.precision(12);
  // A length of 1 means only the opening bracket is there, so the first entry gets no comma. The
  // caller must start the text with "[" and add the "]" after the last entry.
  out << (models.size() > 1 ? "," : "") << "{\"signature\":" << jsonText(identity)
      << ",\"source_weight_sha256\":" << jsonText(sourceDigest) << ",\"export_sha256\":" << jsonText(exportDigest)
      << ",\"shift\":" << shift << ",\"segments\":" << segments << ",\"load_seconds\":" << loadSeconds << "}";
  models += out.str();
}

std::string receiptText(const ProcessingReceipt& r) {
  std::ostringstream out;
  // Twelve significant digits are more than the nine that identify a float32, so the statistics
  // can be read back exactly.
  out.precision(12);
  const auto& o = r.observation;
  const auto& t = r.timings;
  // Several values, such as threads, sample_rate, seed and precision, are literal text and not
  // read from the receipt, so a change to those settings must be made here too. The models text
  // goes in unquoted because it is already JSON. temporary_output_bytes counts 32 bytes a frame,
  // for four stems of two float32 channels, plus 224: 441000 frames give 14112224. The overlap of
  // 0.25 is 1 - 257985 / 343980.
  out << "{\"status\":\"complete\",\"processing_identity\":" << jsonText(kEngineIdentity)
      << ",\"runtime\":" << jsonText("LibTorch " + std::string(kRuntimeVersion))
      << ",\"arithmetic_profile\":" << jsonText(r.profileName)
      << ",\"arithmetic_observation\":{\"aten_cpu_capability\":" << jsonText(r.capability)
      << ",\"mkldnn_enabled\":false,\"ucrt_fma3\":" << o.fma3 << ",\"omp_dynamic\":" << o.ompDynamic
      << ",\"omp_max_threads\":" << o.ompMaxThreads << ",\"ucrt_path\":" << jsonText(o.sharedRuntimePath)
      << ",\"openmp_path\":" << jsonText(o.openMpPath) << "},\"device\":\"cpu\",\"preset\":" << jsonText(r.preset)
      << ",\"precision\":\"float32\",\"threads\":8,\"interop_threads\":1,\"frames\":" << r.frames
      << ",\"channels\":2,\"sample_rate\":44100,\"seed\":0,\"shifts\":1,\"segment_frames\":" << kSegmentFrames
      << ",\"stride_frames\":" << kSegmentStride << ",\"overlap\":0.25"
      << ",\"whole_track_mean\":" << static_cast<double>(r.statistics.mean)
      << ",\"whole_track_unbiased_std\":" << static_cast<double>(r.statistics.std)
      << ",\"whole_track_scale\":" << static_cast<double>(r.statistics.scale)
      << ",\"preprocessing_identity\":" << jsonText(r.preprocessingIdentity)
      << ",\"verified_generation_identity\":" << jsonText(r.generationIdentity)
      << ",\"index_sha256\":" << jsonText(r.indexDigest) << ",\"hann_sha256\":" << jsonText(r.hannDigest)
      << ",\"mt_state_sha256\":" << jsonText(r.stateDigest) << ",\"models\":" << r.models
      << ",\"schedule_file\":\"schedule.jsonl\",\"schedule_sha256\":" << jsonText(r.scheduleDigest)
      << ",\"random_calls\":" << r.randomCalls << ",\"random_mt_words\":" << r.randomWords
      << ",\"verification_seconds\":" << t.verification << ",\"statistics_seconds\":" << t.statistics
      << ",\"model_loading_seconds\":" << t.modelLoading
      << ",\"native_preprocessing_seconds\":" << t.nativePreprocessing
      << ",\"neural_inference_seconds\":" << t.neuralInference
      << ",\"native_reconstruction_seconds\":" << t.nativeReconstruction << ",\"writing_seconds\":" << t.writing
      << ",\"total_seconds\":" << t.total << ",\"temporary_output_bytes\":" << 32 * (r.frames + 7)
      << ",\"duration_dependent_audio_in_memory\":false,\"gain_compensation\":false,\"clipping\":false,"
         "\"residual_reassignment\":false,\"publication_owner\":\"host\"}";
  return out.str();
}

} // namespace sorvane::demucs::engine
