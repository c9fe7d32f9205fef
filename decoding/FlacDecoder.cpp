// Only libFLAC's headers here: JUCE includes its own copy inside a namespace.
#include "decoding/FlacDecoder.h"

#include <FLAC/stream_decoder.h>

#include <new>

namespace sorvane::prototype {
namespace {

// clientData is the pointer that initStream registered, so the holder must keep its address while
// the stream is open.
FlacDecoder& holderOf(void* clientData) {
  return *static_cast<FlacDecoder*>(clientData);
}

FLAC__StreamDecoderReadStatus readAdapter(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                          void* clientData) {
  const auto& callbacks = holderOf(clientData).callbacks();
  // The callback returns 0 to go on and 1 at the end of input; any other value aborts decoding.
  switch (callbacks.read(buffer, bytes, callbacks.context)) {
  case 0:
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  case 1:
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  default:
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
}

// libFLAC asks for this position when decodePosition is called.
FLAC__StreamDecoderTellStatus tellAdapter(const FLAC__StreamDecoder*, FLAC__uint64* position, void* clientData) {
  const auto& callbacks = holderOf(clientData).callbacks();
  *position = callbacks.tell(callbacks.context);
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus writeAdapter(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const buffer[], void* clientData) {
  const auto& callbacks = holderOf(clientData).callbacks();
  FlacFrameInfo info;
  info.sampleRate = frame->header.sample_rate;
  info.channels = frame->header.channels;
  info.bitsPerSample = frame->header.bits_per_sample;
  info.blockSize = frame->header.blocksize;
  info.numberedBySample = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER;
  // Without sample numbering this is 0, so the value means something only when numberedBySample is
  // set.
  info.firstSample = info.numberedBySample ? frame->header.number.sample_number : 0;
  // A false result from the callback stops libFLAC from decoding further.
  return callbacks.write(info, buffer, callbacks.context) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                                          : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void metadataAdapter(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* clientData) {
  const auto& callbacks = holderOf(clientData).callbacks();
  FlacMetadataInfo info;
  info.isStreamInfo = metadata->type == FLAC__METADATA_TYPE_STREAMINFO;
  info.length = metadata->length;
  // The block's data is a union, so stream_info may be read only for this type. Other blocks pass
  // on just their length.
  if (info.isStreamInfo) {
    const auto& streamInfo = metadata->data.stream_info;
    info.sampleRate = streamInfo.sample_rate;
    info.channels = streamInfo.channels;
    info.bitsPerSample = streamInfo.bits_per_sample;
    info.totalSamples = streamInfo.total_samples;
    info.minBlockSize = streamInfo.min_blocksize;
    info.maxBlockSize = streamInfo.max_blocksize;
    info.minFrameSize = streamInfo.min_framesize;
    info.maxFrameSize = streamInfo.max_framesize;
  }
  callbacks.metadata(info, callbacks.context);
}

// The status is dropped; the callback learns that an error occurred, not which one.
void errorAdapter(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* clientData) {
  const auto& callbacks = holderOf(clientData).callbacks();
  callbacks.error(callbacks.context);
}

FLAC__StreamDecoder* decoderOf(void* decoder) {
  return static_cast<FLAC__StreamDecoder*>(decoder);
}

} // namespace

FlacDecoder::FlacDecoder(const Callbacks& callbacks) : callbacks_(callbacks) {}

std::unique_ptr<FlacDecoder> FlacDecoder::create(const Callbacks& callbacks) {
  std::unique_ptr<FlacDecoder> holder(new FlacDecoder(callbacks));
  holder->decoder_ = FLAC__stream_decoder_new();
  // libFLAC returns null when it cannot allocate. The throw destroys the holder, which is why the
  // destructor checks for null.
  if (holder->decoder_ == nullptr)
    throw std::bad_alloc();
  return holder;
}

FlacDecoder::~FlacDecoder() {
  if (decoder_ != nullptr)
    FLAC__stream_decoder_delete(decoderOf(decoder_));
}

// Must succeed before any of the processing calls.
bool FlacDecoder::initStream() {
  // libFLAC accepts this setting only before the stream is initialised, and finish resets it, so
  // it is made on each call.
  if (!FLAC__stream_decoder_set_md5_checking(decoderOf(decoder_), true))
    return false;
  // The null arguments are the seek, length and end-of-file callbacks. Input is thus read strictly
  // forward, and the read callback itself has to report the end.
  return FLAC__stream_decoder_init_stream(decoderOf(decoder_), readAdapter, nullptr, tellAdapter, nullptr, nullptr,
                                          writeAdapter, metadataAdapter, errorAdapter,
                                          this) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
}

bool FlacDecoder::processUntilEndOfMetadata() {
  return FLAC__stream_decoder_process_until_end_of_metadata(decoderOf(decoder_)) != 0;
}

// Handles one metadata block or one audio frame. It can also return true at the end of the stream,
// so a loop must ask isEndOfStream as well.
bool FlacDecoder::processSingle() {
  return FLAC__stream_decoder_process_single(decoderOf(decoder_)) != 0;
}

// libFLAC takes the tell position and subtracts the bytes it has read but not yet decoded. Empty
// when it cannot work this out.
std::optional<std::uint64_t> FlacDecoder::decodePosition() {
  FLAC__uint64 position = 0;
  if (!FLAC__stream_decoder_get_decode_position(decoderOf(decoder_), &position))
    return std::nullopt;
  return position;
}

bool FlacDecoder::isEndOfStream() {
  return FLAC__stream_decoder_get_state(decoderOf(decoder_)) == FLAC__STREAM_DECODER_END_OF_STREAM;
}

// With MD5 checking on, false means the decoded audio does not match the signature stored in the
// stream, which can be known only after the last frame.
bool FlacDecoder::finish() {
  return FLAC__stream_decoder_finish(decoderOf(decoder_)) != 0;
}

} // namespace sorvane::prototype
