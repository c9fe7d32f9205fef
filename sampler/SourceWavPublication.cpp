/*
 * Writes source WAVs into a staging folder, reads them back, checks their format and only then
 * publishes them at the destination. The public writers differ mainly in the block fill they hand
 * to writeSourceWavFile, which pulls frames in ascending order and returns the staged file flushed
 * to disk. Stem ranges are read back by the disk loader, the other sources through
 * publishImported. In both paths the result is pointed at the destination first and publishing is
 * the last step that can fail, so an earlier error or cancellation happens before anything is
 * moved into place.
 */
#include "sampler/SourceWavPublication.h"

#include "decoding/SampleImport.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/NewFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace sorvane {
namespace {

// Counts samples over all channels, so stereo may have half as many frames, 536870399. At four
// bytes each the audio data stays below 4 GiB.
constexpr std::uint64_t wavSampleLimit = 1073740799;
// Also sets how often cancellation is polled while writing: once per block.
constexpr std::uint64_t blockFrames = 8192;

// An empty function means the work cannot be cancelled. Throwing lets the callers unwind from any
// depth without passing a status back.
void checkCancelled(const std::function<bool()>& shouldCancel) {
  if (shouldCancel && shouldCancel())
    throw std::runtime_error("Source publication cancelled.");
}

// The staged file reaches the disk before it is moved into place.
void syncFile(const juce::File& file) {
  // A read-only descriptor is enough, since fsync flushes the file's data whichever descriptor
  // wrote it. O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
  const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  // Closed before the throw below, so a failed fsync does not leak the descriptor.
  if (fd >= 0)
    ::close(fd);
  if (!synced)
    throw std::runtime_error("Could not flush the source WAV.");
}

// Reads the staged WAV back through the import, makes the destination its
// home and moves it there.
prototype::LoadedSample publishImported(TemporaryExportFolder& staging, const juce::File& destination, int sampleRate,
                                        std::uint16_t channels, std::uint64_t frames,
                                        const std::shared_ptr<const engine::DecodedAudio>& sharedAudio,
                                        const std::function<bool()>& shouldCancel) {
  // Reads from the staging path, as nothing is at the destination yet. A non-null sharedAudio is
  // handed to the import so the result can hold that object instead of a second copy.
  auto imported =
      prototype::importSampleSource(staging.file(), prototype::sampleFileCeiling, prototype::sampleFileCeiling,
                                    sharedAudio, shouldCancel, prototype::SampleLoadPurpose::Commit);
  // Rate, channels and length must come back as they were written, or the file is not published.
  if (!imported.audio || imported.audio->sampleRate() != static_cast<std::uint32_t>(sampleRate) ||
      imported.audio->channelCount() != channels || imported.audio->frameCount() != frames)
    throw std::runtime_error("The source WAV has an unexpected audio format.");
  auto result = prototype::loadedSampleOf(std::move(imported));
  // The import saw the staging path, which is no longer the file's home after publishing, so path,
  // file and name are all switched to the destination.
  result.source = result.source.withOriginalPath(domain::OriginalSamplePath(
      destination.getFullPathName().toStdString(), domain::SamplePathSyntax::native, std::nullopt));
  result.file = destination;
  result.displayName = destination.getFileNameWithoutExtension();
  // The last chance to cancel. Once publish has moved the file, the function just returns, so a
  // cancelled call never leaves a published file behind.
  checkCancelled(shouldCancel);
  staging.publish();
  return result;
}

// Copies interleaved frames [first, first + count) of `audio` into planes.
void deinterleave(const engine::DecodedAudio& audio, std::uint64_t first, std::uint64_t count, float* const* planes) {
  const std::uint16_t channels = audio.channelCount();
  // A frame index becomes a sample index: for stereo, frame 100 starts at sample 200, and channel
  // 1 of the third frame after it is in[7].
  const float* in = audio.samples().data() + first * channels;
  for (std::uint16_t c = 0; c < channels; ++c)
    for (std::uint64_t i = 0; i < count; ++i)
      planes[c][i] = in[i * channels + c];
}

void requireFrames(const engine::DecodedAudio& audio, std::uint16_t channels, std::uint64_t first,
                   std::uint64_t frames) {
  // Comparing with what is left after first avoids the sum first + frames, which could overflow.
  // The test of first must come before it, or the subtraction would wrap.
  if (audio.channelCount() != channels || first > audio.frameCount() || frames > audio.frameCount() - first)
    throw std::invalid_argument("The source audio does not hold the frames to write.");
}

} // namespace

