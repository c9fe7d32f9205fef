/*
 * Turns the moov box of an MP4 with one AAC or ALAC track into a RestrictedTrack: codec
 * configuration, packet positions and the frames to play, refusing whatever falls outside a narrow
 * profile. parseMp4Movie goes down the box tree and calls the helpers in a fixed order. The sample
 * entry settles codec and channels, stsz then gives the sample count that the other tables are
 * checked against, and walkPackets joins the tables into packets. Last, either an edit list or an
 * iTunSMPB tag, but not both, may set the priming and the frame count.
 */
#include "decoding/Mp4Movie.h"

#include "decoding/RestrictedErrors.h"
#include "platform/Cancellation.h"
#include "platform/Hex.h"

#include <cstring>

namespace sorvane::prototype {

using namespace restricted_detail;
using byte_order::fourCC;

namespace {

// slice throws when the text would run past the end, so a caller that wants a plain "no" must
// check the size first.
bool equalsText(ByteSpan bytes, std::uint64_t at, const char* text) {
  const std::size_t length = std::strlen(text);
  ByteSpan part = slice(bytes, at, length);
  return std::memcmp(part.data(), text, length) == 0;
}

// 16.16 rate the sample entry must carry for a media timescale.
std::uint32_t expectedEntryRate(std::uint32_t timescale) {
  // The whole part of a 16.16 number has 16 bits, so higher rates are halved until they fit: 96000
  // becomes 48000, and 192000 takes two steps to 48000.
  while (timescale > 65535)
    timescale /= 2;
  return timescale << 16;
}

// Accepts a single 12-byte "url " entry with flags 1, which says that the media data is in this
// same file. Only then can the chunk offsets be held against this file's mdat.
void checkDref(ByteSpan payload) {
  if (payload.size() != 20)
    throwProfileError();
  requireZeroVersionFlags(payload);
  if (readU32(payload, 4) != 1 || readU32(payload, 8) != 12 || readU32(payload, 12) != fourCC("url ") ||
      readU32(payload, 16) != 1)
    throwProfileError();
}

// The spans are views into the movie bytes, not copies, so those bytes must outlive the tables.
// readStsz has to run first, because the other readers check against sampleCount, and readStsc
// before readChunkOffsets.
struct SampleTables {
  std::uint32_t constantSize = 0;
  std::uint32_t sampleCount = 0;
  ByteSpan sizes; // stsz entries when the size is not constant
  ByteSpan stts;  // entries
  std::uint32_t sttsCount = 0;
  ByteSpan stsc; // entries
  std::uint32_t stscCount = 0;
  ByteSpan offsets; // stco or co64 entries
  std::uint32_t chunkCount = 0;
  unsigned offsetWidth = 4;
};

void readStsz(ByteSpan payload, SampleTables& tables) {
  if (payload.size() < 12)
    throwProfileError();
  requireZeroVersionFlags(payload);
  tables.constantSize = readU32(payload, 4);
  tables.sampleCount = readU32(payload, 8);
  // Bounds the count before walkPackets reserves memory for that many packets.
  if (tables.sampleCount == 0 || tables.sampleCount > restrictedPacketLimit)
    throwPacketBudget();
  // With a constant size no entries follow the 12 header bytes and `sizes` stays empty. Three
  // samples of varying size need 12 + 4 * 3 = 24 bytes.
  const std::uint64_t expected = tables.constantSize != 0 ? 12 : 12 + 4ULL * tables.sampleCount;
  if (payload.size() != expected)
    throwProfileError();
  tables.sizes = payload.subspan(12);
}

// Checks the sample durations in one pass against two accepted patterns, regular and alternating;
// one of them must hold to the end. The durations must also cover each sample and add up to the
// media duration.
void readStts(ByteSpan payload, SampleTables& tables, const RestrictedTrack& track, std::uint64_t mediaDuration) {
  if (payload.size() < 8)
    throwProfileError();
  requireZeroVersionFlags(payload);
  const std::uint32_t count = readU32(payload, 4);
  if (count == 0 || count > tables.sampleCount || payload.size() != 8 + 8ULL * count)
    throwProfileError();
  tables.stts = payload.subspan(8);
  tables.sttsCount = count;

  const bool aac = track.codec == RestrictedCodec::Aac;
  const std::uint32_t frameLength = aac ? 1024 : 4096;
  const std::uint32_t maxDelta = aac ? 1025 : 4096;
  std::uint64_t unassigned = tables.sampleCount;
  std::uint64_t total = 0;
  bool regular = true;
  bool alternating = aac;
  std::int64_t drift = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t samples = readU32(tables.stts, 8ULL * i);
    const std::uint32_t delta = readU32(tables.stts, 8ULL * i + 4);
    if (samples == 0 || samples > unassigned || delta == 0 || delta > maxDelta)
      throwProfileError();
    unassigned -= samples;
    total += static_cast<std::uint64_t>(samples) * delta;
    // Regular means full frames throughout, except that the final entry may be one shorter sample.
    // For ALAC, 2 samples of 4096 and 1 of 1808 pass and give 10000 frames.
    if (delta != frameLength && !(i + 1 == count && samples == 1 && delta < frameLength))
      regular = false;
    if (alternating) {
      if (delta < 1023 || delta > 1025) {
        alternating = false;
      } else {
        // Alternating AAC deltas may stray from 1024 by one frame in total. Entries of 1 * 1023
        // and 1 * 1025 move the drift to -1 and back to 0; one entry of 2 * 1023 reaches -2 and
        // fails. Within an entry the drift moves one way, so checking after the entry is enough.
        drift += static_cast<std::int64_t>(samples) * (static_cast<std::int64_t>(delta) - 1024);
        if (drift < -1 || drift > 1)
          alternating = false;
      }
    }
  }
  if (unassigned != 0 || total != mediaDuration)
    throwProfileError();
  // The deviations must cancel out by the end, so that the total equals 1024 frames per sample.
  if (alternating && drift != 0)
    alternating = false;
  if (!regular && !alternating)
    throwProfileError();
}

// Each 12-byte entry holds a first chunk, the samples per chunk and a sample description index.
// The index must be 1, as stsd has a single entry. The samples per chunk are checked later, in
// walkPackets.
void readStsc(ByteSpan payload, SampleTables& tables) {
  if (payload.size() < 8)
    throwProfileError();
  requireZeroVersionFlags(payload);
  const std::uint32_t count = readU32(payload, 4);
  if (count == 0 || count > tables.sampleCount || payload.size() != 8 + 12ULL * count)
    throwProfileError();
  tables.stsc = payload.subspan(8);
  tables.stscCount = count;
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t firstChunk = readU32(tables.stsc, 12ULL * i);
    // Starting at chunk 1 gives walkPackets a sample count from its first chunk on, and rising
    // numbers let it consume the entries in one forward pass.
    if ((i == 0 && firstChunk != 1) || firstChunk <= previous || readU32(tables.stsc, 12ULL * i + 8) != 1)
      throwProfileError();
    previous = firstChunk;
  }
}

