/*
 * Carries stream errors and cancellation around JUCE's MP3 decoder and rethrows them to the
 * caller. The decoder reads through Input, which catches every exception, keeps it in the State it
 * shares with Reader and then behaves like a stream that has ended. openReader and Reader look at
 * that State once the decoder has returned. Cancellation is polled only while openReader runs.
 */
#include "browser/Mp3Reader.h"

#include <stdexcept>

namespace sorvane::prototype::mp3_reader_detail {

Input::Input(std::unique_ptr<juce::InputStream> stream, std::shared_ptr<State> state)
    : stream_(std::move(stream)), state_(std::move(state)) {}

Input::~Input() = default;

// The first failure is the one kept; from then on mayProceed refuses and the wrapped stream is not
// touched again.
void Input::store(std::exception_ptr failure) noexcept {
  if (!state_->failure)
    state_->failure = std::move(failure);
}

// A predicate that answers true and one that throws both end up as the stored failure, after which
// it is not asked again.
bool Input::mayProceed() noexcept {
  if (state_->failure)
    return false;
  if (!state_->shouldCancel)
    return true;
  try {
    if (!state_->shouldCancel())
      return true;
    store(std::make_exception_ptr(std::runtime_error("Sample loading cancelled.")));
  } catch (...) {
    store(std::current_exception());
  }
  return false;
}

juce::int64 Input::getTotalLength() {
  if (!mayProceed())
    return 0;
  try {
    return stream_->getTotalLength();
  } catch (...) {
    store(std::current_exception());
    return 0;
  }
}

bool Input::isExhausted() {
  if (!mayProceed())
    return true;
  try {
    return stream_->isExhausted();
  } catch (...) {
    store(std::current_exception());
    return true;
  }
}

int Input::read(void* destination, int count) {
  if (!mayProceed())
    return 0;
  try {
    return stream_->read(destination, count);
  } catch (...) {
    store(std::current_exception());
    return 0;
  }
}

juce::int64 Input::getPosition() {
  if (!mayProceed())
    return 0;
  try {
    return stream_->getPosition();
  } catch (...) {
    store(std::current_exception());
    return 0;
  }
}

bool Input::setPosition(juce::int64 position) {
  if (!mayProceed())
    return false;
  try {
    return stream_->setPosition(position);
  } catch (...) {
    store(std::current_exception());
    return false;
  }
}

// The base gets no stream because the wrapped reader owns it. The base is initialised before
// reader_, so the format name is fetched before the pointer is moved.
Reader::Reader(std::unique_ptr<juce::AudioFormatReader> reader, std::shared_ptr<State> state)
    : juce::AudioFormatReader(nullptr, reader->getFormatName()), reader_(std::move(reader)), state_(std::move(state)) {
  sampleRate = reader_->sampleRate;
  bitsPerSample = reader_->bitsPerSample;
  lengthInSamples = reader_->lengthInSamples;
  numChannels = reader_->numChannels;
  usesFloatingPointData = reader_->usesFloatingPointData;
  metadataValues = reader_->metadataValues;
}

Reader::~Reader() = default;

bool Reader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                         juce::int64 startSampleInFile, int numSamples) {
  if (state_->failure)
    std::rethrow_exception(state_->failure);
  const bool result =
      reader_->readSamples(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
  // A failure during the read looks to the decoder like the end of the data, so its result cannot
  // be trusted until this check.
  if (state_->failure)
    std::rethrow_exception(state_->failure);
  return result;
}

std::unique_ptr<juce::AudioFormatReader> openReader(std::unique_ptr<juce::InputStream> stream,
                                                    std::function<bool()> shouldCancel) {
  if (!stream)
    return nullptr;
  auto state = std::make_shared<State>();
  state->shouldCancel = std::move(shouldCancel);
  auto input = std::make_unique<Input>(std::move(stream), state);
  juce::MP3AudioFormat format;
  // Ownership passes to the format, which deletes the stream when it cannot make a reader; state
  // survives that because it is shared.
  std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(input.release(), true));
  // Must come before the null test, or a cancelled open would look like a file that is not an MP3.
  if (state->failure)
    std::rethrow_exception(state->failure);
  state->shouldCancel = nullptr;
  if (!reader)
    return nullptr;
  return std::make_unique<Reader>(std::move(reader), std::move(state));
}

} // namespace sorvane::prototype::mp3_reader_detail
