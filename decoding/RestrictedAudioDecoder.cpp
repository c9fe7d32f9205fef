/*
 * Turns the AAC or ALAC track of a container into float samples through FFmpeg, by two routes that
 * share RestrictedDecoder. decodeRestricted parses a whole buffer, hands PCM tracks to their own
 * decoder, and feeds the other tracks' packets through an AVIO context into a vector or a sink
 * before building the provenance record. RestrictedPreviewReader decodes forward on demand and
 * keeps a ring of recent frames. Both must send packets in track order from the first and then
 * drain once, because running frame counts decide what is trimmed. The identity functions hash the
 * loaded FFmpeg libraries to name the contract that provenance reports.
 */
#include "decoding/RestrictedAudioDecoder.h"

#include "decoding/FfmpegLoader.h"
#include "decoding/FiniteSamples.h"
#include "decoding/ImportPhaseScope.h"
#include "decoding/LocalPathChecks.h"
#include "decoding/PcmContainerDecoder.h"
#include "decoding/RegularFileStream.h"
#include "decoding/RestrictedErrors.h"
#include "decoding/RestrictedInput.h"
#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonWriter.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"
#include "platform/Hex.h"
#include "platform/MemoryAdvice.h"
#include "platform/Sha256.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace sorvane::prototype {
namespace {

using namespace restricted_detail;

// Reserved for parsing and again as the working share of a decode. In decodeRestricted both Scoped
// objects are alive together, so a decode into a sink asks for 2 * 134217728 = 268435456 bytes in
// total.
constexpr std::uint64_t inspectionBytes = 134217728;
constexpr int avioBufferBytes = 32768;
// 4096 samples in two channels fill this exactly (4096 * 2 = 8192). Raising the sample limit in
// decodeRestrictedPacket or the channel count needs a larger value here.
constexpr std::size_t outputFloats = 8192;

// The Debian 5.1 libraries this build was made and tested against.
constexpr std::array<const char*, 3> expectedDigests = {
    "28aadd0a03e3e83d3aa6d4797b6a8569c15e09a5f49e6d71ff4866180871de8d",
    "4af5d9cffe2721f5c2cabf35d63c5c6a039b400df5721aaedf69995e37bd2a0d",
    "c46ee8987cacb9f9af711f676cc98bb6d465a340566dad9c678d21baa26e2c9d"};
// The same text stands in build_identity and at the end of contract_identity in the record below,
// and computeRestrictedDecoderIdentity builds the contract from it, so the places must change
// together.
constexpr const char* buildIdentity = "5c0f7a1d9e3b46c2a8f1e07d3b9c25a4e6d18f0b7c3a59e2d4f60b1a8c7e3d92";
// Attached as declared_build when all three loaded libraries match the expected digests. It
// repeats those digests, so a new set of libraries means editing both.
constexpr const char* builtInBuildRecord =
    R"({"schema":1,"classification":"custom","source_version":"5.1.9-0+deb12u1",)"
    R"("source_archive":"ffmpeg_5.1.9.orig.tar.xz","platform":"Debian GNU/Linux 12 x86_64",)"
    R"("libraries":{"avformat":{"path":"libavformat.so.59.27.100","sha256":"28aadd0a03e3e83d3aa6d4797b6a8569c15e09a5f49e6d71ff4866180871de8d"},)"
    R"("avcodec":{"path":"libavcodec.so.59.37.100","sha256":"4af5d9cffe2721f5c2cabf35d63c5c6a039b400df5721aaedf69995e37bd2a0d"},)"
    R"("avutil":{"path":"libavutil.so.57.28.100","sha256":"c46ee8987cacb9f9af711f676cc98bb6d465a340566dad9c678d21baa26e2c9d"}},)"
    R"("contract_policy":"native-rate-f32;no-resampling;strict-container-v1;authoritative-pcm",)"
    R"("build_identity":"5c0f7a1d9e3b46c2a8f1e07d3b9c25a4e6d18f0b7c3a59e2d4f60b1a8c7e3d92",)"
    R"("contract_identity":"sorvane.ffmpeg.custom.v1.5c0f7a1d9e3b46c2a8f1e07d3b9c25a4e6d18f0b7c3a59e2d4f60b1a8c7e3d92.aac-lc"})";
// One index selects the same library here, in versionExports, in expectedDigests and in
// FfmpegLoader::libraryNames(), so the order avformat, avcodec, avutil must stay the same in all
// of them.
constexpr std::array<const char*, 3> libraryKeys = {"avformat", "avcodec", "avutil"};
constexpr std::array<const char*, 3> versionExports = {"avformat_version", "avcodec_version", "avutil_version"};

juce::String fromUtf8(const std::string& text) {
  return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// What the AVIO callbacks of the whole-file path read from.
struct RestrictedAvioSource {
  // Read only while stream is null. size and position describe whichever of the two is in use.
  std::span<const std::uint8_t> bytes;
  juce::InputStream* stream = nullptr;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  const std::function<bool()>* shouldCancel = nullptr;
  // An exception must not unwind through FFmpeg's C frames, so the callbacks park it here and
  // return an error code; rethrow brings it back once FFmpeg has returned.
  std::exception_ptr captured;

  void rethrow() {
    // Cleared before throwing, so the same error is not raised again after a later packet.
    if (captured) {
      auto error = captured;
      captured = nullptr;
      std::rethrow_exception(error);
    }
  }
};

// AVIO read callback: copies at most count bytes from position and advances it. It may return
// fewer bytes than asked near the end, and AVERROR_EOF once nothing is left.
int avioRead(void* opaque, std::uint8_t* buffer, int count) {
  auto& source = *static_cast<RestrictedAvioSource*>(opaque);
  try {
    platform::throwIfCancelled(*source.shouldCancel, cancelledMessage);
    if (count <= 0 || source.position >= source.size)
      return AVERROR_EOF;
    // The minimum is taken in 64 bits before narrowing. With 1000 bytes left and a count of 32768,
    // n is 1000.
    auto n =
        static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), source.size - source.position));
    // The stream is positioned for each read, so source.position alone decides where bytes come
    // from. A short read counts as a failure, because size has already promised these bytes.
    if (source.stream != nullptr) {
      if (!source.stream->setPosition(static_cast<juce::int64>(source.position)) || source.stream->read(buffer, n) != n)
        throwProfileError();
    } else {
      std::memcpy(buffer, source.bytes.data() + source.position, static_cast<std::size_t>(n));
    }
    source.position += static_cast<std::uint64_t>(n);
    return n;
  } catch (...) {
    source.captured = std::current_exception();
    // FFmpeg sees only this code; the real reason, cancellation included, waits in captured.
    return AVERROR_EXIT;
  }
}

