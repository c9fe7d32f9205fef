/*
 * Turns PCM into compressed audio held in memory, using libopus, libvorbisenc, libavcodec and the
 * ffmpeg command. The Opus path goes from samples to packets, then to editable pages, and only
 * then to bytes, so a caller can change a page before its checksum is worked out. The Vorbis
 * functions let libogg do the paging and return finished bytes. The AAC and ALAC encoders return
 * bare packets with their decoder setup bytes, which the MP4 and ADTS functions wrap and
 * referenceDecode turns back into samples. Apart from the MP3 function, which returns an empty
 * result, a failed check ends the work with an exception.
 */
#include "tests/support/codecs/CodecFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace sorvane::test {
namespace {

void putLe16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Shifts the value out byte by byte, lowest first, so the result doesn't depend on the byte order
// of the machine.
void putLe32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Throws instead of using a test assertion, so that functions returning a value can call it.
// `what` names the step that failed.
void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("fixture encoder failed: ") + what);
}

// The position in the table is the index that ADTS stores, so the order of the rates must not
// change: 96000 gives 0 and 44100 gives 4. A rate outside the table throws.
unsigned samplingIndexOf(unsigned rate) {
  static const unsigned rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  for (unsigned i = 0; i < 13; ++i)
    if (rates[i] == rate)
      return i;
  throw std::runtime_error("no ADTS rate index");
}

// The libavcodec free functions take the address of a pointer and null it, so they can't serve as
// unique_ptr deleters directly. These small functors pass the address of their own copy.
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Collects whatever the encoder has ready after a frame or a flush. Emptying it after each send
// keeps the encoder free to accept the next frame.
void drainPackets(AVCodecContext* context, AVPacket* packet, EncodedPackets& out) {
  for (;;) {
    int r = avcodec_receive_packet(context, packet);
    // EAGAIN means the encoder wants more input and EOF that a flush has run dry. Both are normal
    // ends here; other negative results throw.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
      return;
    check(r >= 0, "receive packet");
    // The bytes are copied because the unref below releases the packet's buffer, which the next
    // turn of the loop fills anew.
    out.packets.emplace_back(packet->data, packet->data + packet->size);
    // The duration counts samples per channel, as the encoders run on a time base of one sample.
    // alacMp4 builds its timing table from these numbers.
    out.frames.push_back(static_cast<std::uint32_t>(packet->duration));
    av_packet_unref(packet);
  }
}

} // namespace

// Bitwise CRC-32 taken from the highest bit down, starting at 0 and with no final inversion, as
// Ogg defines it. The common zlib CRC-32 reflects its bits and inverts its result, so it can't
// replace this one.
std::uint32_t oggCrc(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint32_t>(bytes[i]) << 24;
    for (int k = 0; k < 8; ++k)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
  }
  return crc;
}

// Ogg stores a packet's length as a run of 255s closed by a smaller value. 600 bytes give 255,
// 255, 90; exactly 255 bytes give 255, 0; an empty packet gives a single 0. The closing value is
// pushed even when it is 0, since without it the packet would seem to continue on the next page.
void addPacket(OggPage& page, const Bytes& packet) {
  std::size_t left = packet.size();
  while (left >= 255) {
    page.lacing.push_back(255);
    left -= 255;
  }
  page.lacing.push_back(static_cast<std::uint8_t>(left));
  page.body.insert(page.body.end(), packet.begin(), packet.end());
}

// Writes the fields as the page holds them, without checking that they agree, so a test can
// serialise a page that breaks the format.
Bytes oggPageBytes(const OggPage& page, bool breakCrc) {
  Bytes out = {'O', 'g', 'g', 'S', 0, page.type};
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<std::uint8_t>(page.granule >> (8 * i)));
  putLe32(out, page.serial);
  putLe32(out, page.sequence);
  // The checksum covers the whole page with its own field set to zero, so zeros hold the place
  // until the rest is written.
  putLe32(out, 0);
  // The count of lacing values is a single byte, so a page can carry at most 255 of them. At the
  // default 8 packets a page, even Opus packets of 4000 bytes need only 8 x 16 = 128.
  out.push_back(static_cast<std::uint8_t>(page.lacing.size()));
  out.insert(out.end(), page.lacing.begin(), page.lacing.end());
  out.insert(out.end(), page.body.begin(), page.body.end());
  std::uint32_t crc = oggCrc(out.data(), out.size());
  if (breakCrc)
    crc ^= 1;
  // The checksum field starts at byte 22: 4 of capture pattern, 1 version, 1 type, 8 granule, 4
  // serial and 4 sequence come before it.
  for (int i = 0; i < 4; ++i)
    out[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return out;
}

