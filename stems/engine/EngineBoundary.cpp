/*
 * Forms the C boundary of the engine: it hands out the function table, validates requests, runs
 * one job at a time and turns exceptions into status codes. A caller obtains the table first, then
 * calls run, which checks the structures, claims the process-wide job flag and publishes the
 * callbacks for its thread. The separation reaches those callbacks through the polling and
 * progress functions, and a cancellation unwinds as an exception back to run. Text goes out
 * through caller-owned buffers.
 */
#include "stems/engine/EngineBoundary.h"

#include "stems/engine/EngineErrors.h"
#include "stems/engine/SeparationJob.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace sorvane::demucs::engine {

std::atomic<std::uint32_t> jobActive{0};

namespace {

// Set while this thread is inside a job. The pointer is borrowed, so the caller's structure must
// outlive the run.
thread_local const DemucsRunCallbacks* currentCallbacks = nullptr;

constexpr std::string_view kArchitecture = "x86_64";
constexpr std::string_view kPrecision = "float32";

void clearText(DemucsTextBuffer* buffer) noexcept {
  if (buffer != nullptr && buffer->data != nullptr && buffer->capacity > 0)
    buffer->data[0] = '\0';
}

// Borrows the characters without copying, so the text must outlive the view. The views in getInfo
// refer to constants with static storage.
DemucsTextView view(std::string_view text) {
  return {text.data(), text.size()};
}

// Clears the thread's callbacks and gives the job flag back on every exit.
struct JobScope {
  ~JobScope() {
    currentCallbacks = nullptr;
    jobActive.store(0, std::memory_order_release);
  }
};

std::int32_t status(DemucsStatus s) {
  return static_cast<std::int32_t>(s);
}

// The result is validated before it is written, then reset before the request is examined, so a
// refused request leaves complete at 0. Sizes may exceed this build's structures, but the version
// must be exactly 1. The receipt descriptor is dereferenced without a null check because run has
// already made one.
std::int32_t runChecked(const DemucsRunRequest* request, const DemucsRunCallbacks* callbacks, DemucsRunResult* result,
                        DemucsTextBuffer* receipt) {
  if (result == nullptr || result->size < sizeof(DemucsRunResult) || result->version != 1)
    throw InvalidRequest("Invalid result structure/version");
  *result = DemucsRunResult{sizeof(DemucsRunResult), 1, 0, 0, 0, 0, 0, 0};
  if (request == nullptr || request->size < sizeof(DemucsRunRequest) || request->version != 1 ||
      (callbacks != nullptr && (callbacks->size < sizeof(DemucsRunCallbacks) || callbacks->version != 1)))
    throw InvalidRequest("Invalid request/callback structure/version");
  if (request->provider != 1)
    throw Incompatible("Backend provider does not match this plugin");
  if (request->preset != 1 && request->preset != 2)
    throw InvalidRequest("Unknown separation preset");
  if (request->threads != 8 || request->reserved != 0 || request->frames < kMinFrames || request->frames > kMaxFrames)
    throw InvalidRequest("Request requires 8 threads and a supported canonical frame count");
  if (receipt->data == nullptr || receipt->capacity < kMinReceiptCapacity)
    throw InvalidRequest("Receipt buffer must contain at least 16384 bytes");
  // The exchange tests and claims the flag in one step, so two threads cannot both start. The
  // scope object comes after it: a refused call must not release the flag of the job that is
  // running.
  if (jobActive.exchange(1, std::memory_order_seq_cst) == 1)
    throw InvalidRequest("A Demucs job is already active in this process");
  JobScope scope;
  currentCallbacks = callbacks;
  pollCancellation();
  const std::string text = separate(*request);
  // The extra byte is for the terminator: a receipt of 20000 characters needs a capacity of 20001.
  // Its length is known only after the separation has finished.
  if (receipt->capacity < text.size() + 1)
    throw InvalidRequest("Insufficient receipt buffer capacity");
  std::memcpy(receipt->data, text.data(), text.size());
  receipt->data[text.size()] = '\0';
  // A cancellation seen here still ends the run as cancelled, with complete at 0 although the
  // receipt text is already written.
  pollCancellation();
  result->provider = 1;
  result->stems = 4;
  result->frames = request->frames;
  result->receiptLength = text.size();
  result->complete = 1;
  return status(DemucsStatus::Ok);
}

} // namespace

