#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace sorvane::prototype {

namespace regular_file_detail {
// Opened before the stream base, so the base can open the same file.
struct Descriptor {
  explicit Descriptor(const juce::File& file);
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd = -1; // -1 when refused
};
} // namespace regular_file_detail

// A user's file opened for reading without ever waiting: the name is opened
// non-blocking and must be a regular file (links followed), so a FIFO, a
// device or a folder fails at once instead of waiting for a writer. The
// stream then reads that very file, also when the name is replaced
// meanwhile. openedOk() is false when the file was refused or could not be
// opened.
class RegularFileStream : private regular_file_detail::Descriptor, public juce::FileInputStream {
public:
  explicit RegularFileStream(const juce::File& file);
  ~RegularFileStream() override;
};

// The stream, or nothing when the file was refused or could not be opened.
std::unique_ptr<RegularFileStream> openRegularFile(const juce::File& file);

} // namespace sorvane::prototype
