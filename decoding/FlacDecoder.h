#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace sorvane::prototype {

// What one decoded FLAC frame says about itself.
struct FlacFrameInfo {
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bitsPerSample = 0;
  std::uint32_t blockSize = 0;
  bool numberedBySample = false;
  std::uint64_t firstSample = 0; // 0 when numbered by frame
};

// One metadata block as the decoder reported it.
struct FlacMetadataInfo {
  bool isStreamInfo = false;
  std::uint32_t length = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bitsPerSample = 0;
  std::uint64_t totalSamples = 0;
  std::uint32_t minBlockSize = 0;
  std::uint32_t maxBlockSize = 0;
  std::uint32_t minFrameSize = 0;
  std::uint32_t maxFrameSize = 0;
};

// One libFLAC stream decoder behind the program's own summaries, so that
// libFLAC's headers stay in FlacDecoder.cpp alone (JUCE wraps its own copy of
// them in a namespace of its own).
class FlacDecoder {
public:
  struct Callbacks {
    // 0 continue, 1 end of stream, anything else aborts. `bytes` holds the
    // room on entry and the count delivered on return.
    int (*read)(std::uint8_t* buffer, std::size_t* bytes, void* context) = nullptr;
    // The absolute byte position of the stream.
    std::uint64_t (*tell)(void* context) = nullptr;
    // `samples` holds one pointer per channel; false aborts.
    bool (*write)(const FlacFrameInfo& frame, const std::int32_t* const* samples, void* context) = nullptr;
    void (*metadata)(const FlacMetadataInfo& block, void* context) = nullptr;
    void (*error)(void* context) = nullptr;
    void* context = nullptr;
  };

  // Throws std::bad_alloc when libFLAC returns no decoder.
  static std::unique_ptr<FlacDecoder> create(const Callbacks& callbacks);
  ~FlacDecoder();
  FlacDecoder(const FlacDecoder&) = delete;
  FlacDecoder& operator=(const FlacDecoder&) = delete;

  // MD5 checking on; read, tell, write, metadata and error callbacks only.
  bool initStream();
  bool processUntilEndOfMetadata();
  bool processSingle();
  // Bytes consumed so far; nothing when libFLAC cannot say.
  std::optional<std::uint64_t> decodePosition();
  bool isEndOfStream();
  // False also when the MD5 of the decoded audio differs from STREAMINFO.
  bool finish();

  const Callbacks& callbacks() const { return callbacks_; }

private:
  explicit FlacDecoder(const Callbacks& callbacks);

  Callbacks callbacks_;
  void* decoder_ = nullptr;
};

} // namespace sorvane::prototype
