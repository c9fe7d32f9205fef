#include "decoding/BoundedXml.h"

#include <array>
#include <cstring>
#include <string_view>

namespace sorvane::prototype {

namespace {

constexpr std::size_t maximumBytes = 1048576;
constexpr int maximumStartTags = 4096;
constexpr std::size_t maximumOpen = 16;

bool isSpace(std::uint8_t c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isLetter(std::uint8_t c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isNameStart(std::uint8_t c) noexcept {
  return isLetter(c) || c == ':' || c == '_' || c >= 0x80;
}

bool isNameByte(std::uint8_t c) noexcept {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

class XmlShapeCheck {
public:
  XmlShapeCheck(const std::uint8_t* text, std::size_t length) noexcept : text(text), length(length) {}

  bool run() noexcept {
    if (length >= 3 && text[0] == 0xef && text[1] == 0xbb && text[2] == 0xbf)
      position = 3;
    bool rootSeen = false;
    while (position < length) {
      const std::uint8_t c = text[position];
      if (open == 0) {
        // Outside the root: white space, comments and processing
        // instructions only.
        if (isSpace(c)) {
          ++position;
        } else if (startsWith("<!--")) {
          if (!skipPast(4, "-->"))
            return false;
        } else if (startsWith("<?")) {
          if (!skipPast(2, "?>"))
            return false;
        } else if (c == '<' && position + 1 < length && isNameStart(text[position + 1]) && !rootSeen) {
          rootSeen = true;
          if (!startTag())
            return false;
        } else {
          return false; // text, a second root, CDATA, a document type, a stray end tag
        }
        continue;
      }
      if (c != '<') {
        ++position;
        continue;
      }
      if (startsWith("<!--")) {
        if (!skipPast(4, "-->"))
          return false;
      } else if (startsWith("<![CDATA[")) {
        if (!skipPast(9, "]]>"))
          return false;
      } else if (startsWith("<?")) {
        // JUCE's parser never returns from a processing instruction followed
        // by text inside an element, so none is let through.
        return false;
      } else if (startsWith("</")) {
        if (!endTag())
          return false;
      } else if (position + 1 < length && isNameStart(text[position + 1])) {
        if (!startTag())
          return false;
      } else {
        return false; // "<!" declarations and bare "<"
      }
    }
    return rootSeen && open == 0;
  }

private:
  struct Name {
    std::size_t at = 0;
    std::size_t size = 0;
  };

  bool startsWith(std::string_view s) const noexcept {
    return length - position >= s.size() && std::memcmp(text + position, s.data(), s.size()) == 0;
  }

  // Skips the opener and everything up to and including the terminator.
  bool skipPast(std::size_t openerSize, std::string_view terminator) noexcept {
    position += openerSize;
    while (position < length) {
      if (startsWith(terminator)) {
        position += terminator.size();
        return true;
      }
      ++position;
    }
    return false;
  }

  bool readName(Name& name) noexcept {
    if (position >= length || !isNameStart(text[position]))
      return false;
    name.at = position;
    while (position < length && isNameByte(text[position]))
      ++position;
    name.size = position - name.at;
    return true;
  }

  void skipSpace() noexcept {
    while (position < length && isSpace(text[position]))
      ++position;
  }

  bool startTag() noexcept {
    if (++startTags > maximumStartTags || open >= maximumOpen)
      return false;
    ++position; // '<'
    Name name;
    if (!readName(name))
      return false;
    for (;;) {
      const std::size_t before = position;
      skipSpace();
      if (position >= length)
        return false;
      const std::uint8_t c = text[position];
      if (c == '>') {
        ++position;
        names[open++] = name;
        return true;
      }
      if (c == '/') {
        if (position + 1 >= length || text[position + 1] != '>')
          return false;
        position += 2;
        return true; // an empty element closes itself
      }
      if (position == before)
        return false; // attributes are separated by white space
      Name attribute;
      if (!readName(attribute))
        return false;
      skipSpace();
      if (position >= length || text[position] != '=')
        return false;
      ++position;
      skipSpace();
      if (position >= length || (text[position] != '"' && text[position] != '\''))
        return false;
      const std::uint8_t quote = text[position++];
      while (position < length && text[position] != quote) {
        if (text[position] == '<')
          return false;
        ++position;
      }
      if (position >= length)
        return false;
      ++position;
    }
  }

  bool endTag() noexcept {
    if (open == 0)
      return false;
    position += 2;
    Name name;
    if (!readName(name))
      return false;
    const Name& expected = names[open - 1];
    if (name.size != expected.size || std::memcmp(text + name.at, text + expected.at, name.size) != 0)
      return false;
    skipSpace();
    if (position >= length || text[position] != '>')
      return false;
    ++position;
    --open;
    return true;
  }

  const std::uint8_t* text;
  std::size_t length;
  std::size_t position = 0;
  std::array<Name, maximumOpen> names{};
  std::size_t open = 0;
  int startTags = 0;
};

} // namespace

bool isBoundedWellFormedXml(std::span<const std::uint8_t> text) noexcept {
  if (text.empty() || text.size() > maximumBytes)
    return false;
  if (std::memchr(text.data(), 0, text.size()) != nullptr)
    return false;
  return XmlShapeCheck(text.data(), text.size()).run();
}

} // namespace sorvane::prototype
