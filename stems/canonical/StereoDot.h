#pragma once

#include <cstddef>

namespace demucs::canonical {

// Stereo dot product in double precision of interleaved frames with
// (weight - edge): four partial sums taken tap by tap in a fixed order
// (tap t into sum t mod 4, the taps after the last four into sum 0), added
// as (s0 + s1) + (s2 + s3), so the result does not depend on the machine.
// Float products are exact in double; only the additions round.
void dotStereo(const float* in, const float* weights, std::size_t n, double edge, double& left, double& right);

// The two forms behind it, for tests that compare them bit for bit: the
// baseline, and the AVX one (two partial sums per register), which runs only
// where the processor has AVX.
void dotStereoBaseline(const float* in, const float* weights, std::size_t n, double edge, double& left, double& right);
void dotStereoAvx(const float* in, const float* weights, std::size_t n, double edge, double& left, double& right);

} // namespace demucs::canonical
