/*
 * Finds the tempo a sample file states about itself. readTempoMetadata picks a reader by the
 * leading bytes; RIFF and FORM images go through walkChunks, which hands each chunk to
 * readChunkTempo and, for FORM, also gathers AiffTempoFacts as a fallback. Numbers written as text
 * end in parseTempoNumber, and validTempo applies the range to these and to binary values alike.
 * TempoAgreement turns several values of one source into one tempo or none. One TempoTextBudget
 * lives for a whole walk, so many small chunks cannot add up to unlimited text work.
 */
#include "decoding/TempoMetadata.h"

#include "decoding/BoundedXml.h"
#include "decoding/TempoByteReading.h"
#include "decoding/TempoTags.h"
#include "decoding/json/BoundedJson.h"
#include "platform/Utf8Validation.h"

#include <juce_core/juce_core.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace sorvane::prototype {

namespace {

using namespace tempo_bytes_detail;

constexpr std::size_t mib = 1048576;
constexpr int maximumChunks = 4096;
constexpr int maximumListEntries = 4096;
constexpr std::size_t maximumTempoMapEntries = 4096;

bool isTrimByte(std::uint8_t c) noexcept {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool isDigit(std::uint8_t c) noexcept {
  return c >= '0' && c <= '9';
}

bool isAsciiAlphanumeric(std::uint8_t c) noexcept {
  return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A byte that separates a number from the letters BPM: not a letter or digit
// of ASCII, and not part of a multi-byte character either.
bool isBoundary(std::uint8_t c) noexcept {
  return c < 0x80 && !isAsciiAlphanumeric(c);
}

bool isSeparator(std::uint8_t c) noexcept {
  return c == ' ' || c == '-' || c == '_';
}

bool isNumberByte(std::uint8_t c) noexcept {
  return isDigit(c) || c == '.';
}

// Text made only of trim bytes gives an empty span, because the second loop stops at begin.
Bytes trimmed(Bytes text) noexcept {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isTrimByte(text[begin]))
    ++begin;
  while (end > begin && isTrimByte(text[end - 1]))
    --end;
  return text.subspan(begin, end - begin);
}

Bytes bytesOf(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Values collected from one source: they must all lie within the agreement
// distance of one another.
class TempoAgreement {
public:
  // False once two values disagree.
  bool add(double bpm) noexcept {
    if (!first) {
      first = last = lowest = highest = bpm;
      return true;
    }
    last = bpm;
    lowest = std::min(lowest, bpm);
    highest = std::max(highest, bpm);
    // Compares the whole spread, not each value with the first: 120, 120.00008 and 119.99995
    // disagree, as the spread is 0.00013, though each is within 0.0001 of 120. The flag is never
    // cleared, so a caller may ignore the result of add and ask at the end.
    if (highest - lowest > tempoAgreementBpm)
      disagreed = true;
    return !disagreed;
  }

  std::optional<double> firstValue() const noexcept { return disagreed ? std::nullopt : first; }
  std::optional<double> lastValue() const noexcept { return disagreed || !first ? std::nullopt : std::optional(last); }

private:
  std::optional<double> first;
  double last = 0.0;
  double lowest = 0.0;
  double highest = 0.0;
  bool disagreed = false;
};

// Walks the chunks of a RIFF or FORM image. The caller has matched the form type at offset 8, so
// the image holds at least the 12 header bytes skipped here. The size field of the outer header is
// not consulted; the chunks have to fill the image itself.
std::optional<double> walkChunks(Bytes image, bool isWave) {
  TempoTextBudget budget;
  AiffTempoFacts facts;
  std::size_t offset = 12;
  int visited = 0;
  while (offset != image.size() && visited < maximumChunks) {
    if (image.size() - offset < 8)
      return std::nullopt;
    const std::string_view identifier = fourCc(image, offset);
    const std::uint32_t size = isWave ? u32le(image, offset + 4) : u32be(image, offset + 4);
    // The subtraction cannot wrap, since at least 8 bytes were found above. Comparing this way
    // round also avoids adding to a size that comes from the file.
    if (size > image.size() - offset - 8)
      return std::nullopt;
    const Bytes body = image.subspan(offset + 8, size);
    ++visited;
    // The first chunk in file order that states a tempo wins.
    if (auto tempo = readChunkTempo(identifier, body, isWave, budget))
      return tempo;
    if (!isWave)
      readAiffTempo(identifier, body, facts);
    offset += 8 + std::size_t{size};
    // Chunks are padded to an even length and the pad byte is not counted in the size: a body of 5
    // bytes advances 8 + 5 + 1 = 14. A missing pad byte ends the walk without a tempo.
    if (size % 2 != 0) {
      if (offset >= image.size())
        return std::nullopt;
      ++offset;
    }
  }
  // The COMM and basc facts count only after a complete walk. Stopping at the chunk limit leaves
  // the offset short of the end and gives nothing, because a later chunk could repeat or
  // contradict them.
  if (isWave || offset != image.size())
    return std::nullopt;
  return facts.tempo();
}

// Brackets nest at most 16 deep, at most 4096 containers, strings hold no
// control byte and everything closes: checked before the parser runs.
bool isBoundedTempoMapShape(Bytes text) noexcept {
  std::size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n'))
    ++p;
  if (p >= text.size() || text[p] != '{')
    return false;
  // A stack of the closing bytes still expected, the innermost at depth - 1, so that "[}" fails at
  // once.
  std::array<std::uint8_t, 16> closers{};
  std::size_t depth = 0;
  std::size_t containers = 0;
  bool inString = false;
  for (; p < text.size(); ++p) {
    const std::uint8_t c = text[p];
    if (inString) {
      if (c < 0x20)
        return false;
      if (c == '\\') {
        // Steps over the escaped byte, so an escaped quote does not end the string and an escaped
        // backslash does not escape what follows it.
        if (++p >= text.size() || text[p] < 0x20)
          return false;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // The root object and the array of entries count as containers too, not just the entries.
      if (++containers > maximumTempoMapEntries || depth >= closers.size())
        return false;
      closers[depth++] = c == '{' ? '}' : ']';
    } else if (c == '}' || c == ']') {
      if (depth == 0 || closers[depth - 1] != c)
        return false;
      --depth;
    }
  }
  return !inString && depth == 0;
}

// Accepts a map only if every entry is sound and all tempos agree; a single bad entry rejects the
// whole map, since a tempo that changes has no one value to report.
std::optional<double> tempoOfMap(const JsonNode& root) {
  const JsonNode* map = root.isObject() ? root.find("Tempo") : nullptr;
  if (map == nullptr || !map->isArray() || map->elements.empty() || map->elements.size() > maximumTempoMapEntries)
    return std::nullopt;
  TempoAgreement agreement;
  double previousTime = 0.0;
  for (std::size_t i = 0; i < map->elements.size(); ++i) {
    const JsonNode& entry = map->elements[i];
    const JsonNode* tempoValue = entry.find("tempo");
    const JsonNode* timeValue = entry.find("t");
    if (!entry.isObject() || tempoValue == nullptr || timeValue == nullptr || !tempoValue->isNumber() ||
        !timeValue->isNumber())
      return std::nullopt;
    const auto tempo = validTempo(*tempoValue->number());
    const auto time = *timeValue->number();
    if (!tempo || !std::isfinite(time))
      return std::nullopt;
    // The first entry must start at exactly 0, otherwise the opening of the file would have no
    // stated tempo. Later times may repeat but not go back.
    if (i == 0 ? time != 0.0 : time < previousTime)
      return std::nullopt;
    previousTime = time;
    if (!agreement.add(*tempo))
      return std::nullopt;
  }
  return agreement.firstValue();
}

// Inflates at most `limit` bytes of a zlib stream; nothing unless the stream
// ends within them.
std::optional<std::vector<std::uint8_t>> inflateBounded(Bytes body, std::size_t limit, std::size_t& produced) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK)
    return std::nullopt;
  stream.next_in = const_cast<Bytef*>(body.data());
  stream.avail_in = static_cast<uInt>(body.size());
  std::vector<std::uint8_t> out;
  bool ended = false;
  constexpr std::size_t readBytes = 4096;
  // Runs once more when the output is exactly at the limit, because zlib may need another call to
  // report the end of the stream. The output can therefore pass the limit by up to 4096 bytes, and
  // the check after the loop rejects that.
  while (out.size() <= limit) {
    const std::size_t before = out.size();
    out.resize(before + readBytes);
    stream.next_out = out.data() + before;
    stream.avail_out = static_cast<uInt>(readBytes);
    const int status = inflate(&stream, Z_NO_FLUSH);
    // Drops the part of the block that inflate did not fill, so size() is the true output length.
    out.resize(before + (readBytes - stream.avail_out));
    if (status == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (status != Z_OK)
      break; // damaged, or cut short (no progress possible)
  }
  inflateEnd(&stream);
  // Set for failed streams as well, so the caller can charge the work that was done.
  produced = out.size();
  if (!ended || out.empty() || out.size() > limit)
    return std::nullopt;
  return out;
}

} // namespace

std::optional<double> validTempo(double bpm) noexcept {
  // Zero is excluded as well as negatives; 1000 itself is allowed.
  if (std::isfinite(bpm) && bpm > 0.0 && bpm <= 1000.0)
    return bpm;
  return std::nullopt;
}

std::optional<double> parseTempoNumber(std::span<const std::uint8_t> text) noexcept {
  const Bytes number = trimmed(text);
  if (number.empty() || number.size() > 32)
    return std::nullopt;
  // Parsed by hand so that signs, exponents, "inf" and a locale's decimal comma are all refused.
  // At most 32 digits cannot overflow a double.
  double value = 0.0;
  double factor = 1.0;
  bool point = false;
  bool digit = false;
  for (const std::uint8_t c : number) {
    if (c == '.') {
      if (point)
        return std::nullopt;
      point = true;
      continue;
    }
    if (!isDigit(c))
      return std::nullopt;
    digit = true;
    const double d = c - '0';
    if (!point) {
      value = value * 10.0 + d;
    } else {
      // For "128.5" the value is 128 at the point, the factor drops to 0.1 and 5 * 0.1 is added.
      // Rounding in the factor is tiny beside the agreement distance.
      factor *= 0.1;
      value += d * factor;
    }
  }
  // Refuses a lone "."; "120." and ".5" both pass.
  if (!digit)
    return std::nullopt;
  return validTempo(value);
}

std::optional<double> parseTempoNumber(std::string_view text) noexcept {
  return parseTempoNumber(bytesOf(text));
}

// Looks at every "bpm" in the text and tries the number on each side of it. All numbers found must
// agree, so "100 bpm 120" gives none.
std::optional<double> tempoFromText(std::span<const std::uint8_t> text) noexcept {
  TempoAgreement agreement;
  const std::size_t n = text.size();
  const auto collect = [&](std::size_t begin, std::size_t end) {
    if (auto tempo = parseTempoNumber(text.subspan(begin, end - begin)))
      agreement.add(*tempo);
  };
  for (std::size_t i = 0; i + 3 <= n; ++i) {
    if (!hasWordIgnoringCase(text, i, "bpm"))
      continue;
    // The number after the letters.
    if (i == 0 || isBoundary(text[i - 1])) {
      // For "BPM-174 break" this skips "-", takes "174" and accepts it because a space follows. In
      // "BPM174x" the letter behind the digits shows that they belong to a name.
      std::size_t j = i + 3;
      while (j < n && isSeparator(text[j]))
        ++j;
      const std::size_t begin = j;
      while (j < n && isNumberByte(text[j]))
        ++j;
      if (j > begin && isDigit(text[begin]) && isDigit(text[j - 1]) && (j == n || isBoundary(text[j])))
        collect(begin, j);
    }
    // The number before them.
    if (i + 3 == n || isBoundary(text[i + 3])) {
      // The same search backwards: in "Kick 128bpm" the letters start at 8, j walks back to 5, and
      // the space at 4 bounds the number "128".
      std::size_t j = i;
      while (j > 0 && isSeparator(text[j - 1]))
        --j;
      const std::size_t end = j;
      while (j > 0 && isNumberByte(text[j - 1]))
        --j;
      if (end > j && isDigit(text[j]) && isDigit(text[end - 1]) && (j == 0 || isBoundary(text[j - 1])))
        collect(j, end);
    }
  }
  return agreement.lastValue();
}

std::optional<double> tempoFromText(std::string_view text) noexcept {
  return tempoFromText(bytesOf(text));
}

std::optional<double> readTempoMetadata(std::span<const std::uint8_t> image) {
  // The first signature that matches decides, and its reader's answer is final. An image that
  // begins with an ID3 tag is judged by that tag alone, whatever follows it. hasBytes is false for
  // images that are too short, so no length check is needed here.
  if (hasBytes(image, 0, "ID3"))
    return readId3Tempo(image);
  if (hasBytes(image, 0, "OggS"))
    return readOggCommentTempo(image);
  if (hasBytes(image, 0, "RIFF") && hasBytes(image, 8, "WAVE"))
    return walkChunks(image, true);
  if (hasBytes(image, 0, "FORM") && (hasBytes(image, 8, "AIFF") || hasBytes(image, 8, "AIFC")))
    return walkChunks(image, false);
  if (hasBytes(image, 0, "caff"))
    return tempo_tags_detail::readCafChunkTempo(image);
  if (hasBytes(image, 0, "fLaC"))
    return tempo_tags_detail::readFlacBlockTempo(image);
  // An MP4 image opens with a box, so its type comes after the four size bytes. The box budget is
  // a local copy that all levels of the recursion draw from.
  if (hasBytes(image, 4, "ftyp")) {
    std::uint32_t boxBudget = mp4TempoBoxBudget;
    return readMp4Tempo(image, boxBudget, 0, false);
  }
  return std::nullopt;
}

std::optional<double> readChunkTempo(std::string_view identifier, std::span<const std::uint8_t> body, bool isWave,
                                     TempoTextBudget& budget) {
  // The tempo is a little-endian float in bytes 20 to 23, hence the minimum of 24. An unusable
  // value gives nothing here and the walk goes on to the next chunk.
  if (isWave && identifier == "acid" && body.size() >= 24)
    return validTempo(static_cast<double>(f32le(body, 20)));
  // Handled before the size cap, so a tag larger than 1 MiB, for instance one with pictures, is
  // still read.
  if (identifier == "ID3 " || identifier == "id3 ")
    return readId3Tempo(body);
  if (body.size() > mib)
    return std::nullopt;
  if (isWave && identifier == "LIST")
    return readListTempo(body);
  if (isWave && identifier == "ResU")
    return readResUTempo(body, &budget);
  if (identifier == "iXML")
    return readIxmlTempo(body, budget);
  return std::nullopt;
}

std::optional<double> readListTempo(std::span<const std::uint8_t> body) noexcept {
  if (body.size() < 4 || body.size() > mib)
    return std::nullopt;
  const bool info = hasBytes(body, 0, "INFO");
  const bool adtl = hasBytes(body, 0, "adtl");
  if (!info && !adtl)
    return std::nullopt;
  TempoAgreement agreement;
  std::size_t offset = 4;
  int entries = 0;
  while (offset != body.size()) {
    // Both failures reject the list even if a tempo was already found. The test for 8 bytes also
    // keeps the size subtraction below from wrapping.
    if (entries == maximumListEntries || body.size() - offset < 8)
      return std::nullopt; // the entries must cover the list exactly
    const std::string_view identifier = fourCc(body, offset);
    const std::uint32_t size = u32le(body, offset + 4);
    if (size > body.size() - offset - 8)
      return std::nullopt;
    const Bytes entry = body.subspan(offset + 8, size);
    std::optional<double> tempo;
    // A value that does not parse is passed over; only two valid values that differ reject the
    // list.
    if (info && identifier == "IBPM")
      tempo = parseTempoNumber(entry);
    else if (adtl && identifier == "labl" && entry.size() > 4)
      tempo = tempoFromLabel(entry.subspan(4)); // after the cue identifier
    if (tempo && !agreement.add(*tempo))
      return std::nullopt;
    // Entries are padded to even length like chunks. A missing last pad byte puts the offset past
    // the end, which is caught next before the loop subtracts again.
    offset += 8 + std::size_t{size} + size % 2;
    if (offset > body.size())
      return std::nullopt;
    ++entries;
  }
  return agreement.firstValue();
}

// Tries the form "keyword, separator, number" first and falls back to a free search for BPM.
std::optional<double> tempoFromLabel(std::span<const std::uint8_t> label) noexcept {
  const Bytes text = trimmed(label);
  if (text.empty() || text.size() > 256)
    return std::nullopt;
  for (const std::string_view word : {std::string_view("tempo"), std::string_view("bpm")}) {
    if (text.size() <= word.size() || !hasWordIgnoringCase(text, 0, word))
      continue;
    // A separator must follow the keyword, so "Tempora" is no tempo statement. "BPM-174" is left
    // to the free search too, which knows the hyphen.
    const std::uint8_t next = text[word.size()];
    if (!isTrimByte(next) && next != ':' && next != '=')
      continue;
    std::size_t p = word.size();
    while (p < text.size() && isTrimByte(text[p]))
      ++p;
    if (p < text.size() && (text[p] == ':' || text[p] == '='))
      ++p;
    Bytes rest = text.subspan(p);
    // Allows a unit after the number: "BPM=98 BPM" leaves "98 BPM", then "98 ", and the number
    // parser trims the space.
    if (rest.size() > 2 && hasWordIgnoringCase(rest, rest.size() - 3, "bpm"))
      rest = rest.first(rest.size() - 3);
    // Once a keyword and separator have matched, the rest must be a number; "Tempo: fast" gives
    // nothing and does not reach the free search.
    return parseTempoNumber(rest);
  }
  return tempoFromText(text);
}

std::optional<double> readIxmlTempo(std::span<const std::uint8_t> body, TempoTextBudget& budget) {
  if (body.size() > mib || budget.remainingBytes < body.size())
    return std::nullopt;
  // Charged before any parsing, so malformed documents use up the budget as well. The check above
  // keeps the unsigned count from wrapping.
  budget.remainingBytes -= body.size();
  std::size_t size = body.size();
  // Some writers pad the chunk with NULs, which are not part of the XML text.
  while (size > 0 && body[size - 1] == 0)
    --size;
  const Bytes text = body.first(size);
  if (!isStrictUtf8(text.data(), static_cast<int>(text.size())))
    return std::nullopt;
  // Read without JUCE's XML parser, which keeps every attribute name in a
  // process-wide pool.
  const auto values = readBoundedXmlLeafTexts(text, "BWFXML", "ASWG", "tempo");
  if (!values)
    return std::nullopt;
  TempoAgreement agreement;
  // Stricter than the list reader: one element that is not a valid tempo discards the document.
  // With no elements, firstValue is empty.
  for (const std::string& value : *values) {
    const auto tempo = parseTempoNumber(std::string_view(value));
    if (!tempo || !agreement.add(*tempo))
      return std::nullopt;
  }
  return agreement.firstValue();
}

std::optional<double> readResUTempo(std::span<const std::uint8_t> body, TempoTextBudget* budget) {
  // Two header bytes and the four checksum bytes are the least a zlib stream needs besides its
  // data; this also makes the read at size - 4 valid.
  if (body.size() < 6 || body.size() > mib)
    return std::nullopt;
  const std::uint8_t method = body[0];
  const std::uint8_t flags = body[1];
  // Checks the zlib header: method 8 is deflate, the high four bits give a window of at most 32
  // KiB, bit 0x20 asks for a preset dictionary, and the two bytes together must divide by 31. For
  // 78 9c that is 30876 = 31 * 996.
  if ((method & 0x0f) != 8 || (method >> 4) > 7 || (flags & 0x20) != 0 || (method * 256 + flags) % 31 != 0)
    return std::nullopt;
  // Without a budget the cap is 1 MiB; with one it is whatever the walk has left, if that is less.
  const std::size_t limit =
      budget == nullptr ? mib : static_cast<std::size_t>(std::min<std::uint64_t>(budget->remainingBytes, mib));
  if (limit == 0)
    return std::nullopt;
  std::size_t produced = 0;
  const auto text = inflateBounded(body, limit, produced);
  // Charged before the result is looked at, so streams that fail or run too long cost what they
  // inflated. The minimum matters because the output may exceed the limit, and the unsigned count
  // would wrap.
  if (budget != nullptr)
    budget->remainingBytes -= std::min<std::uint64_t>(produced, budget->remainingBytes);
  if (!text)
    return std::nullopt;
  // Compares with the last four bytes of the chunk, not of the stream, so extra bytes behind the
  // stream normally make this fail.
  if (adler32(adler32(0L, Z_NULL, 0), text->data(), static_cast<uInt>(text->size())) != u32be(body, body.size() - 4))
    return std::nullopt;
  // The shape check comes first so that the JSON parser never meets deep nesting or a flood of
  // containers.
  if (!isBoundedTempoMapShape(*text) || !isStrictUtf8(text->data(), static_cast<int>(text->size())))
    return std::nullopt;
  // The map may hold up to 4096 entries of several values each, so only the
  // counts are widened; depth, size and grammar stay as strict as ever.
  BoundedJsonLimits limits;
  limits.maxValues = mib;
  limits.maxStringBytes = mib;
  JsonNode root;
  // The parser reports bad input by throwing; a damaged map must only mean "no tempo" to the
  // caller.
  try {
    root = bounded_json_detail::readWithLimits(reinterpret_cast<const char*>(text->data()), text->size(), mib, limits);
  } catch (const std::length_error&) {
    return std::nullopt;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  return tempoOfMap(root);
}

std::optional<double> AiffTempoFacts::tempo() const noexcept {
  // The zero checks cover the division by sampleFrames as well as fields that were never filled
  // in.
  if (invalid || !commSeen || !bascSeen || sampleFrames == 0 || beats == 0 || !std::isfinite(sampleRate) ||
      sampleRate <= 0.0)
    return std::nullopt;
  // 8 beats over 176400 frames at 44100 Hz last 4 seconds: 8 * 60 * 44100 / 176400 = 120.
  return validTempo(static_cast<double>(beats) * 60.0 * sampleRate / static_cast<double>(sampleFrames));
}

void readAiffTempo(std::string_view identifier, std::span<const std::uint8_t> body, AiffTempoFacts& facts) noexcept {
  if (identifier == "COMM") {
    // A second COMM makes the facts invalid for good instead of replacing the first, since nothing
    // tells which one is right. The fixed fields end at byte 18.
    if (facts.commSeen || body.size() < 18) {
      facts.commSeen = true;
      facts.invalid = true;
      return;
    }
    facts.commSeen = true;
    facts.sampleFrames = u32be(body, 2);
    const std::uint16_t channels = u16be(body, 0);
    const std::uint16_t sampleSize = u16be(body, 6);
    const std::uint16_t exponent = u16be(body, 8);
    const std::uint64_t mantissa = u64be(body, 10);
    // The rate is an 80-bit extended float: sign and exponent in two bytes, then a mantissa with
    // an explicit top bit. The upper bound of 32766 excludes negative numbers, whose sign bit
    // makes the field at least 32768, and also infinity and NaN.
    if (channels != 0 && sampleSize != 0 && exponent >= 1 && exponent <= 32766 && (mantissa >> 63) != 0)
      facts.sampleRate = std::ldexp(static_cast<double>(mantissa), static_cast<int>(exponent) - 16446);
    else
      facts.invalid = true;
    return;
  }
  if (identifier == "basc") {
    if (facts.bascSeen || body.size() < 84) {
      facts.bascSeen = true;
      facts.invalid = true;
      return;
    }
    facts.bascSeen = true;
    facts.beats = u32be(body, 4);
    // A 2 in this field rules out a tempo whatever the beat count says.
    if (u16be(body, 16) == 2)
      facts.invalid = true;
  }
}

} // namespace sorvane::prototype