// `width` is 4 for stco and 8 for co64. There cannot be more chunks than samples, since
// walkPackets refuses an empty chunk.
void readChunkOffsets(ByteSpan payload, SampleTables& tables, unsigned width) {
  if (payload.size() < 8)
    throwProfileError();
  requireZeroVersionFlags(payload);
  const std::uint32_t count = readU32(payload, 4);
  if (count == 0 || count > tables.sampleCount || count < tables.stscCount ||
      payload.size() != 8 + static_cast<std::uint64_t>(width) * count)
    throwProfileError();
  tables.offsets = payload.subspan(8);
  tables.chunkCount = count;
  tables.offsetWidth = width;
  // Every first chunk must name an existing chunk.
  for (std::uint32_t i = 0; i < tables.stscCount; ++i)
    if (readU32(tables.stsc, 12ULL * i) > count)
      throwProfileError();
}

// Walks chunks and samples in file order and keeps `running` at the byte where the next packet
// must start. Packets have to fill mdat from its payload start to its end, without gaps or
// overlap.
void walkPackets(const SampleTables& tables, const Mp4Box& mdat, RestrictedTrack& track,
                 const std::function<bool()>& shouldCancel) {
  const bool aac = track.codec == RestrictedCodec::Aac;
  track.packets.reserve(tables.sampleCount);
  std::uint64_t running = mdat.payload;
  std::uint64_t assigned = 0;
  std::uint32_t nextStsc = 0;
  std::uint32_t samplesPerChunk = 0;
  std::uint32_t sttsIndex = 0;
  std::uint32_t sttsLeft = 0;
  std::uint32_t delta = 0;
  for (std::uint32_t chunk = 1; chunk <= tables.chunkCount; ++chunk) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    // An stsc entry holds until the next one names a later chunk. With (chunk 1, 3 samples) and
    // (chunk 4, 2 samples) over 4 chunks, the counts are 3, 3, 3 and 2, in total 11.
    if (nextStsc < tables.stscCount && readU32(tables.stsc, 12ULL * nextStsc) == chunk) {
      samplesPerChunk = readU32(tables.stsc, 12ULL * nextStsc + 4);
      ++nextStsc;
    }
    // `assigned` never exceeds sampleCount here, so the subtraction cannot wrap, and the inner
    // loop cannot read past the size entries.
    if (samplesPerChunk == 0 || samplesPerChunk > tables.sampleCount - assigned)
      throwProfileError();
    const std::uint64_t offset = tables.offsetWidth == 4 ? readU32(tables.offsets, 4ULL * (chunk - 1))
                                                         : readU64(tables.offsets, 8ULL * (chunk - 1));
    if (offset != running)
      throwProfileError();
    for (std::uint32_t s = 0; s < samplesPerChunk; ++s) {
      // An stts entry can span several chunks, so its remaining count is carried over from chunk
      // to chunk.
      if (sttsLeft == 0) {
        if (sttsIndex >= tables.sttsCount)
          throwProfileError();
        sttsLeft = readU32(tables.stts, 8ULL * sttsIndex);
        delta = readU32(tables.stts, 8ULL * sttsIndex + 4);
        ++sttsIndex;
      }
      --sttsLeft;
      const std::uint64_t size = tables.constantSize != 0 ? tables.constantSize : readU32(tables.sizes, 4 * assigned);
      // Tests the space left in mdat rather than running + size, and does so before the packet is
      // added.
      if (running > mdat.end || size > mdat.end - running)
        throwProfileError();
      // An AAC packet decodes to 1024 frames whatever its stts delta says, so codedFrames can
      // exceed the media duration when the last delta is short. An ALAC packet counts its delta.
      addRestrictedPacket(track, running, size, aac ? 1024 : delta);
      running += size;
      ++assigned;
    }
  }
  if (assigned != tables.sampleCount || running != mdat.end)
    throwProfileError();
}

