/*
 * Decodes Ogg Vorbis through vorbisfile, but first checks that the stream is whole. endOfOggData
 * steps back over appended tags to a checksummed end-of-stream page, and the callbacks then show
 * vorbisfile nothing beyond that point. VorbisReader can copy samples into the caller's buffers or
 * lend vorbisfile's own; copying is built on lending, and both move the same position_.
 * openVorbisReader hands out a reader only when its constructor got through every check.
 */
#include "decoding/VorbisDecoder.h"

#include "decoding/OggCrc.h"
#include "decoding/PlanarBlockSource.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <vector>

#include <cstdio>
#include <cstring>

namespace sorvane::prototype {
namespace {

// vorbisfile reads the file only up to the end of its Ogg data, so a tag
// appended after the stream is never taken for a damaged page.
struct BoundedStream {
  // Not owned; it is the reader's input stream, which the juce::AudioFormatReader base deletes.
  juce::InputStream* stream = nullptr;
  // First byte position past the Ogg data; reads stop here and SEEK_END counts from here.
  juce::int64 end = 0;
};

size_t readCallback(void* buffer, size_t size, size_t count, void* opaque) {
  auto* bounded = static_cast<BoundedStream*>(opaque);
  if (size == 0 || count == 0)
    return 0;
  const juce::int64 left = bounded->end - bounded->stream->getPosition();
  if (left <= 0)
    return 0;
  const std::size_t wanted = std::min<std::size_t>(size * count, static_cast<std::size_t>(left));
  std::size_t done = 0;
  while (done < wanted) {
    // InputStream::read takes an int count, so large requests go in pieces of at most 1 MiB.
    int piece = static_cast<int>(std::min<std::size_t>(wanted - done, 1 << 20));
    int n = bounded->stream->read(static_cast<char*>(buffer) + done, piece);
    if (n <= 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  // Like fread, the result counts whole items, not bytes; the zero check above also keeps this
  // division defined.
  return done / size;
}

int seekCallback(void* opaque, ogg_int64_t offset, int whence) {
  auto* bounded = static_cast<BoundedStream*>(opaque);
  juce::int64 target = offset;
  if (whence == SEEK_CUR)
    target += bounded->stream->getPosition();
  else if (whence == SEEK_END)
    target += bounded->end;
  else if (whence != SEEK_SET)
    return -1;
  // The end itself is a valid target: vorbisfile seeks there to learn the length, and so measures
  // the file without its tags.
  if (target < 0 || target > bounded->end)
    return -1;
  return bounded->stream->setPosition(target) ? 0 : -1;
}

long tellCallback(void* opaque) {
  return static_cast<long>(static_cast<BoundedStream*>(opaque)->stream->getPosition());
}

std::uint32_t loadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool readAt(juce::InputStream& stream, juce::int64 position, std::uint8_t* bytes, int count) {
  return stream.setPosition(position) && stream.read(bytes, count) == count;
}

// Where a tag that players append after the audio begins: an ID3v1 tag (128
// bytes from "TAG") or an APEv2 tag (its 32-byte footer, with or without a
// header). Returns `end` when the bytes before it are no such tag.
juce::int64 startOfAppendedTag(juce::InputStream& stream, juce::int64 end) {
  std::uint8_t footer[32];
  if (end >= 128 && readAt(stream, end - 128, footer, 3) && std::memcmp(footer, "TAG", 3) == 0)
    return end - 128;
  if (end >= 32 && readAt(stream, end - 32, footer, 32) && std::memcmp(footer, "APETAGEX", 8) == 0) {
    // The APEv2 size counts the items and the footer but not the header. With end 1000, size 200
    // and the header flag set, the tag starts at 1000 - 200 - 32 = 768.
    const juce::int64 size = loadLe32(footer + 12);
    const bool header = (loadLe32(footer + 20) & 0x80000000u) != 0;
    const juce::int64 start = end - size - (header ? 32 : 0);
    if (size >= 32 && start >= 0)
      return start;
  }
  return end;
}

// Whether an intact end-of-stream page ends exactly at `end`.
bool endOfStreamPageEndsAt(juce::InputStream& stream, juce::int64 end) {
  if (end < 27)
    return false;
  // The largest Ogg page has a 27-byte header, 255 lacing values and 255 segments of 255 bytes,
  // 65307 bytes in all, so a final page cannot start before this tail.
  const juce::int64 tail = std::min<juce::int64>(end, 27 + 255 + 255 * 255);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(tail));
  if (!readAt(stream, end - tail, bytes.data(), static_cast<int>(tail)))
    return false;
  // Starts at the last place where a 27-byte header still fits and goes backwards, so the page
  // nearest the end is tried first.
  for (std::size_t p = bytes.size() - 27 + 1; p-- > 0;) {
    const std::uint8_t* page = bytes.data() + p;
    if (page[0] != 'O' || page[1] != 'g' || page[2] != 'g' || page[3] != 'S')
      continue;
    const std::size_t segments = page[26];
    if (bytes.size() - p < 27 + segments)
      continue;
    std::size_t size = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i)
      size += page[27 + i];
    // The lacing values must add up to a page that stops exactly at the end, and flag bit 4 must
    // mark it as the last of its stream.
    if (size != bytes.size() - p || (page[5] & 4) == 0)
      continue;
    // "OggS" can also occur by chance inside packet data; the checksum tells a real page from such
    // a match.
    if (oggPageCrc(page, size) == loadLe32(page + 22))
      return true;
  }
  return false;
}

// vorbisfile takes the last complete page it finds as the end, so a cut file
// would pass for a shorter sound: the Ogg data must end exactly with an intact
// end-of-stream page, after which only appended tags may follow. Returns the
// end of the Ogg data, or -1.
juce::int64 endOfOggData(juce::InputStream& stream) {
  juce::int64 end = stream.getTotalLength();
  // At most an APEv2 and an ID3v1 tag, in either order.
  for (int tags = 0; end >= 0 && tags <= 2; ++tags) {
    // The page is looked for before any tag is stripped, so audio bytes that happen to resemble a
    // tag are not cut off. Three rounds allow for two tags. The rewind matters because vorbisfile
    // starts reading at the current position.
    if (endOfStreamPageEndsAt(stream, end))
      return stream.setPosition(0) ? end : -1;
    const juce::int64 start = startOfAppendedTag(stream, end);
    if (start == end)
      break;
    end = start;
  }
  return -1;
}

class VorbisReader final : public juce::AudioFormatReader, public PlanarBlockSource {
public:
  // Each early return leaves valid_ false, which openVorbisReader turns into a null result. The
  // base class owns the stream from the first line on, so it is freed on those paths too.
  explicit VorbisReader(juce::InputStream* stream) : juce::AudioFormatReader(stream, "Ogg-Vorbis file") {
    usesFloatingPointData = true;
    bitsPerSample = 16;
    sampleRate = 0;
    bounded_.stream = input;
    bounded_.end = endOfOggData(*input);
    if (bounded_.end < 0)
      return;
    // There is no close callback, because the base class deletes the stream. The destructor body
    // runs ov_clear before that happens.
    ov_callbacks callbacks{readCallback, seekCallback, nullptr, tellCallback};
    if (ov_open_callbacks(&bounded_, &file_, nullptr, 0, callbacks) != 0)
      return;
    // Tells the destructor to call ov_clear, also when one of the later checks fails; after a
    // failed open there is nothing to clear.
    open_ = true;
    const vorbis_info* info = ov_info(&file_, -1);
    const ogg_int64_t total = ov_pcm_total(&file_, -1);
    if (info == nullptr || total < 0 || info->channels <= 0)
      return;
    if (vorbis_comment* comment = ov_comment(&file_, -1)) {
      addMetadata(comment, "ENCODER", juce::OggVorbisAudioFormat::encoderName);
      addMetadata(comment, "TITLE", juce::OggVorbisAudioFormat::id3title);
      addMetadata(comment, "ARTIST", juce::OggVorbisAudioFormat::id3artist);
      addMetadata(comment, "ALBUM", juce::OggVorbisAudioFormat::id3album);
      addMetadata(comment, "COMMENT", juce::OggVorbisAudioFormat::id3comment);
      addMetadata(comment, "DATE", juce::OggVorbisAudioFormat::id3date);
      addMetadata(comment, "GENRE", juce::OggVorbisAudioFormat::id3genre);
      addMetadata(comment, "TRACKNUMBER", juce::OggVorbisAudioFormat::id3trackNumber);
    }
    lengthInSamples = total;
    numChannels = static_cast<unsigned>(info->channels);
    sampleRate = static_cast<double>(info->rate);
    valid_ = true;
  }

