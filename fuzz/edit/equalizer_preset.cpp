// The equalizer preset reader on arbitrary bytes: it never hangs or reads
// past its bounds, and whatever it accepts is a valid record that survives a
// write and a second read unchanged.
#include "edit/equalizer/EqualizerPresets.h"
#include "platform/Utf8Validation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane::prototype;
  const char* bytes = reinterpret_cast<const char*>(data);
  // The string below holds the bytes up to a first NUL; the file reader
  // refuses a NUL before it makes one.
  const auto held = static_cast<std::size_t>(std::find(bytes, bytes + size, '\0') - bytes);
  const bool plausible = isPlausibleEqualizerPresetText(bytes, held);
  // Text reaches the reader as a string, which holds only whole characters.
  if (size > 2 * equalizerPresetMaxBytes || !sorvane::platform::isValidUtf8(bytes, size))
    return 0;
  const auto read = parseEqualizerPreset(juce::String::fromUTF8(bytes, static_cast<int>(size)));
  if (read.ok) {
    if (!plausible || !read.message.isEmpty())
      std::abort();
    read.settings.validate();
    const auto again = parseEqualizerPreset(serialiseEqualizerPreset(read.settings));
    if (!again.ok || !(again.settings == read.settings))
      std::abort();
  } else if (read.message.isEmpty()) {
    std::abort();
  }
  return 0;
}