// Accepts one edit at normal speed that starts at the priming and runs to the end of the media. It
// divides by track.sampleRate and movieTimescale, which the sample entry and mvhd checks have
// already shown to be non-zero.
void applyEditList(ByteSpan bytes, const Mp4Box& edts, RestrictedTrack& track, std::uint32_t movieTimescale,
                   std::uint64_t mediaDuration, Mp4BoxCounter& counter, const std::function<bool()>& shouldCancel) {
  const std::vector<Mp4Box> children = listMp4Boxes(bytes, edts.payload, edts.end, counter, shouldCancel);
  requireAllowedChildren(children, {fourCC("elst")});
  ByteSpan elst = childPayload(bytes, findUniqueChild(children, fourCC("elst")));
  if (elst.size() != 20)
    throwProfileError();
  requireZeroVersionFlags(elst);
  if (readU32(elst, 4) != 1 || readU16(elst, 16) != 1 || readU16(elst, 18) != 0)
    throwProfileError();
  const std::uint64_t segment = readU32(elst, 8);
  // Read as unsigned, so the media time -1 of an empty edit becomes a huge number and is refused
  // below.
  const std::uint64_t mediaTime = readU32(elst, 12);
  const std::uint64_t mediaTimescale = track.sampleRate;
  track.primingFrames = mediaTime;
  const auto roundedUp = [&](std::uint64_t mediaFrames) {
    // Converts media frames to movie units. At 44100 Hz and 1000 units a second, 100000 frames are
    // 2267.57 units, so a segment of 2268 or 2267 fits. The factors come from 32-bit fields, so
    // the sum stays within 64 bits.
    return (mediaFrames * movieTimescale + mediaTimescale - 1) / mediaTimescale;
  };
  const auto roundedDown = [&](std::uint64_t mediaFrames) { return mediaFrames * movieTimescale / mediaTimescale; };
  std::uint64_t frames = mediaDuration;
  // Encoders give the segment after priming in whole movie units (a movie
  // timescale of 1000 almost never divides it exactly), rounded either way:
  // FFmpeg writes the rounded-up whole media less the rounded-up priming.
  const bool afterPriming =
      mediaTime > 0 && mediaTime <= 4096 && mediaTime < mediaDuration &&
      (segment == roundedUp(mediaDuration - mediaTime) || segment == roundedDown(mediaDuration - mediaTime));
  // Takes the exact count from the media duration, because converting the rounded segment back
  // would be off by some frames.
  if (afterPriming)
    frames = mediaDuration - mediaTime;
  else if (!(mediaTime == 0 && segment == roundedUp(mediaDuration))) {
    const std::uint64_t scaled = segment * mediaTimescale;
    if (scaled % movieTimescale != 0 || mediaTime > 4096)
      throwProfileError();
    frames = scaled / movieTimescale;
  }
  // Priming and played frames together must make up the whole media duration; an edit that leaves
  // out frames at the end is refused.
  if (mediaTime >= mediaDuration || frames != mediaDuration - mediaTime)
    throwProfileError();
  track.frames = frames;
  track.trimSource = RestrictedTrimSource::EditList;
}

