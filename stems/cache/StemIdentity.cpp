/*
 * Turns the identity of a source into text and hashes that text into the names of stem records.
 * The plain eight-field text is what stem files are compared by; the longer text of a source with
 * a PCM rendition goes into the record names. The parsing side accepts the plain form only, so the
 * order of the fields must stay the same where they are joined and where they are checked.
 */
#include "stems/cache/StemIdentity.h"

#include "kit/Sha256Digest.h"
#include "platform/Hex.h"
#include "platform/Sha256.h"

#include <charconv>
#include <string>

namespace sorvane {
namespace {

juce::String sha256Of(const juce::String& text) {
  const auto utf8 = text.toStdString();
  const auto digest = platform::Sha256::of(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
  return juce::String(platform::toLowerHex(digest));
}

bool isHexDigest(const juce::String& text) {
  // Upper-case digits are refused, because identities are compared as text and a digest needs a
  // single spelling.
  return text.length() == 64 && text.containsOnly("0123456789abcdef");
}

bool isDecimal(const juce::String& text) {
  // containsOnly is true for an empty text, so emptiness is tested separately.
  return text.isNotEmpty() && text.containsOnly("0123456789");
}

} // namespace

juce::String sourceIdentityText(const domain::SourceIdentity& identity) {
  const auto& print = identity.fingerprint();
  juce::StringArray fields;
  fields.add(juce::String(domain::sha256Hex(identity.sha256())));
  fields.add(juce::String(identity.byteLength()));
  fields.add(juce::String(print.algorithmId()));
  fields.add(juce::String(print.algorithmVersion()));
  fields.add(juce::String(domain::sha256Hex(print.digest())));
  fields.add(juce::String(print.sampleRate()));
  fields.add(juce::String(print.channelCount()));
  fields.add(juce::String(print.frameCount()));
  return fields.joinIntoString(":");
}

juce::String samplerSourceIdentity(const domain::SampleSource& source) {
  auto text = sourceIdentityText(source.identity());
  if (const auto rendition = source.portablePcm())
    text << ":" << juce::String(rendition->decoderContractId()) << ":"
         << juce::String(rendition->decoderContractVersion());
  return text;
}

juce::String stemReceiptIdentity(const juce::String& source, const juce::String& processing) {
  // The line break keeps source and processing apart in the hashed text. Changing any part of it
  // renames the receipts, and those already on disk are no longer found.
  return sha256Of(source + "\n" + processing + "\nreceipt-1");
}

juce::File currentStemsFile(const juce::File& renderRoot, const juce::String& source) {
  // The name depends on the source alone, so a source has one current record whatever processing
  // made its stems.
  return renderRoot.getChildFile("Stem Cache")
      .getChildFile("current")
      .getChildFile(sha256Of(source + "\ncurrent-stems-1") + ".json");
}

bool isStemIdentityText(const juce::String& identity) {
  juce::StringArray fields;
  fields.addTokens(identity, ":", "");
  // Empty fields count too: "a::b" splits into three, and the field checks below then refuse the
  // empty one.
  if (fields.size() != 8)
    return false;
  return isHexDigest(fields[0]) && isDecimal(fields[1]) && fields[2].isNotEmpty() && isDecimal(fields[3]) &&
         isHexDigest(fields[4]) && isDecimal(fields[5]) && isDecimal(fields[6]) && isDecimal(fields[7]);
}

std::optional<std::uint64_t> identityByteLength(const juce::String& identity) {
  if (!isStemIdentityText(identity))
    return std::nullopt;
  juce::StringArray fields;
  fields.addTokens(identity, ":", "");
  const std::string digits = fields[1].toStdString();
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // The digits may still not fit: 18446744073709551616 passes isDecimal but is one above the
  // 64-bit maximum, so from_chars reports an error and no length is returned.
  if (error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return length;
}

} // namespace sorvane
