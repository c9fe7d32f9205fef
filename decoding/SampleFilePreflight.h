#pragma once

#include "decoding/ImportRecords.h"
#include "decoding/RegularFileStream.h"
#include "decoding/SamplerStemStorage.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace sorvane::prototype {

// A sample file opened for one whole read, with the lease that keeps a
// managed stem source's folder while the read runs.
struct OpenedSampleFile {
  std::shared_ptr<SamplerStemStorage::Lease> stemLease; // empty unless a managed stem source
  std::unique_ptr<RegularFileStream> input;
  juce::int64 length = 0; // above 0
};

// The opening steps of the import and of the disk loader, in this order:
// the stem source lease unless previewing (`openStemSourceLease`), the
// regular-file check, the stream ("Could not open the sample file") and its
// length ("The sample file is empty or unreadable"). The import refuses a
// file above the caller's budget and names it, the disk loader knows only the
// 4 GiB ceiling and says so: the limit and its std::length_error text are the
// caller's. A file of exactly `byteLimit` bytes passes.
OpenedSampleFile openSampleFile(const juce::File& file, SampleLoadPurpose purpose, std::uint64_t byteLimit,
                                const char* tooLargeMessage);

} // namespace sorvane::prototype
