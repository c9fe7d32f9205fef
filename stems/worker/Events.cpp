/*
 * Turns event names and fields into JSON lines and writes them to one stdio stream that the object
 * owns. Fields become a JSON object, eventLine puts the protocol number and event name in front,
 * and emit adds the line end, writes and flushes. Progress passes through a throttle that
 * remembers the phase and time last let through, while errors are cut by eventText and go straight
 * to emit.
 */
#include "stems/worker/Events.h"

#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonWriter.h"
#include "platform/Utf8Validation.h"

#include <chrono>
#include <stdexcept>

namespace sorvane::stems::worker_detail {

std::int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string firstCodePoints(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  // The cut falls on the lead byte of the first code point past the limit, so no character is
  // split: "aéb" with limit 2 gives the three bytes of "aé".
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes belong to the code point before them.
    if ((static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) {
      if (count == limit)
        return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

std::string eventText(std::string_view text) {
  constexpr std::size_t maxCodePoints = 2048;
  const std::size_t maxBytes = prototype::BoundedJsonLimits{}.maxStringBytes;
  std::string out;
  std::size_t written = 0; // as json::write escapes it
  // i moves in bytes while count moves in characters, and a replaced byte counts as one character.
  for (std::size_t i = 0, count = 0; i < text.size() && count < maxCodePoints; ++count) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t size = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    std::string_view character = text.substr(i, size);
    std::size_t escaped = character.size();
    // A sequence cut off by the end of the text comes out of substr too short and fails here as
    // well. Only one byte is skipped after a replacement, so a good character right behind a bad
    // byte is kept.
    if (size > 1 && !platform::isValidUtf8(character.data(), character.size())) {
      character = "\xEF\xBF\xBD";
      escaped = 3;
      i += 1;
    } else {
      i += character.size();
      if (lead == '"' || lead == '\\' || lead == '\b' || lead == '\f' || lead == '\n' || lead == '\r' || lead == '\t')
        escaped = 2;
      else if (lead < 0x20)
        escaped = 6;
    }
    // Stops before the character that would pass the limit, so the result ends on a whole
    // character.
    if (written + escaped > maxBytes)
      break;
    written += escaped;
    out += character;
  }
  return out;
}

namespace {

prototype::JsonNode fieldsNode(const EventFields& fields) {
  auto members = prototype::JsonNode::ofObject();
  for (const auto& [name, value] : fields)
    members.set(name.toStdString(), json::toNode(value));
  return members;
}

} // namespace

std::string eventLine(std::string_view event, const EventFields& fields) {
  return eventLine(event, fieldsNode(fields));
}

std::string eventLine(std::string_view event, const prototype::JsonNode& fields) {
  auto line = prototype::JsonNode::ofObject();
  line.set("protocol", prototype::JsonNode::ofInteger(2));
  line.set("event", json::toNode(juce::String::fromUTF8(event.data(), static_cast<int>(event.size()))));
  // The fields hold no name twice; one named like the two above takes its
  // place.
  for (const auto& member : fields.members)
    if (member.key == "protocol" || member.key == "event")
      line.set(member.key, member.value);
    else
      line.members.push_back(member);
  return json::write(line);
}

Events::Events(std::FILE* stream) : now(monotonicNanoseconds), stream_(stream) {}

Events::~Events() {
  close();
}

void Events::close() noexcept {
  if (stream_ != nullptr)
    std::fclose(stream_);
  stream_ = nullptr;
}

void Events::replaceStream(std::FILE* stream) {
  close();
  stream_ = stream;
}

void Events::emit(std::string_view event, const EventFields& fields) {
  emit(event, fieldsNode(fields));
}

void Events::emit(std::string_view event, const prototype::JsonNode& fields) {
  const std::string line = eventLine(event, fields) + "\r\n";
  // A closed stream counts as a failed write. The flush makes the line reach the reader now, not
  // when the buffer fills.
  if (stream_ == nullptr || std::fputs(line.c_str(), stream_) < 0 || std::fflush(stream_) != 0)
    throw std::runtime_error("Could not write stem progress.");
}

void Events::progress(const juce::String& phase, const juce::String& message, double fraction) {
  const std::int64_t time = now();
  // Within one second (the clock is in nanoseconds) a repeated phase is dropped, except for a
  // fraction of exactly 1.0, so completion gets through. Dropped events leave lastTime_ alone, so
  // a steady flow still yields about one event a second.
  if (phase == lastPhase_ && !(fraction == 1.0) && time - lastTime_ < 1000000000)
    return;
  lastPhase_ = phase;
  lastTime_ = time;
  EventFields fields{{"phase", phase}, {"message", message}};
  if (!fractionsSuppressed && fraction >= 0)
    fields.emplace_back("progress", fraction);
  emit("progress", fields);
}

void Events::error(std::string_view message) {
  const std::string cut = eventText(message);
  emit("error", {{"message", juce::String::fromUTF8(cut.data(), static_cast<int>(cut.size()))}});
}

} // namespace sorvane::stems::worker_detail
