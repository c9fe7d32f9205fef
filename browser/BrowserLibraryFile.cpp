/*
 * Joins the fenwold folder and a fixed file name, converting from UTF-8.
 */
#include "browser/BrowserLibraryFile.h"

#include "platform/Folders.h"

namespace sorvane::prototype {

juce::File browserLibraryFile() {
  return juce::File(juce::String::fromUTF8((platform::folders::fenwold() / "browser-library-v1.json").c_str()));
}

} // namespace sorvane::prototype
