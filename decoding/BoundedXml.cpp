#include "decoding/BoundedXml.h"

#include "decoding/json/JsonText.h"
#include "platform/Utf8Validation.h"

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

// The code point a reference stands for, from its body between '&' and
// ';': one of the five named ones or a decimal (at most 12 digits) or
// hexadecimal (at most 8) number. Nothing for any other body.
std::optional<std::uint32_t> referencedCodePoint(std::string_view body) noexcept {
  constexpr std::pair<std::string_view, char> named[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [word, character] : named)
    if (body == word)
      return static_cast<std::uint32_t>(character);
  if (body.empty() || body[0] != '#')
    return std::nullopt;
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > (hex ? 8u : 12u))
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char d : digits) {
    std::uint64_t digit = 0;
    if (d >= '0' && d <= '9')
      digit = static_cast<std::uint64_t>(d - '0');
    else if (hex && d >= 'a' && d <= 'f')
      digit = static_cast<std::uint64_t>(d - 'a' + 10);
    else if (hex && d >= 'A' && d <= 'F')
      digit = static_cast<std::uint64_t>(d - 'A' + 10);
    else
      return std::nullopt;
    value = value * (hex ? 16 : 10) + digit;
  }
  // A wider number wraps to 32 bits as JUCE's reader takes it.
  return static_cast<std::uint32_t>(value);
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
    const std::uint32_t value = referencedCodePoint(body).value_or(0);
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

// Reads as JUCE 7's XML reader does, step for step, so that every text the
// readers' own checks let through gives the tree JUCE's reader gave; a fault
// that reader would report ends the reading at once, as its result is then
// none whatever follows. Characters are classed by JUCE's own functions.
class TreeReader {
public:
  explicit TreeReader(std::string_view text) noexcept : text(text) {}

  std::optional<BoundedXmlNode> run() {
    if (text.empty())
      return std::nullopt;
    skipNextWhiteSpace();
    if (startsWith("<?xml")) {
      const auto end = text.find("?>", position);
      if (end == std::string_view::npos)
        return std::nullopt;
      position = end + 2;
      skipNextWhiteSpace();
    }
    if (startsWith("<!DOCTYPE"))
      return std::nullopt; // no document type is ever read
    BoundedXmlNode root;
    if (!readNextElement(root, 0) || failed)
      return std::nullopt;
    return root;
  }

private:
  static constexpr std::size_t maximumDepth = 256;

  std::uint8_t byteAt(std::size_t at) const noexcept {
    return at < text.size() ? static_cast<std::uint8_t>(text[at]) : 0;
  }

  bool startsWith(std::string_view s) const noexcept { return text.substr(position, s.size()) == s; }

  // The code point at `at` of the validated text, and its length in bytes.
  std::uint32_t codePointAt(std::size_t at, std::size_t& size) const noexcept {
    const std::uint8_t lead = byteAt(at);
    if (lead < 0x80) {
      size = at < text.size() ? 1 : 0;
      return lead;
    }
    size = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    std::uint32_t value = lead & (0x7fu >> size);
    for (std::size_t i = 1; i < size; ++i)
      value = (value << 6) | (byteAt(at + i) & 0x3fu);
    return value;
  }

  static bool isWhiteSpace(std::uint32_t c) noexcept {
    return c != 0 && juce::CharacterFunctions::isWhitespace(static_cast<juce::juce_wchar>(c));
  }

  static bool isIdentifierChar(std::uint32_t c) noexcept {
    if (c < 160)
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
             c == ':' || c == '.';
    return juce::CharacterFunctions::isLetterOrDigit(static_cast<juce::juce_wchar>(c));
  }

  std::size_t endOfToken(std::size_t at) const noexcept {
    for (;;) {
      std::size_t size = 0;
      const std::uint32_t c = codePointAt(at, size);
      if (size == 0 || !isIdentifierChar(c))
        return at;
      at += size;
    }
  }

