#include "release/Json.h"

#include "platform/Hex.h"

#include <stdexcept>

namespace sorvane::dependencies::json {

namespace {

constexpr int maxDepth = 8;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

bool startsWith(std::string_view text, std::size_t at, std::string_view word) {
  return text.size() - at >= word.size() && text.substr(at, word.size()) == word;
}

} // namespace

void failInvalid() {
  throw std::runtime_error("Invalid dependency manifest JSON");
}

const Value& Value::member(std::string_view key) const {
  if (kind == Kind::object) {
    const auto found = members.find(std::string(key));
    if (found != members.end())
      return found->second;
  }
  throw std::runtime_error("Missing dependency manifest field: " + std::string(key));
}

std::string Value::string() const {
  if (kind != Kind::string)
    throw std::runtime_error("Dependency manifest string required");
  return text;
}

std::uint64_t failNotInteger(const Value& value) {
  if (value.kind != Kind::number || !value.isInteger)
    throw std::runtime_error("Dependency manifest integer required");
  return value.integer;
}

void Parser::skipWhiteSpace() {
  while (!atEnd()) {
    const char c = text[position];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
      return;
    ++position;
  }
}

std::string Parser::parseString() {
  if (atEnd() || text[position] != '"')
    failInvalid();
  ++position;
  std::string out;
  const auto readUnit = [this]() -> std::uint32_t {
    if (text.size() - position < 4)
      failInvalid();
    std::uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = platform::hexDigitValue(static_cast<unsigned char>(text[position + i]));
      if (digit < 0)
        failInvalid();
      unit = unit << 4 | static_cast<std::uint32_t>(digit);
    }
    position += 4;
    return unit;
  };
  for (;;) {
    if (atEnd())
      failInvalid();
    const char c = text[position++];
    if (c == '"')
      return out;
    if (static_cast<unsigned char>(c) < 0x20)
      failInvalid();
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (atEnd())
      failInvalid();
    switch (text[position++]) {
    case '"':
      out.push_back('"');
      break;
    case '/':
      out.push_back('/');
      break;
    case '\\':
      out.push_back('\\');
      break;
    case 'b':
      out.push_back('\b');
      break;
    case 'f':
      out.push_back('\f');
      break;
    case 'n':
      out.push_back('\n');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 't':
      out.push_back('\t');
      break;
    case 'u': {
      std::uint32_t code = readUnit();
      if (code >= 0xdc00 && code <= 0xdfff)
        failInvalid();
      if (code >= 0xd800 && code <= 0xdbff) {
        if (!startsWith(text, position, "\\u"))
          failInvalid();
        position += 2;
        const std::uint32_t low = readUnit();
        if (low < 0xdc00 || low > 0xdfff)
          failInvalid();
        code = 0x10000 + (code - 0xd800) * 0x400 + (low - 0xdc00);
      }
      appendUtf8(out, code);
      break;
    }
    default:
      failInvalid();
    }
  }
}

Value Parser::parseValue(int depth) {
  if (depth > maxDepth)
    failInvalid();
  if (++valueCount > maxValues)
    failInvalid();
  skipWhiteSpace();
  if (atEnd())
    failInvalid();
  Value value;
  const char c = text[position];
  if (c == '{') {
    value.kind = Kind::object;
    ++position;
    skipWhiteSpace();
    if (!atEnd() && text[position] == '}') {
      ++position;
      return value;
    }
    for (;;) {
      skipWhiteSpace();
      std::string key = parseString();
      skipWhiteSpace();
      if (atEnd() || text[position] != ':')
        failInvalid();
      ++position;
      Value member = parseValue(depth + 1);
      if (!value.members.emplace(std::move(key), std::move(member)).second)
        failInvalid();
      skipWhiteSpace();
      if (atEnd())
        failInvalid();
      const char next = text[position++];
      if (next == '}')
        return value;
      if (next != ',')
        failInvalid();
    }
  }
  if (c == '[') {
    value.kind = Kind::array;
    ++position;
    skipWhiteSpace();
    if (!atEnd() && text[position] == ']') {
      ++position;
      return value;
    }
    for (;;) {
      value.elements.push_back(parseValue(depth + 1));
      skipWhiteSpace();
      if (atEnd())
        failInvalid();
      const char next = text[position++];
      if (next == ']')
        return value;
      if (next != ',')
        failInvalid();
    }
  }
  if (c == '"') {
    value.kind = Kind::string;
    value.text = parseString();
    return value;
  }
  if (c == '-' || isDigit(c)) {
    bool plain = true;
    if (c == '-') {
      plain = false;
      ++position;
    }
    if (atEnd() || !isDigit(text[position]))
      failInvalid();
    const std::size_t digitsStart = position;
    if (text[position] == '0') {
      ++position;
      if (!atEnd() && isDigit(text[position]))
        failInvalid();
    } else {
      while (!atEnd() && isDigit(text[position]))
        ++position;
    }
    const std::string_view digits = text.substr(digitsStart, position - digitsStart);
    if (!atEnd() && text[position] == '.') {
      plain = false;
      ++position;
      if (atEnd() || !isDigit(text[position]))
        failInvalid();
      while (!atEnd() && isDigit(text[position]))
        ++position;
    }
    if (!atEnd() && (text[position] == 'e' || text[position] == 'E')) {
      plain = false;
      ++position;
      if (!atEnd() && (text[position] == '+' || text[position] == '-'))
        ++position;
      if (atEnd() || !isDigit(text[position]))
        failInvalid();
      while (!atEnd() && isDigit(text[position]))
        ++position;
    }
    value.kind = Kind::number;
    if (plain) {
      std::uint64_t reading = 0;
      bool fits = true;
      for (const char digit : digits) {
        const auto d = static_cast<std::uint64_t>(digit - '0');
        if (reading > (UINT64_MAX - d) / 10) {
          fits = false;
          break;
        }
        reading = reading * 10 + d;
      }
      if (fits) {
        value.integer = reading;
        value.isInteger = true;
      }
    }
    return value;
  }
  if (startsWith(text, position, "true")) {
    value.kind = Kind::boolean;
    value.boolean = true;
    position += 4;
  } else if (startsWith(text, position, "false")) {
    value.kind = Kind::boolean;
    position += 5;
  } else if (startsWith(text, position, "null")) {
    position += 4;
  } else {
    failInvalid();
  }
  return value;
}

Value parse(std::string_view text, std::size_t maxValues) {
  Parser parser{text, 0, 0, maxValues};
  Value value = parser.parseValue(0);
  parser.skipWhiteSpace();
  if (!parser.atEnd())
    failInvalid();
  return value;
}

} // namespace sorvane::dependencies::json
