/*
 * Opens an audio file for preview by streaming when its decoded audio would not fit the caller's
 * memory budget. create records the file's status, reads its format and tempo, and returns null
 * when streaming does not apply; otherwise it hands a FileSource to StreamingPreview. The source
 * opens a reader of its own and decodes blocks on demand. The recorded status ties the steps
 * together: it is compared before the preview is built and again before each block, so a replaced
 * file raises an error instead of mixing two sounds.
 */
#include "browser/StreamedFilePreview.h"

#include "browser/PreviewReader.h"
#include "browser/StreamedPreviewTempo.h"
#include "decoding/DecodedAudio.h"
#include "decoding/ImportPhaseScope.h"
#include "decoding/RegularFileStream.h"
#include "decoding/memory/AudioProcessingMemory.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace sorvane::prototype {

namespace {

struct FileStatus {
  bool regular = false;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::uint32_t modifiedNanoseconds = 0;
};

// The file's own status, links not followed; a link or a mount point is not
// a regular file here.
FileStatus statusOf(const juce::File& file) {
  // A failed status call returns this default, whose regular flag is false, so a missing file is
  // turned down like a link or a folder.
  FileStatus status;
  struct statx info {};
  if (::statx(AT_FDCWD, file.getFullPathName().toRawUTF8(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_SIZE | STATX_MTIME, &info) != 0)
    return status;
  // The attribute bit has meaning only if the mask says the kernel and file system report it, so
  // both are tested.
  const bool mountRoot =
      (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  status.regular = S_ISREG(info.stx_mode) && !mountRoot;
  status.size = info.stx_size;
  status.modifiedSeconds = info.stx_mtime.tv_sec;
  status.modifiedNanoseconds = info.stx_mtime.tv_nsec;
  return status;
}

// The file as it was when the preview was asked for.
class PreviewFileIdentity {
public:
  PreviewFileIdentity(juce::File file, const FileStatus& status) : file_(std::move(file)), status_(status) {}

  const juce::File& file() const noexcept { return file_; }

  // Throws unless the path still names a regular file with the same size and modification time,
  // down to the nanosecond. Contents are not compared.
  void verify() const {
    ImportPhaseScope timing(ImportPhaseScope::freshness);
    const FileStatus now = statusOf(file_);
    if (!now.regular || now.size != status_.size || now.modifiedSeconds != status_.modifiedSeconds ||
        now.modifiedNanoseconds != status_.modifiedNanoseconds)
      throw std::runtime_error("The preview file changed. Select it again.");
  }

private:
  juce::File file_;
  FileStatus status_;
};

std::unique_ptr<juce::AudioFormatReader> openPreviewReader(const juce::File& file,
                                                           const std::function<bool()>& shouldCancel) {
  // Checked again when opened: never waits on a FIFO put in its place.
  return preview_reader::openReader(openRegularFile(file), {}, shouldCancel);
}

// Decodes the file on its preview's worker, checking before every read that
// the file is still the one the preview was made for.
class FileSource final : public StreamingPreview::Source {
public:
  FileSource(PreviewFileIdentity identity, std::uint32_t rate, std::uint16_t channels, std::uint64_t frames)
      : identity_(std::move(identity)), rate_(rate), channels_(channels), frames_(frames) {}

  void open() override {
    reader_.reset();
    try {
      reader_ = openPreviewReader(identity_.file(), {});
    } catch (const std::exception&) {
    }
    // The converter was set up for the rate, channels and length found earlier, so a reader that
    // differs in one of them is dropped. A failed open leaves the reader null and ends in the same
    // error.
    if (!reader_ || reader_->sampleRate != static_cast<double>(rate_) || reader_->numChannels != channels_ ||
        reader_->lengthInSamples != static_cast<juce::int64>(frames_)) {
      reader_.reset();
      throw std::runtime_error("The preview file changed or could not be opened.");
    }
  }

  // The converter's windows overlap: frames it asked for last time come
  // from the copy of that request, so the reader only ever moves forward and
  // never seeks back (which costs a FLAC decoder a search per block).
  void read(std::uint64_t firstFrame, std::span<float> samples) override {
    identity_.verify();
    ImportPhaseScope timing(ImportPhaseScope::decode);
    const std::uint64_t frames = samples.size() / channels_;
    std::uint64_t reused = 0;
    // If the last request was 512 frames from 1000 and this one is 512 from 1400, then 112 frames
    // are copied and the other 400 are decoded from 1512.
    if (firstFrame >= lastStart_ && firstFrame < lastStart_ + lastFrames_) {
      reused = std::min(frames, lastStart_ + lastFrames_ - firstFrame);
      const auto from = last_.begin() + static_cast<std::ptrdiff_t>((firstFrame - lastStart_) * channels_);
      std::copy(from, from + static_cast<std::ptrdiff_t>(reused * channels_), samples.begin());
    }
    if (reused < frames)
      decode(firstFrame + reused, samples.subspan(reused * channels_));
    // Remembered after decoding succeeded; if decode throws, the previous window and its position
    // still match each other.
    last_.assign(samples.begin(), samples.end());
    lastStart_ = firstFrame;
    lastFrames_ = frames;
  }

  void close() noexcept override {
    reader_.reset();
    // An empty window matches no request, so a reopened source decodes afresh instead of reusing
    // old samples.
    lastFrames_ = 0;
  }

private:
  // Decodes into a planar buffer, then interleaves into the caller's span: in stereo, channel 1 of
  // frame 3 lands at index 7.
  void decode(std::uint64_t firstFrame, std::span<float> samples) {
    const int frames = static_cast<int>(samples.size() / channels_);
    buffer_.setSize(channels_, frames, false, false, true);
    if (!reader_->read(&buffer_, 0, frames, static_cast<juce::int64>(firstFrame), true, channels_ == 2))
      throw std::runtime_error("Could not read the preview audio.");
    for (int c = 0; c < channels_; ++c) {
      const float* channel = buffer_.getReadPointer(c);
      for (int i = 0; i < frames; ++i) {
        // A NaN or infinity stops the preview here, before it can spread through the rate
        // conversion.
        if (!std::isfinite(channel[i]))
          throw std::runtime_error("The preview contains non-finite audio.");
        samples[static_cast<std::size_t>(i) * channels_ + c] = channel[i];
      }
    }
  }

  PreviewFileIdentity identity_;
  std::uint32_t rate_;
  std::uint16_t channels_;
  std::uint64_t frames_;
  std::unique_ptr<juce::AudioFormatReader> reader_;
  juce::AudioBuffer<float> buffer_;
  std::vector<float> last_;
  std::uint64_t lastStart_ = 0;
  std::uint64_t lastFrames_ = 0;
};

// Null means the file is not to be streamed, or that no reader was obtained; unsuitable files and
// changed files throw.
std::shared_ptr<StreamingPreview> create(const juce::File& file, std::uint32_t outputRate,
                                         std::uint64_t memoryBudgetBytes, bool tempoMatch,
                                         const std::function<bool()>& shouldCancel) {
  ImportPhaseScope timing(ImportPhaseScope::openingPreflight);
  const FileStatus status = statusOf(file);
  if (!status.regular)
    throw std::runtime_error("Choose a regular audio file.");
  // The size limit is 2^32 bytes, or 4 GiB, and an empty file is turned down before a reader is
  // opened.
  if (status.size < 1 || status.size > (std::uint64_t{1} << 32) || outputRate < 8000 || outputRate > 192000)
    throw std::runtime_error("Unsupported preview dimensions.");
  PreviewFileIdentity identity(file, status);

  auto reader = openPreviewReader(file, shouldCancel);
  if (!reader)
    return nullptr;
  const double rate = reader->sampleRate;
  // The rate must be a whole number because it is kept as an integer from here on and compared
  // exactly when the source is reopened.
  if (!std::isfinite(rate) || rate != std::floor(rate) || rate < 8000 || rate > 192000 ||
      (reader->numChannels != 1 && reader->numChannels != 2) || reader->lengthInSamples < 1)
    throw std::runtime_error("Choose mono or stereo audio from 8 to 192 kHz.");
  const auto sourceRate = static_cast<std::uint32_t>(rate);
  const auto channels = static_cast<std::uint16_t>(reader->numChannels);
  const auto frames = static_cast<std::uint64_t>(reader->lengthInSamples);

  const std::uint64_t converted = engine::convertedFrameCount(frames, sourceRate, outputRate);
  const std::uint64_t budgetFrames = memoryBudgetBytes / (channels * 4u);
  // A stereo frame takes 8 bytes, so 8,000,000 bytes hold 1,000,000 frames. A source of 600,000
  // frames fits if no conversion is needed, or if its converted copy takes at most the remaining
  // 400,000. Subtracting after the first test avoids both underflow and an overflowing sum.
  if (budgetFrames >= frames && (sourceRate == outputRate || budgetFrames - frames >= converted))
    return nullptr;

  const SampleProbeResult tempo = streamedPreviewTempo(file, *reader);
  // With tempo matching on, a file with a known tempo is not streamed. An incomplete probe is
  // declined in either mode, since its tempo may be wrong.
  if (tempo.incomplete || (tempoMatch && tempo.tempo))
    return nullptr;
  reader.reset();

  // The status was taken before the reader opened, so a match now means the format and tempo
  // belong to the recorded file. This must precede the move of identity into the source.
  identity.verify();
  // Checked before the source is allocated, so too little memory is noticed before the preview is
  // built.
  engine::AudioProcessingMemory::check(StreamingPreview::workerMemoryBytes + StreamingPreview::stateBytes(),
                                       StreamingPreview::memoryLabel);
  std::vector<StreamingPreview::Leaf> leaves;
  leaves.push_back(
      {std::make_unique<FileSource>(std::move(identity), sourceRate, channels, frames), sourceRate, channels, frames});
  return StreamingPreview::create(std::move(leaves), outputRate, 1, nullptr, tempo.tempo);
}

} // namespace

std::shared_ptr<StreamingPreview> createStreamedFilePreview(const juce::File& file, std::uint32_t outputRate,
                                                            std::uint64_t memoryBudgetBytes, bool tempoMatch,
                                                            const std::function<bool()>& shouldCancel) {
  try {
    return create(file, outputRate, memoryBudgetBytes, tempoMatch, shouldCancel);
  } catch (const std::bad_alloc&) {
    // Running out of memory in create is reported through the engine's own allocation error; other
    // exceptions pass through unchanged.
    engine::throwAudioAllocationFailure();
  }
}

} // namespace sorvane::prototype
