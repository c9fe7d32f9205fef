#include "decoding/DecoderProvenance.h"

#include <juce_core/juce_core.h>

#include <limits>

namespace sorvane::prototype {
namespace {

juce::String fromUtf8(const std::string& text) {
  return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// The value the record's JUCE form held, with its name pooled nowhere: JUCE
// writes each piece of text and each number, so the bytes stay JUCE's.
juce::var scalarOf(const JsonNode& node) {
  switch (node.kind) {
  case JsonNode::Kind::string:
    return fromUtf8(node.text);
  case JsonNode::Kind::number:
    if (const auto integer = node.integer()) {
      if (*integer >= std::numeric_limits<int>::min() && *integer <= std::numeric_limits<int>::max())
        return static_cast<int>(*integer);
      return static_cast<juce::int64>(*integer);
    }
    return node.number().value_or(0.0);
  case JsonNode::Kind::boolean:
    return node.boolean;
  case JsonNode::Kind::object:
  case JsonNode::Kind::array:
  case JsonNode::Kind::null:
    break;
  }
  return {};
}

void writeScalar(std::string& out, const juce::var& value) {
  out += juce::JSON::toString(value, true, 15).toStdString();
}

void writeLine(std::string& out, const JsonNode& node) {
  if (node.isObject()) {
    out += '{';
    for (std::size_t i = 0; i < node.members.size(); ++i) {
      if (i > 0)
        out += ", ";
      writeScalar(out, fromUtf8(node.members[i].key));
      out += ": ";
      writeLine(out, node.members[i].value);
    }
    out += '}';
  } else if (node.isArray()) {
    out += '[';
    for (std::size_t i = 0; i < node.elements.size(); ++i) {
      if (i > 0)
        out += ", ";
      writeLine(out, node.elements[i]);
    }
    out += ']';
  } else {
    writeScalar(out, scalarOf(node));
  }
}

} // namespace

DecoderProvenance::DecoderProvenance(std::string backendName, std::string contract, std::uint32_t rate,
                                     std::uint16_t channelCount, std::uint64_t frameCount, bool authoritative)
    : backend(std::move(backendName)), observedContract(std::move(contract)), sampleRate(rate), channels(channelCount),
      frames(frameCount), requiresAuthoritativePcm(authoritative) {
  auto* object = new juce::DynamicObject();
  juce::var root(object);
  object->setProperty("schema", 1);
  object->setProperty("observed_contract", fromUtf8(observedContract));
  object->setProperty("backend", fromUtf8(backend));
  object->setProperty("sample_rate", static_cast<juce::int64>(sampleRate));
  object->setProperty("channels", static_cast<int>(channels));
  object->setProperty("frames", static_cast<juce::int64>(frames));
  object->setProperty("requires_authoritative_pcm", requiresAuthoritativePcm);
  object->setProperty("juce_version", juce::SystemStats::getJUCEVersion());
  object->setProperty("operating_system", juce::SystemStats::getOperatingSystemName());
  object->setProperty("qualification", juce::String(std::string(provenance::qualification)));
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

std::string writeProvenanceJson(const JsonNode& record) {
  std::string out;
  writeLine(out, record);
  return out;
}

} // namespace sorvane::prototype