// Checksums are computed here, so pages edited beforehand still get matching ones. Sequence
// numbers are written as they stand; removing or swapping pages leaves a visible gap or disorder.
Bytes joinOggPages(const std::vector<OggPage>& pages) {
  Bytes out;
  for (const auto& page : pages) {
    Bytes bytes = oggPageBytes(page);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// Expects 48 kHz input, the rate the encoder is opened with; nothing is resampled.
OpusStream encodeOpus(const std::vector<float>& interleaved, unsigned channels, int bitrate) {
  int error = 0;
  std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)> encoder(
      opus_encoder_create(48000, static_cast<int>(channels), OPUS_APPLICATION_AUDIO, &error), opus_encoder_destroy);
  check(encoder && error == OPUS_OK, "opus_encoder_create");
  opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitrate));
  // The encoder delays its output by the lookahead, so that many decoded frames come before the
  // first real one. It becomes the pre-skip that a decoder drops.
  opus_int32 lookahead = 0;
  opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead));
  OpusStream stream;
  stream.channels = channels;
  stream.preSkip = static_cast<unsigned>(lookahead);
  stream.frames = interleaved.size() / channels;
  const std::uint64_t needed = stream.frames + stream.preSkip;
  // Rounds up so that the packets cover the input and the delay. With 48000 frames and a lookahead
  // of 312, 48312 frames need 51 packets of 960, or 48960 frames; the zeros added below fill the
  // input up to that length.
  const std::uint64_t packets = (needed + stream.packetFrames - 1) / stream.packetFrames;
  std::vector<float> padded(interleaved);
  padded.resize(static_cast<std::size_t>(packets * stream.packetFrames * channels), 0.0f);
  std::vector<unsigned char> buffer(4000);
  for (std::uint64_t p = 0; p < packets; ++p) {
    int n = opus_encode_float(encoder.get(), padded.data() + p * stream.packetFrames * channels,
                              static_cast<int>(stream.packetFrames), buffer.data(), static_cast<int>(buffer.size()));
    check(n > 0, "opus_encode_float");
    stream.packets.emplace_back(buffer.begin(), buffer.begin() + n);
  }
  return stream;
}

// Builds the 19-byte identification header. The closing 0 is channel mapping family 0, which has
// no mapping table and allows only mono or stereo. The gain keeps its two's complement bits
// through the cast, so negative values survive.
Bytes opusHead(unsigned channels, unsigned preSkip, std::uint32_t inputRate, std::int16_t gainQ8) {
  Bytes out = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<std::uint8_t>(channels)};
  putLe16(out, static_cast<std::uint16_t>(preSkip));
  putLe32(out, inputRate);
  putLe16(out, static_cast<std::uint16_t>(gainQ8));
  out.push_back(0);
  return out;
}

