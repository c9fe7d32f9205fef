#include "stems/engine/SeparationJob.h"

#include "stems/engine/EngineErrors.h"

#include <cstring>
#include <stdexcept>

namespace sorvane::demucs::engine {
namespace {

void checkField(const DemucsTextView& field, std::uint64_t limit) {
  if (field.data == nullptr || field.size == 0 || field.size > limit ||
      std::memchr(field.data, '\0', static_cast<std::size_t>(field.size)) != nullptr)
    throw InvalidRequest("Invalid or missing UTF-8 request field");
}

} // namespace

void checkRequestText(const DemucsRunRequest& request) {
  for (const auto* path : {&request.inputWav, &request.outputDirectory, &request.modelsDirectory, &request.modelIndex,
                           &request.hannWindow, &request.randomState})
    checkField(*path, 32768);
  checkField(request.preprocessingIdentity, 1024);
  checkField(request.verifiedGenerationIdentity, 1024);
}

std::string separate(const DemucsRunRequest& request) {
  checkRequestText(request);
  // Model evaluation over the tensor runtime is the next step of this
  // library; until it exists a run fails plainly instead of writing stems.
  throw std::runtime_error("Stem separation is not available in this build yet");
}

} // namespace sorvane::demucs::engine