void applySmpb(const SmpbInfo& smpb, RestrictedTrack& track) {
  if (track.codec == RestrictedCodec::Aac) {
    // For AAC the tag must account for each coded frame: 10 packets hold 10240, and priming 2112
    // with padding 576 leaves 7552 valid. Priming is compared before it is subtracted, so nothing
    // wraps and at least one frame remains.
    if (smpb.priming > 4096 || smpb.padding >= 1024 || track.codedFrames != track.declaredFrames ||
        smpb.priming >= track.codedFrames || smpb.padding >= track.codedFrames - smpb.priming ||
        smpb.validFrames != track.codedFrames - smpb.priming - smpb.padding)
      throwProfileError();
    track.primingFrames = smpb.priming;
    track.frames = smpb.validFrames;
    track.trimSource = RestrictedTrimSource::Smpb;
    return;
  }
  // For ALAC the tag may only confirm what the tables say, and the track is left unchanged. 10000
  // frames leave 1808 in the last packet, so the padding must be 4096 - 1808 = 2288; the outer
  // remainder turns 4096 into 0 when the last packet is full.
  if (smpb.priming != 0 || smpb.validFrames != track.frames || smpb.padding != (4096 - track.frames % 4096) % 4096)
    throwProfileError();
}

} // namespace

// Opens the nested descriptors, tag 3 around 4 around 5, and returns the AAC configuration in the
// innermost one. track.sampleRate must already be set, as the configuration is checked against it;
// track.channels is set here.
std::vector<std::uint8_t> parseEsdsAudioConfig(ByteSpan esds, RestrictedTrack& track) {
  requireZeroVersionFlags(esds);
  std::size_t position = 4;
  ByteSpan es = readMp4Descriptor(esds, position, 3);
  if (position != esds.size() || es.size() < 3 || readU8(es, 2) != 0)
    throwProfileError();
  // Skips the two-byte ES_ID and the flags byte. The flags were required to be zero, so no
  // optional fields come before the next descriptor.
  std::size_t esPosition = 3;
  ByteSpan config = readMp4Descriptor(es, esPosition, 4);
  if (readU8(config, 0) != 0x40)
    throwProfileError();
  const std::uint8_t streamType = readU8(config, 1);
  if (streamType != 0x14 && streamType != 0x15)
    throwProfileError();
  // Object type, stream type, buffer size and two bit rates take 1 + 1 + 3 + 4 + 4 = 13 bytes
  // ahead of the configuration.
  std::size_t configPosition = 13;
  ByteSpan info = readMp4Descriptor(config, configPosition, 5);
  if (configPosition != config.size())
    throwProfileError();
  if (esPosition != es.size()) {
    ByteSpan sl = readMp4Descriptor(es, esPosition, 6);
    if (sl.size() != 1 || sl[0] != 2 || esPosition != es.size())
      throwProfileError();
  }
  if (info.size() < 2 || info.size() > 16)
    throwProfileError();
  // Five bits of object type, four of rate index, four of channels, three that must be zero. 0x12
  // 0x10 gives type 2 (AAC-LC), index 4 (44100 Hz) and 2 channels.
  const unsigned bits = (static_cast<unsigned>(info[0]) << 8) | info[1];
  const unsigned objectType = bits >> 11;
  const unsigned index = (bits >> 7) & 0x0F;
  const unsigned channelConfiguration = (bits >> 3) & 0x0F;
  if (objectType != 2 || index >= 13 || aacSamplingFrequency(index) != track.sampleRate ||
      (channelConfiguration != 1 && channelConfiguration != 2) || (bits & 0x07) != 0)
    throwProfileError();
  track.channels = static_cast<std::uint16_t>(channelConfiguration);
  bool restZero = true;
  for (std::size_t i = 2; i < info.size(); ++i)
    restZero = restZero && info[i] == 0;
  // Trailing zero bytes carry nothing, so just the two meaningful bytes are returned.
  if (restZero)
    return {info[0], info[1]};
  if (info.size() == 5 && info[2] == 0x56 && info[3] == 0xE5 && info[4] == 0x00)
    return {info.begin(), info.end()};
  throwProfileError();
}

