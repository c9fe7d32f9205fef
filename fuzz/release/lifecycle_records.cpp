// The lifecycle store's state and registration readers on arbitrary bytes:
// whatever reads back obeys the state rules and writes back to a text that
// reads back the same.
#include "release/LifecycleRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace lifecycle = sorvane::update::lifecycle;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto state = lifecycle::parseState(text);
    if (!(lifecycle::parseState(lifecycle::serializeState(state)) == state))
      std::abort();
  } catch (const std::exception&) {
  }
  try {
    const auto registration = lifecycle::parseRegistration(text);
    const auto again = lifecycle::parseRegistration(lifecycle::writeRegistration(registration));
    if (!(again.identity == registration.identity) || !(again.ticket == registration.ticket))
      std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