  ~VorbisReader() override {
    if (open_)
      ov_clear(&file_);
  }

  bool valid() const { return valid_; }

  bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                   juce::int64 startSampleInFile, int numSamples) override {
    // Zeroes what lies past the end and shortens numSamples to match. With 1000 frames in the
    // file, a request for 64 from 990 clears the last 54 and leaves 10 to decode; one wholly past
    // the end leaves none and succeeds.
    clearSamplesBeyondAvailableLength(destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                      numSamples, lengthInSamples);
    if (numSamples <= 0)
      return true;
    if (startSampleInFile < 0)
      return false;
    // Consecutive reads skip the seek, which is costly and not needed while position_ already
    // agrees.
    if (startSampleInFile != position_) {
      if (ov_pcm_seek(&file_, startSampleInFile) != 0)
        return false;
      position_ = startSampleInFile;
    }
    int done = 0;
    while (done < numSamples) {
      const float* const* pcm = nullptr;
      const int n = lendNextFrames(pcm, numSamples - done);
      if (n == 0)
        return false;
      for (int c = 0; c < numDestChannels; ++c) {
        if (destSamples[c] == nullptr)
          continue;
        // The int pointers really address floats, as JUCE expects of a reader with
        // usesFloatingPointData set.
        auto* target = reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer + done;
        if (c < static_cast<int>(numChannels))
          std::memcpy(target, pcm[c], static_cast<std::size_t>(n) * sizeof(float));
        else
          std::memset(target, 0, static_cast<std::size_t>(n) * sizeof(float));
      }
      done += n;
    }
    return true;
  }