std::unique_ptr<TemporaryExportFolder> writeSourceWavFile(const juce::File& destination, int sampleRate,
                                                          std::uint16_t channels, std::uint64_t frames,
                                                          const SourceBlockFill& fill,
                                                          const std::function<bool()>& shouldCancel,
                                                          std::optional<double> tempo) {
  if (!destination.getFileExtension().equalsIgnoreCase(".wav"))
    throw std::invalid_argument("Choose a .wav source filename.");
  if (tempo && !(std::isfinite(*tempo) && *tempo > 0 && *tempo <= 1000))
    throw std::invalid_argument("Source BPM must be positive and no greater than 1000.");
  // Ruling out zero channels first makes the division valid, and dividing the limit keeps channels
  // x frames from overflowing.
  if (channels == 0 || frames > wavSampleLimit / channels)
    throw std::length_error("The rendered source exceeds the WAV audio size limit.");
  auto staging = std::make_unique<TemporaryExportFolder>(destination, "source", "source.wav", false);

  // The name is taken with O_EXCL first, so the stream never opens a file
  // or link that someone else put there.
  try {
    // finish comes before the stream is opened on the same path. The file is still empty then, so
    // the stream, which appends to an existing file, starts at byte 0.
    platform::NewFile reserve(staging->file().getFullPathName().toStdString());
    reserve.finish();
  } catch (const std::system_error&) {
    throw std::runtime_error("Could not create the source WAV.");
  }
  auto stream = std::make_unique<juce::FileOutputStream>(staging->file(), 16384);
  if (!stream->openedOk())
    throw std::runtime_error("Could not create the source WAV.");
  juce::StringPairArray metadata;
  if (tempo) {
    metadata.set(juce::WavAudioFormat::acidTempo, juce::String(*tempo, 8));
    metadata.set(juce::WavAudioFormat::acidStretch, "1");
  }
  juce::WavAudioFormat format;
  // Kept to reach the stream after the writer has taken it over; valid only until writer is reset.
  juce::OutputStream* raw = stream.get();
  // At 32 bits JUCE's WAV writer stores floats, so values beyond 1.0 are kept. When no writer can
  // be made the stream is not taken over, and the unique_ptr still frees it.
  std::unique_ptr<juce::AudioFormatWriter> writer(
      format.createWriterFor(raw, static_cast<double>(sampleRate), channels, 32, metadata, 0));
  if (!writer)
    throw std::runtime_error("Could not start the source WAV writer.");
  stream.release(); // the writer owns it now

  // One allocation holds all planes end to end: stereo takes 16384 floats, with channel 1 starting
  // at 8192. It must not be resized later, as planes points into it.
  std::vector<float> buffer(static_cast<std::size_t>(channels) * blockFrames);
  std::vector<float*> planes(channels);
  for (std::uint16_t c = 0; c < channels; ++c)
    planes[c] = buffer.data() + c * blockFrames;
  for (std::uint64_t done = 0; done < frames;) {
    checkCancelled(shouldCancel);
    // 20000 frames go out as 8192, 8192 and 3616. Zero frames skip the loop and leave a WAV
    // without audio.
    const std::uint64_t count = std::min(blockFrames, frames - done);
    fill(done, count, planes.data());
    if (!writer->writeFromFloatArrays(planes.data(), channels, static_cast<int>(count)))
      throw std::runtime_error("Could not write the complete source WAV.");
    done += count;
  }
  // Brings the header's lengths up to date with the samples written so far.
  if (!writer->flush())
    throw std::runtime_error("Could not finalize the source WAV.");
  // Writes out what the stream still buffers, so the status read next also covers those last
  // bytes. A full disk may show up only here.
  raw->flush();
  if (auto* file = dynamic_cast<juce::FileOutputStream*>(raw); file == nullptr || file->getStatus().failed())
    throw std::runtime_error("Could not flush the source WAV.");
  // Destroying the writer closes the stream and can still write to the file, so it has to come
  // before the sync.
  writer.reset();
  syncFile(staging->file());
  return staging;
}

