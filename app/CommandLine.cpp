#include "app/CommandLine.h"

namespace sorvane::prototype {

juce::StringArray splitCommandLine(const juce::String& commandLine) {
  juce::StringArray tokens;
  if (commandLine.trim().isEmpty())
    return tokens;
  tokens.addTokens(commandLine, " \t\r\n", "\"");
  for (auto& token : tokens)
    token = token.unquoted();
  tokens.removeEmptyStrings(true);
  return tokens;
}

} // namespace sorvane::prototype
