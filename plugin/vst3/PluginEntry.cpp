#include "plugin/PluginProcessor.h"

#include "browser/BrowserLibraryFile.h"

// The wrapper's factory: one processor per plug-in instance, with the
// browser library beside the standalone program's and the default start-up
// preference.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
  return new sorvane::plugin::PluginProcessor(sorvane::prototype::browserLibraryFile(), juce::File());
}
