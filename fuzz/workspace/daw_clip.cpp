// The DAW clip text on arbitrary bytes: every accepted clip keeps the
// promises of its record, and the parser never reads past its bounds.
#include "workspace/DawClip.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  const auto* bytes = reinterpret_cast<const char*>(data);
  if (!juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(size)))
    return 0;
  const auto text = juce::String::fromUTF8(bytes, static_cast<int>(size));
  if (const auto clip = workspace_state::parseDawClip(text)) {
    if (clip->startFrame >= clip->endFrame || !clip->source.getFullPathName().startsWithChar('/') ||
        clip->name.length() > 256)
      std::abort();
    if (clip->tempo && (*clip->tempo < 20.0 || *clip->tempo > 300.0))
      std::abort();
    if (text.getNumBytesAsUTF8() > static_cast<std::size_t>(workspace_state::dawClipMaxBytes))
      std::abort();
  }
  return 0;
}
