/*
 * Qualifies Ogg Opus files and decodes them to 48 kHz float samples, in one pass or on demand for
 * preview. A strict page walk first checks framing, checksums, headers and granule positions and
 * fills an OggOpusLayout with the exact frame count. openQualified then opens the same bytes in
 * opusfile, through callbacks on an OpusSource, and demands the same values from the library.
 * decodeOggOpus reads to the end, while OpusPreviewReader decodes forward and serves short
 * backward steps from a history ring. The I/O callbacks store exceptions and cancellation instead
 * of throwing through the C library, so callers must use rethrow afterwards.
 */
#include "decoding/OpusDecoder.h"

#include "decoding/FiniteSamples.h"
#include "decoding/ImportPhaseScope.h"
#include "decoding/OggCrc.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"
#include "platform/MemoryAdvice.h"

#include <opus/opus.h>
#include <opus/opusfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef SORVANE_OPUSFILE_VERSION
#define SORVANE_OPUSFILE_VERSION "unknown"
#endif

namespace sorvane::prototype {
namespace {

using namespace opus_detail;

[[noreturn]] void damaged() {
  throw std::runtime_error(damagedMessage);
}

constexpr const char* cancelledMessage = "Sample loading cancelled.";

std::uint16_t u16le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64le(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(u32le(p)) | (static_cast<std::uint64_t>(u32le(p + 4)) << 32);
}

// Feeds the checksum in 4096-byte pieces so that cancellation is tested between them. Each piece
// passes its page offset, which lets the update zero the stored CRC field; that field falls wholly
// in the first piece.
std::uint32_t pageCrc(const std::uint8_t* page, std::size_t size, const std::function<bool()>& shouldCancel) {
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < size; at += 4096) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    crc = oggPageCrcUpdate(crc, page + at, at, std::min<std::size_t>(4096, size - at));
  }
  return crc;
}

// Checks only that the lengths in the comment header add up; the text is not examined, and bytes
// after the last comment are accepted. The 16-byte minimum is the 8-byte signature, a 4-byte
// vendor length and a 4-byte comment count.
void checkOpusTags(const std::vector<std::uint8_t>& packet, const std::function<bool()>& shouldCancel) {
  if (packet.size() < 16 || std::memcmp(packet.data(), "OpusTags", 8) != 0)
    damaged();
  std::uint64_t pos = 8;
  std::uint64_t vendor = u32le(packet.data() + pos);
  pos += 4;
  // Lengths are compared with the bytes left, and the second test keeps 4 bytes for the count. In
  // a 20-byte packet pos is 12 here, so a vendor length of 4 passes and 5 fails.
  if (vendor > packet.size() - pos || packet.size() - pos - vendor < 4)
    damaged();
  pos += vendor;
  std::uint32_t count = u32le(packet.data() + pos);
  pos += 4;
  if (count > commentBudget)
    throw std::length_error("The Opus comments exceed the metadata budget.");
  for (std::uint32_t i = 0; i < count; ++i) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    if (packet.size() - pos < 4)
      damaged();
    std::uint64_t length = u32le(packet.data() + pos);
    pos += 4;
    if (length > packet.size() - pos)
      damaged();
    pos += length;
  }
}

// Supplies the bytes of one page, from memory or read from a stream.
class PageReader {
public:
  explicit PageReader(std::span<const std::uint8_t> file) : file_(file), size_(file.size()) {}
  explicit PageReader(juce::InputStream& stream) : stream_(&stream), buffer_(maximumPageBytes) {
    auto total = stream.getTotalLength();
    if (total < 0)
      damaged();
    size_ = static_cast<std::uint64_t>(total);
  }
  std::uint64_t size() const { return size_; }

  // At least `count` bytes from `offset` (the caller checked they exist).
  const std::uint8_t* at(std::uint64_t offset, std::size_t count) {
    // Memory input returns a pointer into the file itself. Stream input returns buffer_, which the
    // next call overwrites, so callers must finish with one result before asking for another.
    if (stream_ == nullptr)
      return file_.data() + offset;
    if (count > buffer_.size())
      damaged();
    if (!stream_->setPosition(static_cast<juce::int64>(offset)))
      damaged();
    if (stream_->read(buffer_.data(), static_cast<int>(count)) != static_cast<int>(count))
      damaged();
    return buffer_.data();
  }

private:
  std::span<const std::uint8_t> file_;
  juce::InputStream* stream_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t size_ = 0;
};

