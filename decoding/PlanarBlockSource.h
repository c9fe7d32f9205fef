#pragma once

namespace sorvane::prototype {

// A reader whose decoder keeps its output in planar buffers of its own can
// lend them for the next frames, so a whole-file decode interleaves straight
// from them instead of copying them into the caller's planes first.
class PlanarBlockSource {
public:
  virtual ~PlanarBlockSource() = default;

  // The next 1 to `maxFrames` frames from the reader's current position, one
  // pointer per channel, valid until the next call; 0 when the decoder
  // fails or the stream ends before them.
  virtual int lendNextFrames(const float* const*& planes, int maxFrames) = 0;
  // The frame the next lent block starts at.
  virtual long long lendPosition() const = 0;
};

} // namespace sorvane::prototype
