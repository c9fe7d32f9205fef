/*
 * Calls the engine's C interface with good and deliberately spoiled records and checks status
 * codes, messages and what is left in the caller's structures. Request and Buffer own the memory
 * that the C records point into, so they must stay alive and in place during a call. The refusal
 * tests fix the order of the checks, and jobActive must be back at 0 after the runs that look at
 * it, because a flag left set would block later ones. The last test loads the built shared library
 * and reaches the engine through its entry point alone.
 */
#include "stems/engine/EngineBoundary.h"
#include "stems/engineapi/EngineApi.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace sorvane::demucs::engine {
namespace {

using namespace sorvane::test;

// The descriptor points into bytes, so a copied Buffer would still describe the memory of the
// first one. At least one byte is allocated even for capacity 0, while the descriptor reports the
// capacity as given. The 'x' fill makes text() depend on the callee writing its own terminator.
struct Buffer {
  std::vector<char> bytes;
  DemucsTextBuffer descriptor;
  explicit Buffer(std::size_t capacity, char fill = 'x') : bytes(capacity == 0 ? 1 : capacity, fill) {
    descriptor = {bytes.data(), capacity};
  }
  std::string text() const { return std::string(bytes.data()); }
};

// The view borrows the string and does not count its terminating NUL. Assigning to the string
// afterwards makes the view stale, so it has to be taken again.
DemucsTextView text(const std::string& s) {
  return {s.data(), s.size()};
}

// A request whose fields are all well formed; each case spoils one.
struct Request {
  std::string input = "/nonexistent/input.wav", output = "/nonexistent/out", models = "/nonexistent/models",
              index = "/nonexistent/models/model-index.tsv", hann = "/nonexistent/hann.f32",
              state = "/nonexistent/state.txt", preprocessing = "canonical-v1", generation = "generation-1";
  DemucsRunRequest record{};
  Request() {
    // The values are matched to the fields by position, so a change in the field order of
    // DemucsRunRequest has to be repeated here. The views point at this object's own strings,
    // which is why a Request must not be copied or moved.
    record = {sizeof(DemucsRunRequest),
              1,
              1,
              1,
              8,
              0,
              44100,
              text(input),
              text(output),
              text(models),
              text(index),
              text(hann),
              text(state),
              text(preprocessing),
              text(generation)};
  }
};

// Size and version are filled in by the caller, and run looks at them before it writes any other
// field.
DemucsRunResult freshResult() {
  DemucsRunResult r{};
  r.size = sizeof(DemucsRunResult);
  r.version = 1;
  return r;
}

TEST(EngineBoundaryTest, ApiTableAndErrorTextFitTheirBuffers) {
  // A table larger than the engine knows is accepted, and size is rewritten from 100 to the 24
  // bytes in use: two 4-byte fields and two pointers.
  DemucsEngineApi api{100, 0, nullptr, nullptr};
  Buffer error(64);
  EXPECT_EQ(sorvane_demucs_get_api(1, &api, &error.descriptor), 0);
  EXPECT_EQ(api.size, 24u);
  EXPECT_EQ(api.version, 1u);
  EXPECT_NE(api.run, nullptr);
  // The buffer was full of 'x', so an empty text shows that success clears the message.
  EXPECT_EQ(error.text(), "");

  struct Case {
    std::int32_t abi;
    std::uint32_t size;
    bool table;
  };
  // Each case breaks one condition: the ABI number, a size one byte short, a missing table.
  for (const Case c : {Case{2, 24, true}, Case{1, 23, true}, Case{1, 24, false}}) {
    DemucsEngineApi refused{c.size, 0, nullptr, nullptr};
    Buffer message(64);
    EXPECT_EQ(sorvane_demucs_get_api(c.abi, c.table ? &refused : nullptr, &message.descriptor), 3);
    EXPECT_EQ(message.text(), "Unsupported Demucs engine ABI");
  }

  // Messages are cut to fit with the NUL included: ten bytes hold nine letters, and one byte holds
  // just the terminator.
  Buffer ten(10), one(1);
  EXPECT_EQ(sorvane_demucs_get_api(2, &api, &ten.descriptor), 3);
  EXPECT_EQ(ten.text(), "Unsupport");
  EXPECT_EQ(sorvane_demucs_get_api(2, &api, &one.descriptor), 3);
  EXPECT_EQ(one.bytes[0], '\0');
  // A null pointer with a non-zero capacity must not be written through, and the status has to
  // arrive all the same.
  DemucsTextBuffer nullData{nullptr, 50};
  EXPECT_EQ(sorvane_demucs_get_api(2, &api, &nullData), 3);
}

TEST(EngineBoundaryTest, InfoDescribesTheEngine) {
  Buffer error(64);
  DemucsEngineInfo info{};
  info.size = 200;
  info.version = 1;
  ASSERT_EQ(getInfo(&info, &error.descriptor), 0);
  EXPECT_EQ(info.size, 96u);
  EXPECT_EQ(info.provider, 1u);
  EXPECT_EQ(info.sampleRate, 44100u);
  EXPECT_EQ(info.channels, 2u);
  EXPECT_EQ(info.stems, 4u);
  EXPECT_EQ(std::string(info.engineIdentity.data, info.engineIdentity.size), "demucs-native-aten-v2-cpu-torch-1.13.1");
  // The byte after the view is a NUL, so callers may also use the text as a C string.
  EXPECT_EQ(info.engineIdentity.data[info.engineIdentity.size], '\0');
  EXPECT_EQ(std::string(info.precision.data, info.precision.size), "float32");

  // One byte too few and a wrong version, each with the other value valid.
  for (const auto& [size, version] : {std::pair{95u, 1u}, std::pair{96u, 2u}}) {
    DemucsEngineInfo refused{};
    refused.size = size;
    refused.version = version;
    EXPECT_EQ(getInfo(&refused, &error.descriptor), 2);
    EXPECT_EQ(error.text(), "Invalid info structure/version");
  }
}

TEST(EngineBoundaryTest, RunRefusesBadRecordsInOrder) {
  Buffer receipt(16384), error(256);
  {
    Request request;
    DemucsRunResult result = freshResult();
    // With an unknown version the layout of the result cannot be relied on, so run must not write
    // to it. The 77 would reveal a write.
    result.version = 2;
    result.frames = 77;
    EXPECT_EQ(run(&request.record, nullptr, &result, &receipt.descriptor, &error.descriptor), 2);
    EXPECT_EQ(error.text(), "Invalid result structure/version");
    EXPECT_EQ(result.frames, 77u); // untouched
  }
  struct Case {
    const char* what;
    void (*spoil)(DemucsRunRequest&, DemucsRunCallbacks&, std::uint64_t& receiptCapacity);
    std::int32_t status;
    const char* message;
  };
  // The provider case spoils the preset as well, so its status 3 proves which check comes first.
  // 536870906 frames is the first count whose canonical WAV size overflows: 48 + 8 * 536870906 is
  // exactly 2^32. The NUL case grows the view by one, from 12 to 13 bytes, which takes in the
  // string's own terminator.
  const Case cases[] = {
      {"request version", [](DemucsRunRequest& r, DemucsRunCallbacks&, std::uint64_t&) { r.version = 2; }, 2,
       "Invalid request/callback structure/version"},
      {"callbacks version", [](DemucsRunRequest&, DemucsRunCallbacks& c, std::uint64_t&) { c.version = 2; }, 2,
       "Invalid request/callback structure/version"},
      {"provider before preset",
       [](DemucsRunRequest& r, DemucsRunCallbacks&, std::uint64_t&) {
         r.provider = 2;
         r.preset = 3;
       },
       3, "Backend provider does not match this plugin"},
      {"preset", [](DemucsRunRequest& r, DemucsRunCallbacks&, std::uint64_t&) { r.preset = 3; }, 2,
       "Unknown separation preset"},
      {"one frame", [](DemucsRunRequest& r, DemucsRunCallbacks&, std::uint64_t&) { r.frames = 1; }, 2,
       "Request requires 8 threads and a supported canonical frame count"},
      {"too many frames", [](DemucsRunRequest& r, DemucsRunCallbacks&, std::uint64_t&) { r.frames = 536870906; }, 2,
       "Request requires 8 threads and a supported canonical frame count"},
      {"threads", [](DemucsRunRequest& r, DemucsRunCallbacks&, std::uint64_t&) { r.threads = 4; }, 2,
       "Request requires 8 threads and a supported canonical frame count"},
      {"receipt capacity", [](DemucsRunRequest&, DemucsRunCallbacks&, std::uint64_t& c) { c = 16383; }, 2,
       "Receipt buffer must contain at least 16384 bytes"},
      {"empty text field", [](DemucsRunRequest& r, DemucsRunCallbacks&, std::uint64_t&) { r.hannWindow.size = 0; }, 2,
       "Invalid or missing UTF-8 request field"},
      {"NUL in an identity",
       [](DemucsRunRequest& r, DemucsRunCallbacks&, std::uint64_t&) { r.preprocessingIdentity.size += 1; }, 2,
       "Invalid or missing UTF-8 request field"},
      // Refused by its length before any byte is read.
      {"identity too long",
       [](DemucsRunRequest& r, DemucsRunCallbacks&, std::uint64_t&) { r.verifiedGenerationIdentity.size = 1025; }, 2,
       "Invalid or missing UTF-8 request field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request request;
    DemucsRunCallbacks callbacks{sizeof(DemucsRunCallbacks), 1, nullptr, nullptr, nullptr};
    std::uint64_t capacity = 16384;
    c.spoil(request.record, callbacks, capacity);
    DemucsRunResult result = freshResult();
    result.frames = 99;
    // Built after spoil has run, so that the 16383 case gets a buffer that is really that short.
    Buffer shortReceipt(capacity);
    EXPECT_EQ(run(&request.record, &callbacks, &result, &shortReceipt.descriptor, &error.descriptor), c.status);
    EXPECT_EQ(error.text(), c.message);
    // Unlike a refused result record, a valid one is reset on refusal: the 99 set above must be
    // gone.
    EXPECT_EQ(result.size, 40u);
    EXPECT_EQ(result.frames, 0u);
    EXPECT_EQ(result.complete, 0u);
    EXPECT_EQ(jobActive.load(), 0u);
  }
}

// A cancellation query that starts a nested run, so the second job meets
// the first one's flag.
struct Nested {
  int calls = 0;
  std::int32_t nestedStatus = -1;
  std::string nestedError;
  bool cancel = false;
};

TEST(EngineBoundaryTest, OneJobPerProcessAndCancellationBeforeTheStart) {
  TempFolder temp;
  Request request;
  Nested nested;
  DemucsRunCallbacks callbacks{sizeof(DemucsRunCallbacks), 1, &nested,
                               [](void* user) -> std::int32_t {
                                 auto& n = *static_cast<Nested*>(user);
                                 // Only the first query nests. The inner run happens on the same
                                 // call stack as the outer one, so the engine has to refuse it at
                                 // once; waiting for the flag would never end.
                                 if (n.calls++ == 0) {
                                   Request inner;
                                   DemucsRunResult result = freshResult();
                                   Buffer receipt(16384), error(128);
                                   n.nestedStatus =
                                       run(&inner.record, nullptr, &result, &receipt.descriptor, &error.descriptor);
                                   n.nestedError = error.text();
                                 }
                                 return n.cancel ? 1 : 0;
                               },
                               nullptr};
  Buffer receipt(16384), error(256);
  DemucsRunResult result = freshResult();
  // The status is left unchecked because the paths do not exist and the outer run cannot succeed.
  // What counts is the nested refusal and the released flag.
  run(&request.record, &callbacks, &result, &receipt.descriptor, &error.descriptor);
  EXPECT_EQ(nested.nestedStatus, 2);
  EXPECT_EQ(nested.nestedError, "A Demucs job is already active in this process");
  EXPECT_EQ(jobActive.load(), 0u);

  // Asked to stop before it starts: status 1 and nothing in the output.
  Nested stop;
  // Starting at 1 skips the nested run, so the callback does nothing but ask to stop.
  stop.calls = 1;
  stop.cancel = true;
  callbacks.user = &stop;
  request.output = (temp.path() / "out").string();
  // The string has been reassigned, so the old view no longer describes it and must be renewed
  // before the call.
  request.record.outputDirectory = text(request.output);
  std::filesystem::create_directories(request.output);
  // The input path still names no file, yet the answer is a cancellation, so the query has to come
  // before the input is opened.
  EXPECT_EQ(run(&request.record, &callbacks, &result, &receipt.descriptor, &error.descriptor), 1);
  EXPECT_EQ(error.text(), "Separation cancelled");
  EXPECT_TRUE(std::filesystem::is_empty(request.output));
  EXPECT_EQ(jobActive.load(), 0u);
}

TEST(EngineBoundaryTest, SharedLibraryExportsOnlyTheEntry) {
  // RTLD_NOW resolves the library's function references at load time, so a missing one fails here
  // and not in the middle of a later call.
  void* library = dlopen(SORVANE_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto* getApi = reinterpret_cast<DemucsGetApiFunction>(dlsym(library, "sorvane_demucs_get_api"));
  ASSERT_NE(getApi, nullptr);
  // This is the mangled name of getInfo with its current namespace and parameters. If either
  // changes, the string has to follow, or the lookup returns null for the wrong reason. The
  // function stays reachable through the table.
  EXPECT_EQ(dlsym(library, "_ZN7sorvane6demucs6engine7getInfoEP16DemucsEngineInfoP16DemucsTextBuffer"), nullptr);
  DemucsEngineApi api{24, 0, nullptr, nullptr};
  Buffer error(64);
  ASSERT_EQ(getApi(1, &api, &error.descriptor), 0);
  DemucsEngineInfo info{};
  info.size = 96;
  info.version = 1;
  EXPECT_EQ(api.getInfo(&info, &error.descriptor), 0);
  EXPECT_EQ(std::string(info.runtimeVersion.data, info.runtimeVersion.size), "1.13.1");
  // Must come last: the function pointers in api become invalid once the library is unloaded, and
  // the info texts may live in it too.
  dlclose(library);
}

} // namespace
} // namespace sorvane::demucs::engine