void writeText(const DemucsTextBuffer& buffer, std::string_view text) noexcept {
  if (buffer.data == nullptr || buffer.capacity == 0)
    return;
  // One byte is reserved for the terminator: a capacity of 5 stores "Canc" from "Cancelled".
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.capacity - 1, text.size()));
  std::memcpy(buffer.data, text.data(), n);
  buffer.data[n] = '\0';
}

std::int32_t getInfo(DemucsEngineInfo* info, DemucsTextBuffer* error) {
  clearText(error);
  if (info == nullptr || info->size < sizeof(DemucsEngineInfo) || info->version != 1) {
    if (error != nullptr)
      writeText(*error, "Invalid info structure/version");
    return status(DemucsStatus::InvalidRequest);
  }
  *info = DemucsEngineInfo{sizeof(DemucsEngineInfo),
                           1,
                           1,
                           44100,
                           2,
                           4,
                           0,
                           0,
                           view(kRuntimeVersion),
                           view(kEngineIdentity),
                           view(kArchitecture),
                           view(kPrecision)};
  return status(DemucsStatus::Ok);
}

std::int32_t run(const DemucsRunRequest* request, const DemucsRunCallbacks* callbacks, DemucsRunResult* result,
                 DemucsTextBuffer* receipt, DemucsTextBuffer* error) {
  // Cleared before anything can fail, so text from an earlier call is not mistaken for this one's.
  clearText(error);
  clearText(receipt);
  // Both descriptors are required; only their data pointers may be null.
  if (error == nullptr || receipt == nullptr)
    return status(DemucsStatus::InvalidRequest);
  // Exceptions stop here and become statuses. The three specific types derive from
  // std::runtime_error, so their handlers must precede the one for std::exception, or they would
  // all be reported as Failure.
  try {
    return runChecked(request, callbacks, result, receipt);
  } catch (const Cancelled& e) {
    writeText(*error, e.what());
    return status(DemucsStatus::Cancelled);
  } catch (const InvalidRequest& e) {
    writeText(*error, e.what());
    return status(DemucsStatus::InvalidRequest);
  } catch (const Incompatible& e) {
    writeText(*error, e.what());
    return status(DemucsStatus::Incompatible);
  } catch (const std::exception& e) {
    writeText(*error, e.what());
    return status(DemucsStatus::Failure);
  } catch (...) {
    writeText(*error, "Unknown native Demucs failure");
    return status(DemucsStatus::Failure);
  }
}

void pollCancellation() {
  const auto* callbacks = currentCallbacks;
  if (callbacks != nullptr && callbacks->cancelled != nullptr && callbacks->cancelled(callbacks->user) != 0)
    throw Cancelled();
}

// Polls on both sides of the callback: a job already cancelled reports no progress, and a
// cancellation requested during the callback takes effect at once.
void reportProgress(DemucsPhase phase, std::uint64_t done, std::uint64_t total) {
  pollCancellation();
  const auto* callbacks = currentCallbacks;
  if (callbacks != nullptr && callbacks->progress != nullptr)
    callbacks->progress(callbacks->user, static_cast<std::uint32_t>(phase), done, total);
  pollCancellation();
}

} // namespace sorvane::demucs::engine

// Fills the caller's table when the ABI is 1 and the table is large enough; otherwise the table
// stays untouched and Incompatible is returned.
extern "C" std::int32_t sorvane_demucs_get_api(std::int32_t abi, DemucsEngineApi* api, DemucsTextBuffer* error) {
  using namespace sorvane::demucs::engine;
  if (error != nullptr && error->data != nullptr && error->capacity > 0)
    error->data[0] = '\0';
  if (abi == 1 && api != nullptr && api->size >= sizeof(DemucsEngineApi)) {
    // Tells a caller with a larger table how many bytes are filled in here.
    api->size = sizeof(DemucsEngineApi);
    api->version = 1;
    api->getInfo = &getInfo;
    api->run = &run;
    return static_cast<std::int32_t>(DemucsStatus::Ok);
  }
  if (error != nullptr)
    writeText(*error, "Unsupported Demucs engine ABI");
  return static_cast<std::int32_t>(DemucsStatus::Incompatible);
}