// Walks the file page by page and returns its layout, or throws at the first departure from the
// accepted form. packetIndex gives the role of a packet: 0 is OpusHead, 1 is OpusTags, higher
// numbers are audio. A packet may span pages: packet gathers its bytes and pending tells that it
// is unfinished. Exceeded budgets throw length_error, apart from damage.
OggOpusLayout inspect(PageReader& reader, const std::function<bool()>& shouldCancel) {
  const std::uint64_t total = reader.size();
  if (total > sourceByteBudget)
    throw std::length_error("The Opus file exceeds the source byte budget.");
  if (total == 0)
    damaged();

  OggOpusLayout layout;
  std::uint64_t pages = 0;
  std::uint32_t expectedSequence = 0;
  std::uint64_t packetIndex = 0;
  std::vector<std::uint8_t> packet;
  packet.reserve(packetBytesLimit);
  bool pending = false;
  bool firstAudioPageToCome = true;
  bool sawEos = false;
  bool sawAudioPage = false;
  std::uint64_t previousGranule = 0;
  std::uint64_t offset = 0;

  while (offset < total) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    if (pages + 1 > pageBudget)
      throw std::length_error("The Opus file exceeds the Ogg page budget.");
    ++pages;
    // Nothing may follow the page with the end flag, whether a chained stream or stray bytes.
    if (sawEos)
      damaged();
    std::uint64_t left = total - offset;
    if (left < 27)
      damaged();
    const std::uint8_t* header = reader.at(offset, 27);
    if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0)
      damaged();
    const std::uint8_t type = header[5];
    if ((type & ~0x07u) != 0)
      damaged();
    const std::uint64_t granule = u64le(header + 6);
    const std::uint32_t serial = u32le(header + 14);
    const std::uint32_t sequence = u32le(header + 18);
    const std::uint32_t storedCrc = u32le(header + 22);
    const unsigned segments = header[26];
    if (segments < 1 || left < 27u + segments)
      damaged();
    const bool continued = (type & 1) != 0;
    const bool bos = (type & 2) != 0;
    const bool eos = (type & 4) != 0;
    // The continued flag must agree with the lacing of the page before: set when that page ended
    // on a 255, clear otherwise.
    if (continued != pending)
      damaged();
    if (sequence != expectedSequence)
      damaged();
    ++expectedSequence;
    if (pages == 1) {
      if (type != 2 || granule != 0)
        damaged();
      layout.serialNumber = serial;
    } else if (bos || serial != layout.serialNumber) {
      damaged();
    }
    // The page length is known only once the lacing values are summed, so the same offset is read
    // three times: fixed header, header with lacing, whole page.
    const std::uint8_t* lacingOnly = reader.at(offset, 27 + segments);
    std::uint64_t body = 0;
    for (unsigned i = 0; i < segments; ++i)
      body += lacingOnly[27 + i];
    if (body > left - 27 - segments)
      damaged();
    const std::size_t pageSize = 27 + segments + static_cast<std::size_t>(body);
    const std::uint8_t* page = reader.at(offset, pageSize);
    if (pageCrc(page, pageSize, shouldCancel) != storedCrc)
      damaged();

    bool completedHeader = false;
    std::uint64_t audioCompleted = 0;
    std::uint64_t pageSamples = 0;
    const std::uint8_t* data = page + 27 + segments;
    for (unsigned i = 0; i < segments; ++i) {
      platform::throwIfCancelled(shouldCancel, cancelledMessage);
      const unsigned lacing = page[27 + i];
      // The limit is tested before the bytes are appended, so packet never grows past it; the
      // comment header has a limit of its own.
      const std::size_t limit = packetIndex == 1 ? commentHeaderBytesLimit : packetBytesLimit;
      if (packet.size() + lacing > limit)
        throw std::length_error("The Opus packet exceeds the bounded packet or metadata budget.");
      packet.insert(packet.end(), data, data + lacing);
      data += lacing;
      // A lacing value of 255 means the packet goes on in the next segment, and a smaller one ends
      // it. A 600-byte packet is laced 255, 255, 90, and a 510-byte one 255, 255, 0.
      if (lacing == 255) {
        pending = true;
        continue;
      }
      pending = false;
      const bool lastOnPage = i + 1 == segments;
      if (packetIndex == 0) {
        if (pages != 1 || !lastOnPage || packet.size() != 19 || std::memcmp(packet.data(), "OpusHead", 8) != 0 ||
            packet[8] != 1 || (packet[9] != 1 && packet[9] != 2) || packet[18] != 0)
          damaged();
        layout.channels = packet[9];
        layout.preSkip = u16le(packet.data() + 10);
        layout.inputSampleRate = u32le(packet.data() + 12);
        // The gain is signed, in 1/256 dB: a stored 0xFF00 becomes -256, or -1 dB.
        layout.outputGainQ8 = static_cast<std::int16_t>(u16le(packet.data() + 16));
        completedHeader = true;
      } else if (packetIndex == 1) {
        if (!lastOnPage)
          damaged();
        checkOpusTags(packet, shouldCancel);
        completedHeader = true;
      } else {
        if (packet.empty())
          damaged();
        if (packet.size() >= 8 &&
            (std::memcmp(packet.data(), "OpusHead", 8) == 0 || std::memcmp(packet.data(), "OpusTags", 8) == 0))
          damaged();
        if (layout.audioPackets + 1 > audioPacketBudget)
          throw std::length_error("The Opus file exceeds the audio packet budget.");
        ++layout.audioPackets;
        unsigned char toc = 0;
        const unsigned char* frames[48];
        opus_int16 sizes[48];
        int payloadOffset = 0;
        // Run for its verdict on the packet's inner framing; the frame pointers and sizes it fills
        // in are not used. An Opus packet holds at most 48 frames.
        int count = opus_packet_parse(packet.data(), static_cast<opus_int32>(packet.size()), &toc, frames, sizes,
                                      &payloadOffset);
        if (count < 1)
          damaged();
        int samples = opus_packet_get_nb_samples(packet.data(), static_cast<opus_int32>(packet.size()), 48000);
        if (samples < 1 || samples > maximumPacketFrames)
          damaged();
        layout.codedFrames += static_cast<std::uint64_t>(samples);
        pageSamples += static_cast<std::uint64_t>(samples);
        ++audioCompleted;
      }
      packet.clear();
      ++packetIndex;
    }

    constexpr std::uint64_t noGranule = ~std::uint64_t{0};
    constexpr std::uint64_t granuleMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The granule rules depend on what ended on this page. A page that completes a header must
    // have granule 0, a page where no packet ends must hold all ones, and a page that completes
    // audio must give a real position.
    if (completedHeader) {
      if (granule != 0 || eos || pending || audioCompleted != 0)
        damaged();
    } else if (audioCompleted == 0) {
      if (granule != noGranule || eos)
        damaged();
    } else {
      if (granule > granuleMax)
        damaged();
      // The first audio page sets the origin. With 960 samples on the page, a granule of 4800
      // gives an initial granule of 3840; a granule below 960 is accepted only on a last page,
      // where it trims the end, and the origin is then 0.
      if (firstAudioPageToCome) {
        if (!eos && granule < pageSamples)
          damaged();
        layout.initialGranule = granule > pageSamples ? granule - pageSamples : 0;
        firstAudioPageToCome = false;
      } else {
        if (previousGranule > granuleMax - pageSamples)
          damaged();
        const std::uint64_t next = previousGranule + pageSamples;
        // Later pages must advance by exactly the samples they complete. After 48000, a page of
        // 960 must carry 48960, but the last page may carry anything from 48000 to 48960, the
        // shortfall being trimmed from the end.
        if (eos ? (granule < previousGranule || granule > next) : granule != next)
          damaged();
      }
      previousGranule = granule;
      sawAudioPage = true;
    }
    if (eos) {
      if (pending || layout.audioPackets == 0)
        damaged();
      layout.finalGranule = granule;
      sawEos = true;
    }
    offset += pageSize;
  }

  if (!sawEos || pending || !sawAudioPage)
    damaged();
  if (layout.finalGranule < layout.initialGranule || layout.finalGranule - layout.initialGranule <= layout.preSkip)
    damaged();
  // The check above leaves at least one frame, so this cannot wrap. A final granule of 48312 with
  // origin 0 and pre-skip 312 gives 48000 frames.
  layout.frames = layout.finalGranule - layout.preSkip - layout.initialGranule;
  if (layout.frames > decodedSampleLimit / layout.channels)
    throw std::length_error("The Opus file exceeds the decoded PCM budget.");
  return layout;
}

} // namespace
} // namespace sorvane::prototype

