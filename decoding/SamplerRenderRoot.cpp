/*
 * Chooses the folder that sampler renders go to, creates uniquely named folders in it and
 * recognises files that belong to its stem area. The "Stem Audio" name used for creating and for
 * recognising must stay the same.
 */
#include "decoding/SamplerRenderRoot.h"

#include "decoding/paths/ExtendedLengthPath.h"
#include "platform/Folders.h"
#include "platform/Hex.h"
#include "platform/Random.h"

#include <filesystem>
#include <stdexcept>

namespace sorvane {
namespace {

namespace fs = std::filesystem;

} // namespace

juce::File resolveSamplerRenderRoot(const juce::File& setting) {
  if (setting != juce::File())
    return setting;
  try {
    return juce::File(juce::String::fromUTF8((platform::folders::data() / "Sampler Renders").c_str()));
  } catch (...) {
    return {};
  }
}

juce::File createSamplerRenderDirectory(const juce::File& setting, bool stem) {
  try {
    fs::path parent = stems::extendedLengthPathOf(resolveSamplerRenderRoot(setting));
    if (stem)
      parent /= "Stem Audio";
    const fs::path folder = parent / platform::toLowerHex(platform::randomUuidBytes());
    std::error_code error;
    fs::create_directories(parent, error);
    // create_directory returns false without an error when the folder already exists, so a name
    // that is taken counts as a failure and an existing folder is never handed out as new.
    if (!error && fs::create_directory(folder, error) && !error)
      return stems::fileFromExtendedLengthPath(folder);
  } catch (const std::exception&) {
  }
  throw std::runtime_error("Could not create the sampler render directory.");
}

bool isInStemAudio(const juce::File& file, const juce::File& renderRoot) {
  try {
    const fs::path path = stems::extendedLengthPathOf(file);
    // From Stem Audio/<folder>/stems/a.wav, the three steps up give stems, <folder> and Stem
    // Audio.
    return path.parent_path().parent_path().parent_path() == stems::extendedLengthPathOf(renderRoot) / "Stem Audio";
  } catch (...) {
    return false;
  }
}

} // namespace sorvane
