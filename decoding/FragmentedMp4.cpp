/*
 * Checks a fragmented MP4 against one narrow layout and turns it into a list of packet offsets
 * without loading the audio. A first pass walks the top-level boxes and keeps the bytes of moov,
 * moof and sidx; a second goes through that list in file order, so the moov fills the defaults
 * before a fragment uses them. Each moof and mdat pair appends packets to the shared track, whose
 * declaredFrames is the running clock that the next fragment must match. Stated durations and the
 * sidx are compared last, once every fragment is known. A deviation throws, so no partial track is
 * returned.
 */
#include "decoding/FragmentedMp4.h"

#include "decoding/Mp4Movie.h"
#include "decoding/RestrictedErrors.h"
#include "platform/Cancellation.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>

namespace sorvane::prototype {

using namespace restricted_detail;
using byte_order::fourCC;
using byte_order::loadBe32;
using byte_order::loadBe64;

namespace {

constexpr std::uint32_t syncSampleFlags = 0x2000000;
// Upper bound on one read, and so on the bytes read between two cancellation checks; it also keeps
// the count within the int that the stream takes.
constexpr std::size_t readPiece = 65536;

bool acceptableSampleFlags(std::uint32_t flags) {
  return flags == 0 || flags == syncSampleFlags;
}

// A top-level box from the first pass. For ftyp, free and mdat `bytes` stays empty, so only the
// position of the audio is held.
struct TopBox {
  Mp4Box box;                      // absolute offsets
  std::vector<std::uint8_t> bytes; // the whole box for moov, moof and sidx
};

// The box's own listing: offsets relative to its bytes.
Mp4Box localBox(const TopBox& top) {
  // Needed because `bytes` starts at the box and not at the file. A moof at 1000 with its payload
  // at 1008 and its end at 1200 becomes start 0, payload 8, end 200.
  return Mp4Box{0, top.box.payload - top.box.start, top.box.end - top.box.start, top.box.type};
}

// `parent` must use offsets relative to `bytes`. The allowed list is also the required list: each
// type in it is looked up once here, purely for the check, and the result is dropped.
std::vector<Mp4Box> listChildren(ByteSpan bytes, const Mp4Box& parent, Mp4BoxCounter& counter,
                                 const std::function<bool()>& shouldCancel,
                                 std::initializer_list<std::uint32_t> allowed) {
  std::vector<Mp4Box> children = listMp4Boxes(bytes, parent.payload, parent.end, counter, shouldCancel);
  requireAllowedChildren(children, allowed);
  for (std::uint32_t type : allowed)
    findUniqueChild(children, type);
  return children;
}

// In a fragmented file the packets are described by the moofs, so the sample tables in the moov
// must be present but all zero, entry counts included. The exact size rules out trailing entries.
void requireEmptyTable(ByteSpan payload, std::size_t size) {
  if (payload.size() != size || std::any_of(payload.begin(), payload.end(), [](std::uint8_t b) { return b != 0; }))
    throwProfileError();
}

// Fills `defaults` and `track` from the moov. Each header box is held to one exact size and, apart
// from the tkhd flags, to version and flags of zero, which is what makes the fixed field offsets
// below valid.
void parseFragmentedMovie(ByteSpan bytes, const Mp4Box& moov, RestrictedTrack& track, FragmentedTrackDefaults& defaults,
                          Mp4BoxCounter& counter, const std::function<bool()>& shouldCancel) {
  const auto moovChildren =
      listChildren(bytes, moov, counter, shouldCancel, {fourCC("mvhd"), fourCC("trak"), fourCC("mvex")});
  ByteSpan mvhd = childPayload(bytes, findUniqueChild(moovChildren, fourCC("mvhd")));
  if (mvhd.size() != 100)
    throwProfileError();
  requireZeroVersionFlags(mvhd);
  defaults.movieTimescale = readU32(mvhd, 12);
  defaults.movieDuration = readU32(mvhd, 16);
  if (defaults.movieTimescale == 0)
    throwProfileError();

  const auto trakChildren = listChildren(bytes, findUniqueChild(moovChildren, fourCC("trak")), counter, shouldCancel,
                                         {fourCC("tkhd"), fourCC("mdia")});
  ByteSpan tkhd = childPayload(bytes, findUniqueChild(trakChildren, fourCC("tkhd")));
  // The tkhd is the one header here that may carry flags, up to 7, so version and flags are tested
  // separately.
  if (tkhd.size() != 84 || readU8(tkhd, 0) != 0 || (readU32(tkhd, 0) & 0xFFFFFF) > 7)
    throwProfileError();
  defaults.trackId = readU32(tkhd, 12);
  defaults.trackDuration = readU32(tkhd, 20);
  if (defaults.trackId == 0)
    throwProfileError();

  const auto mdiaChildren = listChildren(bytes, findUniqueChild(trakChildren, fourCC("mdia")), counter, shouldCancel,
                                         {fourCC("mdhd"), fourCC("hdlr"), fourCC("minf")});
  ByteSpan mdhd = childPayload(bytes, findUniqueChild(mdiaChildren, fourCC("mdhd")));
  if (mdhd.size() != 24)
    throwProfileError();
  requireZeroVersionFlags(mdhd);
  // Starts from a fresh track, so nothing of the caller's earlier value survives; this has to come
  // before the fields below are set.
  track = RestrictedTrack{};
  track.container = RestrictedContainer::Mp4;
  track.codec = RestrictedCodec::Aac;
  track.trimSource = RestrictedTrimSource::MediaDuration;
  // The media timescale is taken as the sample rate, so one tick is one frame and the durations in
  // the fragments can be added up as frames directly.
  track.sampleRate = readU32(mdhd, 12);
  defaults.mediaDuration = readU32(mdhd, 16);
  ByteSpan hdlr = childPayload(bytes, findUniqueChild(mdiaChildren, fourCC("hdlr")));
  requireZeroVersionFlags(hdlr);
  if (hdlr.size() < 12 || readU32(hdlr, 8) != fourCC("soun"))
    throwProfileError();

  const auto minfChildren = listChildren(bytes, findUniqueChild(mdiaChildren, fourCC("minf")), counter, shouldCancel,
                                         {fourCC("smhd"), fourCC("dinf"), fourCC("stbl")});
  ByteSpan smhd = childPayload(bytes, findUniqueChild(minfChildren, fourCC("smhd")));
  if (smhd.size() != 8)
    throwProfileError();
  requireZeroVersionFlags(smhd);
  const auto dinfChildren =
      listChildren(bytes, findUniqueChild(minfChildren, fourCC("dinf")), counter, shouldCancel, {fourCC("dref")});
  ByteSpan dref = childPayload(bytes, findUniqueChild(dinfChildren, fourCC("dref")));
  if (dref.size() != 20)
    throwProfileError();
  requireZeroVersionFlags(dref);
  // Exactly one 12-byte `url ` entry with flags 1, which in MP4 means that the media is in this
  // same file. With the 8 bytes before it, that makes the 20 checked above.
  if (readU32(dref, 4) != 1 || readU32(dref, 8) != 12 || readU32(dref, 12) != fourCC("url ") || readU32(dref, 16) != 1)
    throwProfileError();

  const auto stblChildren =
      listChildren(bytes, findUniqueChild(minfChildren, fourCC("stbl")), counter, shouldCancel,
                   {fourCC("stsd"), fourCC("stts"), fourCC("stsc"), fourCC("stsz"), fourCC("stco")});
  parseMp4SampleEntry(childPayload(bytes, findUniqueChild(stblChildren, fourCC("stsd"))), track, counter, shouldCancel);
  // Tested after the sample entry was parsed, because that call receives the track and may set
  // another codec than the one assumed above.
  if (track.codec != RestrictedCodec::Aac)
    throwProfileError();
  requireEmptyTable(childPayload(bytes, findUniqueChild(stblChildren, fourCC("stts"))), 8);
  requireEmptyTable(childPayload(bytes, findUniqueChild(stblChildren, fourCC("stsc"))), 8);
  requireEmptyTable(childPayload(bytes, findUniqueChild(stblChildren, fourCC("stco"))), 8);
  requireEmptyTable(childPayload(bytes, findUniqueChild(stblChildren, fourCC("stsz"))), 12);

  const auto mvexChildren =
      listChildren(bytes, findUniqueChild(moovChildren, fourCC("mvex")), counter, shouldCancel, {fourCC("trex")});
  ByteSpan trex = childPayload(bytes, findUniqueChild(mvexChildren, fourCC("trex")));
  if (trex.size() != 24)
    throwProfileError();
  requireZeroVersionFlags(trex);
  // The defaults must belong to the track found in the tkhd and use sample description 1. Duration
  // and size are not judged here, since a tfhd or trun may still replace them.
  if (readU32(trex, 4) != defaults.trackId || readU32(trex, 8) != 1 || !acceptableSampleFlags(readU32(trex, 20)))
    throwProfileError();
  defaults.defaultSampleDuration = readU32(trex, 12);
  defaults.defaultSampleSize = readU32(trex, 16);
  defaults.defaultSampleFlags = readU32(trex, 20);
}

// Parses one `moof` and its `mdat`; returns the frames the fragment declares.
std::uint64_t parseMovieFragment(const TopBox& moofBox, const Mp4Box& mdat, std::uint32_t sequence, bool lastMoof,
                                 const FragmentedTrackDefaults& defaults, RestrictedTrack& track,
                                 Mp4BoxCounter& counter, const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  ByteSpan bytes(moofBox.bytes);
  const std::uint64_t moofStart = moofBox.box.start;
  const auto moofChildren =
      listChildren(bytes, localBox(moofBox), counter, shouldCancel, {fourCC("mfhd"), fourCC("traf")});
  ByteSpan mfhd = childPayload(bytes, findUniqueChild(moofChildren, fourCC("mfhd")));
  if (mfhd.size() != 8)
    throwProfileError();
  requireZeroVersionFlags(mfhd);
  // The caller passes the number of fragments parsed so far plus one, so the sequence must run 1,
  // 2, 3 without gaps.
  if (readU32(mfhd, 4) != sequence)
    throwProfileError();

  const auto trafChildren = listChildren(bytes, findUniqueChild(moofChildren, fourCC("traf")), counter, shouldCancel,
                                         {fourCC("tfhd"), fourCC("tfdt"), fourCC("trun")});
  ByteSpan tfhd = childPayload(bytes, findUniqueChild(trafChildren, fourCC("tfhd")));
  const std::uint32_t tfhdFlags = readU32(tfhd, 0) & 0xFFFFFF;
  // The 0x020000 bit is required, and a bit outside this set is refused because its field would
  // shift the ones read below.
  constexpr std::uint32_t tfhdAllowed = 0x020000 | 0x000002 | 0x000008 | 0x000010 | 0x000020;
  if (readU8(tfhd, 0) != 0 || (tfhdFlags & 0x020000) == 0 || (tfhdFlags & ~tfhdAllowed) != 0 ||
      readU32(tfhd, 4) != defaults.trackId)
    throwProfileError();
  // Optional fields follow in the order of their flag bits, and `at` moves only past those
  // present. With flags 0x020018 the duration is at 8 and the size at 12, and `at` ends at 16,
  // which must be the whole payload.
  std::uint64_t at = 8;
  std::uint32_t defaultDuration = defaults.defaultSampleDuration;
  std::uint32_t defaultSize = defaults.defaultSampleSize;
  std::uint32_t defaultFlags = defaults.defaultSampleFlags;
  if (tfhdFlags & 0x000002) {
    if (readU32(tfhd, at) != 1)
      throwProfileError();
    at += 4;
  }
  if (tfhdFlags & 0x000008) {
    defaultDuration = readU32(tfhd, at);
    at += 4;
  }
  if (tfhdFlags & 0x000010) {
    defaultSize = readU32(tfhd, at);
    at += 4;
  }
  if (tfhdFlags & 0x000020) {
    defaultFlags = readU32(tfhd, at);
    at += 4;
  }
  if (at != tfhd.size() || !acceptableSampleFlags(defaultFlags))
    throwProfileError();

  ByteSpan tfdt = childPayload(bytes, findUniqueChild(trafChildren, fourCC("tfdt")));
  const std::uint8_t tfdtVersion = readU8(tfdt, 0);
  if ((readU32(tfdt, 0) & 0xFFFFFF) != 0)
    throwProfileError();
  std::uint64_t decodeTime = 0;
  // Version 0 holds a 32-bit time and version 1 a 64-bit one; the size has to fit the version
  // before the time is read.
  if (tfdtVersion == 0 && tfdt.size() == 8)
    decodeTime = readU32(tfdt, 4);
  else if (tfdtVersion == 1 && tfdt.size() == 12)
    decodeTime = readU64(tfdt, 4);
  else
    throwProfileError();
  // A fragment must begin exactly where the previous ones ended, with neither gap nor overlap.
  // After ten full packets the next time has to be 10240.
  if (decodeTime != track.declaredFrames)
    throwProfileError();

  ByteSpan trun = childPayload(bytes, findUniqueChild(trafChildren, fourCC("trun")));
  const std::uint32_t trunFlags = readU32(trun, 0) & 0xFFFFFF;
  constexpr std::uint32_t trunAllowed = 0x000001 | 0x000004 | 0x000100 | 0x000200 | 0x000400;
  // The data offset is mandatory, and flags for the first sample exclude flags per sample, so a
  // sample's flags never have two sources within the run.
  if (readU8(trun, 0) != 0 || (trunFlags & 0x000001) == 0 || (trunFlags & ~trunAllowed) != 0 ||
      ((trunFlags & 0x000004) && (trunFlags & 0x000400)))
    throwProfileError();
  const std::uint32_t sampleCount = readU32(trun, 4);
  // Comparing with the room left avoids adding to a count taken from the file. When the run has no
  // per-sample fields its size does not depend on the count, so this limit is what bounds the loop
  // below.
  if (sampleCount == 0 || sampleCount > restrictedPacketLimit - track.packets.size())
    throwPacketBudget();
  const std::uint32_t dataOffset = readU32(trun, 8);
  // The offset counts from the start of the moof and must hit the first payload byte of the mdat:
  // a 200-byte moof followed by an 8-byte mdat header needs 208. The test for a payload before the
  // moof keeps the subtraction from wrapping.
  if (mdat.payload < moofStart || dataOffset > 0x7FFFFFFF || dataOffset != mdat.payload - moofStart)
    throwProfileError();
  std::uint64_t recordAt = 12;
  std::uint32_t firstFlags = 0;
  const bool hasFirstFlags = (trunFlags & 0x000004) != 0;
  if (hasFirstFlags) {
    firstFlags = readU32(trun, 12);
    if (!acceptableSampleFlags(firstFlags))
      throwProfileError();
    recordAt = 16;
  }
  const bool hasDurations = (trunFlags & 0x000100) != 0;
  const bool hasSizes = (trunFlags & 0x000200) != 0;
  const bool hasFlags = (trunFlags & 0x000400) != 0;
  // Each field present adds 4 bytes per sample. Durations and sizes for 3 samples give 8 * 3 = 24,
  // so with records starting at 12 the trun payload must be 36 bytes. The 64-bit type keeps the
  // product from wrapping.
  const std::uint64_t recordBytes = 4ULL * (unsigned{hasDurations} + unsigned{hasSizes} + unsigned{hasFlags});
  if (trun.size() != recordAt + recordBytes * sampleCount)
    throwProfileError();

  std::uint64_t running = mdat.payload;
  std::uint64_t declared = 0;
  for (std::uint32_t i = 0; i < sampleCount; ++i) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    std::uint64_t field = recordAt + recordBytes * i;
    std::uint32_t duration = defaultDuration;
    std::uint32_t size = defaultSize;
    // The first-sample flags replace the default for sample 0 only; later samples fall back to the
    // default.
    std::uint32_t flags = (i == 0 && hasFirstFlags) ? firstFlags : defaultFlags;
    if (hasDurations) {
      duration = readU32(trun, field);
      field += 4;
    }
    if (hasSizes) {
      size = readU32(trun, field);
      field += 4;
    }
    if (hasFlags)
      flags = readU32(trun, field);
    const bool lastSample = lastMoof && i + 1 == sampleCount;
    // An AAC-LC packet decodes to 1024 frames, so every duration must be 1024. Only the very last
    // sample of the last fragment may state 1 to 1023, which marks where the audio ends inside
    // that packet.
    if (!acceptableSampleFlags(flags) || duration == 0 || duration > 1024 || (duration < 1024 && !lastSample))
      throwProfileError();
    // The first test guards the subtraction in the second, so a huge size cannot wrap past the end
    // of the mdat.
    if (running > mdat.end || size > mdat.end - running)
      throwProfileError();
    // The packet is entered with its full 1024 frames even when its duration is shorter;
    // declaredFrames takes the stated duration. Three packets ending with a duration of 500 decode
    // to 3072 frames but declare 2548.
    addRestrictedPacket(track, running, size, 1024);
    track.declaredFrames += duration;
    declared += duration;
    running += size;
  }
  // The samples must use up the mdat exactly, so no unexplained bytes remain behind the last one.
  if (running != mdat.end)
    throwProfileError();
  return declared;
}

// Compares the optional index with the fragments actually parsed, so it can run only after all of
// them. `fragments` must not be empty, because front() is used.
void checkSegmentIndex(const TopBox& sidxBox, const std::vector<MovieFragment>& fragments,
                       const FragmentedTrackDefaults& defaults, const RestrictedTrack& track) {
  ByteSpan sidx = childPayload(ByteSpan(sidxBox.bytes), localBox(sidxBox));
  const std::uint8_t version = readU8(sidx, 0);
  if ((version != 0 && version != 1) || (readU32(sidx, 0) & 0xFFFFFF) != 0 || readU32(sidx, 4) != defaults.trackId ||
      readU32(sidx, 8) != track.sampleRate)
    throwProfileError();
  std::uint64_t earliest = 0;
  std::uint64_t firstOffset = 0;
  std::uint64_t at = 12;
  // Version 1 widens the two times and offsets to 64 bits, which moves the fields after them from
  // 20 to 28.
  if (version == 0) {
    earliest = readU32(sidx, 12);
    firstOffset = readU32(sidx, 16);
    at = 20;
  } else {
    earliest = readU64(sidx, 12);
    firstOffset = readU64(sidx, 20);
    at = 28;
  }
  // The index has to end where the first moof starts, so not even a free box may stand between
  // them.
  if (earliest != 0 || firstOffset != 0 || sidxBox.box.end != fragments.front().moofStart || readU16(sidx, at) != 0)
    throwProfileError();
  const std::uint16_t references = readU16(sidx, at + 2);
  at += 4;
  if (references != fragments.size() || sidx.size() != at + 12ULL * references)
    throwProfileError();
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const std::uint64_t record = at + 12 * i;
    const std::uint32_t reference = readU32(sidx, record);
    const MovieFragment& fragment = fragments[i];
    // A set top bit would make the entry point to another index instead of media. The other 31
    // bits must equal the length from the moof's start to the mdat's end.
    if ((reference & 0x80000000U) != 0 || (reference & 0x7FFFFFFFU) != fragment.mdatEnd - fragment.moofStart ||
        readU32(sidx, record + 4) != fragment.durationFrames || readU32(sidx, record + 8) != 0x90000000U)
      throwProfileError();
    // Consecutive fragments must touch. This is required only with an index; without one, free
    // boxes between fragments are accepted.
    if (i > 0 && fragment.moofStart != fragments[i - 1].mdatEnd)
      throwProfileError();
  }
}