namespace sorvane::prototype::opus_detail {

// What the opusfile callbacks read from.
struct OpusSource {
  std::span<const std::uint8_t> file;
  juce::InputStream* stream = nullptr;
  std::uint64_t position = 0;
  const std::function<bool()>* shouldCancel = nullptr;
  std::exception_ptr captured;
  bool cancelled = false;
  // The one stream's decoder inside opusfile's multistream decoder.
  OpusMSDecoder* multistream = nullptr;
  OpusDecoder* streamDecoder = nullptr;

  // Latches the outcome: once cancelled or holding an exception it never asks again, nothing
  // clears the state, and later read, seek and tell callbacks fail at once. An exception from
  // shouldCancel itself is captured too.
  bool cancelTest() {
    if (!cancelled && captured == nullptr && shouldCancel != nullptr && *shouldCancel) {
      try {
        if ((*shouldCancel)())
          cancelled = true;
      } catch (...) {
        captured = std::current_exception();
      }
    }
    return cancelled || captured != nullptr;
  }
  std::uint64_t size() const {
    return stream != nullptr ? static_cast<std::uint64_t>(std::max<juce::int64>(0, stream->getTotalLength()))
                             : file.size();
  }
  // Rethrows what a callback captured, then the cancellation.
  void rethrow() const {
    if (captured)
      std::rethrow_exception(captured);
    if (cancelled)
      throw std::runtime_error("Sample loading cancelled.");
  }
};

void OpusFileCloser::operator()(OggOpusFile* file) const {
  op_free(file);
}

} // namespace sorvane::prototype::opus_detail