// Offsets count from the stsd payload, so its one entry starts at 8 and the entry's child boxes at
// 44. Sets codec, channels and codecConfig, for ALAC sourceBits as well.
void parseMp4SampleEntry(ByteSpan stsd, RestrictedTrack& track, Mp4BoxCounter& counter,
                         const std::function<bool()>& shouldCancel) {
  requireZeroVersionFlags(stsd);
  if (track.sampleRate < 8000 || track.sampleRate > 192000)
    throwProfileError();
  if (stsd.size() < 44 || readU32(stsd, 4) != 1 || readU32(stsd, 8) != stsd.size() - 8 || readU16(stsd, 22) != 1 ||
      readU64(stsd, 24) != 0 || readU32(stsd, 36) != 0)
    throwProfileError();
  const std::uint32_t entryType = readU32(stsd, 12);
  const std::uint16_t entryChannels = readU16(stsd, 32);
  const std::uint16_t sampleSize = readU16(stsd, 34);
  const std::uint32_t entryRate = readU32(stsd, 40);
  const std::uint32_t expectedRate = expectedEntryRate(track.sampleRate);
  const std::vector<Mp4Box> children = listMp4Boxes(stsd, 44, stsd.size(), counter, shouldCancel);
  if (entryType == fourCC("mp4a")) {
    requireAllowedChildren(children, {fourCC("esds"), fourCC("sbtd")});
    if (sampleSize != 16 || entryRate != expectedRate)
      throwProfileError();
    track.codec = RestrictedCodec::Aac;
    track.codecConfig = parseEsdsAudioConfig(childPayload(stsd, findUniqueChild(children, fourCC("esds"))), track);
    // The content of sbtd is not used; it is only kept from being larger than 256 bytes.
    if (const Mp4Box* extra = findOptionalChild(children, fourCC("sbtd")))
      if (extra->end - extra->payload > 256)
        throwProfileError();
  } else if (entryType == fourCC("alac")) {
    requireAllowedChildren(children, {fourCC("alac")});
    const Mp4Box& box = findUniqueChild(children, fourCC("alac"));
    ByteSpan config = childPayload(stsd, box);
    if (config.size() != 28)
      throwProfileError();
    requireZeroVersionFlags(config);
    const std::uint8_t bitDepth = readU8(config, 9);
    const std::uint8_t channels = readU8(config, 13);
    // These are the fields of the ALAC configuration behind four bytes of version and flags. Frame
    // length must be 4096, which readStts and applySmpb rely on.
    if (readU32(config, 4) != 4096 || readU8(config, 8) != 0 || (bitDepth != 16 && bitDepth != 24) ||
        readU8(config, 10) != 40 || readU8(config, 11) != 10 || readU8(config, 12) != 14 ||
        (channels != 1 && channels != 2) || readU32(config, 16) > 65536 || readU32(config, 24) != track.sampleRate)
      throwProfileError();
    // The entry may state 16 bits or 44100 Hz where the ALAC configuration says otherwise; depth
    // and rate are taken from the configuration and the media header.
    if ((sampleSize != bitDepth && sampleSize != 16) || (entryRate != expectedRate && entryRate != (44100U << 16)))
      throwProfileError();
    track.codec = RestrictedCodec::Alac;
    track.channels = channels;
    track.sourceBits = bitDepth;
    // Keeps the complete box with its header, unlike AAC, where codecConfig holds only the bare
    // configuration.
    ByteSpan whole = slice(stsd, box.start, box.end - box.start);
    track.codecConfig.assign(whole.begin(), whole.end());
  } else {
    throwProfileError();
  }
  // A mono track may still state 2 channels in its entry; track.channels keeps the value from the
  // codec configuration.
  if (entryChannels != track.channels && entryChannels != 2)
    throwProfileError();
}

