/*
 * Fills the sinc and window lookup tables on the first request, which C++ runs once even when
 * threads race, and returns the same pair afterwards.
 */
#include "engine/orlith/Kernels.h"

#include <numbers>

namespace sorvane::orlith {

namespace {

KernelTables buildKernelTables() {
  KernelTables tables;
  constexpr std::size_t n = KernelTables::intervals;
  tables.sinc.resize(n + 1);
  tables.window.resize(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    const double a = static_cast<double>(i) / static_cast<double>(n);
    const double x = 25.0 * std::numbers::pi * a;
    // At i = 0 the quotient would be 0 / 0, so its limit is stored.
    tables.sinc[i] = i == 0 ? 1.0 : std::sin(x) / x;
    tables.window[i] = 0.42 + 0.5 * std::cos(std::numbers::pi * a) + 0.08 * std::cos(2.0 * std::numbers::pi * a);
  }
  return tables;
}

} // namespace

const KernelTables& kernelTables() {
  static const KernelTables tables = buildKernelTables();
  return tables;
}

} // namespace sorvane::orlith