  // Lends up to maxFrames decoded frames without copying. The planes belong to vorbisfile and hold
  // only until the next read or seek on this reader. Returns 0 at the end and also on trouble;
  // readSamples can treat 0 as failure because it has already cut its request to the file's
  // length.
  int lendNextFrames(const float* const*& planes, int maxFrames) override {
    if (maxFrames <= 0 || position_ >= lengthInSamples)
      return 0;
    float** pcm = nullptr;
    int link = -1;
    const long n = ov_read_float(&file_, &pcm, maxFrames, &link);
    // A hole, an error or an early end: the file is damaged.
    if (n <= 0 || n > maxFrames)
      return 0;
    // A chained file may change format from one link to the next, while the reader has promised
    // one rate and channel count, so a differing link ends the reading.
    const vorbis_info* info = ov_info(&file_, link);
    if (info == nullptr || info->channels != static_cast<int>(numChannels) ||
        static_cast<double>(info->rate) != sampleRate)
      return 0;
    planes = pcm;
    position_ += n;
    return static_cast<int>(n);
  }

  long long lendPosition() const override { return position_; }

private:
  // Takes the first comment of that name; a missing one leaves its key unset.
  void addMetadata(vorbis_comment* comment, const char* name, const char* key) {
    if (const char* value = vorbis_comment_query(comment, name, 0))
      metadataValues.set(key, juce::String::fromUTF8(value));
  }

  BoundedStream bounded_;
  OggVorbis_File file_{};
  bool open_ = false;
  bool valid_ = false;
  juce::int64 position_ = 0;
};

} // namespace

std::unique_ptr<juce::AudioFormatReader> openVorbisReader(std::unique_ptr<juce::InputStream> stream) {
  if (!stream)
    return nullptr;
  // The reader takes over the raw stream, so the caller's stream is gone even when the result is
  // null.
  auto reader = std::make_unique<VorbisReader>(stream.release());
  if (!reader->valid())
    return nullptr;
  return reader;
}

} // namespace sorvane::prototype