// Reads twelve hexadecimal fields behind the 8-byte type and locale of the data box. Priming,
// padding and valid frames are fields 1 to 3: 00000840, 00000240 and 0000000000001D80 give 2112,
// 576 and 7552.
SmpbInfo parseSmpbText(ByteSpan data) {
  if (data.size() < 8 || data.size() > 8 + 256 || readU32(data, 0) != 1 || readU32(data, 4) != 0)
    throwProfileError();
  ByteSpan text = data.subspan(8);
  std::uint64_t fields[12] = {};
  std::size_t at = 0;
  for (int field = 0; field < 12; ++field) {
    while (at < text.size() && text[at] == ' ')
      ++at;
    const std::size_t digits = field == 3 ? 16 : 8;
    std::uint64_t value = 0;
    std::size_t count = 0;
    while (at < text.size() && platform::hexDigitValue(static_cast<unsigned char>(text[at])) >= 0) {
      // One digit too many throws, so fields that touch are refused, and so is a field with too
      // few digits. The digit limit also keeps the shift from losing bits.
      if (count == digits)
        throwProfileError();
      value = (value << 4) | static_cast<std::uint64_t>(platform::hexDigitValue(static_cast<unsigned char>(text[at])));
      ++at;
      ++count;
    }
    if (count != digits)
      throwProfileError();
    fields[field] = value;
  }
  for (; at < text.size(); ++at)
    if (text[at] != ' ')
      throwProfileError();
  if (fields[0] != 0 || fields[3] == 0)
    throwProfileError();
  for (int field = 4; field < 12; ++field)
    if (fields[field] != 0)
      throwProfileError();
  return SmpbInfo{fields[1], fields[2], fields[3]};
}

