// Compiled with AVX; WarmClipper calls it only when the processor has AVX.
// The same IEEE operations in the same order as the SSE2 path, four lanes wide.
#include "engine/WarmClipperTerms.h"

namespace sorvane::engine::warm_clipper_detail {

void insideTermsWide(const double* x, const double* previous, double* c, double* h, double* o) {
  __m256d cc, hh, oo;
  insideTerms<__m256d>(_mm256_loadu_pd(x), _mm256_loadu_pd(previous), cc, hh, oo);
  _mm256_storeu_pd(c, cc);
  _mm256_storeu_pd(h, hh);
  _mm256_storeu_pd(o, oo);
}

} // namespace sorvane::engine::warm_clipper_detail
