/*
 * Walks the top-level boxes of an MP4 file, from memory or from a stream, and hands its moov and
 * mdat to parseMp4Movie. A moof or sidx box sends the whole input to the fragmented parser
 * instead. Both walks want one moov, one mdat and an ftyp, and hold the bytes outside the mdat
 * payload to one metadata budget. The stream walk keeps only the moov in memory.
 */
#include "decoding/Mp4Parser.h"

#include "decoding/FragmentedMp4.h"
#include "decoding/Mp4Movie.h"
#include "decoding/RestrictedErrors.h"
#include "platform/Cancellation.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <optional>

namespace sorvane::prototype {

using namespace restricted_detail;
using byte_order::fourCC;
using byte_order::loadBe32;
using byte_order::loadBe64;

RestrictedTrack parseMp4Buffer(ByteSpan bytes, const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  Mp4BoxCounter counter;
  const std::vector<Mp4Box> boxes = listMp4Boxes(bytes, 0, bytes.size(), counter, shouldCancel);
  // Runs before the allow-list below, which has no moof or sidx.
  for (const Mp4Box& box : boxes)
    if (box.type == fourCC("moof") || box.type == fourCC("sidx"))
      return parseFragmentedMp4Buffer(bytes, shouldCancel);
  requireAllowedChildren(boxes, {fourCC("ftyp"), fourCC("free"), fourCC("mdat"), fourCC("moov")});
  const Mp4Box& mdat = findUniqueChild(boxes, fourCC("mdat"));
  const Mp4Box& moov = findUniqueChild(boxes, fourCC("moov"));
  findUniqueChild(boxes, fourCC("ftyp"));
  // Subtracting the mdat payload leaves the bytes that count as metadata, box headers included.
  if (bytes.size() - (mdat.end - mdat.payload) > restrictedMetadataBudget)
    throwMetadataBudget();
  return parseMp4Movie(bytes, moov, mdat, counter, shouldCancel);
}

RestrictedTrack parseMp4Stream(juce::InputStream& stream, const std::function<bool()>& shouldCancel) {
  const std::uint64_t length = openMp4Stream(stream, shouldCancel);

  Mp4BoxCounter counter;
  std::uint64_t metadata = 0;
  std::optional<Mp4Box> mdat;
  std::optional<Mp4Box> moov;
  std::vector<std::uint8_t> moovBytes;
  bool haveFtyp = false;
  std::uint64_t at = 0;
  while (at < length) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    counter.count();
    const auto [type, size, headerSize, header] = readTopLevelBoxHeader(stream, at, length);
    if (type == fourCC("moof") || type == fourCC("sidx")) {
      // The walk has already moved the stream, perhaps past a moov, so the fragmented parser
      // restarts at byte 0.
      if (!stream.setPosition(0))
        throwProfileError();
      return parseFragmentedMp4Stream(stream, shouldCancel);
    }
    if (type == fourCC("mdat")) {
      if (mdat || metadata + headerSize > restrictedMetadataBudget)
        throwProfileError();
      metadata += headerSize;
      // Absolute file offsets, since the payload stays in the stream.
      mdat = Mp4Box{at, at + headerSize, at + size, type};
    } else if (type == fourCC("moov") || type == fourCC("ftyp") || type == fourCC("free")) {
      if ((type == fourCC("moov") && moov) || (type == fourCC("ftyp") && haveFtyp))
        throwProfileError();
      // metadata never passes the budget, so the subtraction cannot wrap, and a huge declared size
      // is refused before moovBytes is resized to it.
      if (size > restrictedMetadataBudget - metadata)
        throwMetadataBudget();
      metadata += size;
      if (type == fourCC("ftyp")) {
        haveFtyp = true;
      } else if (type == fourCC("moov")) {
        // The box starts at 0 because its offsets index moovBytes: a 500-byte moov with an 8-byte
        // header becomes start 0, payload 8, end 500.
        moov = Mp4Box{0, headerSize, size, type};
        moovBytes.resize(static_cast<std::size_t>(size));
        std::copy(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(headerSize), moovBytes.begin());
        std::uint64_t done = headerSize;
        while (done < size) {
          platform::throwIfCancelled(shouldCancel, cancelledMessage);
          const int piece = static_cast<int>(std::min<std::uint64_t>(size - done, 65536));
          if (stream.read(moovBytes.data() + done, piece) != piece)
            throwProfileError();
          done += static_cast<std::uint64_t>(piece);
        }
      }
    } else {
      throwProfileError();
    }
    at += size;
  }
  if (!moov || !mdat || !haveFtyp)
    throwProfileError();
  return parseMp4Movie(ByteSpan(moovBytes), *moov, *mdat, counter, shouldCancel);
}

} // namespace sorvane::prototype