namespace sorvane::prototype {
namespace {

using opus_detail::OpusSource;

// Returns the bytes delivered, 0 at the end and -1 on failure. One call gives at most 65536 bytes,
// so a long read comes back here and tests cancellation again.
int sourceRead(void* opaque, unsigned char* buffer, int count) {
  auto& source = *static_cast<OpusSource*>(opaque);
  if (source.cancelTest() || count < 0)
    return -1;
  if (count == 0)
    return 0;
  int wanted = std::min(count, 65536);
  if (source.stream == nullptr) {
    std::uint64_t left = source.file.size() - std::min<std::uint64_t>(source.position, source.file.size());
    auto n = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(wanted), left));
    std::memcpy(buffer, source.file.data() + source.position, static_cast<std::size_t>(n));
    source.position += static_cast<std::uint64_t>(n);
    return n;
  }
  try {
    return source.stream->read(buffer, wanted);
  } catch (...) {
    source.captured = std::current_exception();
    return -1;
  }
}

int sourceSeek(void* opaque, opus_int64 offset, int whence) {
  auto& source = *static_cast<OpusSource*>(opaque);
  if (source.cancelTest())
    return -1;
  try {
    auto size = static_cast<opus_int64>(source.size());
    opus_int64 current =
        source.stream != nullptr ? source.stream->getPosition() : static_cast<opus_int64>(source.position);
    opus_int64 base = 0;
    if (whence == SEEK_SET)
      base = 0;
    else if (whence == SEEK_CUR)
      base = current;
    else if (whence == SEEK_END)
      base = size;
    else
      return -1;
    if (base < 0)
      return -1;
    // Holds the target within 0 to size. With 100 bytes and SEEK_END the base is 100, so offsets
    // from -100 to 0 pass, while -101 or 1 returns -1.
    if (offset > size - base || offset < -base)
      return -1;
    opus_int64 target = base + offset;
    if (source.stream != nullptr)
      return source.stream->setPosition(target) ? 0 : -1;
    source.position = static_cast<std::uint64_t>(target);
    return 0;
  } catch (...) {
    source.captured = std::current_exception();
    return -1;
  }
}

