/*
 * Synthesises a sine tone and writes it to disk, so that load tests have a real audio file.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace sorvane::test {

// A short stereo tone of its own pitch, as a 24-bit WAV.
inline void writeTone(const juce::File& file, double hz) {
  // 4800 frames at 48000 Hz last 0.1 seconds.
  juce::AudioBuffer<float> sound(2, 4800);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 4800; ++i)
      sound.setSample(c, i,
                      static_cast<float>(0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / 48000.0)));
  file.getParentDirectory().createDirectory();
  auto stream = std::make_unique<juce::FileOutputStream>(file);
  ASSERT_TRUE(stream->openedOk());
  juce::WavAudioFormat format;
  std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), 48000.0, 2, 24, {}, 0));
  ASSERT_NE(writer, nullptr);
  // The writer owns the stream once it is created, so the pointer lets go only after the null
  // check.
  stream.release();
  ASSERT_TRUE(writer->writeFromAudioSampleBuffer(sound, 0, sound.getNumSamples()));
}

} // namespace sorvane::test
