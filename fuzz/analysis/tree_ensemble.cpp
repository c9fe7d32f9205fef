// Tree model text on arbitrary bytes: a model is accepted or refused with
// std::invalid_argument, and every accepted model evaluates without leaving
// its node table.
#include "analysis/key/TreeEnsemble.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane::engine::key_detail;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto model = parseTreeEnsemble(text);
    for (const double fill : {0.0, -1e300, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
      const std::vector<double> features(model.featureCount, fill);
      const double p = evaluateTreeEnsemble(model, features);
      if (!(p >= 0.0 && p <= 1.0))
        std::abort();
    }
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