// Each string is preceded by its length in bytes and has no terminator, so lengths and text must
// be written in step.
Bytes opusTags(const std::vector<std::string>& comments, const std::string& vendor) {
  Bytes out = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  putLe32(out, static_cast<std::uint32_t>(vendor.size()));
  out.insert(out.end(), vendor.begin(), vendor.end());
  putLe32(out, static_cast<std::uint32_t>(comments.size()));
  for (const auto& comment : comments) {
    putLe32(out, static_cast<std::uint32_t>(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
  }
  return out;
}

// Lays out one page for each header, then groups the audio packets. `packetsPerPage` must be above
// 0, or the loop would never advance.
std::vector<OggPage> oggOpusPages(const OpusStream& stream, const OggOpusOptions& options) {
  std::vector<OggPage> pages;
  OggPage head;
  // Type 2 marks the beginning of the stream and belongs on the first page alone.
  head.type = 2;
  addPacket(head, opusHead(stream.channels, stream.preSkip, options.inputRate));
  pages.push_back(head);
  OggPage tags;
  addPacket(tags, opusTags(options.comments));
  pages.push_back(tags);
  std::uint64_t granule = 0;
  for (std::size_t i = 0; i < stream.packets.size(); i += options.packetsPerPage) {
    OggPage page;
    const std::size_t end = std::min(stream.packets.size(), i + options.packetsPerPage);
    for (std::size_t j = i; j < end; ++j) {
      addPacket(page, stream.packets[j]);
      // An Opus granule position counts 48 kHz frames up to the end of the page, pre-skip
      // included. With 8 packets of 960 frames, the first audio page ends at 7680.
      granule += stream.packetFrames;
    }
    page.granule = granule;
    pages.push_back(page);
  }
  pages.back().type = 4;
  // Replaces the rounded-up count with the true end, which tells a decoder how much padding to
  // cut. For 48000 frames and a pre-skip of 312, the last granule drops from 48960 to 48312,
  // trimming 648 frames.
  pages.back().granule = stream.preSkip + stream.frames;
  for (std::size_t i = 0; i < pages.size(); ++i)
    pages[i].sequence = static_cast<std::uint32_t>(i);
  return pages;
}

Bytes encodeOggOpus(const std::vector<float>& interleaved, unsigned channels) {
  return joinOggPages(oggOpusPages(encodeOpus(interleaved, channels)));
}

Bytes encodeOggVorbis(const std::vector<float>& interleaved, unsigned channels, long sampleRate, float quality) {
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, static_cast<long>(channels), sampleRate, quality) != 0) {
    // Rates without a tuned mode still encode at a fixed bitrate.
    vorbis_info_clear(&info);
    // A failed setup leaves the info unusable, so it is cleared and initialised again before the
    // second attempt.
    vorbis_info_init(&info);
    check(vorbis_encode_init(&info, static_cast<long>(channels), sampleRate, -1, 64000 * channels, -1) == 0,
          "vorbis_encode_init");
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state os;
  ogg_stream_init(&os, 0x56524253);
  ogg_packet header, headerComment, headerCode;
  vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &headerComment);
  ogg_stream_packetin(&os, &headerCode);
  Bytes out;
  ogg_page page;
  // The page points into memory owned by the stream state, so its bytes have to be copied out
  // before the next libogg call on that stream.
  auto emit = [&](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  // Flushing forces the three header packets out now. Vorbis requires the first audio packet to
  // start on a fresh page, which pageout alone would not ensure.
  while (ogg_stream_flush(&os, &page) != 0)
    emit(page);
  const std::size_t frames = interleaved.size() / channels;
  std::size_t done = 0;
  bool finished = false;
  while (!finished) {
    if (done < frames) {
      const std::size_t n = std::min<std::size_t>(1024, frames - done);
      float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
      // libvorbis wants one array per channel, so the interleaved samples are spread out: frame 5
      // of channel 1 in stereo comes from index 5 x 2 + 1 = 11.
      for (std::size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < channels; ++c)
          buffer[c][i] = interleaved[(done + i) * channels + c];
      vorbis_analysis_wrote(&dsp, static_cast<int>(n));
      done += n;
    } else {
      // Writing 0 samples declares the end of the input. libvorbis then produces the closing
      // packets and marks the last one as end of stream, which is what finally sets `finished`.
      vorbis_analysis_wrote(&dsp, 0);
    }
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page) != 0) {
          emit(page);
          if (ogg_page_eos(&page))
            finished = true;
        }
      }
    }
    // Once the input is used up, packets that don't fill a page are flushed out too, so the
    // end-of-stream page can't stay behind in the stream state.
    if (done >= frames && !finished) {
      while (ogg_stream_flush(&os, &page) != 0) {
        emit(page);
        if (ogg_page_eos(&page))
          finished = true;
      }
    }
  }
  // The order matters: the block refers to the DSP state and the DSP state to the info, so the
  // info is cleared last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

