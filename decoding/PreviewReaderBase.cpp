/*
 * Handles the checks and the clipping that come before a preview reader decodes a block.
 */
#include "decoding/PreviewReaderBase.h"

#include "decoding/RestrictedErrors.h"
#include "platform/Cancellation.h"

namespace sorvane::prototype {

bool PreviewReaderBase::beginRead(const std::function<bool()>& shouldCancel, int* const* destChannels,
                                  int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                                  int& numSamples, bool& result) {
  platform::throwIfCancelled(shouldCancel, restricted_detail::cancelledMessage);
  // Shrinks numSamples in place: with 1000 samples in the file, a read of 64 from 990 keeps 10,
  // and one from 1010 goes negative.
  clearSamplesBeyondAvailableLength(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                    numSamples, lengthInSamples);
  result = numSamples <= 0;
  return numSamples > 0 && startSampleInFile >= 0;
}

} // namespace sorvane::prototype
