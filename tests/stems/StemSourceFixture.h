#pragma once

// The source the separation tests give the worker, and the length of what
// it makes of it. Header-only: only tests that link JUCE's audio formats
// include it.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace sorvane::stems::testing {

// 16-bit stereo at 48 kHz: two tones, a little apart on the right.
inline void writeStemSource(const juce::File& file, int seconds) {
  juce::AudioBuffer<float> sound(2, seconds * 48000);
  for (int i = 0; i < sound.getNumSamples(); ++i) {
    const double t = i / 48000.0;
    sound.setSample(0, i, static_cast<float>(0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * t)));
    sound.setSample(1, i, static_cast<float>(0.25 * std::sin(2.0 * juce::MathConstants<double>::pi * 331.0 * t)));
  }
  juce::WavAudioFormat wav;
  auto stream = std::make_unique<juce::FileOutputStream>(file);
  ASSERT_TRUE(stream->openedOk());
  std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000, 2, 16, {}, 0));
  ASSERT_NE(writer, nullptr);
  stream.release();
  ASSERT_TRUE(writer->writeFromAudioSampleBuffer(sound, 0, sound.getNumSamples()));
}

// Frames of a stem at the engine's 44100 Hz, or -1.
inline std::int64_t stemFrames(const juce::File& file) {
  juce::WavAudioFormat wav;
  std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
  return reader != nullptr && reader->sampleRate == 44100.0 ? reader->lengthInSamples : -1;
}

} // namespace sorvane::stems::testing