// AVIO seek callback: moves position without touching the stream, or reports the size for
// AVSEEK_SIZE.
std::int64_t avioSeek(void* opaque, std::int64_t offset, int whence) {
  auto& source = *static_cast<RestrictedAvioSource*>(opaque);
  try {
    platform::throwIfCancelled(*source.shouldCancel, cancelledMessage);
    if (whence == AVSEEK_SIZE)
      return static_cast<std::int64_t>(source.size);
    std::int64_t base = 0;
    if (whence == SEEK_SET)
      base = 0;
    else if (whence == SEEK_CUR)
      base = static_cast<std::int64_t>(source.position);
    else if (whence == SEEK_END)
      base = static_cast<std::int64_t>(source.size);
    else
      return AVERROR(EINVAL);
    auto size = static_cast<std::int64_t>(source.size);
    // Compares by subtraction so that base + offset is formed only when it lies in [0, size]. With
    // size 1000 and SEEK_END, offset -200 gives 800 and offset 1 is refused; landing on 1000 is
    // allowed and the next read reports the end.
    if (offset > size - base || offset < -base)
      return AVERROR(EINVAL);
    source.position = static_cast<std::uint64_t>(base + offset);
    return base + offset;
  } catch (...) {
    source.captured = std::current_exception();
    return AVERROR_EXIT;
  }
}

// FFmpeg calls this before it allocates a frame's planes, so a frame that disagrees with the
// parsed track is refused before memory is taken for it. decodeRestrictedPacket checks the
// finished frame again.
int restrictedGetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  const auto* track = static_cast<const RestrictedTrack*>(context->opaque);
  const bool aac = track->codec == RestrictedCodec::Aac;
  const int limit = aac ? 2048 : 4096;
  // FFmpeg has no 24-bit planar format, so 24-bit ALAC arrives in 32-bit samples and every other
  // ALAC depth must arrive as 16-bit.
  const int wanted = aac ? AV_SAMPLE_FMT_FLTP : (track->sourceBits == 24 ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P);
  if (frame->nb_samples <= 0 || frame->nb_samples > limit || frame->ch_layout.nb_channels != track->channels ||
      frame->sample_rate != static_cast<int>(track->sampleRate) || frame->format != wanted)
    return AVERROR_INVALIDDATA;
  return FfmpegLoader::api().avcodec_default_get_buffer2(context, frame, flags);
}

