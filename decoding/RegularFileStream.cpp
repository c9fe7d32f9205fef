#include "decoding/RegularFileStream.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::prototype {

namespace regular_file_detail {

Descriptor::Descriptor(const juce::File& file) {
  int opened = -1;
  do
    opened = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  while (opened < 0 && errno == EINTR);
  if (opened < 0)
    return;
  struct stat status {};
  if (::fstat(opened, &status) == 0 && S_ISREG(status.st_mode))
    fd = opened;
  else
    ::close(opened);
}

Descriptor::~Descriptor() {
  if (fd >= 0)
    ::close(fd);
}

} // namespace regular_file_detail

namespace {

// The descriptor's own name: opening it opens the file already checked, not
// whatever the user's name points at by now. Nothing when it was refused.
juce::File descriptorPath(int fd) {
  if (fd < 0)
    return {};
  return juce::File("/proc/self/fd/" + std::to_string(fd));
}

} // namespace

RegularFileStream::RegularFileStream(const juce::File& file)
    : regular_file_detail::Descriptor(file), juce::FileInputStream(descriptorPath(fd)) {}

RegularFileStream::~RegularFileStream() = default;

std::unique_ptr<RegularFileStream> openRegularFile(const juce::File& file) {
  auto stream = std::make_unique<RegularFileStream>(file);
  if (!stream->openedOk())
    return nullptr;
  return stream;
}

} // namespace sorvane::prototype
