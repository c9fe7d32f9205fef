/*
 * Turns command-line text or ready-made arguments into full paths and decides whether they open a
 * project or load as sounds. Only a single string needs splitting first; separate arguments go
 * straight to the routing.
 */
#include "app/CommandLine.h"

#include "kit/JuceFilePath.h"

namespace sorvane::prototype {

namespace {

// juce::String::unquoted drops a lone leading quote and closes on either
// kind; only the same quote at both ends makes a pair.
juce::String withoutEnclosingQuotes(const juce::String& token) {
  const int length = token.length();
  const auto first = token[0];
  // The length check keeps a lone quote from counting as its own partner.
  if (length >= 2 && (first == '"' || first == '\'') && token[length - 1] == first)
    return token.substring(1, length - 1);
  return token;
}

} // namespace

juce::StringArray splitCommandLine(const juce::String& commandLine) {
  juce::StringArray tokens;
  if (commandLine.trim().isEmpty())
    return tokens;
  // Only double quotes group words: 'my file' in single quotes becomes two tokens, each keeping
  // its one quote.
  tokens.addTokens(commandLine, " \t\r\n", "\"");
  for (auto& token : tokens)
    token = withoutEnclosingQuotes(token);
  // Runs after the unquoting, so that a bare pair of quotes is dropped too.
  tokens.removeEmptyStrings(true);
  return tokens;
}

CommandLineRequest routeCommandLine(const juce::StringArray& tokens) {
  CommandLineRequest request;
  for (const auto& token : tokens)
    if (token.trim().isNotEmpty())
      request.files.add(juce::File::isAbsolutePath(token) && token.startsWithChar('/')
                            ? juce::File(domain::foldedPathText(token.toStdString())).getFullPathName()
                            : juce::File::getCurrentWorkingDirectory().getChildFile(token).getFullPathName());
  if (request.files.isEmpty())
    return request;
  const bool project = request.files.size() == 1 && juce::File(request.files[0]).hasFileExtension(".sorvane");
  request.kind = project ? CommandLineRequest::Kind::openProject : CommandLineRequest::Kind::loadSounds;
  return request;
}

} // namespace sorvane::prototype
