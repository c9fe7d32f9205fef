#include "stems/worker/ReceiptText.h"

#include "decoding/json/JsonWriter.h"
#include "stems/runtime/WorkerText.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace sorvane::stems::worker_detail {
namespace {

using prototype::JsonNode;

void rewriteNumbers(JsonNode& node, const std::function<std::string(double)>& form) {
  if (node.isNumber()) {
    if (const auto integer = node.integer())
      node.text = std::to_string(*integer);
    else if (const auto number = node.number())
      node.text = form(*number);
  }
  for (auto& member : node.members)
    rewriteNumbers(member.value, form);
  for (auto& element : node.elements)
    rewriteNumbers(element, form);
}

} // namespace

void settleNumbers(JsonNode& record) {
  rewriteNumbers(record, [](double value) { return json::toNode(juce::var(value)).text; });
}

std::string multiLineRecord(const JsonNode& record) {
  JsonNode copy = record;
  // JUCE writes a double through its variant's own text form.
  rewriteNumbers(copy, [](double value) { return juce::var(value).toString().toStdString(); });
  return json::writeMultiLine(copy);
}

JsonNode textNode(std::string_view value) {
  return json::toNode(juce::var(text(value)));
}

} // namespace sorvane::stems::worker_detail
