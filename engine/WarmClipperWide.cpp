// Compiled with AVX; WarmClipper calls it only when the processor has AVX.
// The same IEEE operations in the same order as the SSE2 path, four lanes wide.
#include "engine/WarmClipperTerms.h"

namespace sorvane::engine::warm_clipper_detail {

void insideTermsWide(const double* x, const double* previous, double* c, double* h, double* o, std::size_t count) {
  for (std::size_t i = 0; i < count; i += groupLanes)
    insideTermsGroup<__m256d, 2>(x + i, previous + i, c + i, h + i, o + i);
}

} // namespace sorvane::engine::warm_clipper_detail