prototype::StreamedSample writeStemRangeWav(const juce::File& destination, int sampleRate, std::uint16_t channels,
                                            std::uint64_t frames, juce::InputStream& stem,
                                            std::vector<std::uint8_t>& readBuffer,
                                            const std::function<bool()>& shouldCancel) {
  // The frame index is ignored because the stream is read straight through. This works only while
  // blocks are requested in order and without gaps, as writeSourceWavFile does.
  const SourceBlockFill fill = [&](std::uint64_t, std::uint64_t count, float* const* planes) {
    const std::size_t bytes = static_cast<std::size_t>(count) * channels * 4;
    // Grows when needed and is then reused by later blocks; a full stereo block takes 8192 x 2 x 4
    // = 65536 bytes.
    if (readBuffer.size() < bytes)
      readBuffer.resize(bytes);
    // A short read is an error, since the rest of the buffer would hold bytes of an earlier block.
    if (stem.read(readBuffer.data(), static_cast<int>(bytes)) != static_cast<int>(bytes))
      throw std::runtime_error("Could not read a complete verified stem.");
    // The bytes are taken as floats in the machine's own byte order. memcpy avoids reading a float
    // through a byte pointer.
    for (std::uint64_t i = 0; i < count; ++i)
      for (std::uint16_t c = 0; c < channels; ++c)
        std::memcpy(&planes[c][i], readBuffer.data() + (i * channels + c) * 4, 4);
  };
  auto staging = writeSourceWavFile(destination, sampleRate, channels, frames, fill, shouldCancel, std::nullopt);
  auto result = prototype::loadSampleFileToDisk(staging->file(), shouldCancel, prototype::SampleLoadPurpose::Preview);
  // The same check as in publishImported, made here on the PCM file that the disk loader returns.
  if (result.pcm->sampleRate() != static_cast<std::uint32_t>(sampleRate) || result.pcm->channels() != channels ||
      result.pcm->frames() != frames)
    throw std::runtime_error("The source WAV has an unexpected audio format.");
  result.source = result.source.withOriginalPath(domain::OriginalSamplePath(
      destination.getFullPathName().toStdString(), domain::SamplePathSyntax::native, std::nullopt));
  result.file = destination;
  result.name = destination.getFileNameWithoutExtension();
  // Checked once more after the load, directly before the move into place.
  checkCancelled(shouldCancel);
  staging->publish();
  return result;
}

prototype::StreamedSample publishStemRange(const prototype::PreviewPcmFile& stem, std::uint64_t start,
                                           std::uint64_t end, const juce::File& destination,
                                           const std::function<bool()>& shouldCancel) {
  if (!(start < end && end <= stem.frames() && (stem.channels() == 1 || stem.channels() == 2)))
    throw std::invalid_argument("Choose a non-empty selection inside the verified stem.");
  juce::FileInputStream input(stem.file());
  // A size other than the recorded one means the stem file was cut short or changed. The seek goes
  // to a byte offset: frame 1000 of a stereo stem is at 8000.
  if (!input.openedOk() || static_cast<std::uint64_t>(input.getTotalLength()) != stem.byteSize() ||
      !input.setPosition(static_cast<juce::int64>(start * stem.channels() * 4)))
    throw std::runtime_error("The verified stem audio is missing or incomplete. Render stems again.");
  // Large enough for a full stereo block, so the fill never has to grow it.
  std::vector<std::uint8_t> buffer(65536, 0);
  return writeStemRangeWav(destination, static_cast<int>(stem.sampleRate()), stem.channels(), end - start, input,
                           buffer, shouldCancel);
}