// One FFmpeg decoder for one pass over a track.
class RestrictedDecoder {
public:
  RestrictedDecoder(const RestrictedTrack& track, AVIOContext* avio) : api_(FfmpegLoader::api()), track_(track) {
    avio_ = avio;
    const AVCodec* codec =
        api_.avcodec_find_decoder(track.codec == RestrictedCodec::Aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_ALAC);
    const char* name = track.codec == RestrictedCodec::Aac ? "aac" : "alac";
    // Several decoders can be registered for one codec ID; the name check accepts just FFmpeg's
    // own, which is what the provenance backend names.
    if (codec == nullptr || codec->name == nullptr || std::strcmp(codec->name, name) != 0)
      throwProfileError();
    context_ = api_.avcodec_alloc_context3(codec);
    frame_ = api_.av_frame_alloc();
    packet_ = api_.av_packet_alloc();
    if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr)
      throw std::bad_alloc();
    context_->thread_count = 1;
    // No worker threads of any kind, so the buffer callback runs on the caller's thread.
    context_->thread_type = 0;
    // Priming and padding are trimmed here, never by the decoder.
    context_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    // Gives restrictedGetBuffer its track. The cast only satisfies the void pointer, as the
    // callback reads the track as const.
    context_->opaque = const_cast<RestrictedTrack*>(&track_);
    context_->max_samples = 8192;
    context_->get_buffer2 = restrictedGetBuffer;
    // AV_EF_EXPLODE turns detected damage into a failed call; without it FFmpeg may conceal the
    // damage and still deliver a frame.
    context_->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE | AV_EF_CAREFUL;
    context_->sample_rate = static_cast<int>(track.sampleRate);
    api_.av_channel_layout_default(&context_->ch_layout, track.channels);
    const std::size_t configBytes = track.codecConfig.size();
    // FFmpeg's bit readers may run past the end of extradata, so it needs zeroed padding behind
    // the configuration. It must come from FFmpeg's allocator because the codec context frees it.
    auto* extradata = static_cast<std::uint8_t*>(api_.av_mallocz(configBytes + AV_INPUT_BUFFER_PADDING_SIZE));
    if (extradata == nullptr)
      throw std::bad_alloc();
    if (configBytes > 0)
      std::memcpy(extradata, track.codecConfig.data(), configBytes);
    context_->extradata = extradata;
    context_->extradata_size = static_cast<int>(configBytes);
    if (api_.avcodec_open2(context_, codec, nullptr) < 0)
      throwProfileError();
  }

  ~RestrictedDecoder() {
    api_.av_packet_free(&packet_);
    api_.av_frame_free(&frame_);
    api_.avcodec_free_context(&context_);
    // Null for the preview reader, which fetches packet bytes itself. avio_context_free leaves the
    // buffer alone, so that goes first, through the context's own pointer because FFmpeg may have
    // replaced the original buffer.
    if (avio_ != nullptr) {
      api_.av_freep(&avio_->buffer);
      api_.avio_context_free(&avio_);
    }
  }
  RestrictedDecoder(const RestrictedDecoder&) = delete;
  RestrictedDecoder& operator=(const RestrictedDecoder&) = delete;

  // Reads the packet's bytes (from AVIO, or through `readInto` for a reader)
  // and returns the retained interleaved samples.
  std::span<const float>
  decodeRestrictedPacket(const RestrictedPacket& packet, const std::function<bool()>& shouldCancel,
                         RestrictedAvioSource* source,
                         const std::function<bool(std::uint8_t*, std::uint64_t, std::size_t)>& readInto) {
    // Checked before av_new_packet, so that a size taken from the file cannot request an arbitrary
    // allocation.
    if (packet.size > restrictedPacketBytesLimit)
      throwProfileError();
    // A packet a failed call left filled would leak its buffer to av_new_packet.
    api_.av_packet_unref(packet_);
    if (api_.av_new_packet(packet_, static_cast<int>(packet.size)) < 0)
      throw std::bad_alloc();
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    if (source != nullptr) {
      // Written as a subtraction because packet.offset + packet.size could wrap round in 64 bits
      // and pass.
      if (packet.offset > source->size || packet.size > source->size - packet.offset)
        throwProfileError();
      // A failed seek leaves got at -1, so it ends in the same size check as a short read.
      std::int64_t at = api_.avio_seek(avio_, static_cast<std::int64_t>(packet.offset), SEEK_SET);
      int got = at == static_cast<std::int64_t>(packet.offset)
                    ? api_.avio_read(avio_, packet_->data, static_cast<int>(packet.size))
                    : -1;
      // Must come before the size check, or a cancellation inside a callback would surface as a
      // profile error.
      source->rethrow();
      if (got != static_cast<int>(packet.size))
        throwProfileError();
    } else if (!readInto(packet_->data, packet.offset, static_cast<std::size_t>(packet.size))) {
      throwProfileError();
    }
    if (api_.avcodec_send_packet(context_, packet_) < 0)
      throwProfileError();
    api_.av_packet_unref(packet_);
    // Each packet must yield its frame at once. Together with the check after the output loop this
    // holds the decoder to exactly one frame per packet, which keeps decodedFrames_ in step with
    // the parser's packet list.
    if (api_.avcodec_receive_frame(context_, frame_) < 0)
      throwProfileError();

    const bool aac = track_.codec == RestrictedCodec::Aac;
    const int samples = frame_->nb_samples;
    // The decoder must agree with what the parser worked out for this packet; a different length
    // would shift the trimming of all later frames. The 4096 limit also bounds the writes into
    // output_.
    if (samples != static_cast<int>(packet.frames) || samples > 4096 ||
        frame_->sample_rate != static_cast<int>(track_.sampleRate) ||
        frame_->ch_layout.nb_channels != track_.channels || frame_->decode_error_flags != 0 ||
        (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0)
      throwProfileError();
    // The profile is known only after decoding, so a stream that turns out not to be low
    // complexity is refused here.
    if (aac && (context_->profile != FF_PROFILE_AAC_LOW || frame_->format != AV_SAMPLE_FMT_FLTP))
      throwProfileError();
    const bool wide = track_.sourceBits == 24;
    if (!aac && frame_->format != (wide ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P))
      throwProfileError();
    for (int c = 0; c < track_.channels; ++c)
      if (frame_->extended_data == nullptr || frame_->extended_data[c] == nullptr)
        throwProfileError();

    // The retained part of this frame: decoder frames [priming, priming + frames).
    const std::uint64_t first = track_.primingFrames;
    const std::uint64_t end = track_.primingFrames + track_.frames;
    const auto clampToFrame = [&](std::uint64_t g) {
      return g <= decodedFrames_ ? 0 : static_cast<int>(std::min<std::uint64_t>(g - decodedFrames_, samples));
    };
    const int keepFrom = clampToFrame(first);
    const int keepTo = std::max(keepFrom, clampToFrame(end));
    const int channels = track_.channels;
    std::size_t written = 0;
    float* out = output_.data();
    // General path, one sample at a time. Trimmed samples are checked for NaN and infinity too, so
    // damage hidden in priming or padding still fails the decode.
    const auto run = [&](auto&& sampleAt) {
      for (int i = 0; i < samples; ++i) {
        const bool keep = i >= keepFrom && i < keepTo;
        for (int c = 0; c < channels; ++c) {
          const float value = sampleAt(c, i);
          if (!std::isfinite(value))
            throwProfileError();
          if (keep)
            out[written++] = value == 0.0f ? 0.0f : value;
        }
      }
    };
    std::uint8_t* const* planes = frame_->extended_data;
    const bool keepAll = keepFrom == 0 && keepTo == samples;
    // Whole AAC frames with one or two channels take the bulk path. For mono, channels - 1 is 0,
    // so both pointers name the same plane.
    if (aac && keepAll && channels <= 2) {
      const float* floats[2] = {reinterpret_cast<const float*>(planes[0]),
                                reinterpret_cast<const float*>(planes[channels - 1])};
      if (!finite_samples::interleave(floats, static_cast<std::size_t>(channels), static_cast<std::size_t>(samples),
                                      out))
        throwProfileError();
      written = static_cast<std::size_t>(samples) * static_cast<std::size_t>(channels);
    } else if (aac) {
      run([&](int c, int i) { return reinterpret_cast<const float*>(planes[c])[i]; });
    } else if (!wide && keepAll) {
      // Scaled 16-bit values are finite, and zero only as +0.0.
      for (int c = 0; c < channels; ++c) {
        // Multiplying by 2^-15 maps -32768 to -1.0 and 16384 to 0.5, both exact in a float.
        const auto* in = reinterpret_cast<const std::int16_t*>(planes[c]);
        for (int i = 0; i < samples; ++i)
          out[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
              static_cast<float>(in[i]) * 0x1p-15f;
      }
      written = static_cast<std::size_t>(samples) * static_cast<std::size_t>(channels);
    } else if (wide) {
      run([&](int c, int i) {
        const std::int32_t raw = reinterpret_cast<const std::int32_t*>(planes[c])[i];
        // FFmpeg puts the 24 bits at the top of each 32-bit sample, so the low byte must be zero;
        // anything else means more precision than the track declared.
        if ((raw & 0xFF) != 0)
          throwProfileError();
        // Multiplying by 2^-31 turns raw 0x40000000 into 0.5. With the low byte zero, 24
        // significant bits remain at most, so the conversion to float does not round.
        return static_cast<float>(static_cast<double>(raw) * 0x1p-31);
      });
    } else {
      run([&](int c, int i) {
        return static_cast<float>(reinterpret_cast<const std::int16_t*>(planes[c])[i]) * 0x1p-15f;
      });
    }
    // Advanced only after the kept range was worked out, since clampToFrame needs the decoder
    // position at the start of this frame.
    decodedFrames_ += static_cast<std::uint64_t>(samples);
    api_.av_frame_unref(frame_);
    // AVERROR(EAGAIN) says the decoder wants more input. A second frame from one packet would
    // break the one-to-one match with the parser's list.
    if (api_.avcodec_receive_frame(context_, frame_) != AVERROR(EAGAIN))
      throwProfileError();
    outputFrames_ += written / track_.channels;
    // The span points into output_ and is overwritten by the next call, so callers must use or
    // copy it before they decode again.
    return {output_.data(), written};
  }

  // After the last packet: nothing may be left and both counts must match.
  void drain() {
    // A null packet puts the decoder into its draining state, after which it takes no more
    // packets. A frame still held back, or a total that differs from the track's, fails the decode
    // even though every packet passed. output_ is untouched, so the last span stays valid.
    if (api_.avcodec_send_packet(context_, nullptr) < 0 ||
        api_.avcodec_receive_frame(context_, frame_) != AVERROR_EOF || decodedFrames_ != track_.codedFrames ||
        outputFrames_ != track_.frames)
      throwProfileError();
  }

private:
  const FfmpegApi& api_;
  // A reference, also reachable from FFmpeg through context_->opaque, so the track must stay at
  // its address for as long as the decoder lives.
  const RestrictedTrack& track_;
  AVIOContext* avio_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::array<float, outputFloats> output_{};
  // Counts every decoded frame, priming and padding included, whereas outputFrames_ counts just
  // the retained ones.
  std::uint64_t decodedFrames_ = 0;
  std::uint64_t outputFrames_ = 0;
};

// A decoder for one pass over the track; `avio` (the whole-file path) is
// taken over only when this succeeds.
std::unique_ptr<RestrictedDecoder> createRestrictedDecoder(const RestrictedTrack& track, AVIOContext* avio) {
  return std::make_unique<RestrictedDecoder>(track, avio);
}

// Decodes all packets in order. With a sink each block goes out as it is made and the result is
// null; without one the blocks are joined into one DecodedAudio.
std::shared_ptr<const engine::DecodedAudio> decodeRestrictedTrack(std::span<const std::uint8_t> bytes,
                                                                  const RestrictedTrack& track, const SampleSink& sink,
                                                                  const std::function<bool()>& shouldCancel,
                                                                  const juce::File* snapshotFile) {
  const FfmpegApi& api = FfmpegLoader::api();
  // The AVIO context keeps a pointer to this object, and the source one to the snapshot stream.
  // Both are declared before the decoder, so they are destroyed after it.
  RestrictedAvioSource source;
  source.bytes = bytes;
  source.size = bytes.size();
  source.shouldCancel = &shouldCancel;
  std::unique_ptr<juce::FileInputStream> snapshot;
  if (snapshotFile != nullptr) {
    snapshot = std::make_unique<RegularFileStream>(*snapshotFile);
    // Packet offsets were parsed from bytes, so a copy of another length cannot be read with them.
    if (!snapshot->openedOk() || snapshot->getTotalLength() != static_cast<juce::int64>(bytes.size()))
      throwProfileError();
    source.stream = snapshot.get();
  }
  // Must come from av_malloc, because FFmpeg may free or replace the buffer itself.
  auto* buffer = static_cast<unsigned char*>(api.av_malloc(avioBufferBytes));
  if (buffer == nullptr)
    throw std::bad_alloc();
  AVIOContext* avio = api.avio_alloc_context(buffer, avioBufferBytes, 0, &source, avioRead, nullptr, avioSeek);
  if (avio == nullptr) {
    api.av_free(buffer);
    throw std::bad_alloc();
  }
  avio->seekable = AVIO_SEEKABLE_NORMAL;
  std::unique_ptr<RestrictedDecoder> decoder;
  try {
    decoder = createRestrictedDecoder(track, avio);
  } catch (...) {
    // The decoder did not take the context over.
    api.av_freep(&avio->buffer);
    api.avio_context_free(&avio);
    throw;
  }

  std::vector<float> samples;
  if (!sink) {
    // Sized for the retained samples, which decodeRestricted has already held against the budget,
    // so appending normally never reallocates and the advice below stays on the right memory.
    samples.reserve(static_cast<std::size_t>(track.frames * track.channels));
    if (samples.capacity() * sizeof(float) >= platform::hugePageAdviceMinimum)
      platform::adviseHugePages(samples.data(), samples.capacity() * sizeof(float));
  }
  {
    ImportPhaseScope timing(ImportPhaseScope::decode);
    for (const auto& packet : track.packets) {
      // The empty readInto is never called, as a non-null source takes the AVIO branch.
      auto block = decoder->decodeRestrictedPacket(packet, shouldCancel, &source, {});
      // A packet that is all priming or padding leaves nothing to pass on.
      if (block.empty())
        continue;
      if (sink)
        sink(block);
      else
        samples.insert(samples.end(), block.begin(), block.end());
    }
    decoder->drain();
  }
  // A cancellation that arrives after the last packet still prevents a finished result.
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  if (sink)
    return nullptr;
  return std::make_shared<const engine::DecodedAudio>(track.sampleRate, track.channels, std::move(samples));
}

// Finds the file a library was really loaded from: dladdr maps the address of its version function
// back to a module, and realpath follows links to the actual file. Any failure gives an empty
// string.
std::string ffmpegModuleFile(std::size_t index) {
  void* address = FfmpegLoader::procAddress(FfmpegLoader::libraryNames()[index], versionExports[index]);
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
    return {};
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) == nullptr)
    return {};
  return resolved;
}

