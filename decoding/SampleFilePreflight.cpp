/*
 * Opens a sample file for one read and gives back the stream, its length and the stem lease
 * together. Each check throws, and a lease already taken then goes with the local result.
 */
#include "decoding/SampleFilePreflight.h"

#include "decoding/StemSourceRetention.h"

#include <stdexcept>

namespace sorvane::prototype {

OpenedSampleFile openSampleFile(const juce::File& file, SampleLoadPurpose purpose, std::uint64_t byteLimit,
                                const char* tooLargeMessage) {
  OpenedSampleFile opened;
  if (purpose != SampleLoadPurpose::Preview)
    opened.stemLease = openStemSourceLease(file);
  requireRegularFile(file);
  opened.input = std::make_unique<RegularFileStream>(file);
  if (!opened.input->openedOk())
    throw std::runtime_error("Could not open the sample file");
  opened.length = opened.input->getTotalLength();
  if (opened.length <= 0)
    throw std::runtime_error("The sample file is empty or unreadable");
  // Lengths of 0 and below are gone by now, so the cast can't turn a negative length into a huge
  // one.
  if (static_cast<std::uint64_t>(opened.length) > byteLimit)
    throw std::length_error(tooLargeMessage);
  return opened;
}

} // namespace sorvane::prototype
