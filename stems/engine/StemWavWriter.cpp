/*
 * Opens one stem's WAV file with its header already written and closes it only once the frame
 * count adds up. Between createStemWav and finishStemWav the samples go through writer.stream, and
 * writtenFrames must be advanced to match them.
 */
#include "stems/engine/StemWavWriter.h"

#include "stems/canonical/Canonicalize.h"

#include <stdexcept>

namespace sorvane::demucs::engine {

StemWavWriter createStemWav(const std::filesystem::path& path, std::uint64_t frames) {
  StemWavWriter writer;
  writer.stream.open(path, std::ios::binary | std::ios::trunc);
  if (!writer.stream)
    throw std::runtime_error("Cannot create output WAV");
  writer.expectedFrames = frames;
  const auto header = ::demucs::canonical::canonicalHeader(frames);
  writer.stream.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  if (!writer.stream) {
    writer.stream.close();
    throw std::runtime_error("WAV header write failed");
  }
  return writer;
}

void finishStemWav(StemWavWriter& writer) {
  // With 1000 frames announced in the header and 999 counted, this throws before the flush and
  // leaves the stream open.
  if (writer.writtenFrames != writer.expectedFrames)
    throw std::runtime_error("Output has wrong frame count");
  if (!writer.stream.flush())
    throw std::runtime_error("Output flush failed");
  writer.stream.close();
  // close() reports a failure only through the stream state, so it is tested afterwards.
  if (writer.stream.fail())
    throw std::runtime_error("Output close failed");
}

} // namespace sorvane::demucs::engine