opus_int64 sourceTell(void* opaque) {
  auto& source = *static_cast<OpusSource*>(opaque);
  if (source.cancelTest())
    return -1;
  try {
    return source.stream != nullptr ? source.stream->getPosition() : static_cast<opus_int64>(source.position);
  } catch (...) {
    source.captured = std::current_exception();
    return -1;
  }
}

// The close callback is null, so op_free leaves the source open for its owner.
const OpusFileCallbacks sourceCallbacks = {sourceRead, sourceSeek, sourceTell, nullptr};

// Decodes a packet with the stream's own decoder. A mapping-0 file has one
// stream whose channels are the output channels in order, so this is what
// the multistream decoder would produce; it skips the multistream layer's
// per-packet size queries, each of which runs the CPU feature probe (a trap
// to the hypervisor in a virtual machine) and together cost about as much
// as the decoding itself.
int decodeStreamPacket(void* context, OpusMSDecoder* decoder, void* pcm, const ogg_packet* packet, int frames,
                       int channels, int format, int) {
  auto& source = *static_cast<OpusSource*>(context);
  if (format != OP_DEC_FORMAT_FLOAT || channels < 1 || channels > 2)
    return OP_DEC_USE_DEFAULT;
  // The inner decoder is looked up once and reused until opusfile passes another multistream
  // decoder. A failed lookup hands the packet back to opusfile's own decoding.
  if (decoder != source.multistream) {
    OpusDecoder* stream = nullptr;
    if (opus_multistream_decoder_ctl(decoder, OPUS_MULTISTREAM_GET_DECODER_STATE(0, &stream)) != OPUS_OK ||
        stream == nullptr)
      return OP_DEC_USE_DEFAULT;
    source.multistream = decoder;
    source.streamDecoder = stream;
  }
  const int decoded = opus_decode_float(source.streamDecoder, packet->packet, static_cast<opus_int32>(packet->bytes),
                                        static_cast<float*>(pcm), frames, 0);
  if (decoded < 0)
    return decoded;
  return decoded == frames ? 0 : OPUS_INVALID_PACKET;
}

using OpusFileHandle = std::unique_ptr<OggOpusFile, opus_detail::OpusFileCloser>;

// Opens the source in opusfile and accepts it only if the library agrees with the page walk on
// header fields and total frames. source must stay in place and outlive the handle, which keeps
// its address for the callbacks.
OpusFileHandle openQualified(OpusSource& source, const OggOpusLayout& layout) {
  int error = 0;
  OpusFileHandle handle(op_open_callbacks(&source, &sourceCallbacks, nullptr, 0, &error));
  // Comes before the handle check, because a cancelled callback also makes the open fail and would
  // otherwise be reported as damage.
  source.rethrow();
  if (!handle || error != 0)
    damaged();
  OggOpusFile* of = handle.get();
  if (op_link_count(of) != 1 || op_seekable(of) == 0)
    damaged();
  const OpusHead* head = op_head(of, 0);
  source.rethrow();
  if (head == nullptr || head->version != 1 || head->mapping_family != 0 || head->channel_count != layout.channels ||
      head->pre_skip != layout.preSkip || head->input_sample_rate != layout.inputSampleRate ||
      head->output_gain != layout.outputGainQ8)
    damaged();
  auto total = op_pcm_total(of, 0);
  source.rethrow();
  if (total < 0 || static_cast<std::uint64_t>(total) != layout.frames)
    damaged();
  // Applies the header gain with no extra offset; track and album gain tags are left out, which
  // the provenance records as loudness_normalization false.
  if (op_set_gain_offset(of, OP_HEADER_GAIN, 0) != 0)
    damaged();
  op_set_decode_callback(of, decodeStreamPacket, &source);
  return handle;
}