// Searches udta, meta, ilst and "----" items for the iTunSMPB tag. `info` is written only when the
// result is true.
bool findSmpbTag(ByteSpan bytes, const std::vector<Mp4Box>& moovChildren, Mp4BoxCounter& counter,
                 const std::function<bool()>& shouldCancel, SmpbInfo& info) {
  bool found = false;
  for (const Mp4Box& udta : moovChildren) {
    if (udta.type != fourCC("udta"))
      continue;
    for (const Mp4Box& meta : listMp4Boxes(bytes, udta.payload, udta.end, counter, shouldCancel)) {
      if (meta.type != fourCC("meta"))
        continue;
      requireZeroVersionFlags(childPayload(bytes, meta));
      // meta has four bytes of version and flags before its children. The check above throws on a
      // shorter payload, so this start cannot pass the end.
      for (const Mp4Box& ilst : listMp4Boxes(bytes, meta.payload + 4, meta.end, counter, shouldCancel)) {
        if (ilst.type != fourCC("ilst"))
          continue;
        for (const Mp4Box& item : listMp4Boxes(bytes, ilst.payload, ilst.end, counter, shouldCancel)) {
          if (item.type != fourCC("----"))
            continue;
          const std::vector<Mp4Box> parts = listMp4Boxes(bytes, item.payload, item.end, counter, shouldCancel);
          requireAllowedChildren(parts, {fourCC("mean"), fourCC("name"), fourCC("data")});
          ByteSpan mean = childPayload(bytes, findUniqueChild(parts, fourCC("mean")));
          ByteSpan name = childPayload(bytes, findUniqueChild(parts, fourCC("name")));
          ByteSpan data = childPayload(bytes, findUniqueChild(parts, fourCC("data")));
          requireZeroVersionFlags(mean);
          requireZeroVersionFlags(name);
          // Other tags of this kind are skipped. The sizes are tested first, because equalsText
          // would throw on a short field and refuse the file for an unrelated tag.
          if (mean.size() != 20 || !equalsText(mean, 4, "com.apple.iTunes") || name.size() != 12 ||
              !equalsText(name, 4, "iTunSMPB"))
            continue;
          // A second tag is refused, even one with equal values, instead of choosing between them.
          if (found)
            throwProfileError();
          info = parseSmpbText(data);
          found = true;
        }
      }
    }
  }
  return found;
}

