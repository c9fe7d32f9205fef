#pragma once

#include "stems/engine/ArithmeticObservation.h"
#include "stems/engine/InputStatistics.h"

#include <cstdint>
#include <string>

namespace sorvane::demucs::engine {

// The stage timers of one job, in seconds.
struct ModelTimings {
  double verification = 0;
  double statistics = 0;
  double modelLoading = 0;
  double nativePreprocessing = 0;
  double neuralInference = 0;
  double nativeReconstruction = 0;
  double writing = 0;
  double total = 0;
};

// What a completed job records; `models` is the finished array text.
struct ProcessingReceipt {
  std::string profileName;
  ArithmeticObservation observation;
  std::string capability;
  std::string preset;
  std::uint64_t frames = 0;
  InputStatistics statistics;
  std::string preprocessingIdentity;
  std::string generationIdentity;
  std::string indexDigest;
  std::string hannDigest;
  std::string stateDigest;
  std::string models;
  std::string scheduleDigest;
  std::uint64_t randomCalls = 0;
  std::uint64_t randomWords = 0;
  ModelTimings timings;
};

// One line of compact JSON with the keys in their fixed order.
std::string receiptText(const ProcessingReceipt& receipt);

// One entry of the models array.
void appendModelEntry(std::string& models, const std::string& identity, const std::string& sourceDigest,
                      const std::string& exportDigest, std::uint64_t shift, std::uint64_t segments, double loadSeconds);

} // namespace sorvane::demucs::engine
