// The render child's outside bytes: progress lines as the parent reads them
// from the pipe (split at line feeds, as the pipe reader does), and the same
// bytes as a render request and as a runtime contract. Each either refuses
// with an exception or leaves a consistent state.
#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonFields.h"
#include "stems/worker/EngineLoader.h"
#include "stems/worker/Events.h"
#include "stems/worker/RenderChild.h"
#include "stems/worker/Watchdog.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane::stems;
  using namespace sorvane::stems::worker_detail;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  Events events(std::fopen("/dev/null", "w"));
  Watchdog watchdog;
  RenderProgressReader reader(events, watchdog, 4242, 77, std::string(64, 'a'), std::string(64, 'b'), "cpu");
  try {
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n', start)) {
      reader.line(bytes.substr(start, end - start));
      start = end + 1;
    }
  } catch (const std::exception&) {
  }
  // At most one closing record is ever taken.
  if (!reader.receipt.isNull() && !reader.error.empty())
    std::abort();

  try {
    const auto request = parseRenderRequestObject(bytes);
    if (!sorvane::json::isObject(request))
      std::abort();
  } catch (const std::exception&) {
  }
  try {
    const auto contract = sorvane::prototype::readBoundedJson(bytes.data(), bytes.size(), 16384);
    checkRuntimeContract(contract, "runtime", "cpu");
  } catch (const std::exception&) {
  }
  return 0;
}