// Lowercase hex SHA-256 of the file. An empty path, an empty file and a read error all give an
// empty string, which the identity treats as an unknown library.
std::string digestOfFile(const std::string& path) {
  if (path.empty())
    return {};
  try {
    std::uint64_t count = 0;
    auto digest = platform::Sha256::ofFile(path, &count);
    if (count == 0)
      return {};
    return platform::toLowerHex(digest);
  } catch (const std::exception&) {
    return {};
  }
}

} // namespace

bool looksLikeRestrictedAudio(std::span<const std::uint8_t> firstBytes) {
  return sniffRestrictedContainer(firstBytes).recognised;
}

namespace restricted_decoder_detail {

// Turns "sorvane.ffmpeg.unknown.v1.aac-lc" into "sorvane.ffmpeg.unknown.v1.alac". A contract
// without the AAC ending just gets ".alac" appended.
std::string alacContract(const std::string& contract) {
  std::string base = contract;
  const std::string suffix = ".aac-lc";
  if (base.size() >= suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
    base.resize(base.size() - suffix.size());
  return base + ".alac";
}

std::optional<JsonNode> readDecoderBuildRecord(const juce::File& file) {
  const std::string path = file.getFullPathName().toStdString();
  // lstat does not follow a link, so a symbolic link fails the regular-file test instead of being
  // judged by its target.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || isMountRoot(path))
    return std::nullopt;
  // An oversized file is refused before it is opened; exactly 32768 bytes still pass. The bounded
  // read below applies the limit again, since the file may have grown since lstat.
  if (static_cast<std::uint64_t>(info.st_size) > buildRecordByteLimit)
    throw std::length_error(buildRecordTooLarge);
  try {
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
      return std::nullopt;
    std::string text = readBoundedJsonFile(stream, buildRecordByteLimit, {});
    JsonNode record = readBoundedJson(text.data(), text.size(), buildRecordByteLimit);
    if (!record.isObject())
      return std::nullopt;
    return record;
  } catch (const std::length_error&) {
    // Replaces the bounded readers' own wording with the message that the caller logs.
    // std::length_error is a logic_error, so the handler for runtime_error would not catch it.
    throw std::length_error(buildRecordTooLarge);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

IdentityInputs builtInIdentityInputs() {
  return {{expectedDigests[0], expectedDigests[1], expectedDigests[2]}, ffmpegNoticesFolder()};
}

// Hashes the three loaded files, picks the contract from the result, then adds a build record if
// one fits. The record can change declared_build but never the contract or the classification.
RestrictedDecoderIdentity computeRestrictedDecoderIdentity(const IdentityInputs& inputs) {
  const FfmpegApi& api = FfmpegLoader::api();
  (void)api.avformat_version();
  (void)api.avcodec_version();
  (void)api.avutil_version();

  // Text that stands for an unexpected set of libraries: this prefix, then each digest followed by
  // a semicolon, in index order. Changing its form would change every "other" contract.
  std::string key = "sorvane.ffmpeg.runtime.v1;";
  JsonNode loaded = JsonNode::ofArray();
  std::array<std::string, 3> digests;
  bool allHashed = true;
  bool allExpected = true;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string file = ffmpegModuleFile(i);
    digests[i] = digestOfFile(file);
    if (digests[i].empty()) {
      allHashed = false;
      // One unreadable library makes the whole set unknown. loaded keeps the entries already made,
      // so if avcodec fails it lists avformat alone.
      break;
    }
    if (allExpected && digests[i] != inputs.expectedDigests[i])
      allExpected = false;
    key += digests[i] + ";";
    JsonNode entry = JsonNode::ofObject();
    entry.set("filename", JsonNode::ofText(file.substr(file.rfind('/') + 1)));
    entry.set("sha256", JsonNode::ofText(digests[i]));
    loaded.elements.push_back(std::move(entry));
  }
  std::string contract;
  // Three cases: all digests as expected gives the fixed custom contract, all readable but at
  // least one different gives a contract ending in the hash of key, and any unreadable file gives
  // the fixed unknown contract.
  if (allHashed && allExpected)
    contract = std::string("sorvane.ffmpeg.custom.v1.") + buildIdentity + ".aac-lc";
  else if (allHashed)
    contract = "sorvane.ffmpeg.other.v1." +
               platform::toLowerHex(
                   platform::Sha256::of(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()))) +
               ".aac-lc";
  else
    contract = "sorvane.ffmpeg.unknown.v1.aac-lc";

  std::optional<JsonNode> declared;
  if (allHashed && allExpected)
    declared = readBoundedJson(builtInBuildRecord, std::strlen(builtInBuildRecord), 1048576);
  const std::string& notices = inputs.noticesFolder;
  // Without all three digests there is nothing to compare a record with, so the folder is not
  // looked at.
  if (!notices.empty() && allHashed) {
    std::optional<JsonNode> record;
    try {
      record = readDecoderBuildRecord(juce::File(fromUtf8(notices)).getChildFile(buildRecordFileName));
    } catch (const std::length_error& e) {
      // An oversized record is only logged; the identity is still computed without it.
      juce::Logger::outputDebugString(e.what());
    }
    if (record) {
      bool matches = true;
      for (std::size_t i = 0; i < 3 && matches; ++i) {
        const JsonNode& digest = (*record)["libraries"][libraryKeys[i]]["sha256"];
        // Compared with the digests of the loaded files, not the expected ones, so a record can
        // describe another build too. All three must match before it replaces the built-in record.
        matches = digest.isString() && digest.text == digests[i];
      }
      if (matches)
        declared = std::move(*record);
    }
  }

  JsonNode root = JsonNode::ofObject();
  root.set("schema", JsonNode::ofInteger(1));
  root.set("observed_contract", JsonNode::ofText(contract));
  root.set("classification", JsonNode::ofText(allHashed ? "custom" : "unknown"));
  root.set("loaded_libraries", std::move(loaded));
  root.set("qualification", JsonNode::ofText(std::string(provenance::qualification)));
  if (declared)
    root.set("declared_build", std::move(*declared));
  return {contract, json::writeJuceLine(root)};
}

} // namespace restricted_decoder_detail

RestrictedDecoderIdentity restrictedDecoderIdentity() {
  // Initialisation of a local static is thread-safe, so concurrent first callers wait for one
  // computation. If it throws, the next call tries again.
  static const RestrictedDecoderIdentity identity =
      restricted_decoder_detail::computeRestrictedDecoderIdentity(restricted_decoder_detail::builtInIdentityInputs());
  return identity;
}

// Runs the cheap checks first, then reserves memory, parses, and decodes. The provenance is built
// last, so it exists only for a track that decoded and drained completely.
DecodedSample decodeRestricted(std::span<const std::uint8_t> bytes, std::uint64_t decodedBudgetBytes,
                               const FormatSink& format, const SampleSink& sink,
                               const std::function<bool()>& shouldCancel, const juce::File* snapshotFile) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  if (bytes.size() > restrictedFileBytesLimit)
    throw std::length_error("Choose a sample file no larger than 4 GiB");
  if (!sniffRestrictedContainer(bytes).recognised)
    throwProfileError();
  // Lives to the end of the function, so the parsed track stays covered during the decode as well.
  engine::AudioProcessingMemory::Scoped inspecting(inspectionBytes, "Inspecting this sample");
  RestrictedTrack track = parseRestrictedBuffer(bytes, shouldCancel);
  if (track.codec == RestrictedCodec::Pcm)
    return decodeNativePcm(bytes, track, decodedBudgetBytes, format, sink, shouldCancel, snapshotFile);