  void skipNextWhiteSpace() noexcept {
    for (;;) {
      for (;;) {
        std::size_t size = 0;
        const std::uint32_t c = codePointAt(position, size);
        if (size == 0 || !isWhiteSpace(c))
          break;
        position += size;
      }
      if (position >= text.size()) {
        outOfData = true;
        return;
      }
      if (text[position] != '<')
        return;
      std::string_view terminator;
      if (startsWith("<!--")) {
        position += 4;
        terminator = "-->";
      } else if (startsWith("<?")) {
        position += 2;
        terminator = "?>";
      } else {
        return;
      }
      const auto end = text.find(terminator, position);
      if (end == std::string_view::npos) {
        outOfData = true;
        return;
      }
      position = end + terminator.size();
    }
  }

  // False when a reference is none the five named or numeric forms; JUCE's
  // reader would read such a one across markup up to any ';'.
  // `visible` tells whether the character is other than white space.
  bool readEntity(std::string& out, bool* visible = nullptr) {
    const auto end = text.find(';', position + 1);
    if (end == std::string_view::npos)
      return false;
    const auto value = referencedCodePoint(text.substr(position + 1, end - position - 1));
    if (!value)
      return false;
    position = end + 1;
    // JUCE's reader adds nothing for a zero; a number past Unicode it would
    // write as malformed bytes, which become a replacement character here.
    const std::uint32_t point = *value < 0x110000 ? *value : 0xfffd;
    if (point != 0)
      appendUtf8(out, point);
    if (visible != nullptr)
      *visible = point != 0 && !isWhiteSpace(point);
    return true;
  }

  bool fail() noexcept {
    failed = true;
    return false;
  }

  bool readQuotedString(std::string& value) {
    const char quote = text[position++];
    // JUCE's reader reads no value once its text has run out, and none for
    // an opening quote that ends the text.
    if (outOfData)
      return true;
    if (position >= text.size()) {
      outOfData = true;
      return true;
    }
    for (;;) {
      if (position >= text.size())
        return fail(); // unmatched quotes
      const char c = text[position];
      if (c == quote) {
        ++position;
        return true;
      }
      if (c == '&') {
        if (!readEntity(value))
          return fail();
        continue;
      }
      const std::size_t start = position;
      while (position < text.size() && text[position] != quote && text[position] != '&')
        ++position;
      value.append(text.substr(start, position - start));
    }
  }

  // True with the element read into `node`; false without one, where
  // `failed` tells a fault from no element at all.
  bool readNextElement(BoundedXmlNode& node, std::size_t depth) {
    skipNextWhiteSpace();
    if (outOfData || byteAt(position) != '<')
      return false;
    if (depth >= maximumDepth)
      return fail();
    ++position;
    std::size_t nameEnd = endOfToken(position);
    if (nameEnd == position) {
      // A gap after the '<' is allowed before the name.
      skipNextWhiteSpace();
      nameEnd = endOfToken(position);
      if (nameEnd == position)
        return fail(); // tag name missing
    }
    node.name.assign(text.substr(position, nameEnd - position));
    position = nameEnd;
    for (;;) {
      skipNextWhiteSpace();
      const std::uint8_t c = byteAt(position);
      if (c == '/' && byteAt(position + 1) == '>') {
        position += 2;
        return true;
      }
      if (c == '>') {
        ++position;
        readChildElements(node, depth);
        return !failed;
      }
      std::size_t size = 0;
      if (!isIdentifierChar(codePointAt(position, size)) || size == 0) {
        if (!outOfData)
          return fail(); // an illegal character in the tag
        return true;
      }
      const std::size_t attributeStart = position;
      const std::size_t attributeEnd = endOfToken(position);
      position = attributeEnd;
      skipNextWhiteSpace();
      if (byteAt(position) != '=')
        return fail(); // expected '=' after the attribute's name
      ++position;
      skipNextWhiteSpace();
      const std::uint8_t quote = byteAt(position);
      if (quote != '"' && quote != '\'')
        return true; // the tag ends here, its children unread
      std::string value;
      if (!readQuotedString(value))
        return false;
      node.attributes.emplace_back(std::string(text.substr(attributeStart, attributeEnd - attributeStart)),
                                   std::move(value));
    }
  }

