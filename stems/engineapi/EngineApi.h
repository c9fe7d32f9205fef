/*
 * Binary contract between a host program and the engine library. The host passes an ABI number and
 * a DemucsEngineApi to the one exported function, then works through the getInfo and run pointers
 * of that table. A run takes a request and callbacks as input and has separate places for the
 * result, the receipt and the error text. Apart from the two text types, every record opens with
 * its size and version.
 */
#pragma once

// The engine library's C boundary: records of fixed little-endian x86-64
// layout that the caller owns, 32-bit statuses and caller-sized text
// buffers. No exception crosses it.

#include <cstddef>
#include <cstdint>

extern "C" {

// Writable text space: the caller provides the memory and states its size in capacity.
struct DemucsTextBuffer {
  char* data;
  std::uint64_t capacity;
};

// Read-only text given by pointer and byte count, so readers must go by size and not look for a
// terminating NUL.
struct DemucsTextView {
  const char* data;
  std::uint64_t size;
};

struct DemucsEngineInfo;
struct DemucsRunRequest;
struct DemucsRunCallbacks;
struct DemucsRunResult;

typedef std::int32_t (*DemucsGetInfoFunction)(DemucsEngineInfo* info, DemucsTextBuffer* error);
typedef std::int32_t (*DemucsRunFunction)(const DemucsRunRequest* request, const DemucsRunCallbacks* callbacks,
                                          DemucsRunResult* result, DemucsTextBuffer* receipt, DemucsTextBuffer* error);

struct DemucsEngineApi {
  std::uint32_t size;
  std::uint32_t version;
  DemucsGetInfoFunction getInfo;
  DemucsRunFunction run;
};

struct DemucsEngineInfo {
  std::uint32_t size;
  std::uint32_t version;
  std::uint32_t provider;
  std::uint32_t sampleRate;
  std::uint32_t channels;
  std::uint32_t stems;
  // The two reserved words bring the leading 32-bit fields to 8 x 4 = 32 bytes, which is where
  // runtimeVersion has to start.
  std::uint32_t reserved0;
  std::uint32_t reserved1;
  DemucsTextView runtimeVersion;
  DemucsTextView engineIdentity;
  DemucsTextView architecture;
  DemucsTextView precision;
};

struct DemucsRunRequest {
  std::uint32_t size;
  std::uint32_t version;
  std::uint32_t provider;
  std::uint32_t preset;
  std::uint32_t threads;
  // Keeps frames on an 8-byte boundary: six 32-bit fields take 24 bytes.
  std::uint32_t reserved;
  std::uint64_t frames;
  DemucsTextView inputWav;
  DemucsTextView outputDirectory;
  DemucsTextView modelsDirectory;
  DemucsTextView modelIndex;
  DemucsTextView hannWindow;
  DemucsTextView randomState;
  DemucsTextView preprocessingIdentity;
  DemucsTextView verifiedGenerationIdentity;
};

typedef std::int32_t (*DemucsCancelQuery)(void* user);
typedef void (*DemucsProgressReport)(void* user, std::uint32_t phase, std::uint64_t done, std::uint64_t total);

struct DemucsRunCallbacks {
  std::uint32_t size;
  std::uint32_t version;
  // Handed back as the first argument of both callbacks, which lets plain C functions reach the
  // caller's own state.
  void* user;
  DemucsCancelQuery cancelled;
  DemucsProgressReport progress;
};

struct DemucsRunResult {
  std::uint32_t size;
  std::uint32_t version;
  std::uint32_t provider;
  std::uint32_t stems;
  std::uint64_t frames;
  std::uint64_t receiptLength;
  std::uint32_t complete;
  // Fills the last four bytes explicitly; the record would be padded to 40 bytes anyway because of
  // its 64-bit fields.
  std::uint32_t reserved;
};

typedef std::int32_t (*DemucsGetApiFunction)(std::int32_t abi, DemucsEngineApi* api, DemucsTextBuffer* error);

// The library's only export.
__attribute__((visibility("default"))) std::int32_t sorvane_demucs_get_api(std::int32_t abi, DemucsEngineApi* api,
                                                                           DemucsTextBuffer* error);
}

// These checks stop the build when an edit moves a field. For the request, 24 bytes of 32-bit
// fields, 8 for frames and eight views of 16 bytes give 160, with the last view at 144.
static_assert(sizeof(DemucsTextBuffer) == 16);
static_assert(sizeof(DemucsEngineApi) == 24 && offsetof(DemucsEngineApi, run) == 16);
static_assert(sizeof(DemucsEngineInfo) == 96 && offsetof(DemucsEngineInfo, runtimeVersion) == 32 &&
              offsetof(DemucsEngineInfo, precision) == 80);
static_assert(sizeof(DemucsRunRequest) == 160 && offsetof(DemucsRunRequest, frames) == 24 &&
              offsetof(DemucsRunRequest, inputWav) == 32 && offsetof(DemucsRunRequest, randomState) == 112 &&
              offsetof(DemucsRunRequest, verifiedGenerationIdentity) == 144);
static_assert(sizeof(DemucsRunCallbacks) == 32 && offsetof(DemucsRunCallbacks, progress) == 24);
static_assert(sizeof(DemucsRunResult) == 40 && offsetof(DemucsRunResult, receiptLength) == 24 &&
              offsetof(DemucsRunResult, complete) == 32);

namespace sorvane::demucs::engine {

// The numbers cross the boundary as plain 32-bit integers, so renumbering them breaks a host built
// against the old values.
enum class DemucsStatus : std::int32_t { Ok = 0, Cancelled = 1, InvalidRequest = 2, Incompatible = 3, Failure = 4 };

enum class DemucsPhase : std::uint32_t { verify = 1, load = 2, compile = 3, preprocess = 4, inference = 5, write = 6 };

inline constexpr std::uint64_t kMinFrames = 2;
inline constexpr std::uint64_t kMaxFrames = 536870905;
inline constexpr std::uint64_t kMinReceiptCapacity = 16384;

} // namespace sorvane::demucs::engine
