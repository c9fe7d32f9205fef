// The second launch's argument list as the running instance reads it: fed
// whole and in uneven pieces, both must agree, and a complete list must
// encode back to the same bytes.
#include "platform/InstanceMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sorvane::platform::InstanceMessageDecoder;
  InstanceMessageDecoder whole;
  whole.feed(data, size);
  InstanceMessageDecoder pieces;
  std::size_t at = 0;
  for (std::size_t step = 1; at < size; step = step % 7 + 1) {
    const std::size_t take = std::min(step, size - at);
    pieces.feed(data + at, take);
    at += take;
  }
  if (whole.status() != pieces.status() || whole.arguments() != pieces.arguments())
    std::abort();
  if (whole.status() == InstanceMessageDecoder::Status::complete) {
    const auto encoded = sorvane::platform::encodeInstanceMessage(whole.arguments());
    if (!encoded || encoded->size() != size || !std::equal(encoded->begin(), encoded->end(), data))
      std::abort();
  }
  return 0;
}