juce::String provenanceJson(const OggOpusLayout& layout) {
  auto* object = new juce::DynamicObject();
  juce::var root(object);
  object->setProperty("schema", 1);
  object->setProperty("backend", "libopusfile");
  object->setProperty("observed_contract", "sorvane.opusfile-f32");
  object->setProperty("sample_rate", 48000);
  object->setProperty("channels", static_cast<int>(layout.channels));
  object->setProperty("frames", static_cast<juce::int64>(layout.frames));
  object->setProperty("requires_authoritative_pcm", true);
  object->setProperty("container", "ogg-opus");
  object->setProperty("opusfile_version", SORVANE_OPUSFILE_VERSION);
  object->setProperty("opus_version", juce::String(opus_get_version_string()));
  object->setProperty("input_sample_rate", static_cast<juce::int64>(layout.inputSampleRate));
  object->setProperty("pre_skip", static_cast<int>(layout.preSkip));
  object->setProperty("header_gain_q8", static_cast<int>(layout.outputGainQ8));
  object->setProperty("mapping_family", 0);
  object->setProperty("initial_granule", static_cast<juce::int64>(layout.initialGranule));
  object->setProperty("final_granule", static_cast<juce::int64>(layout.finalGranule));
  object->setProperty("coded_frames", static_cast<juce::int64>(layout.codedFrames));
  object->setProperty("loudness_normalization", false);
  return juce::JSON::toString(root, true, 15);
}

} // namespace

// A cheap test on the first page only: with one lacing byte, OpusHead must lie at offset 28, so 36
// bytes are needed. Checksums are left to the full walk.
bool looksLikeOggOpus(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 27 || std::memcmp(bytes.data(), "OggS", 4) != 0)
    return false;
  std::size_t n = bytes[26];
  return bytes.size() >= 27 + n + 8 && std::memcmp(bytes.data() + 27 + n, "OpusHead", 8) == 0;
}

OggOpusLayout inspectOggOpus(std::span<const std::uint8_t> file, const std::function<bool()>& shouldCancel) {
  PageReader reader(file);
  return inspect(reader, shouldCancel);
}

OggOpusLayout inspectOggOpus(juce::InputStream& stream, const std::function<bool()>& shouldCancel) {
  PageReader reader(stream);
  return inspect(reader, shouldCancel);
}