  const std::uint64_t samples = track.frames * track.channels;
  // Four bytes per float, divided rather than multiplied so that the product cannot overflow. A
  // budget of 1000 bytes allows 250 samples, or 125 stereo frames.
  if (samples > decodedBudgetBytes / 4)
    throw std::length_error("The sample exceeds the available decoded audio memory budget");
  // A sink receives blocks and no whole track is stored, so just the working share is reserved for
  // it.
  const std::uint64_t decodingBytes =
      sink ? inspectionBytes : engine::AudioProcessingMemory::reservationBytes(samples * 4) + inspectionBytes;
  engine::AudioProcessingMemory::Scoped decoding(decodingBytes, "Decoding this sample");
  // Called before decoding starts, so a sink's owner knows rate, channels and length before the
  // first block arrives.
  if (format)
    format(track.sampleRate, track.channels, track.frames);
  auto audio = decodeRestrictedTrack(bytes, track, sink, shouldCancel, snapshotFile);

  const bool aac = track.codec == RestrictedCodec::Aac;
  const RestrictedDecoderIdentity identity = restrictedDecoderIdentity();
  const std::string contract = aac ? identity.contract : restricted_decoder_detail::alacContract(identity.contract);
  const std::string backend = aac ? "ffmpeg.aac" : "ffmpeg.alac";
  // The process-wide identity is parsed anew for each decode, so this track's fields go into a
  // private copy. The contract is then set again because the stored one is always the AAC form.
  JsonNode root = readBoundedJson(identity.json.data(), identity.json.size(), 1048576);
  if (!root.isObject())
    throwProfileError();
  root.set("observed_contract", JsonNode::ofText(contract));
  root.set("backend", JsonNode::ofText(backend));
  root.set("sample_rate", JsonNode::ofInteger(track.sampleRate));
  root.set("channels", JsonNode::ofInteger(track.channels));
  root.set("frames", JsonNode::ofInteger(static_cast<std::int64_t>(track.frames)));
  root.set("coded_frames", JsonNode::ofInteger(static_cast<std::int64_t>(track.codedFrames)));
  root.set("priming_frames", JsonNode::ofInteger(static_cast<std::int64_t>(track.primingFrames)));
  // AAC has no fixed PCM bit depth, so 0 is recorded for it.
  root.set("source_bits", JsonNode::ofInteger(aac ? 0 : track.sourceBits));
  root.set("requires_authoritative_pcm", JsonNode::ofBoolean(true));
  DecodedSample result;
  // Null when a sink took the samples.
  result.audio = std::move(audio);
  result.provenance = DecoderProvenance::withJson(backend, contract, track.sampleRate, track.channels, track.frames,
                                                  true, json::writeJuceLine(root));
  return result;
}

