/*
 * Evaluates a windowed sinc at 257 points on the first call and divides it by its sum; later calls
 * return the same array.
 */
#include "engine/OversamplingKernel.h"

#include <cmath>
#include <numbers>

namespace sorvane::engine {
namespace {

// Sums the power series, making each term from the last, so no factorial is formed.
double besselI0(double x) {
  const double quarterSquare = (x / 2.0) * (x / 2.0);
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 31; ++k) {
    term *= quarterSquare / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

std::array<double, 257> makeKernel() {
  std::array<double, 257> h{};
  const double i0Beta = besselI0(8.0);
  double sum = 0.0;
  for (int i = 0; i <= 256; ++i) {
    const double c = i - 128;
    // The centre would be 0 / 0; the quotient's limit there is 0.7225663103256524 / pi = 0.23.
    const double sinc = c == 0.0 ? 0.23 : std::sin(0.7225663103256524 * c) / (std::numbers::pi * c);
    const double ratio = c / 128.0;
    h[i] = sinc * (besselI0(8.0 * std::sqrt(1.0 - ratio * ratio)) / i0Beta);
    sum += h[i];
  }
  for (double& tap : h)
    tap /= sum;
  return h;
}

} // namespace

const std::array<double, 257>& oversamplingKernel() {
  static const std::array<double, 257> kernel = makeKernel();
  return kernel;
}

} // namespace sorvane::engine
