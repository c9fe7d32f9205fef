/*
 * Gives the numbers in a JSON tree the worker's own spelling and turns plain text into JSON text
 * nodes.
 */
#include "stems/worker/ReceiptText.h"

#include "decoding/json/JsonWriter.h"
#include "stems/runtime/WorkerText.h"

#include <juce_core/juce_core.h>

#include <string>

namespace sorvane::stems::worker_detail {
using prototype::JsonNode;

void settleNumbers(JsonNode& record) {
  if (record.isNumber()) {
    // The integer form is tried first, so whole numbers never take the floating-point spelling. A
    // number with neither form keeps its text.
    if (const auto integer = record.integer())
      record.text = std::to_string(*integer);
    else if (const auto number = record.number())
      record.text = json::toNode(juce::var(*number)).text;
  }
  for (auto& member : record.members)
    settleNumbers(member.value);
  for (auto& element : record.elements)
    settleNumbers(element);
}

JsonNode textNode(std::string_view value) {
  return json::toNode(juce::var(text(value)));
}

} // namespace sorvane::stems::worker_detail
