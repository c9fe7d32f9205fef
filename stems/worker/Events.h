#pragma once

// The worker's one event stream: protocol-2 JSON lines, each ended by a
// carriage return and a line feed, with a throttle on progress events. The
// render child writes its progress records through the same type.

#include "decoding/json/JsonReader.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::stems::worker_detail {

using EventFields = std::vector<std::pair<juce::String, juce::var>>;

class Events {
public:
  // Takes the stream over; it is closed by close() or the destructor.
  explicit Events(std::FILE* stream);
  ~Events();
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // Writes {"protocol": 2, "event": name, fields...} on one line and flushes;
  // throws "Could not write stem progress." when either fails.
  void emit(std::string_view event, const EventFields& fields = {});
  // The same with the members of an object, which may hold records read
  // from outside.
  void emit(std::string_view event, const prototype::JsonNode& fields);
  // A "progress" event unless the throttle drops it; a fraction below 0
  // means none.
  void progress(const juce::String& phase, const juce::String& message, double fraction);
  // "error" with the text cut by eventText.
  void error(std::string_view message);

  // Replaces the stream (the old one is closed).
  void replaceStream(std::FILE* stream);
  void close() noexcept;

  bool fractionsSuppressed = false;
  // The monotonic clock in nanoseconds; tests replace it.
  std::function<std::int64_t()> now;

private:
  std::FILE* stream_;
  juce::String lastPhase_;
  std::int64_t lastTime_ = 0;
};

// The single-line JSON of an event, without the line end.
std::string eventLine(std::string_view event, const EventFields& fields);
std::string eventLine(std::string_view event, const prototype::JsonNode& fields);

// The first `limit` code points of UTF-8 text.
std::string firstCodePoints(std::string_view text, std::size_t limit);

// The longest beginning of an error text, at most 2048 code points, whose
// JSON string form (escapes as written) fits the 8192 bytes that a reader of
// our events accepts between the quotes; a byte that starts no well-formed
// UTF-8 character becomes U+FFFD, which that reader also insists on.
std::string eventText(std::string_view text);

std::int64_t monotonicNanoseconds();

} // namespace sorvane::stems::worker_detail
