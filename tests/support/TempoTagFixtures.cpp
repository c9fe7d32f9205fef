/*
 * Assembles audio file images and tag structures in memory, from the inside out. The append
 * functions write numbers in a fixed byte order, the chunk, frame and box functions put a header
 * before a finished body, and the image functions join those pieces behind a file signature. Sizes
 * are taken from the finished body, so inner parts have to be complete before they are wrapped.
 * Nothing is shared between calls; each result is a new byte vector.
 */
#include "tests/support/TempoTagFixtures.h"

#include <bit>
#include <cstring>

namespace sorvane::test {

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

void appendU16be(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Only the low 24 bits are written; a larger value loses its top byte.
void appendU24be(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void appendU32be(Bytes& out, std::uint32_t v) {
  appendU16be(out, static_cast<std::uint16_t>(v >> 16));
  appendU16be(out, static_cast<std::uint16_t>(v));
}

void appendU64be(Bytes& out, std::uint64_t v) {
  appendU32be(out, static_cast<std::uint32_t>(v >> 32));
  appendU32be(out, static_cast<std::uint32_t>(v));
}

void appendU32le(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void appendFloatLe(Bytes& out, float v) {
  appendU32le(out, std::bit_cast<std::uint32_t>(v));
}

void appendText(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// The size field leaves out the pad byte: a 5-byte body states 5 but makes a 14-byte chunk with
// its 8-byte header.
Bytes riffChunk(std::string_view id, const Bytes& body) {
  Bytes out;
  appendText(out, id);
  appendU32le(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 != 0)
    out.push_back(0);
  return out;
}

Bytes waveImage(const std::vector<Bytes>& chunks) {
  const Bytes body = joined(chunks);
  Bytes out = bytesOf("RIFF");
  // The 4 counts the "WAVE" type, which lies inside the RIFF size; the 8 bytes before it do not
  // count.
  appendU32le(out, static_cast<std::uint32_t>(body.size() + 4));
  appendText(out, "WAVE");
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes acidBody(float bpm) {
  // Twenty zero bytes put the tempo at offset 20, in the last four of the 24 bytes.
  Bytes out(20, 0);
  appendFloatLe(out, bpm);
  return out;
}

// Returns only the body, starting with the list type; the caller still has to wrap it with
// riffChunk. Sub-chunks are padded there, so each starts at an even offset when the type has four
// characters.
Bytes listBody(std::string_view type, const std::vector<std::pair<std::string, Bytes>>& entries) {
  Bytes out = bytesOf(type);
  for (const auto& [id, body] : entries) {
    const Bytes chunk = riffChunk(id, body);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

Bytes formChunk(std::string_view id, const Bytes& body) {
  Bytes out;
  appendText(out, id);
  appendU32be(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 != 0)
    out.push_back(0);
  return out;
}

Bytes aiffImage(const std::vector<Bytes>& chunks, std::string_view formType) {
  const Bytes body = joined(chunks);
  Bytes out = bytesOf("FORM");
  appendU32be(out, static_cast<std::uint32_t>(body.size() + 4));
  appendText(out, formType);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes commBody(std::uint16_t channels, std::uint32_t frames, std::uint16_t sampleSize, std::uint32_t rate) {
  Bytes out;
  appendU16be(out, channels);
  appendU32be(out, frames);
  appendU16be(out, sampleSize);
  // 80-bit extended: the rate's top bit moves to the mantissa's top bit.
  int shift = 0;
  // Counts the leading zero bits. The zero test comes first because a rate of 0 has no top bit to
  // find and the loop would not end properly.
  while (rate != 0 && (rate >> (31 - shift)) == 0)
    ++shift;
  // For 44100 the top bit is bit 15, so shift is 16 and the exponent 16383 + 15 = 16398. The
  // mantissa is then 44100 shifted left by 48, which brings that bit to bit 63. A zero rate is
  // stored as ten zero bits-fields instead: exponent 0 and mantissa 0.
  const int exponent = rate == 0 ? 0 : 16383 + 31 - shift;
  appendU16be(out, static_cast<std::uint16_t>(exponent));
  appendU64be(out, rate == 0 ? 0 : std::uint64_t{rate} << (32 + shift));
  return out;
}

Bytes bascBody(std::uint32_t beats, std::uint16_t loopType) {
  Bytes out;
  appendU32be(out, 1); // version
  appendU32be(out, beats);
  appendU16be(out, 60); // root note
  appendU16be(out, 0);  // scale type
  appendU16be(out, 4);  // numerator
  appendU16be(out, 4);  // denominator
  appendU16be(out, loopType);
  // The fields above take 18 bytes, with the loop type at 16; zeros fill the rest.
  out.resize(84, 0);
  return out;
}

// Seven bits go into each byte and the top bit stays clear, so a size can't look like an MPEG sync
// pattern. For example 300 = 2 * 128 + 44 becomes 00 00 02 2C. Bits above the 28th are dropped.
Bytes synchsafe32(std::uint32_t v) {
  return {static_cast<std::uint8_t>((v >> 21) & 0x7f), static_cast<std::uint8_t>((v >> 14) & 0x7f),
          static_cast<std::uint8_t>((v >> 7) & 0x7f), static_cast<std::uint8_t>(v & 0x7f)};
}

Bytes id3Frame(int version, std::string_view id, const Bytes& body, std::uint8_t formatFlags) {
  Bytes out = bytesOf(id);
  const auto size = static_cast<std::uint32_t>(body.size());
  // Version 2 frames have a 3-byte size and no flags, giving a 6-byte header with a three-letter
  // id. Version 3 uses a plain 32-bit size, any other version a synchsafe one, both followed by
  // two flag bytes. The id is written as given, so its length has to suit the version.
  if (version == 2) {
    appendU24be(out, size);
  } else {
    if (version == 3)
      appendU32be(out, size);
    else
      out = joined({out, synchsafe32(size)});
    out.push_back(0);
    out.push_back(formatFlags);
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes id3Tag(int version, const std::vector<Bytes>& frames, std::uint8_t flags, const Bytes& extendedHeader) {
  // The tag size covers the extended header and the frames, but not the 10-byte tag header.
  const Bytes body = joined({extendedHeader, joined(frames)});
  Bytes out = bytesOf("ID3");
  out.push_back(static_cast<std::uint8_t>(version));
  out.push_back(0);
  out.push_back(flags);
  out = joined({out, synchsafe32(static_cast<std::uint32_t>(body.size())), body});
  return out;
}

Bytes vorbisComments(std::string_view vendor, const std::vector<std::string>& comments) {
  Bytes out;
  appendU32le(out, static_cast<std::uint32_t>(vendor.size()));
  appendText(out, vendor);
  appendU32le(out, static_cast<std::uint32_t>(comments.size()));
  for (const std::string& c : comments) {
    appendU32le(out, static_cast<std::uint32_t>(c.size()));
    appendText(out, c);
  }
  return out;
}

Bytes oggStream(const std::vector<Bytes>& packets, std::uint32_t serial,
                const std::vector<std::uint32_t>& pageSerials) {
  Bytes out;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Bytes& packet = packets[i];
    Bytes lacing;
    std::size_t left = packet.size();
    // A lacing value below 255 ends a packet, so a multiple of 255 needs a closing 0: 600 bytes
    // give 255, 255, 90 and 255 bytes give 255, 0.
    while (left >= 255) {
      lacing.push_back(255);
      left -= 255;
    }
    lacing.push_back(static_cast<std::uint8_t>(left));
    appendText(out, "OggS");
    out.push_back(0);                    // version
    out.push_back(i == 0 ? 0x02 : 0x00); // beginning of stream
    for (int k = 0; k < 8; ++k)          // granule position
      out.push_back(0);
    // Serials are matched by page index; pages beyond the list fall back to the common serial.
    appendU32le(out, i < pageSerials.size() ? pageSerials[i] : serial);
    appendU32le(out, static_cast<std::uint32_t>(i)); // sequence
    appendU32le(out, 0);                             // checksum, not read
    // The count is a single byte, so a packet may have at most 65024 bytes, which take 255 lacing
    // values.
    out.push_back(static_cast<std::uint8_t>(lacing.size()));
    out.insert(out.end(), lacing.begin(), lacing.end());
    out.insert(out.end(), packet.begin(), packet.end());
  }
  return out;
}

Bytes flacImage(const std::vector<std::pair<std::uint8_t, Bytes>>& blocks) {
  Bytes out = bytesOf("fLaC");
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& [type, body] = blocks[i];
    // The top bit marks the last block, the lower seven hold the type. With no blocks, only the
    // signature is returned.
    out.push_back(static_cast<std::uint8_t>(type | (i + 1 == blocks.size() ? 0x80 : 0)));
    appendU24be(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

Bytes cafImage(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  Bytes out = bytesOf("caff");
  appendU16be(out, 1);
  appendU16be(out, 0);
  for (const auto& [type, body] : chunks) {
    appendText(out, type);
    // The size counts the body alone, and no pad byte follows an odd one.
    appendU64be(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

Bytes cafInfoBody(const std::vector<std::pair<std::string, std::string>>& entries) {
  Bytes out;
  appendU32be(out, static_cast<std::uint32_t>(entries.size()));
  for (const auto& [key, value] : entries) {
    appendText(out, key);
    out.push_back(0);
    appendText(out, value);
    out.push_back(0);
  }
  return out;
}

Bytes mp4Box(std::string_view type, const Bytes& payload) {
  Bytes out;
  // Unlike the chunk sizes above, a box size includes its own 8-byte header, so an empty box
  // states 8.
  appendU32be(out, static_cast<std::uint32_t>(payload.size() + 8));
  appendText(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes mp4IntegerData(std::uint16_t value, std::uint32_t typeIndicator) {
  Bytes payload;
  appendU32be(payload, typeIndicator);
  appendU32be(payload, 0); // locale
  appendU16be(payload, value);
  return mp4Box("data", payload);
}

Bytes mp4WithTempo(std::uint16_t bpm) {
  // The explicit length is needed because the text contains NUL bytes, at which a plain C string
  // would end.
  const Bytes ftyp = mp4Box("ftyp", bytesOf(std::string_view("M4A \0\0\0\0M4A mp42", 16)));
  const Bytes ilst = mp4Box("ilst", mp4Box("tmpo", mp4IntegerData(bpm)));
  // The four zero bytes are the version and flags that "meta" carries before its child boxes.
  const Bytes meta = mp4Box("meta", joined({Bytes(4, 0), mp4Box("hdlr", Bytes(25, 0)), ilst}));
  return joined({ftyp, mp4Box("moov", joined({mp4Box("mvhd", Bytes(100, 0)), mp4Box("udta", meta)}))});
}

} // namespace sorvane::test