void readExactly(juce::InputStream& stream, std::uint8_t* destination, std::uint64_t count,
                 const std::function<bool()>& shouldCancel) {
  while (count > 0) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, readPiece));
    if (stream.read(destination, static_cast<int>(piece)) != static_cast<int>(piece))
      throwProfileError();
    destination += piece;
    count -= piece;
  }
}

} // namespace

RestrictedTrack parseFragmentedMp4Stream(juce::InputStream& stream, const std::function<bool()>& shouldCancel) {
  // The returned length bounds the walk below.
  const std::uint64_t length = openMp4Stream(stream, shouldCancel);

  Mp4BoxCounter counter;
  std::vector<TopBox> boxes;
  std::uint64_t metadata = 0;
  std::uint64_t at = 0;
  while (at < length) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    // The same counter goes on into the nested listings, so top-level and inner boxes share one
    // count.
    counter.count();
    const auto [type, size, headerSize, header] = readTopLevelBoxHeader(stream, at, length);
    if (type != fourCC("ftyp") && type != fourCC("free") && type != fourCC("mdat") && type != fourCC("moof") &&
        type != fourCC("moov") && type != fourCC("sidx"))
      throwProfileError();
    if (type == fourCC("ftyp") && ((size - headerSize) < 8 || (size - headerSize) % 4 != 0))
      throwProfileError();
    // An mdat counts with its header only, so long audio does not use up the metadata budget. The
    // check comes before the resize below, so a box beyond the budget is never allocated.
    metadata += type == fourCC("mdat") ? headerSize : size;
    if (metadata > restrictedMetadataBudget)
      throwMetadataBudget();
    TopBox box{Mp4Box{at, at + headerSize, at + size, type}, {}};
    if (type == fourCC("moof") || type == fourCC("moov") || type == fourCC("sidx")) {
      box.bytes.resize(static_cast<std::size_t>(size));
      // The header bytes were already taken from the stream, so they are copied and only the rest
      // is read.
      std::copy(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(headerSize), box.bytes.begin());
      readExactly(stream, box.bytes.data() + headerSize, size - headerSize, shouldCancel);
    }
    boxes.push_back(std::move(box));
    at += size;
  }

  if (boxes.empty() || boxes.front().box.type != fourCC("ftyp"))
    throwProfileError();
  // The last moof has to be known before fragments are parsed, because only there may the final
  // packet be short.
  std::size_t lastMoof = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i].box.type == fourCC("moof"))
      lastMoof = i;

  RestrictedTrack track;
  FragmentedTrackDefaults defaults;
  std::vector<MovieFragment> fragments;
  bool haveMoov = false;
  // Points into `boxes`, which no longer grows in this pass, so the pointer stays valid until the
  // index check.
  const TopBox* sidx = nullptr;
  // Index 0 is the ftyp. The order enforced is moov, at most one sidx, then pairs of moof and
  // mdat, with free boxes allowed between these; a second ftyp or an mdat without its moof ends in
  // the last branch.
  for (std::size_t i = 1; i < boxes.size(); ++i) {
    const TopBox& box = boxes[i];
    if (box.box.type == fourCC("free"))
      continue;
    if (box.box.type == fourCC("moov")) {
      if (haveMoov || sidx != nullptr || !fragments.empty())
        throwProfileError();
      parseFragmentedMovie(ByteSpan(box.bytes), localBox(box), track, defaults, counter, shouldCancel);
      haveMoov = true;
    } else if (box.box.type == fourCC("sidx")) {
      if (!haveMoov || !fragments.empty() || sidx != nullptr)
        throwProfileError();
      sidx = &box;
    } else if (box.box.type == fourCC("moof")) {
      if (!haveMoov || i + 1 >= boxes.size() || boxes[i + 1].box.type != fourCC("mdat"))
        throwProfileError();
      const Mp4Box& mdat = boxes[i + 1].box;
      const std::uint64_t duration = parseMovieFragment(box, mdat, static_cast<std::uint32_t>(fragments.size() + 1),
                                                        i == lastMoof, defaults, track, counter, shouldCancel);
      fragments.push_back(MovieFragment{box.box.start, mdat.end, duration});
      // Steps over the mdat that was just used with its moof.
      ++i;
    } else {
      throwProfileError();
    }
  }
  if (!haveMoov || fragments.empty())
    throwProfileError();

  const std::uint64_t declared = track.declaredFrames;
  // Zero counts as not stated; any other duration must match the sum of the samples.
  if (defaults.mediaDuration != 0 && defaults.mediaDuration != declared)
    throwProfileError();
  // Cross-multiplied to compare seconds without rounding: 2000 ticks at timescale 1000 and 96000
  // frames at 48000 both give 96000000. The track duration below also counts in movie ticks, hence
  // the same timescale there.
  if (defaults.movieDuration != 0 && defaults.movieDuration * track.sampleRate != declared * defaults.movieTimescale)
    throwProfileError();
  if (defaults.trackDuration != 0 && defaults.trackDuration * track.sampleRate != declared * defaults.movieTimescale)
    throwProfileError();
  if (sidx != nullptr)
    checkSegmentIndex(*sidx, fragments, defaults, track);

  // The length is the declared sum, which can be less than the packets decode to; with no priming
  // the surplus lies at the end.
  track.frames = declared;
  track.primingFrames = 0;
  track.trimSource = RestrictedTrimSource::MediaDuration;
  checkRestrictedTrackBudget(track);
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  return track;
}

// The stream borrows `bytes`, so they must stay alive until the call returns.
RestrictedTrack parseFragmentedMp4Buffer(ByteSpan bytes, const std::function<bool()>& shouldCancel) {
  juce::MemoryInputStream stream(bytes.data(), bytes.size(), false);
  return parseFragmentedMp4Stream(stream, shouldCancel);
}

} // namespace sorvane::prototype