// Encodes just one second, whatever the length asked for, and builds the rest by repeating a
// packet under rising granules. The time spent encoding therefore doesn't grow with `frames`.
Bytes longSilentOggVorbis(unsigned channels, long sampleRate, std::uint64_t frames) {
  vorbis_info info;
  vorbis_info_init(&info);
  check(vorbis_encode_init_vbr(&info, static_cast<long>(channels), sampleRate, 0.0f) == 0, "vorbis_encode_init_vbr");
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_packet header, headerComment, headerCode;
  vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
  ogg_stream_state os;
  ogg_stream_init(&os, 0x56524253);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &headerComment);
  ogg_stream_packetin(&os, &headerCode);
  Bytes out;
  ogg_page page;
  auto emit = [&](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  while (ogg_stream_flush(&os, &page) != 0)
    emit(page);

  // One second of silence from the encoder, then its steady long-block packet
  // (the same bytes each time) repeated until the stream is long enough.
  struct Packet {
    // A copy, because libvorbis reuses the memory behind its packets for later blocks.
    Bytes bytes;
    std::int64_t granule;
    long blocksize;
  };
  std::vector<Packet> packets;
  const int second = static_cast<int>(sampleRate);
  float** buffer = vorbis_analysis_buffer(&dsp, second);
  // The analysis buffer isn't promised to be zeroed, so silence has to be written explicitly.
  for (unsigned c = 0; c < channels; ++c)
    std::fill(buffer[c], buffer[c] + second, 0.0f);
  vorbis_analysis_wrote(&dsp, second);
  while (vorbis_analysis_blockout(&dsp, &block) == 1) {
    vorbis_analysis(&block, nullptr);
    vorbis_bitrate_addblock(&block);
    ogg_packet packet;
    while (vorbis_bitrate_flushpacket(&dsp, &packet))
      packets.push_back({Bytes(packet.packet, packet.packet + packet.bytes), packet.granulepos,
                         vorbis_packet_blocksize(&info, &packet)});
  }
  const long longBlock = vorbis_info_blocksize(&info, 1);
  // Looks for a long packet that follows another long one and is repeated byte for byte by its
  // successor. Long neighbours matter because a packet yields a quarter of the previous block plus
  // a quarter of its own, which is half a long block only when both are long.
  std::size_t steady = 2;
  while (steady + 1 < packets.size() &&
         !(packets[steady].blocksize == longBlock && packets[steady - 1].blocksize == longBlock &&
           packets[steady + 1].bytes == packets[steady].bytes))
    ++steady;
  // The chosen packet must end before `frames`, so that the loop below runs at least once; only
  // that loop sets the end-of-stream mark.
  check(steady + 1 < packets.size() && static_cast<std::uint64_t>(packets[steady].granule) < frames,
        "steady vorbis packet");

  auto put = [&](const Bytes& bytes, std::int64_t granule, bool last, std::int64_t number) {
    ogg_packet packet{};
    // The cast only satisfies the C struct. ogg_stream_packetin reads the bytes and copies them
    // into the stream.
    packet.packet = const_cast<unsigned char*>(bytes.data());
    packet.bytes = static_cast<long>(bytes.size());
    packet.granulepos = granule;
    packet.e_o_s = last ? 1 : 0;
    packet.packetno = number;
    ogg_stream_packetin(&os, &packet);
    while (ogg_stream_pageout(&os, &page) != 0)
      emit(page);
  };
  // The three header packets took numbers 0 to 2.
  std::int64_t number = 3;
  for (std::size_t i = 0; i <= steady; ++i)
    put(packets[i].bytes, packets[i].granule, false, number++);
  std::int64_t granule = packets[steady].granule;
  const auto end = static_cast<std::int64_t>(frames);
  while (granule < end) {
    // The last step is cut to the exact end, and a decoder trims the surplus. With long blocks of
    // 2048 the step is 1024: from 9728 towards 10000 it would reach 10752, so the granule becomes
    // 10000 and that packet closes the stream.
    granule = std::min(granule + longBlock / 2, end);
    put(packets[steady].bytes, granule, granule == end, number++);
  }
  while (ogg_stream_flush(&os, &page) != 0)
    emit(page);
  ogg_stream_clear(&os);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

// Encodes the whole input, then keeps only the packets needed to cover the priming and
// `keepFrames`. Input too short to give that many packets throws.
EncodedPackets encodeAac(const std::vector<float>& interleaved, unsigned channels, unsigned sampleRate,
                         std::uint64_t keepFrames, int bitrate) {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  check(codec != nullptr, "aac encoder");
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
  context->sample_rate = static_cast<int>(sampleRate);
  av_channel_layout_default(&context->ch_layout, static_cast<int>(channels));
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context->bit_rate = bitrate;
  // Must be set before the codec is opened: it makes the encoder put its AudioSpecificConfig in
  // `extradata`, which aacMp4 and referenceDecode need.
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(context.get(), codec, nullptr) == 0, "open aac");
  EncodedPackets out;
  out.extradata.assign(context->extradata, context->extradata + context->extradata_size);
  out.priming = static_cast<unsigned>(context->initial_padding);
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  const std::size_t frames = interleaved.size() / channels;
  const int frameSize = context->frame_size;
  for (std::size_t pos = 0; pos < frames; pos += static_cast<std::size_t>(frameSize)) {
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(frameSize), frames - pos));
    // The unref at the end of each turn resets the frame, so its format, layout and size are set
    // again every time, and before the buffer is requested, whose size depends on them.
    frame->nb_samples = n;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = context->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    check(av_frame_get_buffer(frame.get(), 0) == 0, "frame buffer");
    for (unsigned c = 0; c < channels; ++c) {
      auto* plane = reinterpret_cast<float*>(frame->extended_data[c]);
      for (int i = 0; i < n; ++i)
        plane[i] = interleaved[(pos + static_cast<std::size_t>(i)) * channels + c];
    }
    frame->pts = static_cast<std::int64_t>(pos);
    check(avcodec_send_frame(context.get(), frame.get()) == 0, "send frame");
    av_frame_unref(frame.get());
    drainPackets(context.get(), packet.get(), out);
  }
  // A null frame starts the flush that brings out the packets the encoder still holds back.
  check(avcodec_send_frame(context.get(), nullptr) == 0, "flush");
  drainPackets(context.get(), packet.get(), out);
  // Every packet decodes to 1024 frames; keep just enough of them.
  const std::uint64_t packets = (keepFrames + out.priming + 1023) / 1024;
  // For 10000 frames and a priming of 1024, (11024 + 1023) / 1024 gives 11 packets, which decode
  // to 11264 frames.
  check(out.packets.size() >= packets, "enough aac packets");
  out.packets.resize(static_cast<std::size_t>(packets));
  // Replaces the durations noted while draining, as the encoder may report a shorter one for its
  // last packet.
  out.frames.assign(static_cast<std::size_t>(packets), 1024);
  return out;
}

