#include "decoding/PreferenceXml.h"

#include "decoding/RegularFileStream.h"
#include "platform/Utf8Validation.h"
#include "platform/XmlReaderGuard.h"

#include <string_view>

namespace sorvane::prototype {
namespace {

constexpr int maximumBytes = 65536;
constexpr int maximumDepth = 16;

// Nesting and markup checks before the tree reader sees the text: comments are
// skipped, any other "<!" is refused, a ">" inside quotes does not end a tag,
// and one root element closes the document (the reader would read the first
// of two and drop the second unseen).
bool structureIsAcceptable(const juce::String& text) {
  int depth = 0;
  bool rootClosed = false;
  auto p = text.getCharPointer();
  for (;;) {
    while (!p.isEmpty() && *p != '<')
      ++p;
    if (p.isEmpty())
      break;
    auto next = p + 1;
    if (next.isEmpty())
      return false;
    if (*next == '!') {
      if (juce::String(p).startsWith("<!--")) {
        const int end = juce::String(p + 4).indexOf("-->");
        if (end < 0)
          return false;
        p = p + 4 + end + 3;
        continue;
      }
      return false;
    }
    juce::juce_wchar quote = 0;
    auto q = next;
    juce::juce_wchar previous = 0;
    bool closed = false;
    for (; !q.isEmpty(); ++q) {
      const auto c = *q;
      if (quote != 0) {
        if (c == quote)
          quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        closed = true;
        break;
      }
      previous = c;
    }
    if (!closed)
      return false;
    if (*next == '/') {
      if (--depth < 0)
        return false;
      rootClosed = rootClosed || depth == 0;
    } else if (*next != '?') {
      if (depth == 0 && rootClosed)
        return false;
      if (previous == '/')
        rootClosed = rootClosed || depth == 0;
      else if (++depth > maximumDepth)
        return false;
    }
    p = q + 1;
  }
  return depth == 0;
}

} // namespace

std::unique_ptr<BoundedXmlNode> readPreferenceXml(const juce::File& file) {
  // Without waiting: a FIFO or a device in place of the file reads as none.
  RegularFileStream stream(file);
  if (!stream.openedOk())
    return nullptr;
  juce::MemoryBlock bytes;
  char piece[4096];
  while (bytes.getSize() <= static_cast<std::size_t>(maximumBytes)) {
    const int read = stream.read(piece, sizeof(piece));
    if (read < 0 || stream.getStatus().failed())
      return nullptr;
    if (read == 0)
      break;
    bytes.append(piece, static_cast<std::size_t>(read));
  }
  return parsePreferenceXml(bytes.getData(), bytes.getSize());
}

std::unique_ptr<BoundedXmlNode> parsePreferenceXml(const void* bytes, std::size_t size) {
  if (bytes == nullptr || size == 0 || size > static_cast<std::size_t>(maximumBytes))
    return nullptr;
  const std::string_view utf8(static_cast<const char*>(bytes), size);
  if (!platform::isValidUtf8(utf8.data(), utf8.size()) || !platform::isSafeForXmlReader(utf8))
    return nullptr;
  const auto text = juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
  if (!structureIsAcceptable(text))
    return nullptr;
  auto root = readBoundedXmlTree({static_cast<const std::uint8_t*>(bytes), size});
  return root ? std::make_unique<BoundedXmlNode>(std::move(*root)) : nullptr;
}

} // namespace sorvane::prototype
