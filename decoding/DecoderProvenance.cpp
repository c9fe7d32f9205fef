/*
 * Fills in the record of one decode and, for decoders without JSON of their own, writes its JSON
 * text from the same values. The withJson route stores the caller's text instead, so there the
 * caller keeps text and fields in agreement.
 */
#include "decoding/DecoderProvenance.h"

#include <juce_core/juce_core.h>

namespace sorvane::prototype {
namespace {

juce::String fromUtf8(const std::string& text) {
  return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

} // namespace

DecoderProvenance::DecoderProvenance(std::string backendName, std::string contract, std::uint32_t rate,
                                     std::uint16_t channelCount, std::uint64_t frameCount, bool authoritative)
    : backend(std::move(backendName)), observedContract(std::move(contract)), sampleRate(rate), channels(channelCount),
      frames(frameCount), requiresAuthoritativePcm(authoritative) {
  // The object is reference counted and root holds it, so it is freed with root and must not be
  // deleted here.
  auto* object = new juce::DynamicObject();
  juce::var root(object);
  object->setProperty("schema", 1);
  // Reads the members from here on, because the string parameters were moved from in the
  // initialiser list.
  object->setProperty("observed_contract", fromUtf8(observedContract));
  object->setProperty("backend", fromUtf8(backend));
  // juce::var has no unsigned type; 64 bits hold any 32-bit rate without turning it negative.
  object->setProperty("sample_rate", static_cast<juce::int64>(sampleRate));
  object->setProperty("channels", static_cast<int>(channels));
  object->setProperty("frames", static_cast<juce::int64>(frames));
  object->setProperty("requires_authoritative_pcm", requiresAuthoritativePcm);
  object->setProperty("juce_version", juce::SystemStats::getJUCEVersion());
  object->setProperty("operating_system", juce::SystemStats::getOperatingSystemName());
  object->setProperty("qualification", juce::String(std::string(provenance::qualification)));
  // The true asks JUCE for the one-line form.
  json = juce::JSON::toString(root, true, 15).toStdString();
}

DecoderProvenance DecoderProvenance::withJson(std::string backendName, std::string contract, std::uint32_t rate,
                                              std::uint16_t channelCount, std::uint64_t frameCount, bool authoritative,
                                              std::string text) {
  DecoderProvenance record;
  record.backend = std::move(backendName);
  record.observedContract = std::move(contract);
  record.sampleRate = rate;
  record.channels = channelCount;
  record.frames = frameCount;
  record.requiresAuthoritativePcm = authoritative;
  record.json = std::move(text);
  return record;
}

} // namespace sorvane::prototype
