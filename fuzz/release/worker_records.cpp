// The worker's policy and timing readers on arbitrary bytes: whatever reads
// back obeys the record rules and writes back to a text that reads back the
// same.
#include "release/WorkerPolicy.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace update = sorvane::update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto policy = update::parsePolicy(text);
    if (policy.generation == 0 || !(update::parsePolicy(update::serializePolicy(policy)) == policy))
      std::abort();
  } catch (const std::exception&) {
  }
  try {
    const auto timing = update::parseTiming(text);
    if (timing.failures > 16 || timing.nextAutomatic < timing.lastAttempt ||
        timing.nextAutomatic - timing.lastAttempt > 86400 ||
        !(update::parseTiming(update::serializeTiming(timing)) == timing))
      std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
