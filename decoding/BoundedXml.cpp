#include "decoding/BoundedXml.h"

#include "decoding/json/JsonText.h"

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
      if (c == '&') {
        if (!entityReference())
          return false;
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
        if (text[position] == '&') {
          if (!entityReference())
            return false;
          continue;
        }
        ++position;
      }
      if (position >= length)
        return false;
      ++position;
    }
  }

  // Without a document type only the predefined and numeric references can
  // exist; JUCE's parser reads a stray '&' across markup up to any ';'.
  bool entityReference() noexcept {
    ++position; // '&'
    const std::size_t start = position;
    if (position < length && text[position] == '#') {
      ++position;
      const bool hex = position < length && text[position] == 'x';
      if (hex)
        ++position;
      const std::size_t digits = position;
      while (position < length && position - digits < 8 &&
             ((text[position] >= '0' && text[position] <= '9') ||
              (hex &&
               ((text[position] >= 'a' && text[position] <= 'f') || (text[position] >= 'A' && text[position] <= 'F')))))
        ++position;
      if (position == digits)
        return false;
    } else {
      for (std::string_view name : {"amp", "lt", "gt", "quot", "apos"}) {
        if (length - position >= name.size() && std::memcmp(text + position, name.data(), name.size()) == 0) {
          position += name.size();
          break;
        }
      }
      if (position == start)
        return false;
    }
    if (position >= length || text[position] != ';')
      return false;
    ++position;
    return true;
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

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z')
      x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

// Walks a document the shape check has passed, so every tag, reference and
// quoted value is known to be whole.
class LeafTextReader {
public:
  LeafTextReader(std::string_view text, std::string_view root, std::string_view group, std::string_view leaf) noexcept
      : text(text), wanted{root, group, leaf} {}

  std::optional<std::vector<std::string>> run() {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
      position = 3;
    while (position < text.size()) {
      if (startsWith("<!--")) {
        skipPast(4, "-->");
      } else if (startsWith("<![CDATA[")) {
        const std::size_t start = position + 9;
        skipPast(9, "]]>");
        if (inLeaf())
          current.append(text.substr(start, position - 3 - start));
      } else if (startsWith("<?")) {
        skipPast(2, "?>");
      } else if (startsWith("</")) {
        skipPast(2, ">");
        if (inLeaf())
          texts.push_back(std::move(current));
        current.clear();
        --depth;
        matched = std::min(matched, depth);
      } else if (text[position] == '<') {
        if (inLeaf())
          return std::nullopt; // a leaf holds an element
        if (!startTag())
          return std::nullopt; // another root
      } else if (text[position] == '&') {
        reference();
      } else {
        if (inLeaf())
          current += text[position];
        ++position;
      }
    }
    return std::move(texts);
  }

private:
  bool startsWith(std::string_view s) const noexcept { return text.substr(position, s.size()) == s; }

  void skipPast(std::size_t openerSize, std::string_view terminator) noexcept {
    const auto end = text.find(terminator, position + openerSize);
    position = end == std::string_view::npos ? text.size() : end + terminator.size();
  }

  bool inLeaf() const noexcept { return matched == wanted.size() && depth == wanted.size(); }

  // False when the root is not the wanted one.
  bool startTag() {
    const std::size_t nameAt = ++position;
    while (position < text.size() && isNameByte(static_cast<std::uint8_t>(text[position])))
      ++position;
    const std::string_view name = text.substr(nameAt, position - nameAt);
    // Attribute values may hold '>', so quotes are followed to the tag's end.
    char quote = 0;
    while (position < text.size()) {
      const char c = text[position++];
      if (quote != 0) {
        if (c == quote)
          quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    const bool empty = text[position - 2] == '/';
    if (depth == 0 && !equalsIgnoringAsciiCase(name, wanted[0]))
      return false;
    if (matched == depth && depth < wanted.size() && equalsIgnoringAsciiCase(name, wanted[depth]))
      ++matched;
    ++depth;
    if (empty) {
      if (inLeaf())
        texts.emplace_back();
      --depth;
      matched = std::min(matched, depth);
    }
    return true;
  }

  void reference() {
    const auto end = text.find(';', position);
    const std::string_view body = text.substr(position + 1, end - position - 1);
    position = end + 1;
    if (!inLeaf())
      return;
    if (body[0] != '#') {
      constexpr std::pair<std::string_view, char> named[] = {
          {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
      for (const auto& [word, character] : named)
        if (body == word)
          current += character;
      return;
    }
    const bool hex = body.size() > 1 && body[1] == 'x';
    std::uint32_t value = 0;
    for (std::size_t i = hex ? 2 : 1; i < body.size(); ++i) {
      const char d = body[i];
      const std::uint32_t digit = d >= '0' && d <= '9'   ? static_cast<std::uint32_t>(d - '0')
                                  : d >= 'a' && d <= 'f' ? static_cast<std::uint32_t>(d - 'a' + 10)
                                                         : static_cast<std::uint32_t>(d - 'A' + 10);
      value = value * (hex ? 16 : 10) + digit;
    }
    // A code point no text may hold still makes the text no number.
    appendUtf8(current, value > 0 && value < 0x110000 ? value : 0xfffd);
  }

  std::string_view text;
  std::array<std::string_view, 3> wanted;
  std::size_t position = 0;
  std::size_t depth = 0;   // elements open
  std::size_t matched = 0; // of them, how many from the root follow the wanted names
  std::string current;
  std::vector<std::string> texts;
};

} // namespace

std::optional<std::vector<std::string>> readBoundedXmlLeafTexts(std::span<const std::uint8_t> text,
                                                                std::string_view root, std::string_view group,
                                                                std::string_view leaf) {
  if (!isBoundedWellFormedXml(text))
    return std::nullopt;
  return LeafTextReader(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), root, group, leaf)
      .run();
}

bool isBoundedWellFormedXml(std::span<const std::uint8_t> text) noexcept {
  if (text.empty() || text.size() > maximumBytes)
    return false;
  if (std::memchr(text.data(), 0, text.size()) != nullptr)
    return false;
  return XmlShapeCheck(text.data(), text.size()).run();
}

} // namespace sorvane::prototype