EncodedPackets encodeAlac(const std::vector<std::int32_t>& interleaved, unsigned channels, unsigned sampleRate,
                          unsigned bits) {
  const AVCodec* codec = avcodec_find_encoder_by_name("alac");
  check(codec != nullptr, "alac encoder");
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
  context->sample_rate = static_cast<int>(sampleRate);
  av_channel_layout_default(&context->ch_layout, static_cast<int>(channels));
  // Only 24 selects the 32-bit sample format; other depths take the 16-bit path.
  const bool wide = bits == 24;
  context->sample_fmt = wide ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P;
  context->bits_per_raw_sample = static_cast<int>(bits);
  check(avcodec_open2(context.get(), codec, nullptr) == 0, "open alac");
  EncodedPackets out;
  out.extradata.assign(context->extradata, context->extradata + context->extradata_size);
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  const std::size_t frames = interleaved.size() / channels;
  const int frameSize = context->frame_size;
  for (std::size_t pos = 0; pos < frames; pos += static_cast<std::size_t>(frameSize)) {
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(frameSize), frames - pos));
    frame->nb_samples = n;
    frame->format = context->sample_fmt;
    frame->sample_rate = context->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    check(av_frame_get_buffer(frame.get(), 0) == 0, "frame buffer");
    for (unsigned c = 0; c < channels; ++c) {
      for (int i = 0; i < n; ++i) {
        // libavcodec expects 24-bit samples in the upper bits of a 32-bit word, hence the factor
        // 256: 1 becomes 256 and -8388608 becomes the lowest 32-bit value. Values beyond 24 bits
        // would overflow.
        std::int32_t v = interleaved[(pos + static_cast<std::size_t>(i)) * channels + c];
        if (wide)
          reinterpret_cast<std::int32_t*>(frame->extended_data[c])[i] = v * 256;
        else
          reinterpret_cast<std::int16_t*>(frame->extended_data[c])[i] = static_cast<std::int16_t>(v);
      }
    }
    frame->pts = static_cast<std::int64_t>(pos);
    check(avcodec_send_frame(context.get(), frame.get()) == 0, "send frame");
    av_frame_unref(frame.get());
    drainPackets(context.get(), packet.get(), out);
  }
  check(avcodec_send_frame(context.get(), nullptr) == 0, "flush");
  drainPackets(context.get(), packet.get(), out);
  return out;
}