// With a sink, blocks go out as they are decoded and result.audio stays unset; without one, the
// samples gather in output. A sink may already have received blocks when an error is thrown, so
// its data is complete only once this returns.
DecodedSample decodeOggOpus(std::span<const std::uint8_t> file, std::uint64_t decodedBudgetBytes,
                            const FormatSink& format, const SampleSink& sink,
                            const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  engine::AudioProcessingMemory::Scoped inspecting(workingBytes, "Inspecting Ogg Opus audio");
  const OggOpusLayout layout = inspectOggOpus(file, shouldCancel);
  const std::uint64_t samples = static_cast<std::uint64_t>(layout.channels) * layout.frames;
  // Four bytes per float sample: 48000 stereo frames are 96000 samples and need 384000 bytes.
  // Dividing the budget keeps the test from overflowing.
  if (decodedBudgetBytes / 4 < samples)
    throw std::length_error("The Opus sound exceeds the available decoded PCM budget.");
  const std::uint64_t decodingBytes =
      sink ? workingBytes : engine::AudioProcessingMemory::reservationBytes(samples * 4) + workingBytes;
  engine::AudioProcessingMemory::Scoped decoding(decodingBytes, "Decoding Ogg Opus audio");

  // Declared before the handle so that, on an exception, it is destroyed after it.
  OpusSource source;
  source.file = file;
  source.shouldCancel = &shouldCancel;
  OpusFileHandle handle = openQualified(source, layout);
  std::vector<float> output;
  if (!sink) {
    // The full reserve fixes the address that the huge page advice refers to; the frame check in
    // the loop keeps the inserts from outgrowing it and reallocating.
    output.reserve(static_cast<std::size_t>(samples));
    if (samples * 4 >= platform::hugePageAdviceMinimum)
      platform::adviseHugePages(output.data(), static_cast<std::size_t>(samples * 4));
  }
  if (format)
    format(48000, layout.channels, layout.frames);

  std::vector<float> buffer(decodeBufferFloats);
  std::uint64_t decoded = 0;
  {
    ImportPhaseScope timing(ImportPhaseScope::decode);
    for (;;) {
      platform::throwIfCancelled(shouldCancel, cancelledMessage);
      int link = -1;
      int n = op_read_float(handle.get(), buffer.data(), decodeBufferFloats, &link);
      source.rethrow();
      platform::throwIfCancelled(shouldCancel, cancelledMessage);
      if (n < 0)
        damaged();
      // At the end, both the count kept here and opusfile's own position must equal the frames
      // promised by the layout, so a short decode is an error.
      if (n == 0) {
        if (decoded != layout.frames || op_pcm_tell(handle.get()) != static_cast<opus_int64>(layout.frames))
          damaged();
        break;
      }
      if (link != 0 || n > maximumPacketFrames || static_cast<std::uint64_t>(n) > layout.frames - decoded ||
          op_channel_count(handle.get(), 0) != layout.channels)
        damaged();
      const std::size_t count = static_cast<std::size_t>(n) * layout.channels;
      if (!finite_samples::normalize(buffer.data(), count))
        damaged();
      std::span<const float> block(buffer.data(), count);
      if (sink)
        sink(block);
      else
        output.insert(output.end(), block.begin(), block.end());
      decoded += static_cast<std::uint64_t>(n);
    }
  }
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  auto record = DecoderProvenance::withJson("libopusfile", "sorvane.opusfile-f32", 48000, layout.channels,
                                            layout.frames, true, provenanceJson(layout).toStdString());
  handle.reset();
  DecodedSample result;
  if (!sink)
    result.audio = std::make_shared<const engine::DecodedAudio>(48000, layout.channels, std::move(output));
  result.provenance = std::move(record);
  return result;
}

OpusPreviewReader::OpusPreviewReader(juce::InputStream* stream, std::function<bool()> shouldCancel)
    : PreviewReaderBase(stream, "Ogg Opus"), shouldCancel_(std::move(shouldCancel)),
      source_(std::make_unique<OpusSource>()) {
  {
    engine::AudioProcessingMemory::Scoped opening(workingBytes, "Opening Opus audition");
    layout_ = inspectOggOpus(*input, shouldCancel_);
    // Inspection has read the stream to its end, and opusfile must start from byte 0.
    if (!input->setPosition(0))
      damaged();
    source_->stream = input;
    source_->shouldCancel = &shouldCancel_;
    file_ = openQualified(*source_, layout_);
  }
  buffer_.resize(decodeBufferFloats);
  history_.resize(static_cast<std::size_t>(historyFrames) * layout_.channels);
  sampleRate = 48000;
  numChannels = layout_.channels;
  lengthInSamples = static_cast<juce::int64>(layout_.frames);
  bitsPerSample = 32;
  usesFloatingPointData = true;
}

OpusPreviewReader::~OpusPreviewReader() {
  // Closed explicitly while source_ still exists, whatever the order of the members.
  file_.reset();
}

// Replaces the used-up buffer with the next decoded block. The end of the file, a decoder error or
// a non-finite sample gives false and leaves the frame counters as they were; captured exceptions
// and cancellation are thrown.
bool OpusPreviewReader::refill() {
  int link = -1;
  const int n = op_read_float(file_.get(), buffer_.data(), decodeBufferFloats, &link);
  source_->rethrow();
  if (n < 1 || n > maximumPacketFrames || link != 0 || op_channel_count(file_.get(), 0) != layout_.channels)
    return false;
  const std::size_t count = static_cast<std::size_t>(n) * layout_.channels;
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(buffer_[i]))
      return false;
  bufferFrames_ = n;
  bufferUsed_ = 0;
  return true;
}

