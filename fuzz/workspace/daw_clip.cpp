// The DAW clip text on arbitrary bytes, as a text drop hands them over (cut
// UTF-8 included): every accepted clip keeps the promises of its record,
// and the parser never reads past its bounds.
#include "workspace/DawClip.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  if (size > 2 * static_cast<std::size_t>(workspace_state::dawClipMaxBytes))
    return 0;
  // fromUTF8 copies the bytes as they are, up to a first NUL.
  const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));
  if (const auto clip = workspace_state::parseDawClip(text)) {
    if (clip->startFrame >= clip->endFrame || !clip->source.getFullPathName().startsWithChar('/') ||
        clip->name.length() > 256)
      std::abort();
    if (clip->tempo && (*clip->tempo < 20.0 || *clip->tempo > 300.0))
      std::abort();
    const char* raw = text.toRawUTF8();
    if (std::strlen(raw) > static_cast<std::size_t>(workspace_state::dawClipMaxBytes) ||
        !juce::CharPointer_UTF8::isValidString(raw, static_cast<int>(std::strlen(raw))))
      std::abort();
  }
  return 0;
}