// `frames` plus the priming must not exceed the coded length, because the padding is an unsigned
// difference. 11 packets with a priming of 1024 and 10000 frames leave 11264 - 1024 - 10000 = 240
// frames of padding.
Bytes aacMp4(const EncodedPackets& encoded, unsigned channels, unsigned sampleRate, std::uint64_t frames) {
  Mp4Track track;
  track.codec = Mp4Codec::Aac;
  track.sampleRate = sampleRate;
  track.channels = static_cast<std::uint16_t>(channels);
  track.packets = encoded.packets;
  track.audioSpecificConfig = encoded.extradata;
  const std::uint64_t coded = encoded.packets.size() * 1024ull;
  track.smpb = smpbText(encoded.priming, coded - encoded.priming - frames, frames);
  return buildMp4(track).bytes;
}

Bytes alacMp4(const EncodedPackets& encoded, unsigned channels, unsigned sampleRate, unsigned bits) {
  Mp4Track track;
  track.codec = Mp4Codec::Alac;
  track.sampleRate = sampleRate;
  track.channels = static_cast<std::uint16_t>(channels);
  track.alacBitDepth = static_cast<std::uint8_t>(bits);
  track.packets = encoded.packets;
  // Packs equal neighbouring durations into (count, frames) runs: 4096, 4096, 1000 become (2,
  // 4096) and (1, 1000). The order of the packets is kept, so a duration that returns later starts
  // a new run.
  for (auto frames : encoded.frames) {
    if (!track.timeToSample.empty() && track.timeToSample.back().second == frames)
      ++track.timeToSample.back().first;
    else
      track.timeToSample.emplace_back(1, frames);
  }
  return buildMp4(track).bytes;
}