  void readChildElements(BoundedXmlNode& parent, std::size_t depth) {
    for (;;) {
      const std::size_t beforeSpace = position;
      skipNextWhiteSpace();
      if (outOfData) {
        fail(); // unmatched tags
        return;
      }
      if (text[position] == '<') {
        if (byteAt(position + 1) == '/') {
          // The close tag of this element, whatever its name; one cut short
          // closes every open element.
          const auto end = text.find('>', position);
          if (end != std::string_view::npos)
            position = end + 1;
          return;
        }
        if (text.substr(position + 1, 8) == "![CDATA[") {
          const auto end = text.find("]]>", position + 9);
          if (end == std::string_view::npos) {
            fail();
            return;
          }
          BoundedXmlNode cdata;
          cdata.isText = true;
          cdata.text.assign(text.substr(position + 9, end - position - 9));
          parent.children.push_back(std::move(cdata));
          position = end + 3;
          continue;
        }
        BoundedXmlNode child;
        if (!readNextElement(child, depth + 1))
          return;
        parent.children.push_back(std::move(child));
        continue;
      }
      position = beforeSpace; // the text keeps its leading white space
      BoundedXmlNode run;
      run.isText = true;
      bool used = false;
      for (;;) {
        if (position >= text.size()) {
          fail(); // unmatched tags
          return;
        }
        const char c = text[position];
        if (c == '<') {
          if (!startsWith("<!--"))
            break;
          const auto end = text.find("-->", position + 4);
          if (end == std::string_view::npos) {
            fail();
            return;
          }
          position = end + 3;
          continue;
        }
        if (c == '&') {
          bool visible = false;
          if (!readEntity(run.text, &visible)) {
            fail();
            return;
          }
          used = used || visible;
          continue;
        }
        std::size_t size = 0;
        const std::uint32_t point = codePointAt(position, size);
        if (point == '\r') {
          run.text += '\n';
          position += byteAt(position + 1) == '\n' ? 2 : 1;
          used = used || !isWhiteSpace('\n');
          continue;
        }
        run.text.append(text.substr(position, size));
        used = used || !isWhiteSpace(point);
        position += size;
      }
      // JUCE's reader never leaves an instruction that follows text inside
      // an element; it is refused here.
      if (position == beforeSpace) {
        fail();
        return;
      }
      if (used)
        parent.children.push_back(std::move(run));
    }
  }

  std::string_view text;
  std::size_t position = 0;
  bool outOfData = false;
  bool failed = false;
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

std::optional<BoundedXmlNode> readBoundedXmlTree(std::span<const std::uint8_t> text) {
  const auto* bytes = static_cast<const std::uint8_t*>(std::memchr(text.data(), 0, text.size()));
  const std::size_t size = bytes == nullptr ? text.size() : static_cast<std::size_t>(bytes - text.data());
  if (size > maximumBytes || !platform::isValidUtf8(text.data(), size))
    return std::nullopt;
  return TreeReader(std::string_view(reinterpret_cast<const char*>(text.data()), size)).run();
}

bool BoundedXmlNode::hasTagName(const char* tag) const {
  return !isText && juce::String::fromUTF8(name.data(), static_cast<int>(name.size())).equalsIgnoreCase(tag);
}

const BoundedXmlNode* BoundedXmlNode::childByName(const char* tag) const {
  for (const auto& child : children)
    if (child.hasTagName(tag))
      return &child;
  return nullptr;
}

const std::string* BoundedXmlNode::attribute(std::string_view attributeName) const noexcept {
  for (const auto& [key, value] : attributes)
    if (key == attributeName)
      return &value;
  return nullptr;
}

juce::String BoundedXmlNode::stringAttribute(std::string_view attributeName, const juce::String& fallback) const {
  const std::string* value = attribute(attributeName);
  return value == nullptr ? fallback : juce::String::fromUTF8(value->data(), static_cast<int>(value->size()));
}

int BoundedXmlNode::intAttribute(std::string_view attributeName, int fallback) const {
  return hasAttribute(attributeName) ? stringAttribute(attributeName).getIntValue() : fallback;
}

double BoundedXmlNode::doubleAttribute(std::string_view attributeName, double fallback) const {
  return hasAttribute(attributeName) ? stringAttribute(attributeName).getDoubleValue() : fallback;
}

bool BoundedXmlNode::boolAttribute(std::string_view attributeName, bool fallback) const {
  if (!hasAttribute(attributeName))
    return fallback;
  const auto value = stringAttribute(attributeName);
  const auto first = *value.getCharPointer().findEndOfWhitespace();
  return first == '1' || first == 't' || first == 'y' || first == 'T' || first == 'Y';
}

} // namespace sorvane::prototype