// position_ is the file frame that the next unused buffer frame holds. history_ is a ring of
// frames already copied out, placed by frame number modulo historyFrames, and frames from
// historyStart_ up to position_ can be served again without decoding.
bool OpusPreviewReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                    juce::int64 startSampleInFile, int numSamples) {
  if (bool result = false; !beginRead(shouldCancel_, destChannels, numDestChannels, startOffsetInDestBuffer,
                                      startSampleInFile, numSamples, result))
    return result;
  const int channels = layout_.channels;
  const int writeChannels = std::min(numDestChannels, channels);
  // A start older than the ring means decoding again from frame 0, with the loop dropping
  // everything before the wanted frame, so a long step back costs more the later it lands. The
  // counters are cleared so that no stale buffer frames are used.
  if (startSampleInFile < historyStart_) {
    if (op_pcm_seek(file_.get(), 0) != 0) {
      source_->rethrow();
      return false;
    }
    bufferFrames_ = bufferUsed_ = 0;
    position_ = historyStart_ = 0;
  }
  auto put = [&](int index, int channel, float value) {
    // The int channels carry floats, since usesFloatingPointData is set. Null destinations and
    // channels beyond the caller's count are skipped, though their samples still enter the ring.
    if (channel < writeChannels && destChannels[channel] != nullptr)
      reinterpret_cast<float*>(destChannels[channel])[startOffsetInDestBuffer + index] = value;
  };
  int done = 0;
  while (done < numSamples) {
    const std::int64_t want = startSampleInFile + done;
    if (want < position_) {
      // The run stops at position_, where fresh decoding takes over; one request can use both.
      const int n = static_cast<int>(std::min<std::int64_t>(numSamples - done, position_ - want));
      for (int i = 0; i < n; ++i) {
        const std::size_t slot = static_cast<std::size_t>((want + i) % historyFrames) * channels;
        for (int c = 0; c < channels; ++c)
          put(done + i, c, history_[slot + c]);
      }
      done += n;
      continue;
    }
    // Skipped frames never enter the ring, so it must restart at the wanted frame. If a refill
    // then fails, a later read before that frame falls below historyStart_ and starts over.
    if (want > position_)
      historyStart_ = want;
    if (bufferUsed_ == bufferFrames_) {
      platform::throwIfCancelled(shouldCancel_, cancelledMessage);
      if (!refill())
        return false;
    }
    if (want > position_) {
      const int skip = static_cast<int>(std::min<std::int64_t>(bufferFrames_ - bufferUsed_, want - position_));
      bufferUsed_ += skip;
      position_ += skip;
      continue;
    }
    const int n = std::min(numSamples - done, bufferFrames_ - bufferUsed_);
    for (int i = 0; i < n; ++i) {
      const float* frame = buffer_.data() + static_cast<std::size_t>(bufferUsed_ + i) * channels;
      const std::size_t slot = static_cast<std::size_t>((position_ + i) % historyFrames) * channels;
      for (int c = 0; c < channels; ++c) {
        // Turns negative zero, which compares equal to 0, into positive zero.
        const float value = frame[c] == 0.0f ? 0.0f : frame[c];
        history_[slot + c] = value;
        put(done + i, c, value);
      }
    }
    bufferUsed_ += n;
    position_ += n;
    // Moves past frames the ring has overwritten, but never back before a start set by a skip.
    historyStart_ = std::max(historyStart_, position_ - historyFrames);
    done += n;
  }
  return true;
}

std::unique_ptr<OpusPreviewReader> openOpusPreviewReader(std::unique_ptr<juce::InputStream> stream,
                                                         std::function<bool()> shouldCancel) {
  // A stream of unknown, negative length passes here and is refused by PageReader.
  if (!stream || stream->getTotalLength() == 0)
    damaged();
  return std::make_unique<OpusPreviewReader>(stream.release(), std::move(shouldCancel));
}

} // namespace sorvane::prototype
