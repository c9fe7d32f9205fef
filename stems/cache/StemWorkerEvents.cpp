/*
 * Turns a worker's growing events file into progress callbacks and a result. Each poll reads from
 * the last offset up to the size seen at its start, cuts the bytes into lines and passes them to
 * handleLine, which parses and checks one JSON event. Progress goes through the tracker before the
 * callback; status and closing events are stored in the result. A malformed or oversized event
 * sets the error and returns false.
 */
#include "stems/cache/StemWorkerEvents.h"

#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonFields.h"
#include "decoding/paths/ExtendedLengthPath.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <vector>

namespace sorvane {
namespace {

constexpr std::size_t kPieceBytes = 16384;

// Returns false so that callers can record the error and stop in one statement.
bool fail(SamplerStemWorker::Result& result, const char* text) {
  result.error = text;
  return false;
}

using json::isInteger;

bool isPositiveInteger(const prototype::JsonNode& value) {
  return value.integer() > 0;
}

bool isProcessReceipt(const prototype::JsonNode& event, bool complete) {
  const prototype::JsonNode& created = event["creation_filetime"];
  if (!isPositiveInteger(event["pid"]) || !isPositiveInteger(event["parent_pid"]) || !created.isString())
    return false;
  // Kept as text and checked digit by digit. 20 digits are enough for the largest unsigned 64-bit
  // value.
  const juce::String digits = json::text(created);
  if (digits.isEmpty() || digits.getNumBytesAsUTF8() > 20 || !digits.containsOnly("0123456789"))
    return false;
  return !complete || (json::isObject(event["libraries"]) && event["engine"].isString());
}

} // namespace

// False means the event is dropped, with message and fraction left as they were. In a separation
// at 0.4, a value of -1 keeps 0.4; outside a separation the fraction becomes -1.
bool StemProgressTracker::accept(const juce::String& phase, const juce::String& text, double value) {
  if (separate && inferenceSeen && (phase == "load" || phase == "compile" || phase == "write"))
    return false;
  if (phase == "inference")
    inferenceSeen = true;
  message = text;
  if (!(separate && value < 0))
    fraction = value;
  return true;
}

StemWorkerEvents::StemWorkerEvents(juce::File eventsFile, bool separate) : file_(std::move(eventsFile)) {
  tracker_.separate = separate;
}

bool StemWorkerEvents::poll(SamplerStemWorker::Result& result, const SamplerStemWorker::ProgressCallback& progress) {
  const auto path = stems::extendedLengthPathOf(file_);
  struct stat status {};
  // A file that is not there yet counts as nothing new, so polling can start before the worker
  // writes.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return true;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > kStemEventsFileLimit)
    return fail(result, "Stem worker events exceeded their size limit");
  // A shorter file than was already read must have been replaced or truncated, so reading restarts
  // and the old partial line is dropped.
  if (size < consumed_) {
    consumed_ = 0;
    pending_.clear();
  }
  int fd;
  do
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  while (fd < 0 && errno == EINTR);
  const platform::UniqueFd owned(fd);
  if (!owned || ::lseek(fd, static_cast<off_t>(consumed_), SEEK_SET) < 0)
    return fail(result, "Could not read stem worker progress");
  std::vector<char> piece(kPieceBytes);
  // size is fixed for this poll; bytes appended meanwhile wait for the next one, so a fast writer
  // cannot keep the loop running.
  while (consumed_ < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, size - consumed_));
    const ssize_t got = ::read(fd, piece.data(), want);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return true;
    pending_.append(piece.data(), static_cast<std::size_t>(got));
    consumed_ += static_cast<std::uint64_t>(got);
    // After "ab\ncd" arrives, "ab" is handled and "cd" stays pending until its newline comes,
    // perhaps in a later poll.
    std::size_t start = 0;
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
      // The newline is not counted: 65536 bytes pass, 65537 fail.
      if (end - start > kStemEventLineLimit) {
        pending_.clear();
        return fail(result, "Stem worker event exceeded its size limit");
      }
      const std::string line = pending_.substr(start, end - start);
      start = end + 1;
      if (!handleLine(line, result, progress)) {
        // The refused line is erased with those before it, so another poll would not handle them
        // again.
        pending_.erase(0, start);
        return false;
      }
    }
    pending_.erase(0, start);
    // Stops a line that never ends from growing the buffer without bound.
    if (pending_.size() > kStemEventLineLimit) {
      pending_.clear();
      return fail(result, "Stem worker event exceeded its size limit");
    }
  }
  return true;
}

bool StemWorkerEvents::handleLine(const std::string& line, SamplerStemWorker::Result& result,
                                  const SamplerStemWorker::ProgressCallback& progress) {
  if (juce::String::fromUTF8(line.data(), static_cast<int>(line.size())).trim().isEmpty())
    return true;
  prototype::JsonNode event;
  try {
    event = prototype::readBoundedJson(line.data(), line.size(), kStemEventLineLimit);
  } catch (const std::exception&) {
    return fail(result, "Stem worker returned an invalid progress event");
  }
  const prototype::JsonNode& name = event["event"];
  if (!json::isObject(event) || !isInteger(event["protocol"], 2) || !name.isString())
    return fail(result, "Stem worker returned an invalid progress event");
  const juce::String kind = json::text(name);

  if (kind == "progress") {
    // -1 stands for an event without a fraction. A value from the worker must lie in 0 to 1, so it
    // cannot be mistaken for this.
    double fraction = -1.0;
    if (const auto* value = event.find("progress"); value != nullptr) {
      if (!json::isNumber(*value))
        return fail(result, "Stem worker returned an invalid progress fraction");
      fraction = *value->number();
      if (!std::isfinite(fraction) || fraction < 0.0 || fraction > 1.0)
        return fail(result, "Stem worker returned an invalid progress fraction");
    }
    if (!json::isAbsentOrText(event, "phase") || !json::isAbsentOrText(event, "message"))
      return fail(result, "Stem worker returned an invalid progress event");
    const juce::String message = json::text(event["message"]).substring(0, 1024);
    // accept runs first, so the tracker stays up to date even without a callback.
    if (tracker_.accept(json::text(event["phase"]), message, fraction) && progress)
      progress({tracker_.message, tracker_.fraction});
    return true;
  }
  if (kind == "engine_process" || kind == "engine_process_complete") {
    if (!isProcessReceipt(event, kind == "engine_process_complete"))
      return fail(result, "Stem worker returned an invalid inference process receipt");
    return true;
  }
  if (kind == "status" || kind == "ready" || kind == "complete" || kind == "error" || kind == "cancelled") {
    if (kind == "error")
      result.error = json::text(event["message"]).substring(0, 2048);
    if (kind == "cancelled")
      result.cancelled = true;
    // Reading continues after these events, also after an error or a cancellation, so a later one
    // replaces the stored event.
    result.event = std::move(event);
    return true;
  }
  return fail(result, "Stem worker returned an unknown progress event");
}

} // namespace sorvane