// Members are initialised in declaration order, and that order matters: parsing uses shouldCancel
// and runs under the reservation, and the decoder keeps a reference to track, which must therefore
// be built earlier and destroyed later.
struct RestrictedPreviewReader::State {
  State(juce::InputStream& stream, std::function<bool()> cancel)
      : shouldCancel(std::move(cancel)), reservation(inspectionBytes, "Preparing restricted audio audition"),
        track(parseRestrictedStream(stream, shouldCancel)), decoder(createRestrictedDecoder(track, nullptr)),
        history(static_cast<std::size_t>(historyFrames) * track.channels) {}

  std::function<bool()> shouldCancel;
  engine::AudioProcessingMemory::Scoped reservation;
  RestrictedTrack track;
  std::unique_ptr<RestrictedDecoder> decoder;
  // The latest decoded block. It points into the decoder's own buffer, so it must be reset
  // whenever the decoder is replaced.
  std::span<const float> span;
  std::size_t spanUsed = 0; // frames
  std::size_t nextPacket = 0;
  // Ring of interleaved frames; frame f sits in slot f % historyFrames.
  std::vector<float> history;
  // Track frame that the next unused frame of span belongs to. Frames in [historyStart, position)
  // can be read back from the ring, which is at most historyFrames of them.
  std::int64_t position = 0;
  std::int64_t historyStart = 0;
};

