/*
 * Builds a streamed preview out of one to four temporary PCM files. The factory first checks that
 * the files agree in rate, channels and length and that an Original lines up with them, then
 * checks the memory budget, and wraps each file in a reader that `StreamingPreview` takes over.
 * The reader's descriptor is opened, read and closed through the `Source` interface, so nothing is
 * opened while the preview is being built.
 */
#include "engine/StreamedMixPreview.h"

#include "decoding/ImportPhaseScope.h"
#include "decoding/memory/AudioProcessingMemory.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::prototype {

namespace {

// Reads one temporary PCM file on its preview's worker.
class PcmFileSource final : public StreamingPreview::Source {
public:
  explicit PcmFileSource(std::shared_ptr<const PreviewPcmFile> file) : file_(std::move(file)) {}
  ~PcmFileSource() override { close(); }

  // Starts by closing, so opening again does not leak the earlier descriptor.
  void open() override {
    ImportPhaseScope timing(ImportPhaseScope::preparedRead);
    close();
    // A symbolic link as the last path component is refused, and the non-blocking flag keeps a
    // FIFO from stalling the worker before the regular-file check rejects it.
    do
      fd_ = ::open(file_->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != file_->byteSize()) {
      close();
      throw std::runtime_error("The temporary preview audio is missing or incomplete.");
    }
  }

  void read(std::uint64_t firstFrame, std::span<float> samples) override {
    ImportPhaseScope timing(ImportPhaseScope::preparedRead);
    auto* bytes = reinterpret_cast<char*>(samples.data());
    std::size_t left = samples.size_bytes();
    // Samples are interleaved 4-byte floats: frame 100 of a stereo file starts at byte 800.
    auto offset = static_cast<off_t>(firstFrame * file_->channels() * 4);
    // `pread` may deliver less than asked, so the loop continues until the span is full. End of
    // file before that is an error, not silence.
    while (left > 0) {
      const ssize_t got = ::pread(fd_, bytes, left, offset);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        throw std::runtime_error("Could not read temporary preview audio.");
      bytes += got;
      left -= static_cast<std::size_t>(got);
      offset += got;
    }
  }

  void close() noexcept override {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

private:
  // Shared ownership keeps the file object alive as long as its reader.
  std::shared_ptr<const PreviewPcmFile> file_;
  int fd_ = -1;
};

} // namespace

std::shared_ptr<StreamingPreview>
createStreamedMixPreview(const std::vector<std::shared_ptr<const PreviewPcmFile>>& sources, std::uint32_t outputRate,
                         std::uint32_t initialMask, std::shared_ptr<const engine::DecodedAudio> original) {
  if (sources.empty() || sources.size() > 4 || !sources.front() || outputRate < 8000 || outputRate > 192000)
    throw std::invalid_argument("A streamed preview needs one to four verified sources and a supported output rate.");
  const PreviewPcmFile& first = *sources.front();
  for (const auto& source : sources)
    if (!source || source->sampleRate() != first.sampleRate() || source->channels() != first.channels() ||
        source->frames() != first.frames())
      throw std::invalid_argument("Streamed mix sources must have matching audio dimensions.");

  const std::uint64_t total = engine::convertedFrameCount(first.frames(), first.sampleRate(), outputRate);
  if (original) {
    // The tolerance is the rate ratio rounded up, plus one frame: 44100 to 48000 allows 3 frames,
    // 48000 to 44100 allows 2.
    const std::uint64_t slack = (outputRate + first.sampleRate() - 1) / first.sampleRate() + 1;
    const std::uint64_t frames = original->frameCount();
    const std::uint64_t difference = frames > total ? frames - total : total - frames;
    if (original->sampleRate() != outputRate || difference > slack)
      throw std::invalid_argument("The Original preview must have the stem output rate and aligned duration.");
  } else if (initialMask == StreamingPreview::originalOnly) {
    throw std::invalid_argument("The Original preview was not supplied.");
  }

  const std::uint64_t count = sources.size();
  // A single source is its own preview, while several need one more state for the mix above them:
  // three stems take four states and three workers.
  const std::uint64_t states = count == 1 ? 1 : count + 1;
  engine::AudioProcessingMemory::check(states * StreamingPreview::stateBytes() +
                                           count * StreamingPreview::workerMemoryBytes,
                                       StreamingPreview::memoryLabel);

  std::vector<StreamingPreview::Leaf> leaves;
  // The order is kept because bit i of the audible mask selects source i.
  for (const auto& source : sources)
    leaves.push_back(
        {std::make_unique<PcmFileSource>(source), source->sampleRate(), source->channels(), source->frames()});
  return StreamingPreview::create(std::move(leaves), outputRate, initialMask, std::move(original), std::nullopt);
}

} // namespace sorvane::prototype