// moov's positions index `bytes`, while mdat's are compared with the chunk offsets in the file, so
// both must count from the start of the file. The packet data itself is not read here.
RestrictedTrack parseMp4Movie(ByteSpan bytes, const Mp4Box& moov, const Mp4Box& mdat, Mp4BoxCounter& counter,
                              const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  const std::vector<Mp4Box> moovChildren = listMp4Boxes(bytes, moov.payload, moov.end, counter, shouldCancel);
  requireAllowedChildren(moovChildren, {fourCC("mvhd"), fourCC("trak"), fourCC("udta")});
  ByteSpan mvhd = childPayload(bytes, findUniqueChild(moovChildren, fourCC("mvhd")));
  const Mp4Box& trak = findUniqueChild(moovChildren, fourCC("trak"));
  if (mvhd.size() < 16)
    throwProfileError();
  requireZeroVersionFlags(mvhd);
  const std::uint32_t movieTimescale = readU32(mvhd, 12);
  if (movieTimescale == 0)
    throwProfileError();

  const std::vector<Mp4Box> trakChildren = listMp4Boxes(bytes, trak.payload, trak.end, counter, shouldCancel);
  requireAllowedChildren(trakChildren, {fourCC("tkhd"), fourCC("edts"), fourCC("mdia")});
  // Called only for its refusal of a second edts; the edit list itself is applied after the
  // packets are known.
  findOptionalChild(trakChildren, fourCC("edts"));
  const Mp4Box& mdia = findUniqueChild(trakChildren, fourCC("mdia"));

  const std::vector<Mp4Box> mdiaChildren = listMp4Boxes(bytes, mdia.payload, mdia.end, counter, shouldCancel);
  requireAllowedChildren(mdiaChildren, {fourCC("mdhd"), fourCC("hdlr"), fourCC("minf")});
  ByteSpan mdhd = childPayload(bytes, findUniqueChild(mdiaChildren, fourCC("mdhd")));
  ByteSpan hdlr = childPayload(bytes, findUniqueChild(mdiaChildren, fourCC("hdlr")));
  const Mp4Box& minf = findUniqueChild(mdiaChildren, fourCC("minf"));
  if (mdhd.size() < 20)
    throwProfileError();
  requireZeroVersionFlags(mdhd);
  const std::uint64_t mediaDuration = readU32(mdhd, 16);
  RestrictedTrack track;
  track.container = RestrictedContainer::Mp4;
  track.codec = RestrictedCodec::Aac;
  track.trimSource = RestrictedTrimSource::MediaDuration;
  // The media timescale serves as the sample rate, so mdhd's duration and the stts deltas count
  // audio frames directly.
  track.sampleRate = readU32(mdhd, 12);
  if (hdlr.size() < 12 || readU32(hdlr, 8) != fourCC("soun"))
    throwProfileError();

  const std::vector<Mp4Box> minfChildren = listMp4Boxes(bytes, minf.payload, minf.end, counter, shouldCancel);
  requireAllowedChildren(minfChildren, {fourCC("smhd"), fourCC("dinf"), fourCC("stbl")});
  const Mp4Box& dinf = findUniqueChild(minfChildren, fourCC("dinf"));
  const Mp4Box& stbl = findUniqueChild(minfChildren, fourCC("stbl"));
  const std::vector<Mp4Box> dinfChildren = listMp4Boxes(bytes, dinf.payload, dinf.end, counter, shouldCancel);
  requireAllowedChildren(dinfChildren, {fourCC("dref")});
  checkDref(childPayload(bytes, findUniqueChild(dinfChildren, fourCC("dref"))));

  const std::vector<Mp4Box> stblChildren = listMp4Boxes(bytes, stbl.payload, stbl.end, counter, shouldCancel);
  requireAllowedChildren(stblChildren, {fourCC("stsd"), fourCC("stts"), fourCC("stsc"), fourCC("stsz"), fourCC("stco"),
                                        fourCC("co64"), fourCC("sgpd"), fourCC("sbgp")});
  ByteSpan stsd = childPayload(bytes, findUniqueChild(stblChildren, fourCC("stsd")));
  ByteSpan stts = childPayload(bytes, findUniqueChild(stblChildren, fourCC("stts")));
  ByteSpan stsc = childPayload(bytes, findUniqueChild(stblChildren, fourCC("stsc")));
  ByteSpan stsz = childPayload(bytes, findUniqueChild(stblChildren, fourCC("stsz")));
  const Mp4Box* stco = findOptionalChild(stblChildren, fourCC("stco"));
  const Mp4Box* co64 = findOptionalChild(stblChildren, fourCC("co64"));
  // Exactly one of the two offset tables must be there; both or neither is refused.
  if ((stco == nullptr) == (co64 == nullptr))
    throwProfileError();

  // Must come before readStts and walkPackets, which choose their frame lengths by the codec set
  // here.
  parseMp4SampleEntry(stsd, track, counter, shouldCancel);
  SampleTables tables;
  readStsz(stsz, tables);
  readStts(stts, tables, track, mediaDuration);
  readStsc(stsc, tables);
  if (stco != nullptr)
    readChunkOffsets(childPayload(bytes, *stco), tables, 4);
  else
    readChunkOffsets(childPayload(bytes, *co64), tables, 8);
  walkPackets(tables, mdat, track, shouldCancel);
  // The untrimmed defaults. A trim may change `frames` below, while declaredFrames keeps the
  // duration that applySmpb compares with the coded frames.
  track.frames = mediaDuration;
  track.declaredFrames = mediaDuration;

  SmpbInfo smpb;
  const bool gapless = findSmpbTag(bytes, moovChildren, counter, shouldCancel, smpb);
  bool edited = false;
  for (const Mp4Box& child : trakChildren) {
    if (child.type != fourCC("edts"))
      continue;
    // A tag and an edit list would both set the trim, so a file with the two is refused.
    if (gapless || edited)
      throwProfileError();
    applyEditList(bytes, child, track, movieTimescale, mediaDuration, counter, shouldCancel);
    edited = true;
  }
  if (gapless)
    applySmpb(smpb, track);

  // Runs after the trim, so that the limits apply to the frames that will be played.
  checkRestrictedTrackBudget(track);
  // The packets must decode to enough frames for priming and playback. Three AAC packets with a
  // last delta of 500 declare 2548 frames and hold 3072, which passes.
  if (track.primingFrames + track.frames > track.codedFrames)
    throwProfileError();
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  return track;
}

} // namespace sorvane::prototype