RestrictedPreviewReader::RestrictedPreviewReader(juce::InputStream* stream, std::function<bool()> shouldCancel)
    : PreviewReaderBase(stream, "Qualified AAC/ALAC"),
      state_(std::make_unique<State>(*input, std::move(shouldCancel))) {
  sampleRate = state_->track.sampleRate;
  numChannels = state_->track.channels;
  lengthInSamples = static_cast<juce::int64>(state_->track.frames);
  // The 32-bit and floating-point settings tell JUCE that the int destination buffers really hold
  // floats, which is how put writes them.
  bitsPerSample = 32;
  usesFloatingPointData = true;
}

RestrictedPreviewReader::~RestrictedPreviewReader() = default;

const RestrictedTrack& RestrictedPreviewReader::track() const {
  return state_->track;
}

bool RestrictedPreviewReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                          juce::int64 startSampleInFile, int numSamples) {
  State& s = *state_;
  // When beginRead returns false the call is already settled, and result holds the answer to pass
  // on.
  if (bool result = false; !beginRead(s.shouldCancel, destChannels, numDestChannels, startOffsetInDestBuffer,
                                      startSampleInFile, numSamples, result))
    return result;
  const int channels = s.track.channels;
  const int writeChannels = std::min(numDestChannels, channels);
  // Older than anything in the ring, so decoding starts over. After a continuous read up to frame
  // 10000, historyStart is 5904: a read at 6000 comes from the ring, while one at 5000 decodes
  // again from the first packet.
  if (startSampleInFile < s.historyStart) {
    // The span points into the old decoder: a failed replacement must leave both.
    s.decoder = createRestrictedDecoder(s.track, nullptr);
    s.span = {};
    s.spanUsed = 0;
    s.nextPacket = 0;
    s.position = s.historyStart = 0;
  }
  // Skips null destinations and track channels beyond those the caller supplied. The history still
  // stores every channel, so a later read may ask for others.
  auto put = [&](int index, int channel, float value) {
    if (channel < writeChannels && destChannels[channel] != nullptr)
      reinterpret_cast<float*>(destChannels[channel])[startOffsetInDestBuffer + index] = value;
  };
  // Positions the stream for every packet, so nothing depends on where an earlier read left it.
  const auto readInto = [this](std::uint8_t* target, std::uint64_t offset, std::size_t size) {
    return input->setPosition(static_cast<juce::int64>(offset)) &&
           input->read(target, static_cast<int>(size)) == static_cast<int>(size);
  };
  int done = 0;
  // Each turn does one thing: copy from history, decode a packet, skip ahead, or copy from the
  // span. The target frame is then worked out again, so one read can pass through all four.
  while (done < numSamples) {
    platform::throwIfCancelled(s.shouldCancel, cancelledMessage);
    const std::int64_t want = startSampleInFile + done;
    if (want < s.position) {
      const int n = static_cast<int>(std::min<std::int64_t>(numSamples - done, s.position - want));
      for (int i = 0; i < n; ++i) {
        // Frame 5000 maps to slot 904, which for stereo starts at float 1808.
        const std::size_t slot = static_cast<std::size_t>((want + i) % historyFrames) * channels;
        for (int c = 0; c < channels; ++c)
          put(done + i, c, s.history[slot + c]);
      }
      done += n;
      continue;
    }
    const std::size_t spanFrames = s.span.size() / channels;
    // Refilling ends with continue because a packet of pure priming or padding gives an empty
    // span, and then the next packet is needed.
    if (s.spanUsed == spanFrames) {
      // The read runs past the end of the track. Frames copied before this point stay in the
      // destination although the result is false.
      if (s.nextPacket == s.track.packets.size())
        return false;
      s.span = s.decoder->decodeRestrictedPacket(s.track.packets[s.nextPacket++], s.shouldCancel, nullptr, readInto);
      s.spanUsed = 0;
      // The final checks run as soon as the last packet is decoded, before any of its frames are
      // handed out.
      if (s.nextPacket == s.track.packets.size())
        s.decoder->drain();
      continue;
    }
    const std::size_t left = spanFrames - s.spanUsed;
    if (want > s.position) {
      const auto skip =
          static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(left), want - s.position));
      s.spanUsed += skip;
      s.position += static_cast<std::int64_t>(skip);
      // Skipped frames are not written to the ring, so the history starts afresh here; otherwise a
      // backward read could return stale slots.
      s.historyStart = s.position;
      continue;
    }
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(numSamples - done), left));
    for (int i = 0; i < n; ++i) {
      const float* frame = s.span.data() + (s.spanUsed + static_cast<std::size_t>(i)) * channels;
      const std::size_t slot = static_cast<std::size_t>((s.position + i) % historyFrames) * channels;
      for (int c = 0; c < channels; ++c) {
        // Stored for every frame handed out, so that the ring has no gaps between historyStart and
        // position.
        s.history[slot + c] = frame[c];
        put(done + i, c, frame[c]);
      }
    }
    s.spanUsed += static_cast<std::size_t>(n);
    s.position += n;
    // Only the last 4096 frames survive in the ring. At position 5000 after a read from 0, the
    // oldest is 904; the maximum keeps an earlier skip from being undone.
    s.historyStart = std::max(s.historyStart, s.position - historyFrames);
    done += n;
  }
  return true;
}

std::unique_ptr<RestrictedPreviewReader> openRestrictedPreviewReader(std::unique_ptr<juce::InputStream> stream,
                                                                     std::function<bool()> shouldCancel) {
  if (!stream)
    throwProfileError();
  // Ownership passes to the reader, whose base class deletes the stream.
  return std::make_unique<RestrictedPreviewReader>(stream.release(), std::move(shouldCancel));
}

} // namespace sorvane::prototype
