#pragma once

// The texts that name a source and a stem, and the record names derived
// from them.

#include "kit/SampleSource.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace sorvane {

// SHA-256, byte length and the fingerprint's six fields, joined by ":".
juce::String sourceIdentityText(const domain::SourceIdentity& identity);
// The source identity text, and for a source with a portable PCM rendition
// ":" + its decoder contract ID + ":" + its version.
juce::String samplerSourceIdentity(const domain::SampleSource& source);
// 64 hex digits of SHA-256(source + "\n" + processing + "\nreceipt-1").
juce::String stemReceiptIdentity(const juce::String& source, const juce::String& processing);
// "Stem Cache/current/<SHA-256(source + "\ncurrent-stems-1")>.json" in the
// render root.
juce::File currentStemsFile(const juce::File& renderRoot, const juce::String& source);

// True when the text has eight ":"-separated fields of the identity form.
bool isStemIdentityText(const juce::String& identity);
// The byte length an identity text names, or nothing when it is not of the
// identity form.
std::optional<std::uint64_t> identityByteLength(const juce::String& identity);

} // namespace sorvane