prototype::LoadedSample writeStemMixWav(const juce::File& destination, int sampleRate, std::uint16_t channels,
                                        std::uint64_t frames, prototype::StemMixReader& reader,
                                        const std::function<bool()>& shouldCancel, std::optional<double> tempo) {
  // The fill writes one plane per reader channel, so a mismatch would run past the planes or leave
  // some unfilled.
  if (reader.channels() != channels || reader.frames() != frames)
    throw std::invalid_argument("The stem mix does not match the WAV's dimensions.");
  const SourceBlockFill fill = [&](std::uint64_t first, std::uint64_t count, float* const* planes) {
    reader.read(planes, first, count);
  };
  auto staging = writeSourceWavFile(destination, sampleRate, channels, frames, fill, shouldCancel, tempo);
  return publishImported(*staging, destination, sampleRate, channels, frames, nullptr, shouldCancel);
}

prototype::LoadedSample writeDecodedSourceWav(const juce::File& destination, int sampleRate, std::uint16_t channels,
                                              std::uint64_t frames, const engine::DecodedAudio& audio,
                                              const std::shared_ptr<const engine::DecodedAudio>& sharedAudio,
                                              const std::function<bool()>& shouldCancel, std::optional<double> tempo) {
  // Checked before staging, because deinterleave indexes the samples without any bounds test of
  // its own.
  requireFrames(audio, channels, 0, frames);
  const SourceBlockFill fill = [&](std::uint64_t first, std::uint64_t count, float* const* planes) {
    deinterleave(audio, first, count, planes);
  };
  auto staging = writeSourceWavFile(destination, sampleRate, channels, frames, fill, shouldCancel, tempo);
  return publishImported(*staging, destination, sampleRate, channels, frames, sharedAudio, shouldCancel);
}

prototype::LoadedSample writeSourceRangeWav(const juce::File& destination, int sampleRate, std::uint16_t channels,
                                            std::uint64_t frames, const engine::DecodedAudio& audio,
                                            std::uint64_t first, const std::function<bool()>& shouldCancel,
                                            std::optional<double> tempo) {
  requireFrames(audio, channels, first, frames);
  const SourceBlockFill fill = [&](std::uint64_t offset, std::uint64_t count, float* const* planes) {
    // Offsets count from the start of the WAV: with first at 1000, the second block begins at
    // source frame 9192.
    deinterleave(audio, first + offset, count, planes);
  };
  auto staging = writeSourceWavFile(destination, sampleRate, channels, frames, fill, shouldCancel, tempo);
  return publishImported(*staging, destination, sampleRate, channels, frames, nullptr, shouldCancel);
}

prototype::LoadedSample publishSourceRange(const prototype::LoadedSample& source, std::uint64_t start,
                                           std::uint64_t end, const juce::File& destination,
                                           const std::function<bool()>& shouldCancel, std::optional<double> tempo) {
  if (!source.audio || !(start < end && end <= source.audio->frameCount()))
    throw std::invalid_argument("Choose a non-empty selection inside the source waveform.");
  const auto& audio = *source.audio;
  // Lives until the return, so the reservation also covers the read-back. The range test above
  // keeps end - start from wrapping.
  engine::AudioProcessingMemory::Scoped memory(
      engine::AudioProcessingMemory::reservationBytes(audio.channelCount() * (end - start) * 4), "Sampler source trim");
  auto result = writeSourceRangeWav(destination, static_cast<int>(audio.sampleRate()), audio.channelCount(),
                                    end - start, audio, start, shouldCancel, tempo);
  // Replaces the name that publishImported took from the destination's filename.
  result.displayName = source.displayName;
  return result;
}

prototype::LoadedSample publishTransformedSource(const std::shared_ptr<const engine::DecodedAudio>& audio,
                                                 const juce::String& displayName, const juce::File& destination,
                                                 const std::function<bool()>& shouldCancel,
                                                 std::optional<double> tempo) {
  if (!audio || audio->frameCount() == 0)
    throw std::invalid_argument("A transformed source must contain audio");
  // The audio goes in twice, as the frames to write and as the object the import is to share.
  auto result = writeDecodedSourceWav(destination, static_cast<int>(audio->sampleRate()), audio->channelCount(),
                                      audio->frameCount(), *audio, audio, shouldCancel, tempo);
  result.audio = audio;
  // A name that is blank after trimming is ignored, and the one from the filename stays.
  if (const auto name = displayName.trim(); name.isNotEmpty())
    result.displayName = name;
  return result;
}

} // namespace sorvane