// Every packet gets a header of its own with rate and channels. Nothing here records the priming,
// so it remains part of what a decoder puts out.
Bytes aacAdts(const EncodedPackets& encoded, unsigned channels, unsigned sampleRate) {
  Bytes out;
  for (const auto& packet : encoded.packets) {
    AdtsFrame frame;
    frame.samplingIndex = static_cast<std::uint8_t>(samplingIndexOf(sampleRate));
    frame.channelConfiguration = static_cast<std::uint8_t>(channels);
    frame.payload = packet;
    Bytes bytes = adtsFrame(frame);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::vector<float> referenceDecode(bool alac, const EncodedPackets& encoded, unsigned channels, unsigned sampleRate) {
  const AVCodec* codec = avcodec_find_decoder(alac ? AV_CODEC_ID_ALAC : AV_CODEC_ID_AAC);
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
  context->sample_rate = static_cast<int>(sampleRate);
  av_channel_layout_default(&context->ch_layout, static_cast<int>(channels));
  // Keeps libavcodec from dropping priming samples by itself, so the output lines up with the
  // packets from their first frame.
  context->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  Bytes extradata = encoded.extradata;
  // The context takes ownership and frees this with the libavutil allocator, so memory from a
  // vector wouldn't do. The zeroed padding is required because libavcodec's bit readers may read
  // past the end.
  context->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(context->extradata, extradata.data(), extradata.size());
  context->extradata_size = static_cast<int>(extradata.size());
  check(avcodec_open2(context.get(), codec, nullptr) == 0, "open reference decoder");
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::vector<float> out;
  for (const auto& bytes : encoded.packets) {
    check(av_new_packet(packet.get(), static_cast<int>(bytes.size())) == 0, "packet");
    std::memcpy(packet->data, bytes.data(), bytes.size());
    check(avcodec_send_packet(context.get(), packet.get()) == 0, "send packet");
    av_packet_unref(packet.get());
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      for (int i = 0; i < frame->nb_samples; ++i)
        for (unsigned c = 0; c < channels; ++c) {
          float v;
          // Integer samples are scaled to the range -1 to 1. A 24-bit value sits in the upper
          // bits, so 1 arrives as 256 and becomes 256 / 2^31, that is 2^-23, which a float holds
          // exactly.
          if (frame->format == AV_SAMPLE_FMT_FLTP)
            v = reinterpret_cast<const float*>(frame->extended_data[c])[i];
          else if (frame->format == AV_SAMPLE_FMT_S32P)
            v = static_cast<float>(reinterpret_cast<const std::int32_t*>(frame->extended_data[c])[i] * 0x1p-31);
          else
            v = reinterpret_cast<const std::int16_t*>(frame->extended_data[c])[i] * 0x1p-15f;
          // Negative zero compares equal to zero, so this turns it into positive zero, and a
          // bitwise comparison won't trip over the sign.
          out.push_back(v == 0.0f ? 0.0f : v);
        }
      av_frame_unref(frame.get());
    }
  }
  return out;
}

} // namespace sorvane::test

#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <juce_core/juce_core.h>

#include <filesystem>

namespace sorvane::test {

// The file names are fixed, so calls running at the same time need folders of their own.
Bytes encodeMp3WithFfmpeg(const std::vector<float>& interleaved, unsigned channels, unsigned sampleRate,
                          const std::string& folder) {
  std::vector<std::int32_t> values(interleaved.size());
  // Clamping comes first to keep every value within 16 bits. 1.0 gives 32767, -1.0 gives -32767,
  // and 0.5 gives 16383.5, which rounds to 16384.
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::int32_t>(std::lround(std::clamp(interleaved[i], -1.0f, 1.0f) * 32767.0f));
  const auto wav = std::filesystem::path(folder) / "mp3-source.wav";
  const auto mp3 = std::filesystem::path(folder) / "mp3-out.mp3";
  const auto bytes = wavFile(static_cast<std::uint16_t>(channels), sampleRate, 16, values);
  { juce::File(wav.string()).replaceWithData(bytes.data(), bytes.size()); }
  // Turning off the Xing header leaves out the extra info frame, so the file carries no encoder
  // delay or frame count from it. `-nostdin` keeps ffmpeg from waiting for input.
  juce::StringArray argv{"ffmpeg",     "-nostdin",    "-loglevel",  "error",     "-y",   "-i",
                         wav.string(), "-c:a",        "libmp3lame", "-b:a",      "192k", "-id3v2_version",
                         "0",          "-write_xing", "0",          mp3.string()};
  juce::ChildProcess child;
  // A command that can't start, runs longer than 60 seconds or exits with an error gives an empty
  // result. The exit code is read only after the process has finished.
  if (!child.start(argv, 0) || !child.waitForProcessToFinish(60000) || child.getExitCode() != 0)
    return {};
  return readFile(mp3);
}

} // namespace sorvane::test
