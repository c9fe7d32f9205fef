#include "controller/ProfileJson.h"

#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonReader.h"

namespace sorvane::prototype {

namespace {

std::string repeatedName(const std::string& name) {
  const bool showable =
      name.size() <= 64 && name.find_first_not_of(" !#$%&'()*+,-./0123456789:;<=>?@"
                                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`"
                                                  "abcdefghijklmnopqrstuvwxyz{|}~") == std::string::npos;
  return showable ? "JSON object contains the property \"" + name + "\" more than once"
                  : "JSON object contains a property name more than once";
}

std::string faultText(const JsonReadError& error, std::string_view bytes) {
  const char at = error.position < bytes.size() ? bytes[error.position] : '\0';
  switch (error.fault) {
  case JsonFault::stringTooLong:
    return "JSON string exceeds the parsing budget";
  case JsonFault::tooDeep:
    return "JSON nesting exceeds the parsing budget";
  case JsonFault::malformedNumber:
    return "JSON contains a malformed number token";
  case JsonFault::numberTooLarge:
    return "JSON contains an integer magnitude larger than signed 64-bit parsing supports";
  case JsonFault::exponentTooLarge:
    return "JSON exponent exceeds the parsing budget";
  case JsonFault::emptyKey:
    return "JSON object property names must not be empty";
  case JsonFault::repeatedKey:
    return repeatedName(error.key);
  case JsonFault::unpairedSurrogate:
    return "JSON contains an unpaired UTF-16 surrogate escape";
  case JsonFault::afterDocument:
    if (at == ']' || at == '}')
      return "JSON contains an unmatched closing bracket";
    if (at == '[' || at == '{')
      return "JSON contains a second document after the first";
    return "JSON contains data after the document";
  case JsonFault::invalid:
    // A closing bracket where the document should start stands at depth 0.
    if ((at == ']' || at == '}') && bytes.find_first_not_of(" \t\r\n") == error.position)
      return "JSON contains an unmatched closing bracket";
    break;
  case JsonFault::tooManyValues:
    return "JSON value count exceeds the parsing budget";
  }
  if (at == '\'')
    return "JSON strings must use double quotes";
  return std::string("Invalid controller-profile JSON: ") + error.what();
}

} // namespace

ProfileJson readProfileJson(std::string_view bytes) {
  const JsonReaderRules rules{.maxValues = ProfileJson::maxValues,
                              .keysCount = true,
                              .maxContainerDepth = ProfileJson::maxDepth - 1,
                              .maxValueDepth = ProfileJson::maxDepth,
                              .maxStringBytes = ProfileJson::maxStringBytes,
                              .boundedNumbers = true};
  try {
    return {jsonNodeToVar(JsonReader(bytes, rules).readDocument()), {}};
  } catch (const JsonReadError& error) {
    return {juce::var(), faultText(error, bytes)};
  }
}

} // namespace sorvane::prototype
